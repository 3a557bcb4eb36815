// yafa extract and yafa convert: the PNG and GIF files, read back with
// libpng and giflib and compared with the pictures the animation was made
// from.
#include <gtest/gtest.h>

#include <math.h>

#include "cli_fixture.h"

namespace clitest {
namespace {

// Adds the conditions the image tests need. A skip in SetUp keeps the test body from running, so
// the tests need no check of their own.
class ImageOutputTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // GTEST_SKIP returns only from the function that holds it, so a skip raised inside a
        // called function comes back here as a normal return. Without this check SetUp would run
        // on after it.
        if (IsSkipped()) return;
        SkipUnlessFull();
        if (IsSkipped()) return;
#ifndef YAFA_CLI_TEST_IMAGES
        GTEST_SKIP() << "built without libpng and giflib for the tests";
#endif
    }
};

// Pads with zeros to at least four digits, so 3 gives frame-0003.png; a longer number keeps all
// its digits and still fits the buffer.
std::string Name(int frame) {
    char name[32];
    snprintf(name, sizeof name, "frame-%04d.png", frame);
    return name;
}

TEST_F(ImageOutputTest, ExtractWritesOnePngAFrame) {
    const auto frames = MovingSquare(23, 11, 4, 0);
    const std::string file = Put("a.yafa", Chunky24Animation(frames, RisingTicks(4)));
    // The path is two levels deep and the test makes neither folder itself, so extract has to make
    // the parent too.
    const std::string out = dir.File("frames/deeper");
    RunResult r = RunTool({"extract", file, "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    ASSERT_EQ(ListFolder(out), (std::vector<std::string>{Name(0), Name(1), Name(2), Name(3)}));
    for (int f = 0; f < 4; ++f) {
        Picture png;
        ASSERT_TRUE(ReadPng(out + "/" + Name(f), &png)) << f;
        EXPECT_EQ(png.width, 23);
        EXPECT_EQ(png.height, 11);
        EXPECT_TRUE(png.pixels == frames[(size_t)f].pixels) << "frame " << f;
    }
    // A frame list picks frames; the names keep the frame numbers.
    const std::string some = dir.File("some");
    // The list is out of order on purpose. The files must be numbered 1 and 3 like the source
    // frames, not 0 and 1 by their place in the list.
    r = RunTool({"extract", file, "-o", some, "--frames", "3,1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ListFolder(some), (std::vector<std::string>{Name(1), Name(3)}));
}

TEST_F(ImageOutputTest, ExtractKeepsFramesBeforeAFailingOne) {
    const auto frames = MovingSquare(8, 8, 5, 0);
    // Frame 2 cannot be unpacked. Frames 0 and 1 must stay in the folder, and 3 and 4 must be
    // absent because extract stops at the failure.
    const std::string file = Put("a.yafa", Chunky24AnimationWithBadFrame(frames, RisingTicks(5), 2));
    const std::string out = dir.File("frames");
    const RunResult r = RunTool({"extract", file, "-o", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "yafa: " + file + ": frame 2: unknown XPK packer 'ZZZZ'\n");
    EXPECT_EQ(ListFolder(out), (std::vector<std::string>{Name(0), Name(1)}));
    // An output folder that is a file.
    const std::string notFolder = Put("file", Bytes{1});
    const RunResult r2 = RunTool({"extract", file, "-o", notFolder});
    EXPECT_EQ(r2.exitCode, 1);
    EXPECT_EQ(r2.err, "yafa: " + notFolder + ": cannot make the folder (it exists and is not a folder)\n");
}

TEST_F(ImageOutputTest, GifIsExactForFramesOfAtMost256Colours) {
    // 8-bit frames with a 256-colour palette, and 24-bit frames that happen
    // to use few colours each.
    const auto indexed = MovingSquare(40, 30, 6, 256);
    const auto few = MovingSquare(33, 17, 5, 60);
    const std::string a = Put("a.yafa", Chunky8Animation(indexed, Palette(256), {3, 0, 201, 1, 7, 2}));
    const std::string b = Put("b.yafa", Chunky24Animation(few, RisingTicks(5)));
    struct Case {
        std::string file;
        const std::vector<Picture>* frames;
        std::vector<int> delaysCs;
    };
    // GIF delays are hundredths of a second and a tick is about 20 ms: 3 ticks give 6, the 0 after
    // them repeats that 6, and 201 ticks, 4019 ms, round to 402. RisingTicks(5) yields 2 to 6
    // ticks, hence 4 to 12.
    const Case cases[] = {{a, &indexed, {6, 6, 402, 2, 14, 4}}, {b, &few, {4, 6, 8, 10, 12}}};
    for (const Case& c : cases) {
        const std::string gifPath = c.file + ".gif";
        const RunResult r = RunTool({"convert", c.file, gifPath});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        GifFile gif;
        ASSERT_TRUE(ReadGif(gifPath, &gif));
        EXPECT_EQ(gif.width, (*c.frames)[0].width);
        EXPECT_EQ(gif.height, (*c.frames)[0].height);
        EXPECT_TRUE(gif.loopsForever);
        ASSERT_EQ(gif.frames.size(), c.frames->size());
        for (size_t f = 0; f < gif.frames.size(); ++f) {
            // The canvas is the whole picture as it stands after this frame is drawn over the
            // earlier ones, so it compares with the source even where the frame stores a small
            // rectangle.
            EXPECT_TRUE(gif.frames[f].canvas.pixels == (*c.frames)[f].pixels) << c.file << " frame " << f;
            EXPECT_EQ(gif.frames[f].delayCs, c.delaysCs[f]) << f;
        }
        // Only the moving square changes: later frames store a rectangle
        // around it, not the whole picture.
        for (size_t f = 1; f < gif.frames.size(); ++f) {
            const GifFrame& g = gif.frames[f];
            EXPECT_LT(g.width * g.height, gif.width * gif.height / 2) << c.file << " frame " << f;
            // A transparent index lets unchanged pixels inside the rectangle show the frame
            // before. It uses up one of the 256 entries a GIF colour table can have.
            EXPECT_GE(g.transparentIndex, 0) << c.file << " frame " << f;
        }
    }
}

TEST_F(ImageOutputTest, GifOfManyColoursIsCloseAndDifferenced) {
    // A smooth gradient with thousands of colours: quantised.
    const auto frames = MovingSquare(64, 48, 4, 0);
    const std::string file = Put("a.yafa", Chunky24Animation(frames, RisingTicks(4)));
    const std::string gifPath = dir.File("a.gif");
    const RunResult r = RunTool({"convert", file, gifPath});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    GifFile gif;
    ASSERT_TRUE(ReadGif(gifPath, &gif));
    ASSERT_EQ(gif.frames.size(), 4u);
    for (size_t f = 0; f < 4; ++f) {
        double squared = 0;
        const auto& want = frames[f].pixels;
        const auto& got = gif.frames[f].canvas.pixels;
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            // Each channel is compared by itself; subtracting whole pixel values would weigh red
            // 65536 times as much as blue.
            for (int shift : {16, 8, 0}) {
                const double d = (double)((want[i] >> shift) & 0xFF) - (double)((got[i] >> shift) & 0xFF);
                squared += d * d;
            }
        }
        // The squared error is averaged over three samples a pixel, 9216 here. 30 dB stands for a
        // mean squared error of about 65, some 8 levels out of 255. The 1e-9 avoids a division by
        // zero for identical pictures.
        const double psnr = 10 * log10(255.0 * 255.0 / (squared / (3.0 * (double)want.size()) + 1e-9));
        EXPECT_GT(psnr, 30.0) << "frame " << f;
        if (f > 0) { EXPECT_LT(gif.frames[f].width * gif.frames[f].height, 64 * 48 / 2) << "frame " << f; }
    }
}

TEST_F(ImageOutputTest, GifFrameListAndUnchangedFrames) {
    // Asking for the same frame twice: the second copy changes nothing, yet
    // it is a frame of its own with its own delay.
    const auto frames = MovingSquare(16, 16, 3, 16);
    const std::string file = Put("a.yafa", Chunky24Animation(frames, {5, 10, 15}));
    const std::string gifPath = dir.File("a.gif");
    const RunResult r = RunTool({"convert", file, gifPath, "--frames", "2,2,0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    GifFile gif;
    ASSERT_TRUE(ReadGif(gifPath, &gif));
    ASSERT_EQ(gif.frames.size(), 3u);
    EXPECT_TRUE(gif.frames[0].canvas.pixels == frames[2].pixels);
    EXPECT_TRUE(gif.frames[1].canvas.pixels == frames[2].pixels);
    EXPECT_TRUE(gif.frames[2].canvas.pixels == frames[0].pixels);
    // A GIF frame needs an image to carry its delay, so one that changes nothing is expected as a
    // rectangle of a single pixel.
    EXPECT_EQ(gif.frames[1].width * gif.frames[1].height, 1);
    // Delays go with the source frame, not the list position: frame 2 has 15 ticks, 300 ms, and
    // frame 0 has 5 ticks, 100 ms.
    EXPECT_EQ(gif.frames[1].delayCs, 30);
    EXPECT_EQ(gif.frames[2].delayCs, 10);
}

TEST_F(ImageOutputTest, GifWithAFailingFrameHoldsTheFramesBeforeIt) {
    const auto frames = MovingSquare(8, 8, 4, 8);
    const std::string file = Put("a.yafa", Chunky24AnimationWithBadFrame(frames, RisingTicks(4), 2));
    const std::string gifPath = dir.File("a.gif");
    RunResult r = RunTool({"convert", file, gifPath});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "yafa: " + file + ": frame 2: unknown XPK packer 'ZZZZ'\n");
    GifFile gif;
    // The file has to be readable in spite of exit code 1, so the tool must finish it properly
    // after the failure.
    ASSERT_TRUE(ReadGif(gifPath, &gif));
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_TRUE(gif.frames[1].canvas.pixels == frames[1].pixels);
    // Failing at the first frame: no file.
    const std::string none = dir.File("none.gif");
    // The bad frame is asked for first, so no frame comes before the failure. The exact listing
    // would also show a partial file left under another name; a.gif is from the run above.
    r = RunTool({"convert", file, none, "--frames", "2,0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"a.gif", "a.yafa"}));
}

}  // namespace
}  // namespace clitest
