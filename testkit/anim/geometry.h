// What an animation's INFO fields make of its frames, worked out the way a
// player does at open: row stride, palette block, picture kind, delta
// columns, key-frame scheme and sizes. The picture builders, the delta
// encoder and the animation builder all take their numbers from here.
#pragma once

#include <stdint.h>

#include "testkit/yafa_writer.h"

namespace testkit {

// How a picture's values become pixels.
enum class PixelKind { None, Palette, Ham6, Ham8, Rgb15, Rgb24 };

struct AnimGeometry {
    int width = 0;
    int height = 0;
    int depth = 0;      // as the decoder uses it: 8 for chunky delta animations
    int infoDepth = 0;  // as INFO says
    int mode = 0;
    uint32_t flags = 0;
    bool planar = false;  // modes 0..2
    bool delta = false;
    int rowBytes = 0;     // ((width + 15) >> 4) << 1
    int numColors = 0;    // entries in a palette block
    int paletteSize = 0;  // bytes of a palette block
    int deltaUnit = 0;
    int deltaColumns = 0;
    int firstDelta = 0;
    uint64_t planeSize = 0;     // one work plane (delta animations)
    PixelKind kind = PixelKind::None;
    uint64_t pictureBytes = 0;  // a full picture as the decoder reads it
    uint64_t frameSize = 0;     // stored frame size without PROF (0 for deltas)
};

AnimGeometry DeriveGeometry(const Info& info);

}  // namespace testkit
