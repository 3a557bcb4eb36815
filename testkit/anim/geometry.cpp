/*
 * Turns INFO fields into the numbers the builders and the encoder share. The order matters:
 * palette sizes come from INFO's own depth, then the depth is replaced by 8 for chunky deltas, and
 * the pixel kind and byte sizes follow from the new value.
 */
#include "testkit/anim/geometry.h"

#include "yafa/anim.h"

namespace testkit {

AnimGeometry DeriveGeometry(const Info& info) {
    AnimGeometry g;
    g.width = info.width;
    g.height = info.height;
    g.infoDepth = info.depth;
    g.mode = info.mode;
    g.flags = info.flags;
    g.planar = info.mode <= 2;
    g.delta = (info.flags & FlagDelta) != 0;
    // Rows are padded to whole 16-pixel words: width 16 gives 2 bytes, width 17 or 20 gives 4.
    g.rowBytes = ((g.width + 15) >> 4) << 1;

    const bool ham = (info.flags & FlagHam) != 0;
    // The palette block follows INFO's depth, also where a chunky delta
    // animation is then decoded with 8 bits a pixel.
    if (info.depth <= 8) {
        // The sizes follow one rule, 12 bytes per colour plus 8: 64 colours give 776, 16 give 200
        // and 256 give 3080. Above depth 8 both fields stay 0.
        g.numColors = ham ? (info.depth == 8 ? 64 : 16) : 1 << info.depth;
        g.paletteSize = ham ? (info.depth == 8 ? 776 : 200) : 12 * g.numColors + 8;
    }
    g.depth = (g.delta && !g.planar) ? 8 : info.depth;

    if (ham) {
        g.kind = g.depth == 6 ? PixelKind::Ham6 : g.depth == 8 ? PixelKind::Ham8 : PixelKind::None;
    } else if (g.depth <= 8) {
        g.kind = PixelKind::Palette;
    } else if (g.depth == 15) {
        g.kind = PixelKind::Rgb15;
    } else if (g.depth == 24) {
        g.kind = PixelKind::Rgb24;
    }

    const uint64_t pixels = (uint64_t)g.width * g.height;
    // The 64-bit cast comes first so that large dimensions times depth do not overflow an int.
    const uint64_t planarBytes = (uint64_t)g.height * g.rowBytes * g.depth;
    if (g.planar) {
        g.pictureBytes = planarBytes;
    } else {
        const uint64_t perPixel = g.kind == PixelKind::Rgb15 ? 2
                                  : g.kind == PixelKind::Rgb24 ? 3
                                  : g.kind == PixelKind::None  ? 0
                                                               : 1;
        g.pictureBytes = pixels * perPixel;
    }

    if (g.delta) {
        g.planeSize = planarBytes;
        if (info.flags & FlagWordDelta) {
            g.deltaUnit = 2;
            // Rounds down, so a partial unit at the right edge gets no column: width 40 gives two
            // 2-byte columns in a 6-byte row.
            g.deltaColumns = g.width / 16;
        } else if (info.flags & FlagLongDelta) {
            g.deltaUnit = 4;
            g.deltaColumns = g.width / 32;
        } else {
            g.deltaUnit = 1;
            g.deltaColumns = g.rowBytes;
        }
        g.firstDelta = (info.flags & FlagNoFull) ? 0 : (info.flags & FlagOneFull) ? 1 : 2;
    } else {
        if (g.mode == 4) {
            g.frameSize = pixels * (g.depth == 15 ? 2 : g.depth == 24 ? 3 : 1);
        } else if (g.mode == 0) {
            g.frameSize = planarBytes;
        }
        if (info.flags & FlagFramePalette) g.frameSize += (uint64_t)g.paletteSize;
    }
    return g;
}

}  // namespace testkit
