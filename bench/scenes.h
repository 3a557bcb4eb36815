// Natural-looking pictures for the benchmarks: a sky gradient with drifting
// clouds, scrolling hills, a dithered photograph, a panel of scrolling text
// and shaded sprites moving over it all. Frame t of a scene differs from
// frame t - 1 the way a game or a demo's frames do: the sprites move a few
// pixels, the hills scroll, the rest stays. Everything is deterministic.
#pragma once

#include <stdint.h>

#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

struct RgbImage {
    int width = 0;
    int height = 0;
    Bytes rgb;  // 3 bytes a pixel, rows from the top
};

struct IndexImage {
    int width = 0;
    int height = 0;
    Bytes index;                   // one colour index a pixel
    std::vector<uint32_t> palette;  // 0x00RRGGBB
};

// Frame `t` of the scene at the given size. With `movingBackground` false
// the clouds and hills stand still and only the sprites and the text move,
// as in the animations that deltas are made for.
RgbImage RenderScene(int width, int height, int t, bool movingBackground = true);

// A palette of `colors` entries (2 to 256) that suits the scenes: ramps of
// sky blues, greens, earth tones, greys and the sprites' colours.
std::vector<uint32_t> ScenePalette(int colors);

// Nearest palette colours with ordered (4x4 Bayer) dithering, as a paint
// program's conversion of a photograph does.
IndexImage Quantize(const RgbImage& image, const std::vector<uint32_t>& palette);

// Bit-planes as the planar picture modes store them: `depth` planes of
// height rows of RowBytes = ((width + 15) / 16) * 2 bytes, leftmost pixel in
// the most significant bit.
Bytes ToPlanar(const IndexImage& image, int depth);

// 24-bit chunky (red, green, blue) and 15-bit chunky (big-endian
// 0RRRRRGGGGGBBBBB) pictures.
Bytes ToRgb24(const RgbImage& image);
Bytes ToRgb15(const RgbImage& image);

// HAM codes for the picture: per pixel the palette entry (control 0) or the
// change of one component (controls 1 to 3) that comes closest. `hamBits` is
// 6 (16 base colours, 4 data bits) or 8 (64 base colours, 6 data bits).
Bytes ToHam(const RgbImage& image, const std::vector<uint32_t>& basePalette, int hamBits);

}  // namespace bench
