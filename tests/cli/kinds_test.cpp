// The tool over the kinds of animation the format has: planar deltas packed
// with NUKE, HAM8 pictures, 24-bit chunky frames packed with S404, 15-bit
// ones packed with RAKE, chunky deltas. Whatever the storage, `yafa raw`
// must give exactly the pixels a player shows, also when the frames are
// asked for out of order (the module replays deltas itself).
#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "testkit/anim/anim_builder.h"
#include "testkit/pack/rake_pack.h"
#include "testkit/pack/s404_pack.h"
#include "testkit/pack/xpk_writer.h"
#include "yafa/anim.h"

namespace clitest {
namespace {

using testkit::AnimGeometry;
using testkit::PixelKind;

// Build turns this into the function that packs each frame's payload; Raw leaves that function
// unset.
enum class Packing { Raw, Nuke, Rake, S404 };

// One row of the table below: the values Build writes into the animation's header, the packing,
// and the three texts that info must print for the result.
struct Kind {
    const char* name;
    int width, height, depth, mode;
    uint32_t flags;
    Packing packing;
    const char* pixels;    // as info names them
    const char* pictures;
    const char* storage;
};

// A colour picture that changes a little from frame to frame: a diagonal
// gradient with a bar that moves right.
testkit::Pixels ColourPicture(int width, int height, int frame) {
    testkit::Pixels p((size_t)width * (size_t)height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Adding width keeps the left side of % from going negative, which would count as less
            // than 4 and widen the bar. This holds while frame * 3 is at most width: here at most
            // 24, with a smallest width of 29. In frame 2 the bar covers x = 6 to 9.
            const bool bar = (x - frame * 3 + width) % width < 4;
            const uint32_t r = bar ? 0xF0 : (uint32_t)(x * 255 / width);
            const uint32_t g = bar ? 0xF0 : (uint32_t)(y * 255 / height);
            // The frame number moves blue by 5 from one frame to the next, so pixels outside the
            // bar change too. The multiplication comes before the mask, which wraps the value to 8
            // bits.
            const uint32_t b = (uint32_t)((x + y + frame) * 5 & 0xFF);
            p[(size_t)y * (size_t)width + (size_t)x] = (r << 16) | (g << 8) | b;
        }
    return p;
}

// Makes an animation of the given kind from ColourPicture frames. The builder returns the file
// together with the pixels it should show, and Expected reads those.
testkit::BuiltAnim Build(const Kind& k, int frames) {
    testkit::AnimSpec spec;
    spec.info.width = (uint16_t)k.width;
    spec.info.height = (uint16_t)k.height;
    spec.info.depth = (uint16_t)k.depth;
    spec.info.defaultTicks = 4;
    spec.info.mode = (uint16_t)k.mode;
    spec.info.flags = (uint16_t)k.flags;
    // The geometry is derived from the header values, so they must be complete by now; its kind
    // and numColors steer the conversion of the pixels below.
    const AnimGeometry g = testkit::DeriveGeometry(spec.info);
    // Entry 1 is 0x071523 and the others are its multiples, cut to 24 bits. That factor is odd, so
    // the 256 entries all differ and a wrong index shows up as a wrong colour.
    for (uint32_t i = 0; i < 256; ++i) spec.startPalette.push_back((i * 0x010305u * 7) & 0xFFFFFF);
    for (int n = 0; n < frames; ++n) {
        const testkit::Pixels rgb = ColourPicture(k.width, k.height, n);
        testkit::FrameSpec f;
        f.values.resize(rgb.size());
        for (size_t i = 0; i < rgb.size(); ++i) {
            switch (g.kind) {
                case PixelKind::Rgb24: f.values[i] = rgb[i]; break;
                case PixelKind::Rgb15: f.values[i] = testkit::To15(rgb[i]); break;
                // Other kinds need numbers below the colour count, not true colours, so any
                // repeatable mapping will do. A numColors of 0 falls back to 256 and so avoids a
                // division by zero.
                default: f.values[i] = (rgb[i] >> 3) % (uint32_t)(g.numColors ? g.numColors : 256);
            }
        }
        // HAM8 replaces the values from the loop. Its encoder gets the start palette too, so the
        // palette must be filled before this point.
        if (g.kind == PixelKind::Ham8) f.values = testkit::EncodeHam(rgb, k.width, k.height, spec.startPalette, 8);
        spec.frames.push_back(f);
    }
    testkit::PinUnreachable(g, spec.frames);
    testkit::XpkOptions xpk;
    xpk.chunkSize = 500;  // frames span several chunks
    switch (k.packing) {
        case Packing::Raw: break;
        case Packing::Nuke:
            xpk.packerId = "NUKE";
            // The lambda is kept in spec and outlives this case, so it holds its own copy of the
            // options. The packer id therefore has to be set before the capture.
            spec.pack = [xpk](int, const Bytes& payload) { return testkit::XpkStream(payload, xpk); };
            break;
        case Packing::Rake:
            xpk.packerId = "RAKE";
            // RAKE hands over its own chunk packer, while NUKE leaves that option as it is.
            xpk.packer = [](const Bytes& chunk) { return testkit::PackRake(chunk); };
            spec.pack = [xpk](int, const Bytes& payload) { return testkit::XpkStream(payload, xpk); };
            break;
        case Packing::S404:
            // S404 packs the payload directly and not inside an XPK stream, so the chunk size
            // above has no effect on it.
            spec.pack = [](int, const Bytes& payload) { return testkit::PackS404(payload); };
            break;
    }
    return testkit::BuildAnim(spec);
}

// Gives the bytes raw should write: red, green and blue for each pixel, frame after frame in the
// order asked for. A frame listed twice is written twice. The colours come from the builder and
// not from ColourPicture, because indexed, HAM and 15-bit kinds can't hold every colour of the
// gradient.
Bytes Expected(const testkit::BuiltAnim& anim, const std::vector<int>& order) {
    Bytes out;
    for (int f : order)
        for (uint32_t p : anim.pixels[(size_t)f]) {
            out.push_back((uint8_t)(p >> 16));
            out.push_back((uint8_t)(p >> 8));
            out.push_back((uint8_t)p);
        }
    return out;
}

using KindsTest = CliTest;

TEST_F(KindsTest, RawGivesWhatAPlayerShowsInAnyOrder) {
    // FlagDelta alone starts the deltas at frame 2, and FlagOneFull moves that to frame 1. The
    // number in brackets at the end of the storage text counts frames, so it must change along
    // with kFrames.
    const Kind kinds[] = {
        {"planar delta, NUKE", 50, 12, 5, 0, FlagDelta, Packing::Nuke, "planar, 5 bit-planes",
         "delta from frame 2", "XPK NUKE (9)"},
        {"planar HAM8", 37, 9, 8, 0, FlagHam, Packing::Raw, "HAM8", "full", "raw (9)"},
        {"planar HAM6", 30, 7, 6, 0, FlagHam, Packing::Raw, "HAM6", "full", "raw (9)"},
        {"chunky 24-bit, S404", 31, 10, 24, 4, 0, Packing::S404, "chunky 24-bit", "full", "S404 (9)"},
        {"chunky 15-bit, RAKE", 29, 11, 15, 4, 0, Packing::Rake, "chunky 15-bit", "full", "XPK RAKE (9)"},
        {"chunky delta, word units, one full frame", 48, 10, 8, 4, FlagDelta | FlagWordDelta | FlagOneFull,
         Packing::Nuke, "chunky 8-bit", "delta from frame 1", "XPK NUKE (9)"},
    };
    constexpr int kFrames = 9;
    // Going back, as from 5 to 3, means a delta frame can't be built from the one just shown. 7-
    // runs to the last frame, 8-6 counts down, and 6 is then asked for again.
    const std::vector<std::pair<std::string, std::vector<int>>> orders = {
        {"", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"5,3,0-2,7-", {5, 3, 0, 1, 2, 7, 8}},
        {"8-6,6,0", {8, 7, 6, 6, 0}},
    };
    for (const Kind& k : kinds) {
        const testkit::BuiltAnim anim = Build(k, kFrames);
        const std::string file = Put("anim.yafa", anim.file);
        for (const auto& order : orders) {
            std::vector<std::string> args = {"raw", file};
            if (!order.first.empty()) args.insert(args.end(), {"--frames", order.first});
            const RunResult r = RunTool(args);
            ASSERT_EQ(r.exitCode, 0) << k.name << ": " << r.err;
            // For the first kind a full run is 50 * 12 * 3 * 9 = 16200 bytes, and the second
            // order, with 7 frames, gives 12600. Missing or surplus bytes fail as wrong ones do.
            EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == Expected(anim, order.second))
                << k.name << ", frames '" << order.first << "'";
        }
        const RunResult info = RunTool({"info", file});
        EXPECT_NE(info.out.find("width: " + std::to_string(k.width) + "\nheight: " +
                                std::to_string(k.height) + "\nframes: 9\n"),
                  std::string::npos)
            << k.name << info.out;
        EXPECT_NE(info.out.find(std::string("\npixels: ") + k.pixels + "\npictures: " + k.pictures +
                                "\nstorage: " + k.storage + "\n"),
                  std::string::npos)
            << k.name << info.out;
    }
}

}  // namespace
}  // namespace clitest
