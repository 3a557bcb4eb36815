// FAST chunks built by hand: the byte order of words, the match word's
// fields, the end test after a whole control word, where the word area
// starts, reads that cross the other area, and every limit the decoder
// guards. Each case runs through the module decoder and the reference
// decoder, which must agree on the whole buffer and the result.
#include <gtest/gtest.h>

#include "testkit/chunk/chunk_run.h"
#include "testkit/inputs.h"
#include "testkit/pack/fast_pack.h"
#include "tests/lz_chunks/both_decoders.h"

namespace inputs = testkit::inputs;

using testkit::FastChunk;
using testkit::FastMatchWord;

namespace {

Bytes Seq(uint8_t first, size_t count) {
    Bytes b;
    for (size_t i = 0; i < count; ++i) b.push_back((uint8_t)(first + i));
    return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
    testkit::Append(a, b);
    return a;
}

ChunkRun Both(const ChunkSetup& s) { return BothDecoders(Codec::Fast, s); }

}  // namespace

TEST(FastFormat, ControlWordIsBigEndianSoTheFirstFlagIsBit15) {
    // 0x80 0x00 at P - 2 and P - 1: one match, then fifteen literals.
    const Bytes literals = Seq('a', 15);
    ChunkSetup s = SetupFor(FastChunk(literals, {0x8000, FastMatchWord(3, 3)}), 18);
    s.history = {'X', 'Y', 'Z'};
    const ChunkRun r = Both(s);
    EXPECT_EQ(r.result, ChunkDone);
    EXPECT_EQ(r.Produced(3, 18), Cat({'X', 'Y', 'Z'}, literals));
    EXPECT_EQ(r.buffer[3 + 18], s.fill);
}

TEST(FastFormat, MatchWordGivesLengthCodeAndDistance) {
    const Bytes history = inputs::Random(4095, 7);
    struct Case {
        uint16_t word;
        Bytes expected;
    };
    const uint8_t last = history.back();
    const Case cases[] = {
        {0x001F, {last, last, last}},                                      // length 3, distance 1
        {0xFFF0, Bytes(history.begin(), history.begin() + 18)},            // length 18, distance 4095
        {0x0107, Bytes(history.end() - 16, history.end() - 16 + 11)},      // length 11, distance 16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        ChunkSetup s = SetupFor(FastChunk(Seq('a', 15), {0x8000, c.word}), c.expected.size() + 15);
        s.history = history;
        const ChunkRun r = Both(s);
        EXPECT_EQ(r.result, ChunkDone);
        EXPECT_EQ(r.Produced(history.size(), c.expected.size() + 15), Cat(c.expected, Seq('a', 15)));
    }
}

TEST(FastFormat, OnlyLiteralsEndWhenPositionsMeet) {
    // P = 18: 16 literals and the control word 0x0000; then W = L = 16. The
    // rounding bytes behind P are not words: with 0xFF there (a control
    // word of 16 matches) nothing changes.
    for (uint8_t pad : {0x00, 0xFF}) {
        ChunkSetup s = SetupFor(FastChunk(Seq(0x10, 16), {0x0000}), 16, 64, pad);
        ASSERT_EQ(s.input.size(), 20u);
        const ChunkRun r = Both(s);
        EXPECT_EQ(r.result, ChunkDone);
        EXPECT_EQ(r.Produced(0, 16), Seq(0x10, 16));
        EXPECT_EQ(r.buffer[16], s.fill);
    }
}

TEST(FastFormat, SpareFlagsOfTheLastControlWordStillRun) {
    // Ten literals and three matches are the content; the control word's
    // last three flags are literals taken from the word area (the match
    // words' bytes), and the end test comes only after them.
    const Bytes literals = Seq('a', 10);
    const std::vector<uint16_t> words = {0x0038, FastMatchWord(1, 3), FastMatchWord(2, 4),
                                         FastMatchWord(17, 5)};
    const Bytes chunk = FastChunk(literals, words);
    ASSERT_EQ(chunk.size(), 18u);
    const ChunkRun r = Both(SetupFor(chunk, 22));
    EXPECT_EQ(r.result, ChunkDone);
    const Bytes expected = Cat(literals, {'j', 'j', 'j', 'j', 'j', 'j', 'j', 'a', 'b', 'c', 'd', 'e',
                                          chunk[10], chunk[11], chunk[12]});
    EXPECT_EQ(r.Produced(0, expected.size()), expected);
}

TEST(FastFormat, SpareMatchFlagsTakeWordsFromTheLiteralArea) {
    // Fourteen literals, then two match flags whose words are the literal
    // bytes 12-13 (0x001F: distance 1, length 3) and 10-11 (0x002F:
    // distance 2, length 3); W = 10 <= L = 14 ends the chunk.
    Bytes literals = Seq('a', 14);
    literals[10] = 0x00;
    literals[11] = 0x2F;
    literals[12] = 0x00;
    literals[13] = 0x1F;
    const ChunkRun r = Both(SetupFor(FastChunk(literals, {0x0003}), 20));
    EXPECT_EQ(r.result, ChunkDone);
    EXPECT_EQ(r.Produced(0, 20), Cat(literals, {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F}));
}

TEST(FastFormat, DistanceZeroKeepsTheBufferContents) {
    // A literal, a match of distance 0 and length 3, fourteen literals.
    ChunkSetup s = SetupFor(FastChunk(Seq('a', 15), {0x4000, 0x000F}), 18);
    const ChunkRun r = Both(s);
    EXPECT_EQ(r.result, ChunkDone);
    EXPECT_EQ(r.Produced(0, 18), Cat({'a', s.fill, s.fill, s.fill}, Seq('b', 14)));
}

// Limits: the operation that would break one is not carried out, what was
// written before it stays, and the result is ChunkStopped.
TEST(FastFormat, LimitsStopTheChunk) {
    struct Case {
        const char* name;
        Bytes chunk;
        Bytes history;
        size_t room;  // declared + spare: the buffer behind the history
        Bytes written;
    };
    const Case cases[] = {
        // P = 2, one match flag but no match word below the control word.
        {"WordBelowOffsetZero", {0x80, 0x00}, {}, 40, {}},
        // A literal, then a match 4 back with 3 bytes in the buffer.
        {"SourceBeforeBufferStart", FastChunk({'a'}, {0x4000, FastMatchWord(4, 3)}), {'X', 'Y'}, 40, {'a'}},
        // A literal, then 3 bytes from exactly the buffer's start: allowed,
        // and 14 more literals run out of input.
        {"SourceAtBufferStart", FastChunk({'a'}, {0x4000, FastMatchWord(3, 3)}), {'X', 'Y'}, 40,
         {'a', 'X', 'Y', 'a', 0x00, 0x3F, 0x40, 0x00, 0xEE, 0xEE, 0xEE}},
        // Literals up to the buffer's end, then one more.
        {"LiteralAtBufferEnd", FastChunk(Seq('a', 16), {0x0000}), {}, 10, Seq('a', 10)},
        // A match of 18 with 17 bytes of room writes nothing.
        {"MatchPastBufferEnd", FastChunk({'a'}, {0x4000, FastMatchWord(1, 18)}), {}, 18, {'a'}},
        // Three literals and a control word of 16 literal flags: the fourth
        // and fifth come from the control word, three from the rounding,
        // then the input buffer ends.
        {"LiteralPastRoundedInput", FastChunk(Seq('a', 3), {0x0000}), {}, 40,
         {'a', 'b', 'c', 0x00, 0x00, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkSetup s = SetupFor(c.chunk, c.room, 0);
        s.history = c.history;
        const ChunkRun r = Both(s);
        EXPECT_EQ(r.result, ChunkStopped);
        EXPECT_EQ(r.Produced(c.history.size(), c.written.size()), c.written);
        if (c.written.size() < c.room) { EXPECT_EQ(r.buffer[c.history.size() + c.written.size()], s.fill); }
    }
}

TEST(FastFormat, PackedLengthBelowTwoHasNoControlWord) {
    for (uint32_t p : {0u, 1u}) {
        ChunkSetup s = SetupFor(Bytes(p, 0x00), 8);
        s.input.assign(4, 0x00);  // a word of zeros would be 16 literals
        const ChunkRun r = Both(s);
        EXPECT_EQ(r.result, ChunkStopped);
        EXPECT_EQ(r.Produced(0, 8), Bytes(8, s.fill));
    }
}

TEST(FastFormat, ImpossibleArgumentsStopAtOnce) {
    uint8_t in[4] = {0, 0, 0, 0};
    // The buffer is the first 32 bytes of more, so that positions past its
    // end still point into memory of ours.
    uint8_t memory[40] = {};
    uint8_t* const out = memory;
    // A packed length whose rounding does not fit in 32 bits describes no buffer.
    EXPECT_EQ(DecodeFast(in, 0xFFFFFFFFu, out, out, out + 32), ChunkStopped);
    EXPECT_EQ(testkit::ReferenceDecodeFast(in, 0xFFFFFFFFu, out, out, out + 32), ChunkStopped);
    // An output position outside the buffer.
    EXPECT_EQ(DecodeFast(in, 4, out + 33, out, out + 32), ChunkStopped);
    EXPECT_EQ(DecodeFast(in, 4, out, out + 1, out + 32), ChunkStopped);
    EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0));
}
