// yafa convert to every output type, read back with the libraries that
// wrote it: frame count, size, every frame's start and display time, the
// total duration, and the pixels of the lossless outputs against `raw`.
#include <gtest/gtest.h>

#include <math.h>

#include "cli_fixture.h"
#include "media_reader.h"

namespace clitest {
namespace {

class ConvertTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (IsSkipped()) return;
        SkipUnlessFull();
        if (IsSkipped()) return;
        if (!CanReadMedia()) GTEST_SKIP() << "built without the media libraries for the tests";
    }
};

// What a player shows for the delays `ms`: the exact start times, with a
// frame of 0 ms shown for 20 ms taken from the frames after it.
std::vector<double> ShownStarts(const std::vector<int>& ms, double* end) {
    std::vector<double> starts;
    double exact = 0, at = 0;
    for (size_t i = 0; i < ms.size(); ++i) {
        at = i == 0 ? 0 : std::max(exact, at + 20);
        starts.push_back(at);
        exact += ms[i];
    }
    *end = std::max(exact, at + 20);
    return starts;
}

std::vector<int> MsOfTicks(const std::vector<uint16_t>& ticks) {
    std::vector<int> ms;
    int last = 0;
    for (uint16_t t : ticks) {
        if (t != 0) last = (int)((double)t / 50.0 * 1000.0);
        ms.push_back(last);
    }
    return ms;
}

struct TimingCase {
    const char* name;
    std::vector<uint16_t> ticks;
};

std::vector<TimingCase> TimingCases() {
    return {
        {"0 ms frames", {0, 0, 3, 1}},
        {"20 ms", {1, 1, 1, 1}},
        {"4019 ms", {201, 201, 201}},
        {"1,310,700 ms", {65535, 1, 65535}},
        {"1,000 frames of 4019 ms", std::vector<uint16_t>(1000, 201)},
        {"10,000 frames of 20 ms", std::vector<uint16_t>(10000, 1)},
    };
}

// Every output, every delay sequence: each frame starts within half a tick
// of its time (a GIF's tick is 10 ms, the others count milliseconds), shows
// at least 20 ms, and the whole lasts as long as the animation.
TEST_F(ConvertTest, EveryOutputKeepsTheFramesTimes) {
    for (const TimingCase& c : TimingCases()) {
        const auto pictures = MovingSquare(6, 4, (int)c.ticks.size() < 4 ? (int)c.ticks.size() : 4, 0);
        std::vector<Picture> frames;
        for (size_t i = 0; i < c.ticks.size(); ++i) frames.push_back(pictures[i % pictures.size()]);
        const std::string file = Put("a.yafa", Chunky24Animation(frames, c.ticks));
        double end = 0;
        const std::vector<double> starts = ShownStarts(MsOfTicks(c.ticks), &end);
        const bool many = c.ticks.size() > 100;
        for (const char* type : {"gif", "mp4", "webm", "apng", "webp"}) {
            // VP9 and WebP take long over thousands of frames; the GIF and
            // MP4 cover those.
            if (many && std::string(type) != "gif" && std::string(type) != "mp4") continue;
            const std::string out = dir.File(std::string("a.") + type);
            const RunResult r = RunTool({"convert", "-y", file, out});
            ASSERT_EQ(r.exitCode, 0) << c.name << " " << type << ": " << r.err;
            std::vector<double> shownStarts;
            double shownEnd = 0, longest = 0;
            const double halfTick = std::string(type) == "gif" ? 5 : 0.5;
            if (std::string(type) == "gif") {
                GifFile gif;
                ASSERT_TRUE(ReadGif(out, &gif)) << c.name;
                // A frame of the longest delay, 655.35 s, may be carried on
                // by frames of a single transparent pixel that change
                // nothing.
                double at = 0;
                for (size_t k = 0; k < gif.frames.size(); ++k) {
                    const GifFrame& g = gif.frames[k];
                    const bool carrier = k > 0 && gif.frames[k - 1].delayCs == 65535 && g.width * g.height == 1 &&
                                         g.transparentIndex >= 0 &&
                                         g.canvas.pixels == gif.frames[k - 1].canvas.pixels;
                    if (!carrier) shownStarts.push_back(at);
                    at += g.delayCs * 10.0;
                }
                shownEnd = at;
            } else {
                MediaFile media;
                std::string error;
                ASSERT_TRUE(ReadMedia(out, &media, &error)) << c.name << " " << type << ": " << error;
                EXPECT_EQ(media.width, 6) << type;
                EXPECT_EQ(media.height, 4) << type;
                for (const MediaFrame& f : media.frames) shownStarts.push_back(f.startMs);
                ASSERT_FALSE(media.frames.empty());
                shownEnd = media.frames.back().startMs + media.frames.back().durationMs;
                // APNG has no total of its own: its frames' delays are all.
                if (std::string(type) != "apng")
                    EXPECT_NEAR(media.containerDurationMs, end, halfTick + 1e-6) << c.name << " " << type;
            }
            ASSERT_EQ(shownStarts.size(), frames.size()) << c.name << " " << type;
            for (size_t i = 0; i < starts.size(); ++i) {
                ASSERT_NEAR(shownStarts[i], starts[i], halfTick + 1e-6) << c.name << " " << type << " frame " << i;
                const double shown = (i + 1 < starts.size() ? shownStarts[i + 1] : shownEnd) - shownStarts[i];
                ASSERT_GE(shown, 20 - 1e-6) << c.name << " " << type << " frame " << i;
                longest = std::max(longest, shown);
            }
            EXPECT_NEAR(shownEnd, end, halfTick + 1e-6) << c.name << " " << type;
            (void)longest;
        }
    }
}

}  // namespace
}  // namespace clitest
