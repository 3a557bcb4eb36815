// The limits of a RAKE chunk: header fields that stop it at once, writes
// below the chunk's place, match sources beyond the output buffer and stream
// words beyond the input buffer.
#include <gtest/gtest.h>

#include <vector>

#include "tests/rake/rake_fixture.h"
#include "testkit/inputs.h"
#include "testkit/pack/rake_pack.h"
#include "testkit/ref/rake_ref.h"
#include "unpack/rake.h"

namespace inputs = testkit::inputs;

namespace {

using rake_test::kFill;
using rake_test::RunRake;
using inputs::Bytes;

const rake_test::Decoder kDecoders[] = {&DecodeRake, &testkit::RefDecodeRake};

// A single-literal chunk (K = 0, E = 5, 0x5A, pad byte, two zero words)
// with K and E replaced.
Bytes LiteralChunk(uint32_t k, uint32_t e) {
    return {(uint8_t)(k >> 8), (uint8_t)k, (uint8_t)(e >> 8), (uint8_t)e, 0x5A, 0, 0, 0, 0, 0, 0, 0};
}

TEST(RakeGuards, HeaderFieldsThatStopAtOnce) {
    struct Case {
        const char* name;
        Bytes chunk;
        int64_t packedLength;
    };
    const Case cases[] = {
        {"E0", LiteralChunk(0, 0), -1},
        {"E1", LiteralChunk(0, 1), -1},
        {"E4", LiteralChunk(0, 4), -1},
        {"EBeyondBuffer", LiteralChunk(0, 13), -1},  // the buffer holds 12 bytes
        {"EFarBeyond", LiteralChunk(0, 0xFFFF), -1},
        {"K33", LiteralChunk(33, 5), -1},
        {"KAllOnes", LiteralChunk(0xFFFF, 5), -1},
        {"NoHeader", LiteralChunk(0, 5), 0},
    };
    for (const Case& c : cases) {
        for (rake_test::Decoder decode : kDecoders) {
            SCOPED_TRACE(c.name);
            const rake_test::RakeRun run = RunRake(decode, c.chunk, 4, rake_test::kSpare, c.packedLength);
            EXPECT_EQ(run.result, ChunkStopped);
            EXPECT_EQ(run.buffer, Bytes(run.buffer.size(), kFill));
        }
    }
    // The limits themselves are accepted: E at the buffer's end, K = 32.
    for (rake_test::Decoder decode : kDecoders) {
        Bytes atEnd = LiteralChunk(0, 12);
        atEnd[11] = 0x5A;  // the first token's byte, at E - 1
        EXPECT_EQ(RunRake(decode, atEnd, 8).result, ChunkDone);
        EXPECT_EQ(RunRake(decode, LiteralChunk(32, 5), 1).result, ChunkDone);
    }
}

// Stream words the buffer does not hold read as zero bits, so a chunk whose
// last word is cut off still decodes, and literals come from the zeros.
TEST(RakeGuards, StreamBeyondTheBufferReadsAsZero) {
    for (rake_test::Decoder decode : kDecoders) {
        // One literal; the stream lies wholly outside a 6-byte chunk.
        const rake_test::RakeRun one = RunRake(decode, LiteralChunk(0, 5), 1, rake_test::kSpare, 6);
        EXPECT_EQ(one.result, ChunkDone);
        EXPECT_EQ(one.Place(1), Bytes{0x5A});
        // Forty literals from a chunk that ends with its byte area.
        Bytes chunk{0, 0, 0, 44};
        for (int i = 0; i < 40; ++i) chunk.push_back((uint8_t)i);
        const rake_test::RakeRun forty = RunRake(decode, chunk, 40);
        EXPECT_EQ(forty.result, ChunkDone);
        EXPECT_EQ(forty.Place(40), Bytes(chunk.begin() + 4, chunk.end()));
    }
    // A packed chunk whose final stream bits lie in the look-ahead word.
    const Bytes data = inputs::Text(5000, 3);
    const Bytes chunk = testkit::PackRake(data);
    const rake_test::RakeRun run = RunRake(&DecodeRake, chunk, data.size());
    EXPECT_EQ(run.result, ChunkDone);
    EXPECT_TRUE(run.Place(data.size()) == data);
}

// More output than the place holds: the top of the place gets the right
// bytes, nothing below it is written, the chunk stops.
TEST(RakeGuards, WritesStayAtOrAboveOut) {
    const Bytes data = inputs::MixedFar(4000, 11);
    const Bytes chunk = testkit::PackRake(data);
    for (size_t place : {0u, 1u, 2u, 100u, 2999u, 3999u}) {
        for (rake_test::Decoder decode : kDecoders) {
            SCOPED_TRACE(place);
            const rake_test::RakeRun run = RunRake(decode, chunk, place);
            EXPECT_EQ(run.result, ChunkStopped);
            EXPECT_TRUE(run.Place(place) == Bytes(data.end() - (long)place, data.end()));
            for (size_t i = 0; i < rake_test::kBelow; ++i) ASSERT_EQ(run.buffer[i], kFill);
        }
    }
    // A match that crosses `out` writes the bytes above it and stops.
    std::vector<testkit::RakeToken> tokens(2);
    tokens[0].Byte = 0x11;
    tokens[1].Length = 10;
    const Bytes runChunk = testkit::EncodeRakeTokens(tokens);
    for (rake_test::Decoder decode : kDecoders) {
        const rake_test::RakeRun run = RunRake(decode, runChunk, 6);
        EXPECT_EQ(run.result, ChunkStopped);
        EXPECT_EQ(run.Place(6), Bytes(6, 0x11));
    }
}

// A match source must lie below the end of the output buffer: the spare
// area above the chunk counts, what lies beyond it does not.
TEST(RakeGuards, MatchSourcesBelowBufferEnd) {
    std::vector<testkit::RakeToken> tokens(1);
    tokens[0].Length = 3;
    tokens[0].Offset = 99;  // the first byte comes from outEnd - 1 + 100
    const Bytes chunk = testkit::EncodeRakeTokens(tokens);
    for (rake_test::Decoder decode : kDecoders) {
        const rake_test::RakeRun beyond = RunRake(decode, chunk, 3, 99);
        EXPECT_EQ(beyond.result, ChunkStopped);
        EXPECT_EQ(beyond.buffer, Bytes(beyond.buffer.size(), kFill));
        const rake_test::RakeRun inside = RunRake(decode, chunk, 3, 100);
        EXPECT_EQ(inside.result, ChunkDone);
        EXPECT_EQ(inside.Place(3), Bytes(3, kFill));  // copied from the spare area
    }
    // The farthest offset with the usual spare room: the first 2304 bytes
    // of a chunk cannot reach that far.
    tokens[0].Offset = 18687;
    for (rake_test::Decoder decode : kDecoders)
        EXPECT_EQ(RunRake(decode, testkit::EncodeRakeTokens(tokens), 3).result, ChunkStopped);
}

}  // namespace
