// The animations of the frame benchmarks and of the delta data set, built
// by the test kit's animation builder from the scenes and packed by the test
// kit's packers.
#pragma once

#include "bench/scenes.h"

#if __has_include("testkit/anim/anim_builder.h") && __has_include("testkit/pack/xpk_writer.h") && \
    __has_include("testkit/pack/s404_pack.h")
#include "testkit/anim/anim_builder.h"
#define YAFA_BENCH_ANIMS 1

namespace bench {

enum class Packing { Raw, XpkNuke, XpkFast, XpkRake, S404 };

struct AnimCase {
    int width, height, depth, mode;
    uint32_t flags;
    int frames;
    bool movingBackground;
    Packing packing;
};

// The cases the suite plays. Delta animations have a still background with
// moving sprites and text unless they say they scroll.
extern const AnimCase kPlanar8Deltas;   // 320x256, 8 planes, NUKE, 48 frames
extern const AnimCase kPlanar5Deltas;   // 320x256, 5 planes, NUKE, 48 frames
extern const AnimCase kPlanar8Scroll;   // 320x256, 8 planes, NUKE, scrolling, 24 frames
extern const AnimCase kChunky8Raw;      // 640x480 chunky, raw full frames
extern const AnimCase kChunky8Deltas;   // 640x480 chunky, FAST deltas
extern const AnimCase kRgb24S404;       // 320x240 24-bit, S404 full frames

// Builds the animation; the same case gives the same bytes every time.
testkit::BuiltAnim BuildAnimCase(const AnimCase& c);

}  // namespace bench

#endif
