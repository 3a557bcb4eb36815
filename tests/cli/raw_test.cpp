// yafa raw: frames as rgb24, in the order a frame list gives, to standard
// output or an output file that appears only when complete.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "cli_fixture.h"

namespace clitest {
namespace {

using RawTest = CliTest;

// Builds the byte stream a raw run is expected to give: the pictures in the sequence of the order
// list, as rgb24, joined with no header or gap. An index may repeat or go backwards, but each one
// must lie within frames.
Bytes Concatenate(const std::vector<Picture>& frames, const std::vector<int>& order) {
    Bytes out;
    for (int f : order) {
        const Bytes rgb = Rgb24(frames[(size_t)f]);
        out.insert(out.end(), rgb.begin(), rgb.end());
    }
    return out;
}

// Makes captured output comparable with what Concatenate returns. The length comes from the string
// and not from a terminator, so zero bytes, which are ordinary in pixels, survive.
Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(RawTest, WritesThePicturesTheFileWasMadeFrom) {
    // Both widths are odd, so a row is 63 bytes here and 57 in the second file; row padding left
    // in the output would break the comparison.
    const auto frames24 = MovingSquare(21, 13, 4, 0);
    const auto frames8 = MovingSquare(19, 7, 4, 200);
    const std::string a = Put("a.yafa", Chunky24Animation(frames24, RisingTicks(4)));
    const std::string b = Put("b.yafa", Chunky8Animation(frames8, Palette(200), RisingTicks(4)));

    RunResult r = RunTool({"raw", a});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(AsBytes(r.out) == Concatenate(frames24, {0, 1, 2, 3}));

    r = RunTool({"raw", b, "-o", dir.File("b.rgb")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    Bytes written;
    ASSERT_TRUE(testkit::ReadFile(dir.File("b.rgb"), &written));
    EXPECT_TRUE(written == Concatenate(frames8, {0, 1, 2, 3}));
}

Picture ScaledUp(const Picture& p, int scale) {
    Picture out;
    out.width = p.width * scale;
    out.height = p.height * scale;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels.push_back(p.pixels[(size_t)(y / scale) * (size_t)p.width + (size_t)(x / scale)]);
    return out;
}

// Pixels are packed eight or four at a time into whole words, in blocks of
// 64 KB: frames whose pixel count leaves 0 to 7 pixels over, frames of
// several blocks with a partial last one, and scaled frames, on either byte
// order.
TEST_F(RawTest, EverySizeAndScaleGivesThePicturesBytes) {
    struct Case {
        int width, height, scale;
    };
    const Case cases[] = {{2, 1, 1}, {3, 1, 1}, {7, 1, 1}, {4, 2, 1}, {9, 1, 1}, {6, 2, 1}, {11, 1, 1},
                          {5, 3, 1}, {13, 1, 1},
                          {171, 131, 1},  // 22,401 pixels: a block of 21,840, then 561
                          {160, 273, 1},  // 43,680 pixels: exactly two blocks
                          {3, 2, 2}, {7, 5, 3}, {2, 1, 16}};
    for (const Case& c : cases) {
        const auto frames = MovingSquare(c.width, c.height, 2, 0);
        const std::string file = Put("a.yafa", Chunky24Animation(frames, RisingTicks(2)));
        const RunResult r = RunTool({"raw", file, "--scale", std::to_string(c.scale)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Bytes expected;
        for (const Picture& p : frames) {
            const Bytes rgb = Rgb24(ScaledUp(p, c.scale));
            expected.insert(expected.end(), rgb.begin(), rgb.end());
        }
        EXPECT_TRUE(AsBytes(r.out) == expected) << c.width << "x" << c.height << " at " << c.scale;
    }
}

TEST_F(RawTest, FrameListsChooseFramesAndOrder) {
    const auto frames = MovingSquare(9, 6, 6, 0);
    const std::string file = Put("a.yafa", Chunky24Animation(frames, RisingTicks(6)));
    struct Case {
        std::string list;
        std::vector<int> order;
    };
    // The animation has frames 0 to 5, so the open range "4-" stands for 4 and 5. "4-1" counts
    // down, and repeated frames are written again each time.
    const Case cases[] = {
        {"5,3", {5, 3}},
        {"0-2,1,4-", {0, 1, 2, 1, 4, 5}},
        {"4-1", {4, 3, 2, 1}},
        {"5-", {5}},
        {"2,2,2", {2, 2, 2}},
    };
    for (const Case& c : cases) {
        const RunResult r = RunTool({"raw", file, "--frames", c.list});
        ASSERT_EQ(r.exitCode, 0) << c.list << ": " << r.err;
        EXPECT_TRUE(AsBytes(r.out) == Concatenate(frames, c.order)) << c.list;
    }
}

TEST_F(RawTest, AFailingFrameKeepsTheFramesBeforeIt) {
    const auto frames = MovingSquare(8, 8, 5, 0);
    const std::string file = Put("a.yafa", Chunky24AnimationWithBadFrame(frames, RisingTicks(5), 3));
    // To standard output.
    RunResult r = RunTool({"raw", file});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "yafa: " + file + ": frame 3: unknown XPK packer 'ZZZZ'\n");
    // Frame 4 would decode, but the run ends at frame 3, so just three pictures of 192 bytes are
    // expected.
    EXPECT_TRUE(AsBytes(r.out) == Concatenate(frames, {0, 1, 2}));
    // To a file: it holds the complete frames before the failure.
    const std::string out = dir.File("out.rgb");
    // What counts as before the failure is the position in the list, not the frame number: 4 and 2
    // are written, 3 fails and 0 is not reached.
    r = RunTool({"raw", file, "--frames", "4,2,3,0", "-o", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "yafa: " + file + ": frame 3: unknown XPK packer 'ZZZZ'\n");
    Bytes written;
    ASSERT_TRUE(testkit::ReadFile(out, &written));
    EXPECT_TRUE(written == Concatenate(frames, {4, 2}));
    // When the first frame fails there is no output file at all.
    const std::string none = dir.File("none.rgb");
    r = RunTool({"raw", file, "--frames", "3", "-o", none});
    EXPECT_EQ(r.exitCode, 1);
    // The whole listing is compared, so a partial file left behind under another name would fail
    // here too.
    EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"a.yafa", "out.rgb"}));
}

TEST_F(RawTest, AnExistingOutputIsReplacedOnlyByACompleteOne) {
    const auto frames = MovingSquare(8, 8, 3, 0);
    const std::string good = Put("good.yafa", Chunky24Animation(frames, RisingTicks(3)));
    const std::string broken = Put("broken.yafa", Bytes{'F', 'O', 'R', 'M'});
    // Three bytes cannot be mistaken for a result, since the good animation gives 3 x 192 = 576
    // bytes.
    const std::string out = Put("out.rgb", Bytes{1, 2, 3});
    RunResult r = RunTool({"raw", broken, "-o", out});
    EXPECT_EQ(r.exitCode, 1);
    Bytes kept;
    ASSERT_TRUE(testkit::ReadFile(out, &kept));
    EXPECT_EQ(kept, (Bytes{1, 2, 3}));
    r = RunTool({"raw", good, "-o", out, "-y"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(testkit::ReadFile(out, &kept));
    EXPECT_TRUE(kept == Concatenate(frames, {0, 1, 2}));
    EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"broken.yafa", "good.yafa", "out.rgb"}));
}

TEST_F(RawTest, WriteErrorsAreReported) {
    const std::string file = Put("a.yafa", Chunky24Animation(MovingSquare(64, 64, 3, 0), RisingTicks(3)));
    RunOptions full;
    // Writes to this Linux device fail with ENOSPC, which gives the system text in the message
    // expected below.
    full.stdoutPath = "/dev/full";
    RunResult r = RunTool({"raw", file}, full);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "yafa: standard output: cannot write (No space left on device)\n");
    r = RunTool({"raw", file, "-o", dir.File("no/such/folder/out.rgb")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "yafa: " + dir.File("no/such/folder/out.rgb") +
                         ": cannot write file (No such file or directory)\n");
}

// An output name that is a link writes the file it points to and keeps the
// link; one that is a named pipe (like /dev/null or a terminal, no regular
// file) is written to directly instead of being replaced by a file.
TEST_F(RawTest, OutputsThatAreNoPlainFiles) {
    const auto frames = MovingSquare(8, 8, 3, 0);
    const std::string file = Put("a.yafa", Chunky24Animation(frames, RisingTicks(3)));
    const Bytes expected = Concatenate(frames, {0, 1, 2});

    const std::string link = dir.File("link.rgb");
    // The target is relative, so it resolves in the link's own folder. In the first round it does
    // not exist yet, and the tool has to create it through the link.
    ASSERT_EQ(symlink("target.rgb", link.c_str()), 0);
    for (int round = 0; round < 2; ++round) {  // the target missing, then present
        const RunResult r = RunTool({"raw", file, "-o", link, "-y"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        struct stat st;
        // lstat looks at the link itself; stat would follow it and report the regular file behind
        // it.
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        Bytes written;
        ASSERT_TRUE(testkit::ReadFile(dir.File("target.rgb"), &written));
        EXPECT_TRUE(written == expected);
    }

    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunOptions toCopy;
    toCopy.stdoutPath = dir.File("copy.rgb");
    // The reader gives up after a while, should the pipe never be opened.
    std::thread reader([&] { RunProgram({"timeout", "30", "cat", fifo}, toCopy); });
    // Opening a pipe for writing normally blocks until a reader opens it, so cat has to run in its
    // own thread while the tool runs.
    const RunResult r = RunTool({"raw", file, "-o", fifo});
    // Joined before the first ASSERT, which can return from the test: destroying a thread that is
    // still joinable ends the whole process. The join also has to come before copy.rgb is read, as
    // cat may still be filling it.
    reader.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced by a file";
    Bytes copied;
    ASSERT_TRUE(testkit::ReadFile(dir.File("copy.rgb"), &copied));
    EXPECT_TRUE(copied == expected);
    EXPECT_EQ(ListFolder(dir.path),
              (std::vector<std::string>{"a.yafa", "copy.rgb", "link.rgb", "pipe", "target.rgb"}));
}

}  // namespace
}  // namespace clitest
