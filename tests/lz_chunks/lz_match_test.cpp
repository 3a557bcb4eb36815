// The shared match finder's contract, which the packers build on: the
// longest match, the nearest of equal ones, exact distance and length
// limits, overlapping matches, the format's accept test, history before the
// parsed range.
#include <gtest/gtest.h>
#include <string.h>

#include "testkit/inputs.h"
#include "testkit/pack/lz_match.h"

namespace inputs = testkit::inputs;

using testkit::Bytes;
using testkit::LzLimits;
using testkit::LzMatch;
using testkit::LzMatchFinder;

namespace {

Bytes Str(const char* s) { return Bytes(s, s + strlen(s)); }

LzLimits Limits(size_t minLength, size_t maxLength, size_t maxDistance) {
    LzLimits l;
    l.minLength = minLength;
    l.maxLength = maxLength;
    l.maxDistance = maxDistance;
    return l;
}

}  // namespace

TEST(LzMatchFinder, LongestThenNearest) {
    //                     0123456789012345678901234
    const Bytes data = Str("abcdXabcdeYabcdZabcdeQ");
    LzMatchFinder finder(data.data(), data.size(), Limits(3, 100, 100));
    const LzMatch m = finder.Find(16, data.size());  // "abcdeQ": "abcde" at 5 beats "abcd" at 11
    EXPECT_EQ(m.length, 5u);
    EXPECT_EQ(m.distance, 11u);
    LzMatchFinder nearest(data.data(), data.size(), Limits(3, 4, 100));
    EXPECT_EQ(nearest.Find(16, data.size()).distance, 5u);  // capped at 4: the nearest "abcd"
}

TEST(LzMatchFinder, DistanceLimitIsInclusive) {
    const Bytes data = inputs::RepeatAt(300, 10, 3);
    for (size_t maxDistance : {299u, 300u}) {
        LzMatchFinder finder(data.data(), data.size(), Limits(3, 50, maxDistance));
        const LzMatch m = finder.Find(300, data.size());
        EXPECT_EQ(m.length, maxDistance == 300 ? 10u : 0u);
        if (m.length) { EXPECT_EQ(m.distance, 300u); }
    }
}

TEST(LzMatchFinder, OverlappingMatchAndEndOfRange) {
    const Bytes data = Str("xyxyxyxyxyxyQ");
    LzMatchFinder finder(data.data(), data.size(), Limits(2, 100, 100));
    const LzMatch m = finder.Find(2, data.size());
    EXPECT_EQ(m.distance, 2u);
    EXPECT_EQ(m.length, 10u);                      // runs into the bytes it produces
    EXPECT_EQ(finder.Find(4, 9).length, 5u);      // never past `end`
}

TEST(LzMatchFinder, RefusedCandidatesArePassedOver) {
    const Bytes data = Str("abcQabcRabc");
    // Only distances of 8 or more may be coded: the nearer "abc" is refused.
    LzMatchFinder finder(data.data(), data.size(), Limits(3, 10, 100),
                         [](size_t, size_t distance) { return distance >= 8; });
    const LzMatch m = finder.Find(8, data.size());
    EXPECT_EQ(m.length, 3u);
    EXPECT_EQ(m.distance, 8u);
}

TEST(LzParse, HistoryIsASourceButNotOutput) {
    const Bytes data = Str("hello world, hello world");
    const auto tokens = testkit::ParseLz77(data.data(), 13, data.size(), Limits(3, 100, 100), true);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_FALSE(tokens[0].literal);
    EXPECT_EQ(tokens[0].length, 11u);
    EXPECT_EQ(tokens[0].distance, 13u);
}
