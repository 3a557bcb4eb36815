// Packer to module decoder: every input of the table comes back exactly,
// the chunk ends on the format's own end (ChunkDone), and the packer's
// counts show that the case it was meant for (the largest distance, the
// longest FAST match, NUKE's long lengths, overlaps, matches into earlier
// chunks) really was in the stream.
#include <gtest/gtest.h>

#include "testkit/chunk/chunk_run.h"
#include "testkit/inputs.h"
#include "testkit/pack/fast_pack.h"
#include "testkit/pack/nuke_pack.h"

namespace inputs = testkit::inputs;

namespace {

struct Packed {
    Bytes chunk;
    testkit::FastPackStats fast;
    testkit::NukePackStats nuke;
};

Packed Pack(Codec codec, const Bytes& data, size_t history, bool lazy = true) {
    Packed p;
    p.chunk = codec == Codec::Fast ? testkit::PackFast(data, history, &p.fast, lazy)
                                   : testkit::PackNuke(data, history, &p.nuke, lazy);
    return p;
}

// Decodes data[history, size) with data[0, history) in the buffer below.
ChunkRun Decode(Codec codec, const Bytes& chunk, const Bytes& data, size_t history) {
    ChunkSetup s = SetupFor(chunk, data.size() - history, 32);
    s.history.assign(data.begin(), data.begin() + history);
    return RunChunk(codec, Impl::Module, s);
}

class RoundTrip : public ::testing::TestWithParam<Codec> {};

}  // namespace

TEST_P(RoundTrip, TableOfInputs) {
    const Codec codec = GetParam();
    const size_t maxDistance =
        codec == Codec::Fast ? testkit::kFastMaxDistance : testkit::kNukeMaxDistance;
    for (const inputs::Case& c : inputs::RoundTripCases(maxDistance)) {
        for (bool lazy : {true, false}) {
            SCOPED_TRACE(c.name + (lazy ? " lazy" : " greedy"));
            const Packed p = Pack(codec, c.data, 0, lazy);
            const ChunkRun r = Decode(codec, p.chunk, c.data, 0);
            EXPECT_EQ(r.result, ChunkDone);
            ASSERT_EQ(r.Produced(0, c.data.size()), c.data);
            const size_t usedMax = codec == Codec::Fast ? p.fast.maxDistance : p.nuke.maxDistance;
            EXPECT_LE(usedMax, maxDistance);
            if (c.name == "AtMaxDistance") { EXPECT_EQ(usedMax, maxDistance); }
        }
    }
}

TEST_P(RoundTrip, MatchesReachIntoEarlierChunks) {
    const Bytes data = inputs::Mixed(40000, 21);
    for (size_t history : {1000u, 20000u, 39990u}) {
        SCOPED_TRACE(history);
        const Packed p = Pack(GetParam(), data, history);
        const ChunkRun r = Decode(GetParam(), p.chunk, data, history);
        EXPECT_EQ(r.result, ChunkDone);
        EXPECT_EQ(r.buffer.size(), data.size() + 32);
        EXPECT_EQ(r.Produced(0, data.size()), data);
        EXPECT_GT(GetParam() == Codec::Fast ? p.fast.intoHistory : p.nuke.intoHistory, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTrip, ::testing::Values(Codec::Fast, Codec::Nuke),
                         [](const ::testing::TestParamInfo<Codec>& info) {
                             return info.param == Codec::Fast ? "Fast" : "Nuke";
                         });

TEST(RoundTripStreams, FastStreamsHoldEveryKindOfOperation) {
    testkit::FastPackStats zeros, mixed;
    testkit::PackFast(Bytes(5000, 0), 0, &zeros);
    EXPECT_EQ(zeros.maxLength, testkit::kFastMaxLength);
    EXPECT_GT(zeros.overlapping, 0u);
    testkit::PackFast(inputs::Mixed(100000, 3), 0, &mixed);
    EXPECT_GT(mixed.literals, 1000u);
    EXPECT_GT(mixed.matches, 1000u);
    EXPECT_GT(mixed.overlapping, 100u);
    // Tail padding: the last control word's spare flags.
    testkit::FastPackStats one;
    testkit::PackFast({1}, 0, &one);
    EXPECT_EQ(one.paddingLiterals, 15u);
}

TEST(RoundTripStreams, NukeStreamsHoldEveryCodeRunsAndLongLengths) {
    testkit::NukePackStats s;
    testkit::PackNuke(inputs::Mixed(100000, 3), 0, &s);
    for (int k = 0; k < 16; ++k) EXPECT_GT(s.codeCounts[k], 0u) << "code " << k;
    EXPECT_GT(s.singleLiterals, 0u);
    EXPECT_GT(s.literalRuns, 0u);
    EXPECT_GT(s.longestRun, 7u);  // zero pairs in runs
    EXPECT_GT(s.matchAfterMatch, 0u);
    EXPECT_GT(s.extensionNibbles, 0u);
    EXPECT_GT(s.overlapping, 0u);
    testkit::NukePackStats zeros;
    testkit::PackNuke(Bytes(20000, 0), 0, &zeros);
    EXPECT_GE(zeros.maxLength, 19000u);  // one match with hundreds of extension nibbles
}
