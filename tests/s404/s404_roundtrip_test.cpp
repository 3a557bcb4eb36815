// Packer to UnpackS404: every input comes back exactly, for every far-offset
// width and layout option.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testkit/inputs.h"
#include "tests/s404/s404_fixture.h"
#include "testkit/pack/s404_pack.h"

namespace inputs = testkit::inputs;

namespace {

using s404_test::Bytes;
using s404_test::RunS404;
using testkit::S404Token;

// The bytes are both what the packer is given and what the decoder must return; the name only
// labels a failure.
struct Input {
    std::string name;
    Bytes bytes;
};

std::vector<Input> Inputs() {
    return {
        {"Empty", {}},
        {"OneByte", {0x99}},
        {"AllByteValues", inputs::AllByteValues()},
        {"Random", inputs::Random(6000, 1)},
        {"Zeros", Bytes(70000, 0)},
        {"Repetitive", inputs::Repetitive(40000, 2)},
        {"Text", inputs::Text(40000, 3)},
        {"Mixed100K", inputs::MixedFar(100000, 4)},
        {"FarthestDistance", inputs::RepeatAtDistance(65536, 2000, 5)},
        {"ShortPeriods", [] {
             Bytes b;
             // The period is 5 bytes, but "xy" also recurs inside it: in xyzxyxyzxy it starts at
             // 0, 3 and 5, so repeats lie 3 and 2 bytes back as well as 5.
             for (int i = 0; i < 5000; ++i) b.push_back((uint8_t)"xyzxy"[i % 5]);
             return b;
         }()},
    };
}

TEST(S404RoundTrip, PackedInputsDecodeExactly) {
    for (const Input& in : Inputs()) {
        SCOPED_TRACE(in.name);
        const Bytes payload = testkit::PackS404(in.bytes);
        const s404_test::S404Run run = RunS404(payload);
        // A result other than 1 ends the whole test here, while a wrong size or wrong bytes below
        // still lets the remaining inputs run.
        ASSERT_EQ(run.result, 1);
        EXPECT_EQ(run.size, in.bytes.size());
        EXPECT_TRUE(run.output == in.bytes);
    }
}

// Every width v, with and without literal runs, every K and odd P.
TEST(S404RoundTrip, EveryWidthAndLayout) {
    const Bytes data = inputs::MixedFar(30000, 6);
    for (uint32_t v = 6; v <= 16; ++v) {
        for (int k : {-1, 0, 7, 15}) {
            SCOPED_TRACE(testing::Message() << "v " << v << " K " << k);
            testkit::S404PackOptions options;
            options.V = v;
            options.K = k;
            // K also selects the layout: 7 is the one value packed without runs, and 15 the one
            // with a lead byte, so those two settings never meet in one stream.
            options.UseRuns = k != 7;
            options.LeadBytes = k == 15 ? 1 : 0;
            const s404_test::S404Run run = RunS404(testkit::PackS404With(data, options));
            ASSERT_EQ(run.result, 1);
            EXPECT_TRUE(run.output == data);
        }
    }
}

// The inputs make the streams they are meant to: far matches at the
// farthest distance of v = 16 and of smaller widths, long matches with
// chains of 255 fields, literal runs and matches of every kind.
TEST(S404RoundTrip, ParsesReachTheLimits) {
    // Looks only at the tokens the packer chooses for width v; nothing is decoded here.
    auto has = [](const Bytes& b, uint32_t v, auto pred) {
        testkit::S404PackOptions options;
        options.V = v;
        const std::vector<S404Token> tokens = testkit::ParseS404(b, options);
        return std::any_of(tokens.begin(), tokens.end(), pred);
    };
    auto match = [](const S404Token& t) { return t.kind == S404Token::Match; };
    // Offset is one less than the distance: 65536 back is 65535 here, and 800 back is 799 (543 +
    // 256) in the next check.
    EXPECT_TRUE(has(inputs::RepeatAtDistance(65536, 2000, 5), 16,
                    [&](const S404Token& t) { return match(t) && t.Offset == 65535; }));
    EXPECT_TRUE(has(inputs::RepeatAtDistance(544 + 256, 300, 7), 8,
                    [&](const S404Token& t) { return match(t) && t.Offset == 543 + 256; }));
    // The bound is 51023, so the match must exceed 23 by more than 200 times 255; 70000 equal
    // bytes leave room for that.
    EXPECT_TRUE(has(Bytes(70000, 0), 16,
                    [&](const S404Token& t) { return match(t) && t.Length > 23 + 255 * 200; }));
    EXPECT_TRUE(has(inputs::Random(6000, 1), 16,
                    [](const S404Token& t) { return t.kind == S404Token::Run && t.Bytes.size() == 45; }));
    // Each bound accepts lengths from lo up to, but not including, its double: 2-3, 4-7, 8-15 and
    // 23-45.
    for (uint32_t lo : {2u, 4u, 8u, 23u}) {
        EXPECT_TRUE(has(inputs::MixedFar(100000, 4), 16, [&](const S404Token& t) {
            return match(t) && t.Length >= lo && t.Length < lo * 2;
        })) << lo;
    }
}

TEST(S404RoundTrip, FarthestDistanceOfSmallWidths) {
    for (uint32_t v : {6u, 8u, 11u}) {
        SCOPED_TRACE(v);
        // The distance depends on the width, so the data is rebuilt for each v and must be packed
        // with that same v.
        const Bytes data = inputs::RepeatAtDistance(testkit::S404MaxDistance(v), 500, v);
        testkit::S404PackOptions options;
        options.V = v;
        const s404_test::S404Run run = RunS404(testkit::PackS404With(data, options));
        ASSERT_EQ(run.result, 1);
        EXPECT_TRUE(run.output == data);
    }
}

}  // namespace
