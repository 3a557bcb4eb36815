/*
 * Turns bytes into one FAST chunk: ParseLz77 yields the tokens, PackFast sorts them into literal
 * bytes and 16-bit words, and FastChunk joins the two areas with the words reversed. Control bits
 * are used from the top down, a set bit meaning a match, so both areas must keep the order of the
 * tokens.
 */
#include "testkit/pack/fast_pack.h"

#include <stdlib.h>

#include "testkit/pack/lz_match.h"

namespace testkit {

uint16_t FastMatchWord(size_t distance, size_t length) {
    if (distance > kFastMaxDistance || length < kFastMinLength || length > kFastMaxLength) abort();
    // The distance fills the upper 12 bits and the length is stored as its shortfall from 18:
    // distance 100 with length 5 gives 1600 + 13 = 0x64D.
    return (uint16_t)(distance << 4 | (kFastMaxLength - length));
}

Bytes FastChunk(const Bytes& literals, const std::vector<uint16_t>& wordsInOrder) {
    Bytes chunk = literals;
    for (size_t i = wordsInOrder.size(); i-- > 0;) PutBE16(chunk, wordsInOrder[i]);
    return chunk;
}

Bytes PackFast(const Bytes& data, size_t history, FastPackStats* stats, bool lazy) {
    FastPackStats local;
    FastPackStats& s = stats ? *stats : local;
    s = FastPackStats{};
    LzLimits limits;
    limits.minLength = kFastMinLength;
    limits.maxLength = kFastMaxLength;
    limits.maxDistance = kFastMaxDistance;
    const std::vector<LzToken> tokens = ParseLz77(data.data(), history, data.size(), limits, lazy);

    Bytes literals;
    std::vector<uint16_t> words;
    size_t pos = history;
    size_t i = 0;
    do {
        // One control word and up to 16 operations; missing ones are
        // literal flags for padding bytes.
        const size_t controlIndex = words.size();
        // Holds the place ahead of this group's match words; an index, unlike a reference,
        // survives the vector growing.
        words.push_back(0);
        uint16_t control = 0;
        for (int bit = 15; bit >= 0; --bit) {
            if (i == tokens.size()) {
                literals.push_back(0);
                ++s.paddingLiterals;
                continue;
            }
            const LzToken& t = tokens[i++];
            if (t.literal) {
                literals.push_back(data[pos]);
                ++s.literals;
            } else {
                control |= (uint16_t)(1u << bit);
                words.push_back(FastMatchWord(t.distance, t.length));
                CountLzMatch(&s, t, pos, history);
            }
            pos += t.length;
        }
        words[controlIndex] = control;
    } while (i < tokens.size());
    return FastChunk(literals, words);
}

}  // namespace testkit
