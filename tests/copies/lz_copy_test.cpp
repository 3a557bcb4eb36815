// The match copies of unpack/lz_copy.h against the byte loops they stand
// for, for every distance and length up to past their word and pattern
// boundaries, in a buffer of distinct bytes so that a byte from the wrong
// place shows: the exact copies write nothing outside the match, the
// backward copy with slack nothing beyond its slack.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "unpack/lz_copy.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMargin = 64;  // guard bytes on either side of the room a copy may touch
constexpr size_t kMaxDistance = 40;
constexpr size_t kMaxLength = 90;

// Distinct-looking bytes: no short period, so overlapping copies of
// different distances give different results.
Bytes Noise(size_t size) {
    Bytes b(size);
    uint32_t x = 0x12345678;
    for (uint8_t& v : b) {
        x = x * 1103515245u + 12345u;
        v = (uint8_t)(x >> 23);
    }
    return b;
}

TEST(LzCopy, ForwardMatchIsTheByteLoop) {
    for (size_t distance = 0; distance <= kMaxDistance; ++distance) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            Bytes want = Noise(kMargin + kMaxDistance + kMaxLength + kMargin);
            Bytes got = want;
            const size_t at = kMargin + kMaxDistance;
            for (size_t i = 0; i < length; ++i) want[at + i] = want[at + i - distance];
            lzcopy::CopyMatch(got.data() + at, distance, length);
            ASSERT_EQ(got, want) << "distance " << distance << " length " << length;
        }
    }
}

// The backward copy writes below `top` from the bytes above it.
template <size_t kSlack>
void CheckBackward(size_t distance, size_t length) {
    const size_t top = kMargin + kSlack + kMaxLength;
    Bytes want = Noise(top + kMaxDistance + kMargin);
    Bytes got = want;
    for (size_t i = 1; i <= length; ++i) want[top - i] = want[top - i + distance];
    lzcopy::CopyBackMatch<kSlack>(got.data() + top, distance, length);
    // The match's bytes and everything above them as the byte loop leaves
    // them; below the match only the slack may differ.
    const size_t end = top - length;
    for (size_t i = 0; i < got.size(); ++i) {
        if (i + kSlack >= end && i < end) continue;
        ASSERT_EQ(got[i], want[i]) << "distance " << distance << " length " << length << " slack " << kSlack
                                   << " byte " << (ptrdiff_t)i - (ptrdiff_t)end << " from the match's start";
    }
}

TEST(LzCopy, BackwardMatchIsTheByteLoopAndWritesNothingElse) {
    for (size_t distance = 1; distance <= kMaxDistance; ++distance)
        for (size_t length = 0; length <= kMaxLength; ++length) CheckBackward<0>(distance, length);
}

TEST(LzCopy, BackwardMatchWithSlackWritesOnlyItsSlackBelow) {
    for (size_t distance = 1; distance <= kMaxDistance; ++distance) {
        for (size_t length = 1; length <= kMaxLength; ++length) {
            CheckBackward<7>(distance, length);
            CheckBackward<15>(distance, length);
        }
    }
}

// The 24-byte pattern blocks of the short distances: the byte loop's 24
// bytes of a match that long, and nothing else written.
TEST(LzCopy, PatternBlocksAreTheByteLoopOf24Bytes) {
    constexpr size_t kBlock = 24;
    for (size_t distance = 1; distance <= 15; ++distance) {
        const size_t at = kMargin + kMaxDistance;
        if (distance <= 7) {
            Bytes want = Noise(at + kBlock + kMargin);
            Bytes got = want;
            for (size_t i = 0; i < kBlock; ++i) want[at + i] = want[at + i - distance];
            lzcopy::RepeatPattern24(got.data() + at, distance);
            EXPECT_EQ(got, want) << "forward, distance " << distance;
        }
        Bytes want = Noise(at + kBlock + kMaxDistance + kMargin);
        Bytes got = want;
        const size_t top = at + kBlock;
        for (size_t i = 1; i <= kBlock; ++i) want[top - i] = want[top - i + distance];
        lzcopy::RepeatPatternDown24(got.data() + top, distance);
        EXPECT_EQ(got, want) << "backward, distance " << distance;
    }
}

}  // namespace
