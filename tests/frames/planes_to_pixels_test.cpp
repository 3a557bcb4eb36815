// The planar conversion (PlanesToPixels) against the test kit's plain
// decode, for every depth, palette and HAM, and widths around each
// boundary of its groups: 8-pixel bytes, groups of one machine word of each
// plane (32 pixels on 32-bit machines, 64 on 64-bit ones) and pairs of
// 64-pixel groups, with the rest of a row partly used. Every plane byte is random,
// the unused bits at the end of each row included, so that a pixel taken
// from the wrong place or a bit past the width shows.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "frames/frames.h"
#include "host/host.h"
#include "refhost/host_services.h"
#include "testkit/anim/pictures.h"
#include "yafa/anim.h"

namespace {

constexpr uint32_t kGuard = 0xDEADBEEFu;

struct Case {
    int depth;
    bool ham;
};

YafaAnim PlanarAnim(int width, int height, const Case& c, std::mt19937& rng) {
    YafaAnim anim{};
    anim.Width = width;
    anim.Height = height;
    anim.Depth = c.depth;
    anim.Mode = 0;
    anim.Flags = c.ham ? (uint32_t)FlagHam : 0u;
    anim.RowBytes = ((width + 15) >> 4) << 1;
    for (uint32_t& colour : anim.Palette) colour = rng() & 0xFFFFFF;
    return anim;
}

// What a player shows, from the test kit's own unpacking of the planes.
testkit::Pixels Reference(const YafaAnim& anim, const testkit::Bytes& planes) {
    const int w = anim.Width, h = anim.Height;
    const testkit::Values values = testkit::UnpackPlanar(planes, w, h, anim.Depth);
    const std::vector<uint32_t> palette(anim.Palette, anim.Palette + 256);
    if (anim.Flags & FlagHam) {
        if (anim.Depth != 6 && anim.Depth != 8) return testkit::Pixels(values.size(), 0);
        return testkit::DecodeHam(values, w, h, palette, anim.Depth);
    }
    testkit::Pixels out;
    for (uint32_t v : values) out.push_back(palette[v]);
    return out;
}

class PlanesToPixelsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        refhost::ResetHost();
        gHostApi = refhost::Api();
    }
};

TEST_F(PlanesToPixelsTest, SamePixelsAsThePlainDecode) {
    std::mt19937 rng(11);
    std::vector<Case> cases;
    for (int depth = 1; depth <= 8; ++depth) {
        cases.push_back({depth, false});
        cases.push_back({depth, true});  // converted for 6 and 8 only, black otherwise
    }
    const int widths[] = {1,   7,   8,   9,   15,  16,  17,  31,  32,  33,  63,  64,  65,  71,
                          95,  96,  97,  127, 128, 129, 191, 192, 193, 320, 321, 383};
    for (const Case& c : cases) {
        for (int width : widths) {
            for (int height : {1, 3}) {
                SCOPED_TRACE(testing::Message() << "depth " << c.depth << (c.ham ? " HAM" : "") << " width "
                                                << width << " height " << height);
                YafaAnim anim = PlanarAnim(width, height, c, rng);
                const size_t count = (size_t)width * height;
                // The picture ends exactly where its buffer ends and starts at
                // an odd address, so that a read past it or an unaligned load
                // that goes wrong shows.
                const size_t size = (size_t)anim.RowBytes * height * c.depth;
                std::vector<uint8_t> buffer(size + 1);
                for (uint8_t& b : buffer) b = (uint8_t)rng();
                const uint8_t* planes = buffer.data() + 1;

                // One table block of the conversion, no index buffer; the
                // unconverted HAM depths need neither.
                const bool converted = !c.ham || c.depth == 6 || c.depth == 8;
                const uint64_t requests = refhost::AllocationRequests();
                testkit::Pixels got(count + 1, kGuard);
                ASSERT_EQ(PlanesToPixels(&anim, planes, got.data()), 1);
                EXPECT_EQ(refhost::AllocationRequests(), requests + (converted ? 1 : 0));
                EXPECT_EQ(refhost::Memory().liveBlocks, 0u);

                EXPECT_EQ(got[count], kGuard);  // nothing written past the picture
                got.pop_back();
                ASSERT_EQ(got, Reference(anim, testkit::Bytes(planes, planes + size)));
            }
        }
    }
    EXPECT_EQ(refhost::Memory().liveBlocks, 0u);
}

TEST_F(PlanesToPixelsTest, HamRowsStartFromBlackAndCarryAcrossGroups) {
    // HAM8 codes: a blue change first in row 1 must not see the colour row 0
    // ended with; a red change in pixel 64 (the next group of 64, or the
    // rest of the row) keeps the blue set in pixel 63.
    std::mt19937 rng(3);
    for (int width : {64, 100, 130, 200}) {
        SCOPED_TRACE(width);
        YafaAnim anim = PlanarAnim(width, 2, {8, true}, rng);
        anim.Palette[5] = 0x102030;
        const size_t row1 = (size_t)width;
        testkit::Values codes(row1 * 2, 0x05);  // Palette[5]
        codes[row1] = 0x40 | 0x3F;              // blue 0xFC
        codes[row1 + 63] = 0x40 | 0x3F;
        if (width > 64) codes[row1 + 64] = 0x80 | 0x01;  // red 0x04
        const testkit::Bytes planes = testkit::PackPlanar(codes, width, 2, 8);
        testkit::Pixels got(row1 * 2);
        PlanesToPixels(&anim, planes.data(), got.data());
        EXPECT_EQ(got[row1 - 1], 0x102030u);
        EXPECT_EQ(got[row1], 0x0000FCu);
        EXPECT_EQ(got[row1 + 63], 0x1020FCu);
        if (width > 64) { EXPECT_EQ(got[row1 + 64], 0x0420FCu); }
        EXPECT_EQ(got, Reference(anim, planes));
    }
}

TEST_F(PlanesToPixelsTest, NoPlanesGiveEntryZeroAndUnconvertedHamGivesBlack) {
    std::mt19937 rng(5);
    YafaAnim none = PlanarAnim(70, 2, {0, false}, rng);
    testkit::Pixels got(140, kGuard);
    PlanesToPixels(&none, nullptr, got.data());  // no plane is read
    EXPECT_EQ(got, testkit::Pixels(140, none.Palette[0]));

    YafaAnim ham7 = PlanarAnim(70, 2, {7, true}, rng);
    const testkit::Bytes planes((size_t)ham7.RowBytes * 2 * 7, 0x5A);
    got.assign(140, kGuard);
    PlanesToPixels(&ham7, planes.data(), got.data());
    EXPECT_EQ(got, testkit::Pixels(140, 0));
}

TEST_F(PlanesToPixelsTest, RefusedTableBlockFailsWithoutWritingPixels) {
    std::mt19937 rng(7);
    for (const Case& c : {Case{8, false}, Case{5, false}, Case{6, true}, Case{8, true}}) {
        SCOPED_TRACE(c.depth);
        YafaAnim anim = PlanarAnim(80, 2, c, rng);
        const testkit::Bytes planes((size_t)anim.RowBytes * 2 * c.depth, 0xA5);
        testkit::Pixels got(160, kGuard);
        refhost::FailAllAllocations(true);
        EXPECT_EQ(PlanesToPixels(&anim, planes.data(), got.data()), 0);
        refhost::FailAllAllocations(false);
        EXPECT_EQ(got, testkit::Pixels(160, kGuard));
        EXPECT_EQ(refhost::Memory().liveBlocks, 0u);
    }
}

}  // namespace
