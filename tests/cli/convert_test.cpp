// yafa convert to every output type, read back with the libraries that
// wrote it: frame count, size, every frame's start and display time, the
// total duration, and the pixels of the lossless outputs against `raw`.
#include <gtest/gtest.h>

#include <math.h>

#include <set>

#include "cli_fixture.h"
#include "media_reader.h"
#include "start_times.h"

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

// The delay table that play and the browser viewer are held to as well
// (start times worked out by hand), and delays that vary and two long
// runs, whose start times come from the rule above (B-frames once made an
// MP4's stream and file lengths disagree with the varying ones).
std::vector<StartTimesCase> TimingCases() {
    std::vector<StartTimesCase> cases = LoadStartTimes();
    EXPECT_GE(cases.size(), 5u) << "testkit/start_times.json";
    for (auto [name, ticks] : {std::pair<const char*, std::vector<uint16_t>>{"0 to 4000 ms", {0, 9, 9, 1, 2, 1, 200, 8}},
                               {"20 ms to 1,310,700 ms", {200, 200, 1, 2, 200, 9, 65535, 200, 200}},
                               {"1,000 frames of 4019 ms", std::vector<uint16_t>(1000, 201)},
                               {"10,000 frames of 20 ms", std::vector<uint16_t>(10000, 1)}}) {
        StartTimesCase c;
        c.name = name;
        c.ticks = ticks;
        double end = 0;
        const std::vector<int> ms = MsOfTicks(ticks);
        for (double start : ShownStarts(ms, &end)) c.startsMs.push_back((int64_t)start);
        c.delaysMs.assign(ms.begin(), ms.end());
        c.endMs = (int64_t)end;
        cases.push_back(c);
    }
    return cases;
}

// Every output, every delay sequence: each frame starts within half a tick
// of its time (a GIF's tick is 10 ms, the others count milliseconds), shows
// at least 20 ms, and the whole lasts as long as the animation.
TEST_F(ConvertTest, EveryOutputKeepsTheFramesTimes) {
    for (const StartTimesCase& c : TimingCases()) {
        const auto pictures = MovingSquare(6, 4, (int)c.ticks.size() < 4 ? (int)c.ticks.size() : 4, 0);
        std::vector<Picture> frames;
        for (size_t i = 0; i < c.ticks.size(); ++i) frames.push_back(pictures[i % pictures.size()]);
        const std::string file = Put("a.yafa", Chunky24Animation(frames, c.ticks));
        const std::vector<double> starts(c.startsMs.begin(), c.startsMs.end());
        const double end = (double)c.endMs;
        // The module's delays are the table's.
        JsonValue info;
        ASSERT_TRUE(ParseJson(RunTool({"info", "--json", file}).out, &info)) << c.name;
        std::vector<int32_t> delays;
        for (const JsonValue& d : info.Member("delays_ms")->items) delays.push_back((int32_t)d.number);
        ASSERT_EQ(delays, c.delaysMs) << c.name;
        const bool many = c.ticks.size() > 100;
        for (const char* type : {"gif", "mp4", "webm", "apng", "webp"}) {
            // VP9 and WebP take long over thousands of frames; the GIF and
            // MP4 cover those.
            if (many && std::string(type) != "gif" && std::string(type) != "mp4") continue;
            const std::string out = dir.File(std::string("a.") + type);
            const RunResult r = RunTool({"convert", "-y", file, out});
            ASSERT_EQ(r.exitCode, 0) << c.name << " " << type << ": " << r.err;
            std::vector<double> shownStarts;
            double shownEnd = 0;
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
                // The stream's and the file's own lengths, and the last
                // packet's duration (a player goes by it for the last
                // frame: Chromium guessed it for WebM from the frames
                // before when the block had none).
                if (std::string(type) != "apng") {
                    EXPECT_NEAR(media.formatDurationMs, end, halfTick + 1e-6) << c.name << " " << type;
                }
                if (std::string(type) == "mp4" || std::string(type) == "webm") {
                    EXPECT_NEAR(media.streamDurationMs, end, halfTick + 1e-6) << c.name << " " << type;
                    EXPECT_NEAR(media.lastPacketDurationMs, end - starts.back(), halfTick + 1e-6)
                        << c.name << " " << type;
                }
            }
            ASSERT_EQ(shownStarts.size(), frames.size()) << c.name << " " << type;
            for (size_t i = 0; i < starts.size(); ++i) {
                ASSERT_NEAR(shownStarts[i], starts[i], halfTick + 1e-6) << c.name << " " << type << " frame " << i;
                const double shown = (i + 1 < starts.size() ? shownStarts[i + 1] : shownEnd) - shownStarts[i];
                ASSERT_GE(shown, 20 - 1e-6) << c.name << " " << type << " frame " << i;
            }
            EXPECT_NEAR(shownEnd, end, halfTick + 1e-6) << c.name << " " << type;
        }
    }
}

}  // namespace
}  // namespace clitest

namespace clitest {
namespace {

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The samples as every output type: the frames' count, size and times as
// `info` gives them, and the pixels of the exact outputs equal to `raw`'s.
TEST_F(ConvertTest, EverySampleInEveryTypeLastsAsLongAsInfoSays) {
    const std::string folder = std::string(YAFA_SOURCE_DIR) + "/samples";
    struct Type {
        const char* extension;
        std::vector<std::string> options;
        bool exact;
    };
    const Type types[] = {
        {"gif", {}, false},         {"mp4", {}, false},          {"mp4", {"--lossless"}, true},
        {"webm", {}, false},        {"webm", {"--lossless"}, true}, {"apng", {}, true},
        {"webp", {}, false},        {"webp", {"--lossless"}, true},
    };
    for (const std::string& name : ListFolder(folder)) {
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".yafa") != 0) continue;
        const std::string path = folder + "/" + name;
        const RunResult info = RunTool({"info", "--json", path});
        JsonValue v;
        ASSERT_TRUE(ParseJson(info.out, &v)) << info.out;
        const int width = (int)v.Member("width")->number, height = (int)v.Member("height")->number;
        std::vector<double> starts;
        double total = 0;
        for (const JsonValue& d : v.Member("delays_ms")->items) {
            starts.push_back(total);
            total += d.number;
        }
        const RunResult raw = RunTool({"raw", path});
        ASSERT_EQ(raw.exitCode, 0) << raw.err;
        const Bytes rgb = AsBytes(raw.out);
        for (const Type& t : types) {
            const std::string out = dir.File(name + "." + t.extension);
            std::vector<std::string> args = {"convert", "-y", path, out};
            args.insert(args.end(), t.options.begin(), t.options.end());
            const RunResult r = RunTool(args);
            ASSERT_EQ(r.exitCode, 0) << name << " " << t.extension << ": " << r.err;
            const std::string what = name + " " + t.extension + (t.exact ? " lossless" : "");
            std::vector<Picture> pictures;
            std::vector<double> shown;
            double end = 0;
            if (std::string(t.extension) == "gif") {
                GifFile gif;
                ASSERT_TRUE(ReadGif(out, &gif)) << what;
                EXPECT_EQ(gif.width, width);
                EXPECT_EQ(gif.height, height);
                for (const GifFrame& g : gif.frames) {
                    shown.push_back(end);
                    end += g.delayCs * 10.0;
                }
            } else {
                MediaFile media;
                std::string error;
                ASSERT_TRUE(ReadMedia(out, &media, &error)) << what << ": " << error;
                EXPECT_EQ(media.width, width) << what;
                EXPECT_EQ(media.height, height) << what;
                for (const MediaFrame& f : media.frames) {
                    shown.push_back(f.startMs);
                    pictures.push_back(f.picture);
                }
                if (!media.frames.empty()) end = media.frames.back().startMs + media.frames.back().durationMs;
            }
            ASSERT_EQ(shown.size(), starts.size()) << what;
            const double halfTick = std::string(t.extension) == "gif" ? 5 : 0.5;
            for (size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(shown[i], starts[i], halfTick) << what << " frame " << i;
            EXPECT_NEAR(end, total, halfTick) << what;
            if (!t.exact) continue;
            Bytes decoded;
            for (const Picture& p : pictures) {
                const Bytes b = Rgb24(p);
                decoded.insert(decoded.end(), b.begin(), b.end());
            }
            EXPECT_TRUE(decoded == rgb) << what << ": the pixels differ from raw's";
        }
    }
}

// Every output has the animation's own size, odd ones too (H.264 in
// yuv444p, whose crop is not limited to steps of 2; VP9 codes odd sizes in
// yuv420p); --scale multiplies.
TEST_F(ConvertTest, OddSizesStayAndScaleIsNearestNeighbour) {
    const auto frames = MovingSquare(7, 5, 3, 0);
    const std::string file = Put("a.yafa", Chunky24Animation(frames, RisingTicks(3)));
    struct Case {
        const char* out;
        std::vector<std::string> options;
        int width, height;
        const char* pixelFormat;  // as decoded
        bool exact;
    };
    const Case cases[] = {
        {"a.mp4", {}, 7, 5, "yuv444p", false},
        {"b.webm", {}, 7, 5, "yuv420p", false},
        {"c.mp4", {"--lossless"}, 7, 5, "gbrp", true},
        {"d.apng", {"--scale", "3"}, 21, 15, "rgb24", true},
        {"e.webp", {"--lossless", "--scale", "2"}, 14, 10, "", true},
        {"f.mp4", {"--scale", "2"}, 14, 10, "yuv420p", false},
        {"g.webm", {"--scale", "3"}, 21, 15, "yuv420p", false},
        {"h.webp", {}, 7, 5, "", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert", file, dir.File(c.out)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = RunTool(args);
        ASSERT_EQ(r.exitCode, 0) << c.out << ": " << r.err;
        MediaFile media;
        std::string error;
        ASSERT_TRUE(ReadMedia(dir.File(c.out), &media, &error)) << c.out << ": " << error;
        EXPECT_EQ(media.width, c.width) << c.out;
        EXPECT_EQ(media.height, c.height) << c.out;
        ASSERT_EQ(media.frames.size(), 3u) << c.out;
        EXPECT_EQ(media.frames[0].picture.width, c.width) << c.out << ": decoded";
        EXPECT_EQ(media.frames[0].picture.height, c.height) << c.out << ": decoded";
        if (c.pixelFormat[0]) { EXPECT_EQ(media.pixelFormat, c.pixelFormat) << c.out; }
        if (!c.exact) continue;
        // The exact ones: every pixel scale x scale times.
        const int scale = c.width / 7;
        for (size_t f = 0; f < 3; ++f)
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    ASSERT_EQ(media.frames[f].picture.pixels[(size_t)y * c.width + x],
                              frames[f].pixels[(size_t)(y / scale) * 7 + x / scale])
                        << c.out << " frame " << f << " at " << x << "," << y;
    }
    // The GIF: scaled the same way, exact for few colours.
    const auto few = MovingSquare(7, 5, 3, 16);
    const std::string small = Put("few.yafa", Chunky24Animation(few, RisingTicks(3)));
    ASSERT_EQ(RunTool({"convert", small, dir.File("few.gif"), "--scale", "2"}).exitCode, 0);
    GifFile gif;
    ASSERT_TRUE(ReadGif(dir.File("few.gif"), &gif));
    ASSERT_EQ(gif.frames.size(), 3u);
    EXPECT_EQ(gif.width, 14);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 14; ++x)
            ASSERT_EQ(gif.frames[2].canvas.pixels[(size_t)y * 14 + x], few[2].pixels[(size_t)(y / 2) * 7 + x / 2]);
}

// --loop for the types that loop, --colors and --dither for the GIF.
TEST_F(ConvertTest, LoopColoursAndDither) {
    const auto frames = MovingSquare(24, 16, 3, 0);
    const std::string file = Put("a.yafa", Chunky24Animation(frames, RisingTicks(3)));
    struct Loop {
        const char* loop;
        int repeats;  // the GIF's NETSCAPE2.0 count, -1 for none
        int webp;
    };
    for (const Loop& l : {Loop{"0", 0, 0}, Loop{"1", -1, 1}, Loop{"3", 2, 3}}) {
        ASSERT_EQ(RunTool({"convert", "-y", file, dir.File("a.gif"), "--loop", l.loop}).exitCode, 0);
        GifFile gif;
        ASSERT_TRUE(ReadGif(dir.File("a.gif"), &gif));
        EXPECT_EQ(gif.repeats, l.repeats) << l.loop;
        ASSERT_EQ(RunTool({"convert", "-y", file, dir.File("a.webp"), "--loop", l.loop}).exitCode, 0);
        MediaFile media;
        std::string error;
        ASSERT_TRUE(ReadMedia(dir.File("a.webp"), &media, &error)) << error;
        EXPECT_EQ(media.loop, l.webp) << l.loop;
    }
    // At most 8 colours a frame, dithered or not: the undithered frame is
    // flat where the dithered one is not.
    for (const char* dither : {"0", "1"}) {
        const std::string out = dir.File(std::string("d") + dither + ".gif");
        ASSERT_EQ(RunTool({"convert", file, out, "--colors", "8", "--dither", dither}).exitCode, 0);
        GifFile gif;
        ASSERT_TRUE(ReadGif(out, &gif));
        ASSERT_EQ(gif.frames.size(), 3u);
        EXPECT_LE(gif.frames[0].colourTableSize, 8) << dither;
        std::set<uint32_t> colours(gif.frames[0].canvas.pixels.begin(), gif.frames[0].canvas.pixels.end());
        EXPECT_LE(colours.size(), 8u) << dither;
    }
    GifFile flat, dithered;
    ASSERT_TRUE(ReadGif(dir.File("d0.gif"), &flat));
    ASSERT_TRUE(ReadGif(dir.File("d1.gif"), &dithered));
    EXPECT_NE(flat.frames[0].canvas.pixels, dithered.frames[0].canvas.pixels);
}

}  // namespace
}  // namespace clitest

namespace clitest {
namespace {

bool FileHas(const std::string& path, const std::string& text) {
    Bytes bytes;
    if (!testkit::ReadFile(path, &bytes)) return false;
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

long FileSize(const std::string& path) {
    Bytes bytes;
    return testkit::ReadFile(path, &bytes) ? (long)bytes.size() : -1;
}

// .png: a plain PNG for one frame, an APNG for more; -o names the output
// as the second name does.
TEST_F(ConvertTest, PngIsAPictureOrAnApng) {
    const auto frames = MovingSquare(9, 7, 3, 0);
    const std::string file = Put("a.yafa", Chunky24Animation(frames, RisingTicks(3)));
    RunResult r = RunTool({"convert", file, "-o", dir.File("one.png"), "--frames", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Picture still;
    ASSERT_TRUE(ReadPng(dir.File("one.png"), &still));
    EXPECT_TRUE(still.pixels == frames[1].pixels);
    EXPECT_FALSE(FileHas(dir.File("one.png"), "acTL")) << "one frame is no animation";
    r = RunTool({"convert", "--output", dir.File("all.png"), file, "--loop", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(FileHas(dir.File("all.png"), "acTL"));
    MediaFile media;
    std::string error;
    ASSERT_TRUE(ReadMedia(dir.File("all.png"), &media, &error)) << error;
    ASSERT_EQ(media.frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(media.frames[i].picture.pixels == frames[i].pixels) << i;
        EXPECT_DOUBLE_EQ(media.frames[i].startMs, i == 0 ? 0 : i == 1 ? 40 : 100) << i;
    }
    EXPECT_DOUBLE_EQ(media.frames[2].durationMs, 80);
    r = RunTool({"convert", file, "-o", dir.File("x.bin"), "--format", "png", "--frames", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(ReadPng(dir.File("x.bin"), &still));
    EXPECT_TRUE(still.pixels == frames[0].pixels);
}

// --quality: one scale, mapped to H.264's and VP9's CRF and WebP's quality.
// libx264 names its CRF in the stream; VP9 and WebP files are smaller at
// a low quality than at the highest.
TEST_F(ConvertTest, QualityMapsToEachCodec) {
    // Grain on every pixel, so that lossless coding does not win.
    auto frames = MovingSquare(64, 48, 6, 0);
    uint32_t seed = 1;
    for (Picture& p : frames)
        for (uint32_t& pixel : p.pixels) {
            seed = seed * 1103515245u + 12345u;
            pixel ^= (seed >> 8) & 0x1F1F1F;
        }
    const std::string file = Put("a.yafa", Chunky24Animation(frames, RisingTicks(6)));
    struct Crf {
        const char* quality;  // nullptr: the default
        const char* crf;
    };
    for (const Crf& c : {Crf{nullptr, "crf=18.0"}, Crf{"90", "crf=18.0"}, Crf{"100", "crf=14.0"},
                         Crf{"45", "crf=35.0"}, Crf{"0", "crf=51.0"}}) {
        std::vector<std::string> args = {"convert", "-y", file, dir.File("a.mp4")};
        if (c.quality) args.insert(args.end(), {"--quality", c.quality});
        ASSERT_EQ(RunTool(args).exitCode, 0);
        EXPECT_TRUE(FileHas(dir.File("a.mp4"), std::string(" ") + c.crf + " ")) << (c.quality ? c.quality : "default");
    }
    for (const char* type : {"webm", "webp"}) {
        std::vector<long> sizes;
        for (const char* q : {"10", "100"}) {
            const std::string out = dir.File(std::string("q") + q + "." + type);
            ASSERT_EQ(RunTool({"convert", file, out, "--quality", q}).exitCode, 0) << type << " " << q;
            sizes.push_back(FileSize(out));
        }
        EXPECT_LT(sizes[0], sizes[1]) << type;
    }
}

// --colors N: N colours of the picture, with the transparent entry of
// unchanged pixels on top. Frames of at most N colours stay exact, for N
// below 256 and at 256 (where a frame whose changes have all 256 colours
// is drawn whole).
TEST_F(ConvertTest, ColoursCountThePictureOnly) {
    for (int colours : {2, 16, 255, 256}) {
        // A checkerboard: the 256 pixels of one parity take every colour of
        // the palette and change in every frame, the others keep colour 0,
        // so that each frame's changes have all the colours and lie among
        // pixels that stay.
        const std::vector<uint32_t> palette = Palette(colours);
        std::vector<Picture> pictures(6, Picture{32, 16, std::vector<uint32_t>(32 * 16)});
        for (size_t f = 0; f < pictures.size(); ++f) {
            size_t k = 0;
            for (size_t i = 0; i < pictures[f].pixels.size(); ++i) {
                const bool changes = (i % 32 + i / 32) % 2 == 0;
                pictures[f].pixels[i] = changes ? palette[(k++ + f) % (size_t)colours] : palette[0];
            }
        }
        const std::string file = Put("a.yafa", Chunky24Animation(pictures, RisingTicks(pictures.size())));
        const std::string out = dir.File("a.gif");
        const RunResult r =
            RunTool({"convert", "-y", file, out, "--colors", std::to_string(colours), "--dither", "0"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        GifFile gif;
        ASSERT_TRUE(ReadGif(out, &gif));
        ASSERT_EQ(gif.frames.size(), pictures.size()) << colours;
        for (size_t f = 0; f < pictures.size(); ++f)
            EXPECT_TRUE(gif.frames[f].canvas.pixels == pictures[f].pixels) << colours << " colours, frame " << f;
    }
}

}  // namespace
}  // namespace clitest
