/*
 * Builds an S404 payload from bytes in two stages. The parser runs over the reversed input, weighs
 * each match against literals by bit cost and returns tokens in decoding order. The encoder turns
 * the tokens into one long list of bits, then cuts that list into 16-bit words: the first k bits
 * go to the initial word, the others to words laid out from the end towards the start. The
 * far-offset width V ties both stages together, since it sets the farthest distance, the cost of a
 * far match and the bits written for it.
 */
#include "testkit/pack/s404_pack.h"

#include <algorithm>
#include <stdexcept>

#include "testkit/pack/lz_match.h"

namespace testkit {
namespace {

struct BitWriter {
    std::vector<uint8_t> bits;  // one entry per bit, in reading order
    // Writes only the low n bits of value, high bit first, and nothing for n = 0. PutMatch relies
    // on this: it puts the top bits of x into one code and then passes the whole x again for the
    // rest.
    void Put(uint32_t value, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) bits.push_back((value >> i) & 1u);
    }
};

// Near holds 32 offsets (5 bits), middle the next 512 (9 bits); far offsets are counted from 544.
S404Tier TierFor(uint32_t d) {
    return d < 32 ? S404Tier::Near : d < 544 ? S404Tier::Middle : S404Tier::Far;
}

// Bits of a match besides the 9-bit code, for the parser's choice.
uint32_t MatchExtraBits(size_t length, uint32_t d, uint32_t v) {
    const S404Tier tier = TierFor(d);
    if (length <= 3) return tier == S404Tier::Near ? 1 : tier == S404Tier::Middle ? 5 : v - 5;
    if (length <= 7) return tier == S404Tier::Near ? 3 : tier == S404Tier::Middle ? 7 : v - 3;
    if (length <= 22) return tier == S404Tier::Near ? 6 : tier == S404Tier::Middle ? 10 : v;
    // Number of 8-bit fields after the first one: length 277 needs none, length 278 needs one,
    // which holds 0.
    const uint32_t fields = (uint32_t)((length - 23) / 255);
    return 3 + 8 * fields + 7 + (tier == S404Tier::Near ? 0 : tier == S404Tier::Middle ? 4 : v - 6);
}

void PutMatch(BitWriter* out, const S404Token& t, uint32_t v) {
    const uint32_t d = t.Offset;
    const S404Tier tier = t.Tier == S404Tier::Auto ? TierFor(d) : t.Tier;
    uint32_t x = 0;  // the offset's value bits
    switch (tier) {
        case S404Tier::Near:
            if (d >= 32) throw std::invalid_argument("S404 near offset above 31");
            x = d;
            break;
        case S404Tier::Middle:
            if (d < 32 || d >= 544) throw std::invalid_argument("S404 middle offset outside 32..543");
            x = d - 32;
            break;
        default:
            // A forced far tier below 544 wraps around: offset 0 becomes 64992, which fits only
            // when v is 16.
            x = (d + 65536 - 544) & 0xFFFFu;
            // The range test on v comes first, so the shift here and the v - 5, v - 3 and v - 6
            // below stay in range.
            if (v < 6 || v > 16 || x >= (1u << v)) throw std::invalid_argument("S404 far offset too wide");
            break;
    }
    const bool far = tier == S404Tier::Far;
    const bool near = tier == S404Tier::Near;
    const uint32_t length = t.Length;
    if (length < 2) throw std::invalid_argument("S404 match shorter than 2");
    if (length <= 3) {  // 11 l f + 5 offset bits in the code
        const uint32_t head = 384 | (length - 2) << 6;
        if (far) {
            out->Put(head | 32 | (x >> (v - 5)), 9);
            out->Put(x, v - 5);
        } else if (near) {
            out->Put(head | 16 | (x >> 1), 9);
            out->Put(x, 1);
        } else {
            out->Put(head | (x >> 5), 9);
            out->Put(x, 5);
        }
    } else if (length <= 7) {  // 101 ll f + 3 offset bits in the code
        // Length 5 at offset 100 is in the middle tier with x = 68: head is 320 | 16 = 336, x >> 7
        // adds 0, and 68 follows in 7 bits.
        const uint32_t head = 320 | (length - 4) << 4;
        if (far) {
            out->Put(head | 8 | (x >> (v - 3)), 9);
            out->Put(x, v - 3);
        } else if (near) {
            out->Put(head | 4 | (x >> 3), 9);
            out->Put(x, 3);
        } else {
            out->Put(head | (x >> 7), 9);
            out->Put(x, 7);
        }
    } else if (length <= 22) {  // 1001 llll f
        // Length - 8 runs from 0 to 14 here, so these codes end at 317; 318 and 319 are left for
        // literal runs.
        const uint32_t head = 288 | (length - 8) << 1;
        if (far) {
            out->Put(head | 1, 9);
            out->Put(x, v);
        } else if (near) {
            out->Put(head, 9);
            out->Put(32 | x, 6);
        } else {
            out->Put(head, 9);
            out->Put(x >> 4, 6);
            out->Put(x, 4);
        }
    } else {  // 1000 + an 8-bit field split 5 + 3, further fields after each 255
        uint64_t rest = length - 23;
        uint32_t field = rest >= 255 ? 255 : (uint32_t)rest;
        out->Put(256 | field >> 3, 9);
        out->Put(field, 3);
        // A field of 255 means that another follows, so a rest of exactly 255 still needs a
        // closing 0. Length 600 has rest 577 and gives the fields 255, 255, 67.
        while (field == 255) {
            rest -= 255;
            field = rest >= 255 ? 255 : (uint32_t)rest;
            out->Put(field, 8);
        }
        if (far) {
            out->Put(64 | (x >> (v - 6)), 7);
            out->Put(x, v - 6);
        } else if (near) {
            out->Put(32 | x, 7);
        } else {
            out->Put(x >> 4, 7);
            out->Put(x, 4);
        }
    }
}

void PutBe32(std::vector<uint8_t>* out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back((uint8_t)(v >> s));
}

}  // namespace

// The largest far offset is 543 + 2^v, and the distance is one more: v = 10 reaches 1568. The cap
// is there because Offset has 16 bits.
uint32_t S404MaxDistance(uint32_t v) { return std::min<uint32_t>(65536, 544 + (1u << v)); }

std::vector<uint8_t> EncodeS404Tokens(const std::vector<S404Token>& tokens, uint32_t unpackedSize,
                                      const S404PackOptions& options) {
    const uint32_t v = options.V;
    BitWriter stream;
    for (const S404Token& t : tokens) {
        switch (t.kind) {
            case S404Token::Literal:
                // Nine bits for a byte value leave the top bit 0, while match and run codes start
                // with 1.
                stream.Put(t.Byte, 9);
                break;
            case S404Token::Run: {
                const uint32_t k = (uint32_t)t.Bytes.size();
                if (k < 14 || k > 45) throw std::invalid_argument("S404 run outside 14..45");
                // The count less 14 takes 5 bits, one in the code and four behind it: 45 bytes
                // give code 319 and then 15.
                stream.Put(318 | (k - 14) >> 4, 9);
                stream.Put(k - 14, 4);
                for (uint8_t b : t.Bytes) stream.Put(b, 8);
                break;
            }
            case S404Token::Match:
                PutMatch(&stream, t, v);
                break;
        }
    }
    const size_t total = stream.bits.size();
    if (options.K > 15 || options.K < -1) throw std::invalid_argument("S404 K outside 0..15");
    // With 35 bits k is 3, and the other 32 fill two words exactly.
    const uint32_t k = options.K >= 0 ? (uint32_t)options.K : (uint32_t)(total % 16);
    // The initial word takes the first k bits at its top; the rest fill
    // words at falling offsets from P - 6, the last one padded with zeros.
    uint32_t initial = 0;
    // The test against total covers a chosen K larger than the whole stream; the missing bits stay
    // 0.
    for (uint32_t i = 0; i < k && i < total; ++i) initial |= (uint32_t)stream.bits[i] << (15 - i);
    std::vector<uint32_t> words;
    for (size_t i = k; i < total; ++i) {
        if ((i - k) % 16 == 0) words.push_back(0);
        words.back() |= (uint32_t)stream.bits[i] << (15 - (i - k) % 16);
    }

    // P counts from the byte behind the 16-byte header. The 4 covers the V word at P - 4 and the
    // initial word at P - 2, so the K word lands at P itself.
    const uint32_t p = 4 + options.LeadBytes + 2 * (uint32_t)words.size();
    std::vector<uint8_t> payload{'S', '4', '0', '4'};
    PutBe32(&payload, options.FirstWord);
    PutBe32(&payload, unpackedSize);
    PutBe32(&payload, p);
    payload.insert(payload.end(), options.LeadBytes, 0xA5);
    for (size_t i = words.size(); i-- > 0;) {  // the last stream word lies lowest
        payload.push_back((uint8_t)(words[i] >> 8));
        payload.push_back((uint8_t)words[i]);
    }
    payload.push_back((uint8_t)(v >> 8));
    payload.push_back((uint8_t)v);
    payload.push_back((uint8_t)(initial >> 8));
    payload.push_back((uint8_t)initial);
    // k is at most 15 and fills the low 4 bits. Only 16 bits are written, so the top 4 bits of
    // KWordHighBits drop out.
    const uint32_t kWord = (uint32_t)options.KWordHighBits << 4 | k;
    payload.push_back((uint8_t)(kWord >> 8));
    payload.push_back((uint8_t)kWord);
    return payload;
}

std::vector<S404Token> ParseS404(const std::vector<uint8_t>& bytes, const S404PackOptions& options) {
    const std::vector<uint8_t> rev(bytes.rbegin(), bytes.rend());
    // Clamped so that the shift in S404MaxDistance and the subtractions in MatchExtraBits hold for
    // any options.V.
    const uint32_t v = std::min<uint32_t>(std::max<uint32_t>(options.V, 6), 16);
    LzLimits limits;
    limits.minLength = 2;
    limits.maxLength = options.MaxLength ? options.MaxLength : rev.size();
    limits.maxDistance = S404MaxDistance(v);
    limits.maxChain = std::max(options.ChainDepth, 1u);
    LzMatchFinder finder(rev.data(), rev.size(), limits);
    std::vector<S404Token> tokens;
    std::vector<uint8_t> pending;  // literals not yet coded
    auto flush = [&]() {
        size_t i = 0;
        // A run costs 13 bits plus 8 per byte against 9 per single literal: 14 bytes take 125 bits
        // instead of 126, while 13 would only break even. Fifty pending bytes become a run of 45
        // and 5 single literals.
        while (options.UseRuns && pending.size() - i >= 14) {
            const size_t k = std::min<size_t>(45, pending.size() - i);
            S404Token t;
            t.kind = S404Token::Run;
            t.Bytes.assign(pending.begin() + (long)i, pending.begin() + (long)(i + k));
            tokens.push_back(t);
            i += k;
        }
        for (; i < pending.size(); ++i) {
            S404Token t;
            t.Byte = pending[i];
            tokens.push_back(t);
        }
        pending.clear();
    };
    size_t p = 0;
    while (p < rev.size()) {
        const LzMatch match = finder.Find(p, rev.size());
        // Meaningful only when a match was found, which the condition below tests first.
        const uint32_t offset = (uint32_t)(match.distance - 1);
        // Take the match only where it costs fewer bits than literals.
        if (match.length && 9 + MatchExtraBits(match.length, offset, v) < 9 * match.length) {
            // Pending literals precede the match in decoding order, so they must become tokens
            // first.
            flush();
            S404Token t;
            t.kind = S404Token::Match;
            t.Length = (uint32_t)match.length;
            t.Offset = (uint16_t)offset;
            tokens.push_back(t);
            p += match.length;
        } else {
            pending.push_back(rev[p]);
            ++p;
        }
    }
    // Codes the literals left after the last match.
    flush();
    return tokens;
}

std::vector<uint8_t> PackS404With(const std::vector<uint8_t>& bytes, const S404PackOptions& options) {
    return EncodeS404Tokens(ParseS404(bytes, options), (uint32_t)bytes.size(), options);
}

std::vector<uint8_t> PackS404(const std::vector<uint8_t>& bytes) {
    return PackS404With(bytes, S404PackOptions());
}

}  // namespace testkit
