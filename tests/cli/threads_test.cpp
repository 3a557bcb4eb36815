// yafa convert --threads N: GIF frames are quantised and coded on N
// threads and put out in order, so the file is the same, byte for byte,
// whatever N; so is animated WebP. Wrong counts are usage errors.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli_fixture.h"

namespace clitest {
namespace {

using ThreadsTest = CliTest;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(ThreadsTest, OutputsAreTheSameOnAnyNumberOfThreads) {
    SkipUnlessFull();
    if (IsSkipped()) return;
    // Smooth gradients (more than 256 colours: every frame quantised, ahead
    // of its turn on the workers), a few palette colours (exact frames), a
    // frame that changes nothing and one of 800 s (carried on by extra
    // frames).
    std::vector<Picture> many = MovingSquare(96, 64, 9, 0);
    many.insert(many.begin() + 4, many[3]);
    const std::vector<uint16_t> ticks = {2, 3, 40000, 0, 5, 2, 2, 7, 1, 4};
    const std::string gradients = Put("many.yafa", Chunky24Animation(many, ticks));
    const std::string indexed = Put("few.yafa", Chunky8Animation(MovingSquare(40, 30, 12, 16), Palette(16), RisingTicks(12)));
    struct Case {
        std::string file;
        std::string type;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {gradients, "gif", {}},
        {gradients, "gif", {"--colors", "16", "--dither", "0", "--scale", "2"}},
        {gradients, "gif", {"--frames", "5-0,7-"}},
        {indexed, "gif", {}},
        {gradients, "webp", {}},
        {gradients, "webp", {"--lossless"}},
    };
    for (const Case& c : cases) {
        std::string one;
        for (const char* threads : {"1", "2", "3", "8"}) {
            const std::string out = dir.File(std::string("out-") + threads + "." + c.type);
            std::vector<std::string> args = {"convert", c.file, out, "--threads", threads, "-y"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const RunResult r = RunTool(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const std::string bytes = ReadAll(out);
            ASSERT_FALSE(bytes.empty());
            if (one.empty())
                one = bytes;
            else
                EXPECT_TRUE(bytes == one) << c.file << " " << c.type << " on " << threads << " threads";
        }
    }
}

TEST_F(ThreadsTest, ACountOutOfRangeIsAUsageError) {
    SkipUnlessFull();
    if (IsSkipped()) return;
    const std::string file = Put("a.yafa", Chunky24Animation(MovingSquare(8, 8, 2, 0), RisingTicks(2)));
    for (const char* bad : {"0", "-1", "257", "x", ""}) {
        const RunResult r = RunTool({"convert", file, dir.File("a.gif"), "--threads", bad});
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_NE(r.err.find("--threads takes a whole number from 1 to 256"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace clitest
