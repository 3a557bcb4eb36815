// The token code table of the module against the format's list.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "testkit/ref/rake_ref.h"
#include "unpack/rake_code.h"

namespace {

// Writes the code word in reading order, highest bit first and with leading zeros kept: Code 2
// gives "10" for Bits 2 and "0010" for Bits 4.
std::string Text(const RakeCodeWord& w) {
    std::string s;
    for (int i = w.Bits - 1; i >= 0; --i) s += (w.Code >> i) & 1u ? '1' : '0';
    return s;
}

TEST(RakeCode, IsACompletePrefixCodeWithTheListedLengths) {
    // Kraft sum in units of 2^-20: exactly 1 for a complete code.
    uint64_t kraft = 0;
    std::map<int, int> perLength;
    for (const RakeCodeWord& w : kRakeCode) {
        ASSERT_GE(w.Bits, 1);
        ASSERT_LE(w.Bits, kRakeMaxCodeBits);
        // Text drops bits above Bits, so the prefix check below would not notice them.
        ASSERT_EQ(w.Code >> w.Bits, 0u) << "code wider than its length";
        // A 1-bit word adds 2^19, half of the total, and a 20-bit word adds 1.
        kraft += 1ull << (kRakeMaxCodeBits - w.Bits);
        ++perLength[w.Bits];
    }
    EXPECT_EQ(kraft, 1ull << kRakeMaxCodeBits);
    // The counts add up to 256: one literal word and one for each match length from 3 to 257.
    const std::map<int, int> expected{{1, 1},   {2, 1},   {4, 2},   {5, 1},   {6, 2},
                                      {7, 3},   {8, 4},   {9, 4},   {10, 6},  {11, 8},
                                      {12, 7},  {13, 16}, {14, 19}, {15, 8},  {16, 20},
                                      {17, 26}, {18, 42}, {19, 50}, {20, 36}};
    EXPECT_EQ(perLength, expected);
    for (const RakeCodeWord& a : kRakeCode) {
        for (const RakeCodeWord& b : kRakeCode) {
            // Skips only the entry itself, so two entries with equal words still fail as prefixes
            // of each other.
            if (&a == &b) continue;
            const std::string ta = Text(a), tb = Text(b);
            ASSERT_NE(tb.compare(0, ta.size(), ta), 0) << ta << " is a prefix of " << tb;
        }
    }
}

TEST(RakeCode, EntriesMatchTheListedCodeWords) {
    EXPECT_EQ(kRakeCode[0].Length, 1);
    EXPECT_EQ(Text(kRakeCode[0]), "0");
    for (uint32_t length = 3; length <= 257; ++length) {
        // Length 2 has no word, so length 3 sits at index 1 and 257 at index 255.
        const RakeCodeWord& w = kRakeCode[length - 2];
        EXPECT_EQ(w.Length, length);
        EXPECT_EQ(Text(w), testkit::RakeMatchCodeText(length)) << "length " << length;
    }
}

}  // namespace
