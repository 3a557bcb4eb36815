// Every refusal names its cause: files the module refuses and frames it
// cannot decode, each with the one line a user gets; --keep-going recovers
// the frames that do decode; a frame the end of the file cuts short is
// warned about.
#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "testkit/pack/s404_pack.h"
#include "testkit/pack/xpk_writer.h"
#include "yafa/anim.h"

namespace clitest {
namespace {

using testkit::AnimFile;
using testkit::BuildYafa;

using ReasonsTest = CliTest;

AnimFile Chunky24(int frames) {
    AnimFile f;
    f.info.width = 8;
    f.info.height = 8;
    f.info.depth = 24;
    f.info.numFrames = (uint16_t)frames;
    f.info.mode = 4;
    f.info.defaultTicks = 2;
    for (const Picture& p : MovingSquare(8, 8, frames, 0)) f.payloads.push_back(Rgb24(p));
    return f;
}

Bytes Cut(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// A chunky delta animation: frames 0 and 1 full, then deltas that change
// nothing (a header of 64 zero bytes), with frame `bad` too short to hold
// a delta header.
Bytes DeltaWithBadFrame(int frames, int bad) {
    AnimFile f;
    f.info = {8, 8, 8, 2, (uint16_t)frames, 4, FlagDelta};
    f.palette = Palette(16);
    for (int i = 0; i < frames; ++i)
        f.payloads.push_back(i < 2 ? Bytes(64, (uint8_t)i) : i == bad ? Bytes(10, 0) : Bytes(64, 0));
    return BuildYafa(f);
}

TEST_F(ReasonsTest, RefusedFilesAndFailingFramesSayWhy) {
    const Bytes good = BuildYafa(Chunky24(3));
    AnimFile mode5 = Chunky24(1);
    mode5.info.mode = 5;
    AnimFile huge = Chunky24(1);
    huge.info.width = 65535;
    huge.info.height = 65535;
    AnimFile packer = Chunky24(3);
    testkit::XpkOptions sqsh;
    sqsh.packerId = "SQSH";
    sqsh.mode = testkit::XpkChunkMode::Stored;
    packer.payloads[1] = testkit::XpkStream(packer.payloads[1], sqsh);
    AnimFile xpkCut = Chunky24(3);
    testkit::XpkOptions stored;
    stored.mode = testkit::XpkChunkMode::Stored;
    xpkCut.payloads[2] = testkit::XpkStream(xpkCut.payloads[2], stored);
    const Bytes xpkCutFile = BuildYafa(xpkCut);
    AnimFile s404 = Chunky24(1);
    s404.payloads[0] = testkit::PackS404(s404.payloads[0]);
    {
        // v, the width of far offsets, at the end offset P minus 4.
        Bytes& p = s404.payloads[0];
        const uint32_t end = ((uint32_t)p[12] << 24) | ((uint32_t)p[13] << 16) | ((uint32_t)p[14] << 8) | p[15];
        p[16 + end - 4] = 0;
        p[16 + end - 3] = 3;
    }
    AnimFile shortPicture = Chunky24(1);
    shortPicture.payloads[0].resize(10);
    AnimFile deep = Chunky24(1);
    deep.info.mode = 0;
    deep.info.depth = 9;
    deep.payloads[0] = Bytes(8 * 2 * 9, 0);
    const Bytes delta = DeltaWithBadFrame(5, 2);

    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<std::string> args;  // after the command and the file
        std::string message;
    };
    const Case cases[] = {
        {"bad magic", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}, {}, "bad magic 'GIF8': not an IFF FORM"},
        {"truncated INFO", Cut(good, 31), {}, "chunk INFO truncated at byte 31"},
        {"no BODY", Cut(good, 34), {}, "the chunks before BODY truncated at byte 34"},
        {"mode 5", BuildYafa(mode5), {}, "mode 5 is not a YAFA mode (0 to 4)"},
        {"PROF first", testkit::FormYafa({testkit::ProfChunk({4}), testkit::InfoChunk(Chunky24(1).info)}), {},
         "PROF chunk before INFO or with 0 frames"},
        {"huge picture", BuildYafa(huge), {}, "a picture of 65535 x 65535 pixels is too large"},
        {"unknown packer", BuildYafa(packer), {}, "frame 1: unknown XPK packer 'SQSH'"},
        {"cut XPK stream", Cut(xpkCutFile, xpkCutFile.size() - 20), {},
         "frame 2: XPK chunk data truncated at byte " + std::to_string(xpkCutFile.size() - 20)},
        {"damaged S404", BuildYafa(s404), {}, "frame 0: S404 packed data damaged"},
        {"short picture", BuildYafa(shortPicture), {}, "frame 0: payload of 10 bytes is shorter than its picture of 192 bytes"},
        {"9 bit-planes", BuildYafa(deep), {}, "frame 0: planar pictures of 9 bit-planes cannot be shown (at most 8)"},
        {"broken delta", delta, {"--frames", "2"}, "frame 2: delta of 10 bytes is shorter than its 64-byte header"},
        {"after a broken delta", delta, {"--frames", "4"},
         "frame 4: builds on frame 2, which fails: delta of 10 bytes is shorter than its 64-byte header"},
    };
    for (const Case& c : cases) {
        const std::string file = Put("case.yafa", c.bytes);
        std::vector<std::string> args = {"raw", file, "-y", "-o", dir.File("out.rgb")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.err, "yafa: " + file + ": " + c.message + "\n") << c.name;
    }
    // The short DRGB: a count of 2 colours needs 28 bytes.
    Bytes drgb = testkit::DrgbChunk({0x102030, 0x405060});
    drgb[7] = 10;  // the size word
    const std::string file = Put("drgb.yafa", testkit::FormYafa({drgb}));
    EXPECT_EQ(RunTool({"info", file}).err, "yafa: " + file + ": chunk DRGB of 10 bytes is shorter than its 2 colours\n");
}

// A damaged frame in an animation of full pictures: --keep-going writes the
// others, reports the one, and ends with 1; in a GIF the frame before it
// shows for its time as well. In a delta animation every frame from the
// damaged one on builds on it.
TEST_F(ReasonsTest, KeepGoingRecoversTheFramesThatDecode) {
    const auto frames = MovingSquare(8, 8, 5, 16);
    const std::string file = Put("a.yafa", Chunky24AnimationWithBadFrame(frames, {5, 5, 5, 5, 5}, 2));
    RunResult r = RunTool({"raw", file, "--keep-going"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "yafa: " + file + ": frame 2: unknown XPK packer 'ZZZZ' (skipped)\n");
    Bytes expected;
    for (int f : {0, 1, 3, 4}) testkit::Append(expected, Rgb24(frames[(size_t)f]));
    EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == expected);

    if (ToolHasFullCommands()) {
        r = RunTool({"convert", file, dir.File("a.gif"), "--keep-going"});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        GifFile gif;
        ASSERT_TRUE(ReadGif(dir.File("a.gif"), &gif));
        ASSERT_EQ(gif.frames.size(), 4u);
        EXPECT_EQ(gif.frames[1].delayCs, 20);  // frames 1 and 2, 100 ms each
        EXPECT_TRUE(gif.frames[2].canvas.pixels == frames[3].pixels);
        r = RunTool({"extract", file, "-o", dir.File("png"), "--keep-going"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(ListFolder(dir.File("png")),
                  (std::vector<std::string>{"frame-0000.png", "frame-0001.png", "frame-0003.png", "frame-0004.png"}));
    }

    const std::string delta = Put("delta.yafa", DeltaWithBadFrame(5, 3));
    r = RunTool({"raw", delta, "--keep-going"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.size(), 3u * 64 * 3);
    const std::string why = "delta of 10 bytes is shorter than its 64-byte header";
    EXPECT_EQ(r.err, "yafa: " + delta + ": frame 3: " + why + " (skipped)\nyafa: " + delta +
                         ": frame 4: builds on frame 3, which fails: " + why + " (skipped)\n");
    // info --verify names the broken frames; a run of frames that build on
    // one is one line.
    r = RunTool({"info", "--verify", delta});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("\nbroken_frames: 3 4\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "yafa: " + delta + ": frame 3: " + why + "\nyafa: " + delta + ": frame 4: builds on frame 3\n");
    const std::string longer = Put("longer.yafa", DeltaWithBadFrame(9, 3));
    r = RunTool({"info", "--verify", "--json", longer});
    EXPECT_EQ(r.err, "yafa: " + longer + ": frame 3: " + why + "\nyafa: " + longer + ": frames 4-8: builds on frame 3\n");
    JsonValue v;
    ASSERT_TRUE(ParseJson(r.out, &v)) << r.out;
    ASSERT_TRUE(v.Member("broken_frames") != nullptr);
    EXPECT_EQ(v.Member("broken_frames")->items.size(), 6u);
    r = RunTool({"info", "--verify", file, Put("good.yafa", Chunky24Animation(frames, {}))});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("broken_frames: 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("broken_frames: none\n"), std::string::npos) << r.out;
}

TEST_F(ReasonsTest, AFrameCutShortByTheEndOfTheFileIsWarnedAbout) {
    const Bytes whole = BuildYafa(Chunky24(3));
    const std::string file = Put("cut.yafa", Cut(whole, whole.size() - 40));
    RunResult r = RunTool({"raw", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "yafa: " + file + ": warning: frame 2 is cut short by the end of the file (its missing bytes read as zeros)\n");
    EXPECT_EQ(r.out.size(), 3u * 192);
    EXPECT_EQ(r.out.substr(r.out.size() - 40), std::string(40, '\0'));
    r = RunTool({"raw", "-q", file});
    EXPECT_EQ(r.err, "");
    r = RunTool({"info", file});
    EXPECT_NE(r.out.find("\ncut_short: 2\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace clitest
