// The wide paths of the pixel conversion against the plain definitions in
// the test kit: planar rows one machine word of each plane at a time (64
// pixels, one group or two side by side, or 32 on a 32-bit machine; the
// rest of a row 8 pixels at a time), 24-bit pixels four at a time, 15-bit
// pixels two at a time and chunky HAM codes four at a time on 32-bit
// machines. Geometries are chosen so that rows have a wide part, a byte-wise
// part and a partly used last byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "frames/frames.h"
#include "host/host.h"
#include "refhost/host_services.h"
#include "testkit/anim/pictures.h"
#include "yafa/anim.h"

namespace {

YafaAnim MakeAnim(int width, int height, int depth, int mode) {
    YafaAnim anim{};
    anim.Width = width;
    anim.Height = height;
    anim.Depth = depth;
    anim.Mode = mode;
    anim.RowBytes = ((width + 15) >> 4) << 1;
    return anim;
}

TEST(PixelsWide, PlanarRowsMatchThePlainTranspose) {
    refhost::ResetHost();
    gHostApi = refhost::Api();
    std::mt19937 rng(7);
    for (int depth = 1; depth <= 8; ++depth) {
        for (int width : {64, 65, 72, 100, 127, 128, 136, 320, 333}) {
            for (int height : {1, 3}) {
                YafaAnim anim = MakeAnim(width, height, depth, 0);
                // Palette entry i is i, so that every pixel shows its index.
                for (uint32_t i = 0; i < 256; ++i) anim.Palette[i] = i;
                testkit::Bytes planes((size_t)anim.RowBytes * height * depth);
                for (uint8_t& b : planes) b = (uint8_t)rng();
                const testkit::Values want = testkit::UnpackPlanar(planes, width, height, depth);
                std::vector<uint32_t> got(want.size());
                ASSERT_EQ(PlanesToPixels(&anim, planes.data(), got.data()), 1);
                for (size_t i = 0; i < want.size(); ++i) {
                    ASSERT_EQ(got[i], want[i]) << "depth " << depth << " width " << width << " pixel " << i;
                }
            }
        }
    }
    EXPECT_EQ(refhost::Memory().liveBlocks, 0u);
}

TEST(PixelsWide, Rgb24FourAtATimeAndTheRest) {
    std::mt19937 rng(9);
    for (int width : {1, 3, 4, 5, 7, 13, 320}) {
        YafaAnim anim = MakeAnim(width, 3, 24, 4);
        const size_t count = (size_t)width * 3;
        testkit::Bytes picture(count * 3);
        for (uint8_t& b : picture) b = (uint8_t)rng();
        std::vector<uint32_t> pixels(count + 1, 0xDEADBEEFu);
        ConvertPixels(&anim, picture.data(), pixels.data());
        for (size_t i = 0; i < count; ++i) {
            const uint32_t want = (uint32_t)picture[3 * i] << 16 | (uint32_t)picture[3 * i + 1] << 8 | picture[3 * i + 2];
            ASSERT_EQ(pixels[i], want) << "width " << width << " pixel " << i;
        }
        EXPECT_EQ(pixels[count], 0xDEADBEEFu) << "wrote past the last pixel";
    }
}

}  // namespace

namespace {

// Each pixel is made from its three 5-bit components and a random bit 15,
// so the expected colour comes from the components (each scaled by 8, as
// 0x7FFF gives 0xF8F8F8), not from taking the stored value apart again.
TEST(PixelsWide, Rgb15ComponentsAreScaledAndBit15Ignored) {
    std::mt19937 rng(13);
    for (int width : {1, 3, 7, 8, 9, 17, 320}) {
        YafaAnim anim = MakeAnim(width, 3, 15, 4);
        const size_t count = (size_t)width * 3;
        testkit::Bytes picture;
        std::vector<uint32_t> want;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t red = rng() % 32, green = rng() % 32, blue = rng() % 32;
            const uint32_t value = (rng() % 2) * 32768 + red * 1024 + green * 32 + blue;
            picture.push_back((uint8_t)(value / 256));
            picture.push_back((uint8_t)(value % 256));
            want.push_back(red * 8 * 65536 + green * 8 * 256 + blue * 8);
        }
        std::vector<uint32_t> pixels(count + 1, 0xDEADBEEFu);
        ConvertPixels(&anim, picture.data(), pixels.data());
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(pixels[i], want[i]) << "width " << width << " pixel " << i;
        EXPECT_EQ(pixels[count], 0xDEADBEEFu) << "wrote past the last pixel";
    }
}

TEST(PixelsWide, ChunkyHamFourCodesAtATimeAndTheRest) {
    std::mt19937 rng(17);
    for (int bits : {6, 8}) {
        for (int width : {1, 3, 4, 5, 7, 8, 9, 320}) {
            YafaAnim anim = MakeAnim(width, 3, bits, 4);
            anim.Flags = FlagHam;
            std::vector<uint32_t> palette(256);
            for (uint32_t& colour : palette) colour = rng() & 0xFFFFFF;
            std::copy(palette.begin(), palette.end(), anim.Palette);
            const size_t count = (size_t)width * 3;
            testkit::Values codes(count);
            for (uint32_t& code : codes) code = rng() % (1u << bits);
            const testkit::Bytes picture(codes.begin(), codes.end());
            const testkit::Pixels want = testkit::DecodeHam(codes, width, 3, palette, bits);
            std::vector<uint32_t> pixels(count + 1, 0xDEADBEEFu);
            ConvertPixels(&anim, picture.data(), pixels.data());
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(pixels[i], want[i]) << "HAM" << bits << " width " << width << " pixel " << i;
            EXPECT_EQ(pixels[count], 0xDEADBEEFu) << "wrote past the last pixel";
        }
    }
}

}  // namespace
