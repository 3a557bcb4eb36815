// Lossy animated WebP keeps its picture: every frame, as libwebp's own
// animation decoder shows it, is within 1 dB PSNR of the same frame encoded
// alone at the same quality, and the file is never larger than the lossless
// one. Measured on the animations where frame-to-frame encoding goes wrong:
// a slow fade (small changes that a lossy comparison takes for none), a
// scrolling planar delta animation, HAM8 gradients and noise.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include "cli_fixture.h"
#include "media_reader.h"
#include "testkit/anim/anim_builder.h"
#include "yafa/anim.h"

#ifdef YAFA_CLI_TEST_MEDIA
#include <webp/decode.h>
#include <webp/encode.h>
#endif

namespace clitest {
namespace {

using testkit::Pixels;

// The animations and measures of the test, which needs the media libraries.
#ifdef YAFA_CLI_TEST_MEDIA
uint32_t Rgb(int r, int g, int b) {
    auto clamp = [](int v) { return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
    return (clamp(r) << 16) | (clamp(g) << 8) | clamp(b);
}

uint32_t Scaled(uint32_t c, double f) {
    return Rgb((int)lround(((c >> 16) & 0xFF) * f), (int)lround(((c >> 8) & 0xFF) * f), (int)lround((c & 0xFF) * f));
}

testkit::Info InfoOf(int width, int height, int depth, int mode, uint32_t flags) {
    testkit::Info info;
    info.width = (uint16_t)width;
    info.height = (uint16_t)height;
    info.depth = (uint16_t)depth;
    info.defaultTicks = 4;
    info.mode = (uint16_t)mode;
    info.flags = (uint16_t)flags;
    return info;
}

// Bright sky and grass with darker shapes, fading to black over 60 frames:
// each frame changes every pixel by a level or two.
testkit::BuiltAnim Fade() {
    const int w = 96, h = 64, frames = 60;
    testkit::AnimSpec spec;
    spec.info = InfoOf(w, h, 24, 4, 0);
    for (int n = 0; n < frames; ++n) {
        testkit::FrameSpec f;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t c = y < 40 ? Rgb(150 + y * 2, 190 + y, 255) : Rgb(90, 200 + (x * 7 % 30), 60);
                if ((x - 30) * (x - 30) + (y - 30) * (y - 30) < 120) c = Rgb(200, 60, 40);
                if (x > 60 && x < 80 && y > 20 && y < 50) c = Rgb(90, 70, 160);
                f.values.push_back(Scaled(c, 1.0 - n / (double)frames));
            }
        spec.frames.push_back(f);
    }
    return testkit::BuildAnim(spec);
}

// 32-colour planar pictures stored as deltas: hills, stripes and blocks
// scrolling left by 3 pixels a frame.
testkit::BuiltAnim ScrollingPlanarDelta() {
    const int w = 128, h = 64, frames = 24;
    testkit::AnimSpec spec;
    spec.info = InfoOf(w, h, 5, 0, FlagDelta);
    for (int i = 0; i < 32; ++i) spec.startPalette.push_back(Rgb(i * 8, 255 - i * 6, (i * 53) & 0xFF));
    for (int n = 0; n < frames; ++n) {
        testkit::FrameSpec f;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int u = x + n * 3;
                const int hill = 40 + (int)lround(8 * sin(u * 0.08));
                uint32_t v = y < hill ? (uint32_t)(y / 4) : 16 + (uint32_t)((u / 8 + y / 6) % 12);
                if ((u / 16) % 3 == 0 && y > 8 && y < 16) v = 31;
                f.values.push_back(v);
            }
        spec.frames.push_back(f);
    }
    return testkit::BuildAnim(spec);
}

// HAM8: smooth gradients with a light that moves.
testkit::BuiltAnim Ham8() {
    const int w = 96, h = 64, frames = 8;
    std::vector<uint32_t> palette;
    for (int r = 0; r < 4; ++r)
        for (int g = 0; g < 4; ++g)
            for (int b = 0; b < 4; ++b) palette.push_back(Rgb(r * 85, g * 85, b * 85));
    testkit::AnimSpec spec;
    spec.info = InfoOf(w, h, 8, 0, FlagHam);
    spec.startPalette = palette;
    for (int n = 0; n < frames; ++n) {
        Pixels rgb;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double d = hypot(x - 20.0 - n * 7, y - 30.0);
                rgb.push_back(Rgb(40 + y * 3 + (int)(120 / (1 + d * 0.1)), 30 + x, 120 - y + (int)(80 / (1 + d * 0.2))));
            }
        testkit::FrameSpec f;
        f.values = testkit::EncodeHam(rgb, w, h, palette, 8);
        spec.frames.push_back(f);
    }
    return testkit::BuildAnim(spec);
}

// Every pixel random in every frame.
testkit::BuiltAnim Noise() {
    const int w = 64, h = 48, frames = 6;
    testkit::AnimSpec spec;
    spec.info = InfoOf(w, h, 24, 4, 0);
    uint32_t x = 12345;
    for (int n = 0; n < frames; ++n) {
        testkit::FrameSpec f;
        for (int i = 0; i < w * h; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            f.values.push_back(x & 0xFFFFFF);
        }
        spec.frames.push_back(f);
    }
    return testkit::BuildAnim(spec);
}

// PSNR of `shown` against `want` over the three channels; infinity when
// they are equal.
double Psnr(const Pixels& shown, const Pixels& want) {
    double sum = 0;
    for (size_t i = 0; i < want.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            const double d = (double)((shown[i] >> shift) & 0xFF) - (double)((want[i] >> shift) & 0xFF);
            sum += d * d;
        }
    if (sum == 0) return INFINITY;
    return 10 * log10(255.0 * 255.0 / (sum / (3.0 * (double)want.size())));
}

// The frame encoded alone, lossy at `quality`, and decoded again.
Pixels Alone(const Pixels& picture, int width, int height, int quality) {
    std::vector<uint8_t> rgb;
    for (uint32_t p : picture) rgb.insert(rgb.end(), {(uint8_t)(p >> 16), (uint8_t)(p >> 8), (uint8_t)p});
    uint8_t* packed = nullptr;
    const size_t size = WebPEncodeRGB(rgb.data(), width, height, width * 3, (float)quality, &packed);
    int w = 0, h = 0;
    uint8_t* decoded = size ? WebPDecodeRGB(packed, size, &w, &h) : nullptr;
    Pixels out;
    if (decoded && w == width && h == height)
        for (size_t i = 0; i < picture.size(); ++i)
            out.push_back(Rgb(decoded[3 * i], decoded[3 * i + 1], decoded[3 * i + 2]));
    WebPFree(decoded);
    WebPFree(packed);
    return out;
}
#endif

class WebpQualityTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (IsSkipped()) return;
        SkipUnlessFull();
        if (IsSkipped()) return;
        if (!CanReadMedia()) GTEST_SKIP() << "built without the media libraries for the tests";
    }
};

TEST_F(WebpQualityTest, EveryFrameHoldsItsOwnQualityAndLossyIsNeverLarger) {
#ifdef YAFA_CLI_TEST_MEDIA
    struct Case {
        const char* name;
        testkit::BuiltAnim anim;
    };
    const Case cases[] = {{"fade", Fade()}, {"scrolling planar delta", ScrollingPlanarDelta()}, {"HAM8", Ham8()},
                          {"noise", Noise()}};
    for (const Case& c : cases) {
        const std::string file = Put("a.yafa", c.anim.file);
        const int w = c.anim.geometry.width, h = c.anim.geometry.height;
        for (int quality : {90, 50}) {
            const std::string lossy = dir.File("lossy.webp"), exact = dir.File("exact.webp");
            RunResult r = RunTool({"convert", "-y", file, lossy, "--quality", std::to_string(quality)});
            ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
            r = RunTool({"convert", "-y", file, exact, "--lossless"});
            ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
            MediaFile media;
            std::string error;
            ASSERT_TRUE(ReadMedia(lossy, &media, &error)) << c.name << ": " << error;
            ASSERT_EQ(media.frames.size(), c.anim.pixels.size()) << c.name;
            double worst = INFINITY, lowest = INFINITY;
            for (size_t i = 0; i < media.frames.size(); ++i) {
                const Pixels& want = c.anim.pixels[i];
                const double shown = Psnr(media.frames[i].picture.pixels, want);
                const Pixels alone = Alone(want, w, h, quality);
                ASSERT_EQ(alone.size(), want.size());
                const double own = Psnr(alone, want);
                EXPECT_GE(shown, own - 1.0) << c.name << " at quality " << quality << ", frame " << i;
                worst = std::min(worst, shown - own);
                lowest = std::min(lowest, shown);
            }
            Bytes lossyBytes, exactBytes;
            ASSERT_TRUE(testkit::ReadFile(lossy, &lossyBytes));
            ASSERT_TRUE(testkit::ReadFile(exact, &exactBytes));
            EXPECT_LE(lossyBytes.size(), exactBytes.size()) << c.name << " at quality " << quality;
            printf("%s, quality %d: lowest frame %.1f dB, at worst %+.2f dB against the frame alone; "
                   "%zu bytes, lossless %zu\n",
                   c.name, quality, lowest, worst, lossyBytes.size(), exactBytes.size());
        }
    }
#endif
}

}  // namespace
}  // namespace clitest
