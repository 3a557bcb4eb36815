// S404 payloads with known output, through UnpackS404 and the reference
// decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/s404/s404_fixture.h"
#include "testkit/pack/s404_pack.h"
#include "testkit/ref/s404_ref.h"

namespace {

using s404_test::Bytes;
using s404_test::RunS404;
using testkit::S404Token;

// A payload from its parts: U, P and the packed data as 16-bit words from
// offset 0 upwards.
Bytes Payload(uint32_t u, const std::vector<uint16_t>& words) {
    Bytes b{'S', '4', '0', '4', 0, 0, 0, 0};
    for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(u >> s));
    const uint32_t p = 2 * ((uint32_t)words.size() - 1);
    for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(p >> s));
    for (uint16_t w : words) {
        b.push_back((uint8_t)(w >> 8));
        b.push_back((uint8_t)w);
    }
    return b;
}

S404Token Literal(uint8_t b) {
    S404Token t;
    t.Byte = b;
    return t;
}
S404Token Match(uint32_t length, uint16_t offset, testkit::S404Tier tier = testkit::S404Tier::Auto) {
    S404Token t;
    t.kind = S404Token::Match;
    t.Length = length;
    t.Offset = offset;
    t.Tier = tier;
    return t;
}
S404Token Run(const Bytes& bytes) {
    S404Token t;
    t.kind = S404Token::Run;
    t.Bytes = bytes;
    return t;
}

Bytes Counting(size_t n, uint8_t from) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(from + i);
    return b;
}

// Bytes in the order the tokens produce them, lowest address first.
Bytes Reversed(Bytes b) { return Bytes(b.rbegin(), b.rend()); }

struct Example {
    std::string name;
    Bytes payload;
    Bytes expected;
};

std::vector<Example> Examples() {
    std::vector<Example> list;
    // The first literal of the stream is the last byte of the output.
    list.push_back({"FirstLiteralLandsLast",
                    testkit::EncodeS404Tokens({Literal(1), Literal(2), Literal(3)}, 3), {3, 2, 1}});
    // K = 0: the whole initial word 0x2000 is ORed onto the word 0x0080 at
    // P - 6, giving the literal 0 01000001.
    list.push_back({"K0OrsInitialWordOntoNext", Payload(1, {0x0080, 16, 0x2000, 0}), {0x41}});
    // K = 15: the initial word's top 15 bits open the stream and its lowest
    // bit (1) lands on the top bit of 0x6000, giving 0xE000: literals 0x41
    // and 0x47.
    list.push_back({"K15OrsLowestBit", Payload(2, {0x6000, 16, 0x2091, 15}), {0x47, 0x41}});
    // The upper 12 bits of the word at P are ignored.
    list.push_back({"KWordUpperBitsIgnored", Payload(2, {0x6000, 16, 0x2091, 0xFFFF}), {0x47, 0x41}});
    // Code 318 with 0000: 14 literals; 319 with 1111: 45; the first byte of
    // a run lands highest.
    list.push_back({"Run14", testkit::EncodeS404Tokens({Run(Counting(14, 1))}, 14),
                    Reversed(Counting(14, 1))});
    list.push_back({"Run45", testkit::EncodeS404Tokens({Run(Counting(45, 100))}, 45),
                    Reversed(Counting(45, 100))});
    // Long matches: a first field of 254 gives 277, 255 then 0 gives 278,
    // 255, 255, 7 gives 540.
    for (uint32_t length : {277u, 278u, 540u})
        list.push_back({"LongMatch" + std::to_string(length),
                        testkit::EncodeS404Tokens({Literal(0x41), Match(length, 0)}, length + 1),
                        Bytes(length + 1, 0x41)});
    // Offset 0, length 5 below 0x41: five more 0x41.
    list.push_back({"OffsetZeroRepeats",
                    testkit::EncodeS404Tokens({Literal(0x41), Match(5, 0)}, 6), Bytes(6, 0x41)});
    // v = 16, far value 65000: offset (65000 + 544) mod 65536 = 8, so the
    // match copies from 9 above.
    list.push_back({"FarValueWrapsAround",
                    testkit::EncodeS404Tokens(
                        {Literal(1), Literal(2), Literal(3), Literal(4), Literal(5), Literal(6),
                         Literal(7), Literal(8), Literal(9), Match(3, 8, testkit::S404Tier::Far)},
                        12),
                    {3, 2, 1, 9, 8, 7, 6, 5, 4, 3, 2, 1}});
    // Each tier at both ends of its range, in all four match kinds.
    {
        std::vector<S404Token> tokens;
        Bytes produced;  // in production order (highest byte first)
        for (int i = 0; i < 700; ++i) {
            tokens.push_back(Literal((uint8_t)(i * 37 + 5)));
            produced.push_back((uint8_t)(i * 37 + 5));
        }
        for (uint32_t length : {2u, 3u, 4u, 7u, 8u, 22u, 23u, 300u}) {
            for (uint16_t d : {0, 31, 32, 543, 544, 650}) {
                tokens.push_back(Match(length, d));
                for (uint32_t i = 0; i < length; ++i) produced.push_back(produced[produced.size() - 1 - d]);
            }
        }
        list.push_back({"TiersAndKinds", testkit::EncodeS404Tokens(tokens, (uint32_t)produced.size()),
                        Reversed(produced)});
    }
    // No bytes to produce: nothing beyond the three words at P, P - 2 and
    // P - 4 is read (P = 4 has no further word), and v is not looked at.
    list.push_back({"Empty", Payload(0, {0, 0, 0xFFFF}), {}});
    return list;
}

TEST(S404Examples, DecodeToKnownBytes) {
    for (const Example& ex : Examples()) {
        SCOPED_TRACE(ex.name);
        const s404_test::S404Run run = RunS404(ex.payload);
        ASSERT_EQ(run.result, 1);
        EXPECT_EQ(run.size, ex.expected.size());
        EXPECT_EQ(run.output, ex.expected);
        Bytes ref;
        ASSERT_TRUE(testkit::RefUnpackS404(ex.payload, (uint32_t)ex.payload.size(), &ref));
        EXPECT_EQ(ref, ex.expected);
    }
}

// The first header word and the ignored bits of the word at P change
// nothing.
TEST(S404Examples, IgnoredFieldsHaveNoEffect) {
    const Bytes data = Counting(300, 0);
    testkit::S404PackOptions options;
    const Bytes plain = testkit::PackS404With(data, options);
    options.FirstWord = 0xDEADBEEF;
    options.KWordHighBits = 0xFFF;
    const Bytes marked = testkit::PackS404With(data, options);
    ASSERT_NE(plain, marked);
    EXPECT_EQ(RunS404(marked).output, data);
    EXPECT_EQ(RunS404(plain).output, data);
}

// The initial word's bits below its top K are ORed onto the word at P - 6:
// moving the top bits of that word into them leaves the stream unchanged.
TEST(S404Examples, InitialWordLowBitsFallOntoNextWord) {
    const Bytes data = Counting(2000, 3);
    for (int k = 0; k <= 15; ++k) {
        SCOPED_TRACE(k);
        testkit::S404PackOptions options;
        options.K = k;
        Bytes payload = testkit::PackS404With(data, options);
        const size_t p = (size_t)payload[14] << 8 | payload[15];
        const size_t at0 = 16 + p - 2, at1 = 16 + p - 6;  // initial word, word at P - 6
        const uint32_t w0 = (uint32_t)payload[at0] << 8 | payload[at0 + 1];
        const uint32_t w1 = (uint32_t)payload[at1] << 8 | payload[at1 + 1];
        ASSERT_EQ(w0 & (0xFFFFu >> k), 0u);
        const uint32_t keep = (1u << k) - 1;  // the bits of w1 that stay in it
        const uint32_t newW0 = w0 | (w1 & ~keep) >> k;
        const uint32_t newW1 = w1 & keep;
        if (newW0 == w0) continue;
        payload[at0] = (uint8_t)(newW0 >> 8);
        payload[at0 + 1] = (uint8_t)newW0;
        payload[at1] = (uint8_t)(newW1 >> 8);
        payload[at1 + 1] = (uint8_t)newW1;
        EXPECT_EQ(RunS404(payload).output, data);
        Bytes ref;
        ASSERT_TRUE(testkit::RefUnpackS404(payload, (uint32_t)payload.size(), &ref));
        EXPECT_EQ(ref, data);
    }
}

}  // namespace
