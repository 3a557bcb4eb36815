/*
 * Turns an AnimCase into a finished animation. Each frame is rendered as an RGB scene, reduced to
 * one value a pixel as depth and flags require, and collected in an AnimSpec; testkit::BuildAnim
 * then gets that spec with a callback for the chosen packing. The header must come before the #if,
 * since it defines YAFA_BENCH_ANIMS.
 */
#include "bench/anims.h"

#if YAFA_BENCH_ANIMS

#include "testkit/pack/rake_pack.h"
#include "testkit/pack/s404_pack.h"
#include "testkit/pack/xpk_writer.h"
#include "yafa/anim.h"

namespace bench {

// A namespace-scope const is local to its file unless declared extern first, as anims.h does.
// stage_count.cpp copies some of these into a static table, so they need constant initialisers to
// be ready before it.
const AnimCase kPlanar8Deltas{320, 256, 8, 0, FlagDelta, 48, false, Packing::XpkNuke};
const AnimCase kPlanar5Deltas{320, 256, 5, 0, FlagDelta, 48, false, Packing::XpkNuke};
const AnimCase kPlanar8Scroll{320, 256, 8, 0, FlagDelta, 24, true, Packing::XpkNuke};
const AnimCase kChunky8Raw{640, 480, 8, 3, 0, 8, true, Packing::Raw};
const AnimCase kChunky8Deltas{640, 480, 8, 3, FlagDelta, 16, false, Packing::XpkFast};
const AnimCase kRgb24S404{320, 240, 24, 4, 0, 8, true, Packing::S404};

testkit::BuiltAnim BuildAnimCase(const AnimCase& c) {
    testkit::AnimSpec spec;
    spec.info.width = (uint16_t)c.width;
    spec.info.height = (uint16_t)c.height;
    spec.info.depth = (uint16_t)c.depth;
    spec.info.mode = (uint16_t)c.mode;
    spec.info.flags = (uint16_t)c.flags;
    spec.info.defaultTicks = 2;
    const bool indexed = c.depth <= 8;
    const bool ham = (c.flags & FlagHam) != 0;
    // HAM's base colours: 16 for HAM6, 64 for HAM8.
    const std::vector<uint32_t> palette = ScenePalette(ham ? 1 << (c.depth - 2) : indexed ? 1 << c.depth : 2);
    // HAM depths count as indexed here, so their base colours are stored too; at 15 and 24 bits
    // the two-entry palette goes unused.
    if (indexed) spec.startPalette = palette;
    for (int t = 0; t < c.frames; ++t) {
        const RgbImage scene = RenderScene(c.width, c.height, t, c.movingBackground);
        testkit::FrameSpec frame;
        // Tested before indexed, which is also true for HAM and would yield plain palette indices.
        if (ham) {
            const Bytes codes = ToHam(scene, palette, c.depth);
            frame.values.assign(codes.begin(), codes.end());
        } else if (indexed) {
            const IndexImage image = Quantize(scene, palette);
            frame.values.assign(image.index.begin(), image.index.end());
        } else if (c.depth == 15) {
            for (size_t i = 0; i + 2 < scene.rgb.size(); i += 3)
                frame.values.push_back(testkit::To15((uint32_t)scene.rgb[i] << 16 | (uint32_t)scene.rgb[i + 1] << 8 |
                                                     scene.rgb[i + 2]));
        } else {
            // Red 0x12, green 0x34, blue 0x56 become 0x123456.
            for (size_t i = 0; i + 2 < scene.rgb.size(); i += 3)
                frame.values.push_back((uint32_t)scene.rgb[i] << 16 | (uint32_t)scene.rgb[i + 1] << 8 |
                                       scene.rgb[i + 2]);
        }
        spec.frames.push_back(std::move(frame));
    }
    switch (c.packing) {
        case Packing::Raw:
            break;
        case Packing::XpkNuke:
        case Packing::XpkFast:
        case Packing::XpkRake: {
            testkit::XpkOptions options;
            options.packerId = c.packing == Packing::XpkNuke ? "NUKE" : c.packing == Packing::XpkFast ? "FAST" : "RAKE";
            // NUKE and FAST keep the default packer of XpkOptions.
            if (c.packing == Packing::XpkRake)
                options.packer = [](const Bytes& chunk) { return testkit::PackRake(chunk); };
            // Captured by value: options is gone when BuildAnim gets the callback.
            spec.pack = [options](int, const Bytes& payload) { return testkit::XpkStream(payload, options); };
            break;
        }
        case Packing::S404:
            spec.pack = [](int, const Bytes& payload) { return testkit::PackS404(payload); };
            break;
    }
    return testkit::BuildAnim(spec);
}

}  // namespace bench

#endif
