// Small chunks with known output, each decoded by the module decoder and by
// the reference decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/rake/rake_fixture.h"
#include "testkit/pack/rake_pack.h"
#include "testkit/ref/rake_ref.h"
#include "unpack/rake.h"

namespace {

using rake_test::kFill;
using rake_test::RunRake;

using Bytes = std::vector<uint8_t>;

struct Example {
    const char* name;
    Bytes chunk;
    size_t place;
    Bytes expected;  // the whole place after decoding
};

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }

std::vector<Example> Examples() {
    return {
        // K = 0, E = 7: three tokens, stream 0, 0, 10 0 behind the pad byte
        // at 7. Two literals, then a match of 3 at distance 2.
        {"TwoLiteralsAndOverlappingMatch",
         {0x00, 0x00, 0x00, 0x07, 0x01, 0x42, 0x41, 0xEE, 0x20, 0, 0, 0, 0, 0, 0, 0},
         5,
         {0x41, 0x42, 0x41, 0x42, 0x41}},
        // The same chunk in a place two bytes larger: the lowest two bytes
        // keep what the buffer held.
        {"ShortOutputLeavesLowestBytes",
         {0x00, 0x00, 0x00, 0x07, 0x01, 0x42, 0x41, 0xEE, 0x20, 0, 0, 0, 0, 0, 0, 0},
         7,
         {kFill, kFill, 0x41, 0x42, 0x41, 0x42, 0x41}},
        {"SingleLiteral", {0x00, 0x00, 0x00, 0x05, 0x5A, 0xEE, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {0x5A}},
        // K = 32: the first stream word (all ones) gives no bits.
        {"K32SkipsFirstWord",
         {0x00, 0x20, 0x00, 0x05, 0x5A, 0xEE, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
         1,
         {0x5A}},
        // K = 31: only the top bit (0) of the first word counts.
        {"K31UsesTopBitOnly",
         {0x00, 0x1F, 0x00, 0x05, 0x5A, 0xEE, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         1,
         {0x5A}},
        // Literal 0x41, then code word 10, tier bit 0 and byte 0: a match of
        // 3 at distance 1 repeating the byte written just before.
        {"DistanceOneRepeats", {0x00, 0x00, 0x00, 0x06, 0x00, 0x41, 0x40, 0, 0, 0}, 4,
         Repeat(0x41, 4)},
        // Literal, then the 13-bit code word 1110100011100 of length 257 and
        // tier bit 0: stream 0 1110100011100 0.
        {"Length257", {0x00, 0x00, 0x00, 0x06, 0x00, 0x41, 0x74, 0x70, 0, 0}, 258,
         Repeat(0x41, 258)},
    };
}

TEST(RakeExamples, DecodeToKnownBytes) {
    for (const Example& ex : Examples()) {
        for (auto decode : {&DecodeRake, &testkit::RefDecodeRake}) {
            SCOPED_TRACE(std::string(ex.name) + (decode == &DecodeRake ? " module" : " reference"));
            const rake_test::RakeRun run = RunRake(decode, ex.chunk, ex.place);
            EXPECT_EQ(run.result, ChunkDone);
            EXPECT_EQ(run.Place(ex.place), ex.expected);
            // Nothing below the place is touched.
            for (size_t i = 0; i < rake_test::kBelow; ++i) ASSERT_EQ(run.buffer[i], kFill);
        }
    }
}

// The largest offsets of tiers 1 and 2 (x all ones, byte 255): the match
// copies the bytes written 2304 and 18688 positions above.
TEST(RakeExamples, LargestOffsetOfEachTier) {
    for (uint32_t distance : {2304u, 18688u}) {
        SCOPED_TRACE(distance);
        // Output: 3 bytes, distance - 3 other bytes, then the same 3 bytes.
        Bytes data(distance + 3);
        for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i * 7 + i / 251);
        data[0] = data[distance];
        data[1] = data[distance + 1];
        data[2] = data[distance + 2];
        std::vector<testkit::RakeToken> tokens;
        for (size_t i = data.size(); i-- > 3;) {
            testkit::RakeToken t;
            t.Byte = data[i];
            tokens.push_back(t);
        }
        testkit::RakeToken match;
        match.Length = 3;
        match.Offset = (uint16_t)(distance - 1);
        tokens.push_back(match);
        const Bytes chunk = testkit::EncodeRakeTokens(tokens);
        // The last token's byte (offset 4) is the offset's low byte, 255.
        ASSERT_EQ(chunk[4], 0xFF);
        for (auto decode : {&DecodeRake, &testkit::RefDecodeRake}) {
            const rake_test::RakeRun run = RunRake(decode, chunk, data.size());
            EXPECT_EQ(run.result, ChunkDone);
            EXPECT_EQ(run.Place(data.size()), data);
        }
    }
}

}  // namespace
