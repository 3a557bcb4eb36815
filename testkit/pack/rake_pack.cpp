/*
 * Packs bytes into a RAKE chunk in two stages: a parse over the reversed input yields tokens, and
 * the encoder turns tokens into bytes. The encoder first gathers bit codes and one area byte per
 * token, and writes words only afterwards, because the room in the first word depends on the total
 * bit count. The chunk is a 4-byte header, the area back to front, a pad byte if needed, and the
 * 32-bit words, high byte first.
 */
#include "testkit/pack/rake_pack.h"

#include <algorithm>
#include <stdexcept>

#include "testkit/pack/lz_match.h"
#include "unpack/rake_code.h"

namespace testkit {
namespace {

// Bits in reading order, into 32-bit words; the first word takes only
// `firstBits` of them.
struct WordWriter {
    std::vector<uint32_t> words;
    uint32_t used = 0;  // bits used in the last word
    uint32_t capacity = 32;

    void Put(uint32_t value, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) {
            // Every word opened here resets capacity to 32, so a smaller capacity holds for the
            // first word alone. With capacity 0 the first word stays empty and the first bit opens
            // another.
            if (words.empty() || used == capacity) {
                words.push_back(0);
                used = 0;
                capacity = 32;
            }
            words.back() |= ((value >> i) & 1u) << (31 - used);
            ++used;
        }
    }
};

}  // namespace

std::vector<uint8_t> EncodeRakeTokens(const std::vector<RakeToken>& tokens,
                                      const RakePackOptions& options) {
    // E is 4 plus one byte per token, so 65531 tokens give 65535, the largest value its 16-bit
    // field holds.
    if (tokens.size() > kRakeMaxTokens) throw std::length_error("too many RAKE tokens");
    if (options.K < -1 || options.K > 32) throw std::invalid_argument("RAKE K out of range");

    // Stream bits first, so that K can make the last word full.
    struct Piece {
        uint32_t value, bits;
    };
    std::vector<Piece> pieces;
    std::vector<uint8_t> area;  // token bytes in token order
    uint64_t total = 0;
    for (const RakeToken& t : tokens) {
        if (t.Length == 1) {
            pieces.push_back({0, 1});
            area.push_back(t.Byte);
            total += 1;
            continue;
        }
        if (t.Length < kRakeMinMatch || t.Length > kRakeMaxMatch || t.Offset >= kRakeMaxDistance)
            throw std::invalid_argument("RAKE token out of range");
        const RakeCodeWord& w = kRakeCode[t.Length - 2];
        pieces.push_back({w.Code, w.Bits});
        uint32_t d = t.Offset;
        if (d < 256) {
            pieces.push_back({0, 1});
        } else if (d < 2304) {
            // Offset 1000 leaves d = 744: the piece is 0x10 | 2, bits 10010, and the area byte is
            // 744 - 512 = 232.
            d -= 256;
            pieces.push_back({0x10u | (d >> 8), 5});  // 10 xxx
        } else {
            d -= 2304;
            pieces.push_back({0xC0u | (d >> 8), 8});  // 11 xxxxxx
        }
        area.push_back((uint8_t)d);
        total += w.Bits + pieces.back().bits;
    }

    // For 40 bits in all k is 24: the first word takes 8 bits and one full word follows. The outer
    // modulo turns 32 into 0 when the total is already a multiple of 32.
    const uint32_t k = options.K >= 0 ? (uint32_t)options.K : (uint32_t)((32 - total % 32) % 32);
    WordWriter stream;
    stream.words.push_back(0);
    stream.capacity = 32 - k;
    for (const Piece& p : pieces) stream.Put(p.value, p.bits);
    // Without the k > 0 test this would shift by 32, which is undefined for a 32-bit value.
    if (options.FillIgnoredWithOnes && k > 0) stream.words[0] |= 0xFFFFFFFFu >> (32 - k);

    const uint32_t e = 4 + (uint32_t)tokens.size();
    std::vector<uint8_t> chunk{(uint8_t)(k >> 8), (uint8_t)k, (uint8_t)(e >> 8), (uint8_t)e};
    for (size_t i = area.size(); i-- > 0;) chunk.push_back(area[i]);  // first token's byte at E-1
    if (tokens.empty()) return chunk;
    // Keeps the stream words at an even offset.
    if (e & 1) chunk.push_back(options.FillIgnoredWithOnes ? 0xFF : 0x00);
    for (uint32_t w : stream.words) {
        chunk.push_back((uint8_t)(w >> 24));
        chunk.push_back((uint8_t)(w >> 16));
        chunk.push_back((uint8_t)(w >> 8));
        chunk.push_back((uint8_t)w);
    }
    return chunk;
}

std::vector<RakeToken> ParseRake(const std::vector<uint8_t>& bytes, const RakePackOptions& options) {
    // Read back to front, a RAKE match is an ordinary LZ77 match that copies
    // from earlier positions.
    const std::vector<uint8_t> rev(bytes.rbegin(), bytes.rend());
    LzLimits limits;
    limits.minLength = kRakeMinMatch;
    limits.maxLength = std::min(options.MaxLength, kRakeMaxMatch);
    limits.maxDistance = std::min(options.MaxDistance, kRakeMaxDistance);
    limits.maxChain = std::max(options.ChainDepth, 1u);
    std::vector<RakeToken> tokens;
    size_t p = 0;
    for (const LzToken& lz : ParseLz77(rev.data(), 0, rev.size(), limits, false)) {
        RakeToken t;
        if (lz.literal) {
            t.Byte = rev[p];
        } else {
            t.Length = (uint16_t)lz.length;
            // The token stores distance - 1, so distance 1 becomes Offset 0.
            t.Offset = (uint16_t)(lz.distance - 1);
        }
        tokens.push_back(t);
        p += lz.length;
    }
    return tokens;
}

std::vector<uint8_t> PackRakeWith(const std::vector<uint8_t>& bytes, const RakePackOptions& options) {
    return EncodeRakeTokens(ParseRake(bytes, options), options);
}

std::vector<uint8_t> PackRake(const std::vector<uint8_t>& bytes) {
    return PackRakeWith(bytes, RakePackOptions());
}

}  // namespace testkit
