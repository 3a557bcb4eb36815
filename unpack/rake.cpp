// RAKE chunks: LZ77 with a fixed prefix code, decoded back to front.
//
// Layout of a chunk (offsets from the start of the input buffer, numbers
// big-endian):
//   0      u16  K: low bits of the first stream word that carry no stream bits
//   2      u16  E: end of the byte area
//   4..E-1      byte area, one byte per token, taken from E-1 downwards
//   E (E+1 when E is odd)  32-bit stream words at rising offsets; the bits
//               are read most significant first, the first word giving only
//               its top 32-K bits
// A chunk holds E-4 tokens. Each starts with a code word of the token code
// (unpack/rake_code.h): the literal writes its byte-area byte; a match of
// length L reads an offset tier from the stream (0: d = b; 10 xxx: d = x*256
// + b + 256; 11 xxxxxx: d = x*256 + b + 2304, b the byte-area byte) and
// copies L bytes, each from d+1 bytes above it. Output runs downwards from
// the chunk's declared end.
//
// Limits kept here, each of which stops the chunk with the bytes written so
// far left in place: the header and the byte area lie inside the input
// buffer (P rounded up to 4 bytes; E of 0..4, E beyond the buffer and K above
// 32 stop at once); no write below `out` (a match that would cross it writes
// the bytes above `out` and stops); no match source at or beyond outBufEnd.
// Stream words beyond the input buffer read as zero bits and never stop the
// chunk: a well-formed chunk only pulls them into its look-ahead.
#include "unpack/rake.h"

#include <string.h>

#include "unpack/rake_code.h"
#include "yafa/big_endian.h"

namespace {

constexpr uint32_t kFarthestSource = 18688;  // d + 1 for the largest offset, 63*256 + 255 + 2304
constexpr uint32_t kMaxTokenBits = kRakeMaxCodeBits + 8;  // longest code word and tier 2
static_assert(kMaxTokenBits <= 32, "a token must fit the 32-bit window");

// Token code lookup: the top kPrimaryBits of the window index the primary
// table. An entry holds the code word's length (bits 0..4) and the token's
// length (bits 8..16: 1 for a literal); an entry with bit 31 set instead
// points to a secondary table (offset in bits 8..23) indexed by the next
// (bits 0..4) bits after the primary ones.
constexpr int kPrimaryBits = 11;
constexpr uint32_t kSubFlag = 0x80000000u;

constexpr uint32_t Prefix(const RakeCodeWord& w, int bits) {
    return w.Code >> (w.Bits - bits);
}

// Secondary table size for the code words longer than kPrimaryBits: for each
// primary prefix, 2 to the power of the longest remainder behind it.
constexpr int SubBitsFor(uint32_t prefix) {
    int most = 0;
    for (const RakeCodeWord& w : kRakeCode) {
        if (w.Bits > kPrimaryBits && Prefix(w, kPrimaryBits) == prefix &&
            w.Bits - kPrimaryBits > most)
            most = w.Bits - kPrimaryBits;
    }
    return most;
}

constexpr int SecondarySize() {
    int total = 0;
    for (uint32_t p = 0; p < (1u << kPrimaryBits); ++p) {
        const int sub = SubBitsFor(p);
        if (sub) total += 1 << sub;
    }
    return total;
}

constexpr int kSecondarySize = SecondarySize();

struct RakeTables {
    uint32_t Primary[1 << kPrimaryBits];
    uint32_t Secondary[kSecondarySize];
};

constexpr RakeTables BuildTables() {
    RakeTables t{};
    int next = 0;
    for (uint32_t p = 0; p < (1u << kPrimaryBits); ++p) {
        const int sub = SubBitsFor(p);
        if (sub) {
            t.Primary[p] = kSubFlag | ((uint32_t)next << 8) | (uint32_t)sub;
            for (const RakeCodeWord& w : kRakeCode) {
                if (w.Bits <= kPrimaryBits || Prefix(w, kPrimaryBits) != p) continue;
                const int rest = w.Bits - kPrimaryBits;
                const uint32_t low = w.Code & ((1u << rest) - 1);
                const uint32_t first = low << (sub - rest);
                for (uint32_t i = 0; i < (1u << (sub - rest)); ++i)
                    t.Secondary[next + first + i] = ((uint32_t)w.Length << 8) | w.Bits;
            }
            next += 1 << sub;
        }
    }
    for (const RakeCodeWord& w : kRakeCode) {
        if (w.Bits > kPrimaryBits) continue;
        const uint32_t first = w.Code << (kPrimaryBits - w.Bits);
        for (uint32_t i = 0; i < (1u << (kPrimaryBits - w.Bits)); ++i)
            t.Primary[first + i] = ((uint32_t)w.Length << 8) | w.Bits;
    }
    return t;
}

constexpr RakeTables kTables = BuildTables();

// Every slot of both tables is reached by exactly one code word when the code
// is complete; an empty slot (0) would decode as a zero-bit token.
constexpr bool TablesFull() {
    for (uint32_t e : kTables.Primary)
        if (e == 0) return false;
    for (uint32_t e : kTables.Secondary)
        if (e == 0) return false;
    return true;
}
static_assert(TablesFull(), "the token code must be a complete prefix code");

// The stream word at `pos`; bytes at or beyond `limit` read as zero.
inline uint32_t FetchWord(const uint8_t* in, uint32_t pos, uint32_t limit) {
    if (pos <= limit && limit - pos >= 4) return LoadBE32(in + pos);
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t at = pos + i;
        word = (word << 8) | (at >= pos && at < limit ? in[at] : 0u);
    }
    return word;
}

// Copies `length` bytes downwards below `dst`, each from `distance` bytes
// above it, exactly as the byte-by-byte copy from high to low addresses.
inline void CopyDown(uint8_t* dst, uint32_t distance, uint32_t length) {
    if (distance == 1) {
        memset(dst - length, dst[0], length);
        return;
    }
    if (distance >= 8) {
        // Each 8-byte block reads only bytes above itself, which are final.
        uint8_t* const end = dst - length;
        while ((uint32_t)(dst - end) >= 8) {
            dst -= 8;
            memcpy(dst, dst + distance, 8);
        }
        if (dst != end) {
            if (length >= 8) {
                // The last block overlaps bytes already written; rewriting
                // them gives the same values, since their sources are final.
                memcpy(end, end + distance, 8);
            } else {
                while (dst != end) {
                    --dst;
                    *dst = dst[distance];
                }
            }
        }
        return;
    }
    uint8_t* const end = dst - length;
    while (dst != end) {
        --dst;
        *dst = dst[distance];
    }
}

}  // namespace

ChunkResult DecodeRake(const uint8_t* in, uint32_t packedLength, uint8_t* out, uint8_t* outEnd,
                       uint8_t* outBufEnd) {
    // The input buffer holds the chunk padded to a multiple of 4 bytes.
    const uint32_t inSize = packedLength > 0xFFFFFFFCu ? 0xFFFFFFFCu : (packedLength + 3) & ~3u;
    if (inSize < 4) return ChunkStopped;
    const uint32_t k = LoadBE16(in);
    const uint32_t e = LoadBE16(in + 2);
    if (k > 32 || e < 5 || e > inSize) return ChunkStopped;
    if (outEnd < out || outBufEnd < outEnd) return ChunkStopped;

    // Look-ahead: `bits` holds the next `count` stream bits at its top. It is
    // refilled with one word whenever 32 or fewer remain, so a token (at most
    // 28 bits) always finds its bits, and the reads run at most one word
    // beyond the word holding the last bit used.
    uint32_t pos = e + (e & 1);
    uint64_t bits = 0;
    int count = 0;
    if (k < 32) {
        const uint32_t first = FetchWord(in, pos, inSize) & (0xFFFFFFFFu << k);
        bits = (uint64_t)first << 32;
        count = 32 - (int)k;
    }
    pos += 4;

    uint32_t bytePos = e - 1;
    uint8_t* wp = outEnd;

    for (;;) {
        if (count <= 32) {
            bits |= (uint64_t)FetchWord(in, pos, inSize) << (32 - count);
            count += 32;
            pos += 4;
            if (count <= 32) {  // only after K = 32
                bits |= (uint64_t)FetchWord(in, pos, inSize) << (32 - count);
                count += 32;
                pos += 4;
            }
        }

        uint32_t entry = kTables.Primary[bits >> (64 - kPrimaryBits)];
        if (entry & kSubFlag) {
            const uint32_t subBits = entry & 31u;
            const uint32_t index = (uint32_t)((bits << kPrimaryBits) >> (64 - subBits));
            entry = kTables.Secondary[((entry >> 8) & 0xFFFFu) + index];
        }
        const uint32_t codeBits = entry & 31u;
        const uint32_t length = entry >> 8;
        bits <<= codeBits;
        count -= (int)codeBits;
        const uint32_t b = in[bytePos];

        if (length == 1) {
            if (wp == out) return ChunkStopped;
            *--wp = (uint8_t)b;
        } else {
            uint32_t d;
            const uint32_t tier = (uint32_t)(bits >> 62);
            if (tier < 2) {
                d = b;
                bits <<= 1;
                count -= 1;
            } else if (tier == 2) {
                d = (((uint32_t)(bits >> 59) & 7u) << 8) + b + 256;
                bits <<= 5;
                count -= 5;
            } else {
                d = (((uint32_t)(bits >> 56) & 63u) << 8) + b + 2304;
                bits <<= 8;
                count -= 8;
            }
            // The first byte copied comes from wp + d, the highest source.
            if ((uint32_t)(outBufEnd - wp) <= d) return ChunkStopped;
            const uint32_t room = (uint32_t)(wp - out);
            if (length > room) {
                CopyDown(wp, d + 1, room);
                return ChunkStopped;
            }
            CopyDown(wp, d + 1, length);
            wp -= length;
        }

        if (bytePos <= 4) return ChunkDone;
        --bytePos;
    }
}

static_assert(kFarthestSource == 63u * 256u + 255u + 2304u + 1u, "offset tiers");
