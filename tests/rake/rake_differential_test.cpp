// Module decoder against the reference decoder on generated and damaged
// chunks: the same result and the same bytes in the whole output buffer,
// whatever the chunk holds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/rake/rake_fixture.h"
#include "testkit/inputs.h"
#include "testkit/pack/rake_pack.h"
#include "testkit/ref/rake_ref.h"
#include "unpack/rake.h"

namespace inputs = testkit::inputs;

namespace {

using rake_test::RunRake;
using inputs::Bytes;

// Runs both decoders; returns the module's result.
ChunkResult ExpectSame(const Bytes& chunk, size_t place, size_t spare, int64_t packedLength = -1) {
    const rake_test::RakeRun mine = RunRake(&DecodeRake, chunk, place, spare, packedLength);
    const rake_test::RakeRun ref = RunRake(&testkit::RefDecodeRake, chunk, place, spare, packedLength);
    EXPECT_EQ(mine.result, ref.result);
    EXPECT_TRUE(mine.buffer == ref.buffer);
    return mine.result;
}

Bytes Generate(std::mt19937& rng) {
    const size_t n = 1 + rng() % 3000;
    switch (rng() % 4) {
        case 0: return inputs::Random(n, rng());
        case 1: return inputs::Repetitive(n, rng());
        case 2: return inputs::Text(n, rng());
        default: return inputs::MixedFar(n, rng());
    }
}

TEST(RakeDifferential, MutatedChunks) {
    std::mt19937 rng(1234);
    int stopped = 0, done = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const Bytes data = Generate(rng);
        testkit::RakePackOptions options;
        options.K = (int)(rng() % 34) - 1;
        Bytes chunk = testkit::PackRakeWith(data, options);
        // Damage: flipped bits anywhere, often in the header and byte area.
        const int flips = 1 + (int)(rng() % 4);
        for (int i = 0; i < flips; ++i) {
            const size_t at = rng() % 2 ? rng() % std::min<size_t>(chunk.size(), 16) : rng() % chunk.size();
            chunk[at] ^= (uint8_t)(1u << (rng() % 8));
        }
        // Places smaller or larger than the data, little or normal spare room.
        const size_t place = rng() % 3 ? data.size() : rng() % (data.size() * 2 + 1);
        const size_t spare = rng() % 2 ? rake_test::kSpare : rng() % 300;
        const ChunkResult r = ExpectSame(chunk, place, spare);
        (r == ChunkDone ? done : stopped)++;
    }
    // The damage makes both kinds of end common.
    EXPECT_GT(stopped, 40);
    EXPECT_GT(done, 40);
}

TEST(RakeDifferential, RandomBytesBehindPlausibleHeaders) {
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Bytes chunk = inputs::Random(8 + rng() % 600, rng());
        const uint32_t k = rng() % 34;
        const uint32_t e = 4 + rng() % (uint32_t)(chunk.size() + 8);  // some beyond the buffer
        chunk[0] = (uint8_t)(k >> 8);
        chunk[1] = (uint8_t)k;
        chunk[2] = (uint8_t)(e >> 8);
        chunk[3] = (uint8_t)e;
        ExpectSame(chunk, rng() % 4000, rng() % 2 ? rake_test::kSpare : rng() % 64);
    }
}

// A chunk cut at every byte: what is missing reads as zero bits (stream) or
// stops the chunk (byte area), identically in both decoders.
TEST(RakeDifferential, CutAtEveryByte) {
    const Bytes data = inputs::MixedFar(700, 5);
    const Bytes chunk = testkit::PackRake(data);
    for (size_t cut = 0; cut <= chunk.size(); ++cut) {
        SCOPED_TRACE(cut);
        const ChunkResult r = ExpectSame(chunk, data.size(), rake_test::kSpare, (int64_t)cut);
        // Only the header and byte area decide whether the chunk starts.
        const size_t e = (size_t)chunk[2] << 8 | chunk[3];
        if ((cut + 3) / 4 * 4 < e) { EXPECT_EQ(r, ChunkStopped); }
    }
}

// Chunks of the size the XPK reader uses, so that the fast loop (which runs
// only while no match source can reach the buffer's end and enough tokens
// remain) does most of the work, whole and damaged, with the real spare
// area and places cut short or too large.
TEST(RakeDifferential, LargeMutatedChunks) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const size_t n = 20000 + rng() % 20000;
        const Bytes data = round % 3 == 0   ? inputs::Text(n, rng())
                           : round % 3 == 1 ? inputs::MixedFar(n, rng())
                                            : inputs::Random(n, rng());
        const Bytes chunk = testkit::PackRakeWith(data, testkit::RakePackOptions{});
        for (int m = 0; m < 6; ++m) {
            SCOPED_TRACE(m);
            Bytes changed = chunk;
            for (int f = 0; f < m; ++f) changed[4 + rng() % (changed.size() - 4)] ^= (uint8_t)(1u << (rng() % 8));
            const size_t place = m < 4 ? data.size() : data.size() / 2 + rng() % data.size();
            const ChunkResult r = ExpectSame(changed, place, rake_test::kSpare);
            if (m == 0) {
                EXPECT_EQ(r, ChunkDone);
                EXPECT_TRUE(RunRake(&DecodeRake, changed, place).Place(place) == data);
            }
        }
    }
}

}  // namespace
