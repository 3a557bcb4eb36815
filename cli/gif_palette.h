// The colour table of one GIF frame: exact when the pixels to be drawn have
// few enough colours, otherwise quantised with libimagequant.
#pragma once

#include <stdint.h>

#include <vector>

namespace cli {

// A frame rectangle ready for the GIF encoder.
struct GifFramePicture {
    std::vector<uint32_t> colors;   // 0x00RRGGBB, a power of two entries (2 to 256)
    std::vector<uint8_t> indices;   // one a pixel of the rectangle, rows from the top
    int transparentIndex = -1;      // -1: none
    bool exact = false;             // every drawn pixel has its own colour
};

// `pixels` is the rectangle (width x height, 0x00RRGGBB); `draw` says which
// of its pixels are drawn (the others become transparent, leaving what the
// previous frame left). Exact when the drawn pixels have at most
// `maxColors` colours (2 to 256); a transparent entry comes on top, so with
// transparency the drawn pixels may have 255 colours at most.
bool BuildExactPicture(const uint32_t* pixels, const uint8_t* draw, int width, int height, int maxColors,
                       GifFramePicture* picture);
// The same picture with at most `maxColors` colours chosen by
// libimagequant (plus the transparent entry, below 256), dithered by
// `dither` (0 to 1).
bool BuildQuantisedPicture(const uint32_t* pixels, const uint8_t* draw, int width, int height,
                           int maxColors, float dither, GifFramePicture* picture);

}  // namespace cli
