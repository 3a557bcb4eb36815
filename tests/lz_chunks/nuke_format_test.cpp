// NUKE chunks built by hand, byte by byte: the four readers and the order
// in which they take words from the shared forward stream, literal runs,
// the match code table and long lengths, the end test after literal steps
// only, and every limit the decoder guards. Each case runs through the
// module decoder and the reference decoder, which must agree.
#include <gtest/gtest.h>

#include "testkit/chunk/chunk_run.h"
#include "testkit/inputs.h"
#include "testkit/pack/nuke_pack.h"
#include "tests/lz_chunks/both_decoders.h"

namespace inputs = testkit::inputs;

namespace {

ChunkRun Both(const ChunkSetup& s) { return BothDecoders(Codec::Nuke, s); }

// The byte loop of a match, for expectations over random history.
void CopyBack(Bytes& b, size_t distance, size_t length) {
    for (size_t i = 0; i < length; ++i) b.push_back(b[b.size() - distance]);
}

}  // namespace

TEST(NukeFormat, LiteralRunFromTheChunkEnd) {
    // Flags 0, 0: a run; pair value 1: four literals, from P - 1 down;
    // O = outEnd ends the chunk.
    const ChunkRun r = Both(SetupFor({0x00, 0x00, 0x40, 0x00, 0x44, 0x43, 0x42, 0x41}, 4));
    EXPECT_EQ(r.result, ChunkDone);
    EXPECT_EQ(r.Produced(0, 5), Bytes({0x41, 0x42, 0x43, 0x44, 0xA5}));
}

TEST(NukeFormat, ReadersTakeWordsWhenFirstUsed) {
    // Flag word, pair word, nibble word, offset word, in the order of first
    // use: a run of 4, a match of code 0 (distance 2, length 2), flags 0, 1
    // and one literal.
    const Bytes chunk = {0x10, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x20, 0x00, 0x45, 0x44, 0x43, 0x42, 0x41};
    // The match reaching or passing outEnd does not end the chunk.
    for (size_t outEnd : {7u, 6u, 5u}) {
        SCOPED_TRACE(outEnd);
        const ChunkRun r = Both(SetupFor(chunk, outEnd));
        EXPECT_EQ(r.result, ChunkDone);
        EXPECT_EQ(r.Produced(0, 8), Bytes({0x41, 0x42, 0x43, 0x44, 0x43, 0x44, 0x45, 0xA5}));
    }
}

TEST(NukeFormat, LongMatchWithNibbleExtension) {
    // Nibble word 00 00 0E 0A gives the codes 10, 0, 14: code 10 takes 5
    // offset bits 00001 (distance 1), the pair value 0 asks for nibbles, and
    // 0, 14 give 6 + 15 + 2 = 23.
    const Bytes chunk = {0x10, 0x00, 0x40, 0x00, 0x00, 0x00, 0x0E, 0x0A,
                         0x08, 0x00, 0x45, 0x44, 0x43, 0x42, 0x41};
    const ChunkRun r = Both(SetupFor(chunk, 28));
    EXPECT_EQ(r.result, ChunkDone);
    Bytes expected(28, 0x44);  // 41 42 43 44, 23 more 44, 45
    expected[0] = 0x41;
    expected[1] = 0x42;
    expected[2] = 0x43;
    expected[27] = 0x45;
    EXPECT_EQ(r.Produced(0, 28), expected);
}

TEST(NukeFormat, LongLengthCodes) {
    struct Case {
        uint32_t pair;
        std::vector<uint32_t> nibbles;
        size_t length;
    };
    const Case cases[] = {
        {3, {}, 4},  {2, {}, 5},         {1, {}, 6},         {0, {15}, 7},
        {0, {1}, 21}, {0, {0, 15}, 22}, {0, {0, 14}, 23}, {0, {0, 0, 0, 1}, 66},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // A literal 'A', the match (code 10, distance 1), a literal 'B'.
        testkit::NukeStreamWriter w;
        w.LiteralStep(1);
        w.Nibble(10);
        w.Offset(1, 5);
        w.Pair(c.pair);
        for (uint32_t n : c.nibbles) w.Nibble(n);
        w.LiteralStep(1);
        const ChunkRun r = Both(SetupFor(testkit::NukeChunk(w.Stream(), {'A', 'B'}), c.length + 2));
        EXPECT_EQ(r.result, ChunkDone);
        Bytes expected(c.length + 1, 'A');
        expected.push_back('B');
        expected.push_back(0xA5);  // nothing behind the closing literal
        EXPECT_EQ(r.Produced(0, expected.size()), expected);
    }
}

TEST(NukeFormat, RunOfZeroPairsMayPassOutEnd) {
    // Pair values 0, 0, 3: 3 + 3 + 2 = 8 literals. Starting one byte before
    // outEnd, seven of them land behind it before the chunk ends.
    const Bytes chunk = {0x00, 0x00, 0x0C, 0x00, '8', '7', '6', '5', '4', '3', '2', '1'};
    const ChunkRun r = Both(SetupFor(chunk, 1));
    EXPECT_EQ(r.result, ChunkDone);
    EXPECT_EQ(r.Produced(0, 9), Bytes({'1', '2', '3', '4', '5', '6', '7', '8', 0xA5}));
}

TEST(NukeFormat, OffsetQueueHoldingExactlyNBitsReadsNoWord) {
    // A run of 4, nine matches of code 4 (4 offset bits, length 3, distance
    // 1), a literal. The offset words O1 and O2 hold four values each, so
    // the fourth and eighth values take exactly the queued bits. The ninth
    // match then needs a new nibble word N2 and a new offset word O3, in
    // that order: a reader that took O3 early would get N2's place.
    const Bytes chunk = {
        0x3F, 0xD0,              // flags 0 0 | 1 x8 | 0 1
        0x40, 0x00,              // pair value 1
        0x44, 0x44, 0x44, 0x44,  // N1: codes 4 x8
        0x11, 0x11,              // O1: distances 1 x4
        0x11, 0x11,              // O2
        0x00, 0x00, 0x00, 0x04,  // N2: code 4
        0x10, 0x00,              // O3: distance 1
        'E', 'D', 'C', 'B', 'A'};
    const ChunkRun r = Both(SetupFor(chunk, 32));
    EXPECT_EQ(r.result, ChunkDone);
    Bytes expected(32, 'D');  // ABCD, 27 more D, E
    expected[0] = 'A';
    expected[1] = 'B';
    expected[2] = 'C';
    expected[31] = 'E';
    EXPECT_EQ(r.Produced(0, 32), expected);
}

TEST(NukeFormat, OffsetValuesSpanWords) {
    // From an empty queue, two 9-bit values (code 6): the first is the top
    // 9 bits of O1, the second O1's last 7 bits and O2's top 2; O2's other
    // 14 bits stay queued for two 7-bit values (code 5).
    //   v1 = 101010101 (341), v2 = 110011001 (409), v3 = 1010101 (85), v4 = 0001111 (15)
    const Bytes chunk = {0x7A, 0x00,              // flags 0 1 | 1 | 1 | 1 | 0 1
                         0x00, 0x00, 0x55, 0x66,  // codes 6, 6, 5, 5
                         0xAA, 0xE6,              // 1010101011100110
                         0x6A, 0x8F,              // 0110101010001111
                         'B', 'A'};
    ChunkSetup s = SetupFor(chunk, 14);
    s.history = inputs::Random(600, 11);
    const ChunkRun r = Both(s);
    EXPECT_EQ(r.result, ChunkDone);
    Bytes expected = s.history;
    expected.push_back('A');
    CopyBack(expected, 144 + 341, 3);
    CopyBack(expected, 144 + 409, 3);
    CopyBack(expected, 16 + 85, 3);
    CopyBack(expected, 16 + 15, 3);
    expected.push_back('B');
    EXPECT_EQ(r.Produced(0, expected.size()), expected);
}

TEST(NukeFormat, FirstLiteralIsAtPNotAtTheRoundedEnd) {
    // P = 6: a run of two (pair value 3), literals at offsets 5 and 4; the
    // rounding bytes 6 and 7 are not literals.
    const ChunkRun r = Both(SetupFor({0x00, 0x00, 0xC0, 0x00, 'B', 'A'}, 2, 64, 0xEE));
    EXPECT_EQ(r.result, ChunkDone);
    EXPECT_EQ(r.Produced(0, 3), Bytes({'A', 'B', 0xA5}));
}

TEST(NukeFormat, DistanceZeroKeepsTheBufferContents) {
    testkit::NukeStreamWriter w;
    w.LiteralStep(1);
    w.Match(5, 0);
    w.LiteralStep(1);
    const ChunkRun r = Both(SetupFor(testkit::NukeChunk(w.Stream(), {'A', 'B'}), 7));
    EXPECT_EQ(r.result, ChunkDone);
    EXPECT_EQ(r.Produced(0, 7), Bytes({'A', 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 'B'}));
}

// Limits: the operation that would break one is not carried out, what was
// written before it stays, and the result is ChunkStopped. Literals are
// single operations, matches whole ones.
TEST(NukeFormat, LimitsStopTheChunk) {
    auto runThenMatch = [](size_t distance, size_t length) {
        testkit::NukeStreamWriter w;
        w.LiteralStep(2);
        w.Match(length, distance);
        w.LiteralStep(1);
        return testkit::NukeChunk(w.Stream(), {'a', 'b', 'c'});
    };
    // A literal, then a long match whose extension nibbles are all 0 until
    // the input ends.
    testkit::NukeStreamWriter endless;
    endless.LiteralStep(1);
    endless.Nibble(10);
    endless.Offset(1, 5);
    endless.Pair(0);
    for (int i = 0; i < 7; ++i) endless.Nibble(0);
    const Bytes endlessChunk = testkit::NukeChunk(endless.Stream(), {'a'});
    // 'a', 'b' and 29 copies of 'b' fill 31 bytes; the closing literal finds no room.
    Bytes filled = {'a'};
    filled.insert(filled.end(), 30, 'b');

    struct Case {
        const char* name;
        Bytes chunk;
        Bytes history;
        size_t declared;
        size_t spare;
        ChunkResult result;
        Bytes written;
    };
    const Case cases[] = {
        // A run of 8 from a 4-byte chunk: the literal position reaches 0
        // after 4 (the forward stream's bytes, read as literals).
        {"LiteralBeforeOffsetZero", {0x00, 0x00, 0x0C, 0x00}, {}, 8, 32, ChunkStopped,
         {0x00, 0x0C, 0x00, 0x00}},
        // Four literals; the match's nibble word is the literal bytes (a read
        // across the other area is no error), its offset word lies behind the
        // input buffer.
        {"ForwardReadPastInput", {0x00, 0x00, 0x40, 0x00, 0x44, 0x43, 0x42, 0x41}, {}, 8, 32,
         ChunkStopped, {0x41, 0x42, 0x43, 0x44}},
        {"SourceBeforeBufferStart", runThenMatch(4, 2), {'X'}, 5, 32, ChunkStopped, {'a', 'b'}},
        {"SourceAtBufferStart", runThenMatch(3, 2), {'X'}, 5, 32, ChunkDone, {'a', 'b', 'X', 'a', 'c'}},
        {"MatchPastBufferEnd", runThenMatch(1, 30), {}, 3, 28, ChunkStopped, {'a', 'b'}},
        {"MatchEndsAtBufferEnd", runThenMatch(1, 29), {}, 3, 28, ChunkStopped, filled},
        {"LiteralRunPastBufferEnd", {0x00, 0x00, 0x0C, 0x00, '8', '7', '6', '5', '4', '3', '2', '1'}, {},
         1, 4, ChunkStopped, {'1', '2', '3', '4', '5'}},
        {"ExtensionRunsOutOfInput", endlessChunk, {}, 200, 0, ChunkStopped, {'a'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkSetup s = SetupFor(c.chunk, c.declared, c.spare);
        s.history = c.history;
        const Bytes& written = c.written;
        const ChunkRun r = Both(s);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.Produced(c.history.size(), written.size()), written);
        const size_t room = c.declared + c.spare;
        if (written.size() < room) { EXPECT_EQ(r.buffer[c.history.size() + written.size()], s.fill); }
    }
}

TEST(NukeFormat, ImpossibleArgumentsStopAtOnce) {
    uint8_t in[4] = {0, 0, 0x40, 0};
    // The buffer is the first 32 bytes of more, so that positions past its
    // end still point into memory of ours.
    uint8_t memory[40] = {};
    uint8_t* const out = memory;
    EXPECT_EQ(DecodeNuke(in, 0xFFFFFFFFu, out, out + 4, out, out + 32), ChunkStopped);
    EXPECT_EQ(testkit::ReferenceDecodeNuke(in, 0xFFFFFFFFu, out, out + 4, out, out + 32), ChunkStopped);
    EXPECT_EQ(DecodeNuke(in, 4, out + 33, out + 34, out, out + 32), ChunkStopped);
    EXPECT_EQ(DecodeNuke(in, 4, out, out + 4, out + 1, out + 32), ChunkStopped);
    EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0));
}
