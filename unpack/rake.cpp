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

#include "host/bytes.h"
#include "unpack/lz_copy.h"
#include "unpack/rake_code.h"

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

// Offset tiers by the two bits after a match's code word: bits taken, mask
// of the x bits among them, and the offset base.
constexpr uint8_t kTierBits[4] = {1, 1, 5, 8};
constexpr uint8_t kTierMask[4] = {0, 0, 7, 63};
constexpr uint16_t kTierBase[4] = {0, 0, 256, 2304};

constexpr uint32_t Prefix(const RakeCodeWord& w, int bits) {
    return w.Code >> (w.Bits - bits);
}

// Secondary tables, one for each primary prefix of code words longer than
// kPrimaryBits, with 2 to the power of the longest remainder behind that
// prefix entries. Worked out in single passes over the code words, so that
// compile-time evaluation stays short.
struct SecondaryLayout {
    uint8_t Bits[1 << kPrimaryBits];     // index bits of the prefix's table, 0: none
    uint16_t Offset[1 << kPrimaryBits];  // where it starts
    int Total;
};

constexpr SecondaryLayout BuildLayout() {
    SecondaryLayout l{};
    for (const RakeCodeWord& w : kRakeCode) {
        if (w.Bits <= kPrimaryBits) continue;
        const uint32_t p = Prefix(w, kPrimaryBits);
        if (w.Bits - kPrimaryBits > l.Bits[p]) l.Bits[p] = (uint8_t)(w.Bits - kPrimaryBits);
    }
    int next = 0;
    for (uint32_t p = 0; p < (1u << kPrimaryBits); ++p) {
        if (!l.Bits[p]) continue;
        l.Offset[p] = (uint16_t)next;
        next += 1 << l.Bits[p];
    }
    l.Total = next;
    return l;
}

constexpr SecondaryLayout kLayout = BuildLayout();
constexpr int kSecondarySize = kLayout.Total;

struct RakeTables {
    uint32_t Primary[1 << kPrimaryBits];
    uint32_t Secondary[kSecondarySize];
};

constexpr RakeTables BuildTables() {
    RakeTables t{};
    for (uint32_t p = 0; p < (1u << kPrimaryBits); ++p) {
        if (kLayout.Bits[p])
            t.Primary[p] = kSubFlag | ((uint32_t)kLayout.Offset[p] << 8) | kLayout.Bits[p];
    }
    for (const RakeCodeWord& w : kRakeCode) {
        const uint32_t entry = ((uint32_t)w.Length << 8) | w.Bits;
        if (w.Bits <= kPrimaryBits) {
            const uint32_t first = w.Code << (kPrimaryBits - w.Bits);
            for (uint32_t i = 0; i < (1u << (kPrimaryBits - w.Bits)); ++i) t.Primary[first + i] = entry;
        } else {
            const uint32_t p = Prefix(w, kPrimaryBits);
            const int sub = kLayout.Bits[p];
            const int rest = w.Bits - kPrimaryBits;
            const uint32_t first = (w.Code & ((1u << rest) - 1)) << (sub - rest);
            for (uint32_t i = 0; i < (1u << (sub - rest)); ++i)
                t.Secondary[kLayout.Offset[p] + first + i] = entry;
        }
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

// The fast loop's token table: the top kFastBits of the window give, for
// every match whose code word leaves room in them for the two bits that
// choose its offset tier, everything the token needs at once. Other entries
// (longer code words) have Bits 0 and go through the two tables above.
// Index patterns that start with the literal's 0 are never looked up.
constexpr int kFastBits = 11;
static_assert(kFastBits >= kPrimaryBits, "a fast entry comes from one primary entry");

struct FastEntry {
    uint8_t Bits;     // code word and tier together
    uint8_t Shift;    // 64 - Bits: brings the token's bits, x last, to the bottom
    uint8_t Mask;     // the tier's x bits
    uint8_t Shift32;  // 32 - Bits, the same for a 32-bit window
    uint16_t Length;  // of the match
    uint16_t Base;    // the tier's offset base + 1: distance = x * 256 + b + Base
};
static_assert(sizeof(FastEntry) == 8, "fast table entries are 8 bytes");

struct FastTable {
    FastEntry Entry[1 << kFastBits];
};

constexpr FastTable BuildFastTable() {
    FastTable t{};
    for (uint32_t i = 0; i < (1u << kFastBits); ++i) {
        const uint32_t e = kTables.Primary[i >> (kFastBits - kPrimaryBits)];
        if (e & kSubFlag) continue;
        const uint32_t codeBits = e & 31u;
        if (codeBits + 2 > (uint32_t)kFastBits || (e >> 8) == 1) continue;
        const uint32_t tier = (i >> (kFastBits - codeBits - 2)) & 3u;
        const uint32_t bits = codeBits + kTierBits[tier];
        t.Entry[i] = FastEntry{(uint8_t)bits, (uint8_t)(64 - bits), kTierMask[tier], (uint8_t)(32 - bits),
                               (uint16_t)(e >> 8),
                               (uint16_t)(kTierBase[tier] + 1)};
    }
    return t;
}

constexpr FastTable kFastTable = BuildFastTable();

// A 32-bit machine reads the stream by windows of one 32-bit load, shifted
// to the bit: 25 bits or more. A step takes at most kRunBits32 literals
// (a marker bit below them ends the count of leading zeros), and the
// match's entry of the fast table at most 17 bits of a second window;
// longer code words take a 5-byte window of 32 bits (code word and tier at
// most 28). Against the 64-bit window of two registers and branches on
// every variable shift of 32 or more: see the commit message for counts.
constexpr uint32_t kRunBits32 = 24;
constexpr uint32_t kWindowBits32 = 25;
constexpr bool FastEntriesFit32() {
    for (const FastEntry& e : kFastTable.Entry)
        if (e.Bits > kWindowBits32 || (e.Bits != 0 && e.Shift32 != 32 - e.Bits)) return false;
    return true;
}
static_assert(FastEntriesFit32(), "a fast entry's bits fit one 32-bit window");
static_assert(kRunBits32 + 1 <= kWindowBits32, "the marker bit lies inside the window");
static_assert(kMaxTokenBits <= 32, "a long code word and its tier fit a 32-bit window");
// The bit address of the fast loop in the machine's word: chunks whose
// bit addresses do not fit leave the fast loop early.
using RakeBitAddress = MachineWord;
constexpr uint64_t kMaxFastBit = (uint64_t)(RakeBitAddress)~(RakeBitAddress)0 - 64;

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

using lzcopy::Copy16;
using lzcopy::Copy4;
using lzcopy::Copy8;

// Copies n (1..32) bytes between buffers that do not overlap, exactly: two
// blocks of one size, the second ending at dst + n, without a loop.
inline void CopyBytes(uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (n > 16) {
        Copy16(dst, src);
        Copy16(dst + n - 16, src + n - 16);
    } else if (n >= 8) {
        Copy8(dst, src);
        Copy8(dst + n - 8, src + n - 8);
    } else if (n >= 4) {
        Copy4(dst, src);
        Copy4(dst + n - 4, src + n - 4);
    } else {
        dst[0] = src[0];
        dst[n >> 1] = src[n >> 1];
        dst[n - 1] = src[n - 1];
    }
}

// A fast step writes a 32-byte literal block, then up to 31 literals and a
// match of up to kRakeMaxMatch bytes whose whole blocks may reach kFastSlack
// bytes below it (lzcopy::CopyBackMatch); it takes up to 33 tokens and reads
// the byte area up to 31 bytes below the byte position. Exact copies there
// would cost the fast loop a test of the length class a match: 17 % more
// instructions on the dithered pictures.
constexpr size_t kFastSlack = 15;
constexpr size_t kFastRoom = 31 + kRakeMaxMatch + kFastSlack + 1;
constexpr uint32_t kFastTail = 32;  // tokens left after a step: more than a block reaches below
constexpr uint32_t kFastBytePos = 3 + 33 + kFastTail;

// The decoder behind both entry points below, out of line (inlined into
// both, the RAKE fast loop measured 1.5 % more instructions).
ChunkResult DecodeRakeBody(const uint8_t* in, uint32_t packedLength, uint8_t* out, uint8_t* outEnd,
                           uint8_t* outBufEnd, ChunkWrites* writes) {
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

    uint32_t bytePos = e - 1;  // the next token's byte; the last token takes offset 4
    uint8_t* wp = outEnd;

    // The window and the held word: at least 33 bits from here on.
    while (count <= 32) {
        bits |= (uint64_t)FetchWord(in, pos, inSize) << (32 - count);
        count += 32;
        pos += 4;
    }

    // The fast loop below reads the stream by bit address: from the second
    // word on the words follow each other without a gap, so the bits from
    // any address on are one big-endian load away.
    const uint32_t streamStart = e + (e & 1);
    uint64_t fastBitEnd = inSize >= 12 ? (uint64_t)(inSize - 12) * 8 : 0;
    if (fastBitEnd > kMaxFastBit) fastBitEnd = kMaxFastBit;

    for (;;) {
        // Fast loop: one step is a literal run of 0..31 bytes and the match
        // behind it (or a run of 32 literals alone), written with blocks of
        // fixed size that reach below the step's bytes. It runs while
        //  - no match source can reach outBufEnd (the write position lies
        //    the farthest distance below it, and only falls), so no token
        //    from here on stops the chunk on its source;
        //  - a step's blocks stay at or above `out` (kFastRoom);
        //  - at least kFastTail tokens stay after the step: each writes a
        //    byte, so the bytes a block wrote below the step's bytes are
        //    written again, in order, before the chunk ends (a match cut
        //    short at `out` writes everything down to `out`);
        //  - the look-ahead holds no bits of the first word, and the two
        //    8-byte loads of a step (at most 60 bits apart) lie inside the
        //    buffer.
        if ((size_t)(outBufEnd - wp) >= kFarthestSource && bytePos >= kFastBytePos &&
            (size_t)(wp - out) >= kFastRoom &&
            (uint64_t)(uint32_t)count <= (uint64_t)(pos - streamStart - 4) * 8 &&
            (uint64_t)pos * 8 - (uint32_t)count <= fastBitEnd) {
            // The address of the next stream bit.
            RakeBitAddress at = (RakeBitAddress)((uint64_t)pos * 8 - (uint32_t)count);
            const RakeBitAddress bitEnd = (RakeBitAddress)fastBitEnd;
            // The room is tested after every step; the other two limits
            // are turned into a number of steps that cannot break them.
            const uintptr_t fastOutEnd = (uintptr_t)out + kFastRoom;
            do {
                // A step takes at most 32 tokens and 60 stream bits.
                uint32_t steps = (bytePos - kFastBytePos) / 32;
                const RakeBitAddress bitSteps = (bitEnd - at) / 60;
                if (bitSteps < steps) steps = (uint32_t)bitSteps;
                ++steps;
                do {
                    uint32_t length, distance;
                    if constexpr (kMachineWordBits == 32) {
                        uint32_t window = LoadBE32(in + (at >> 3)) << (at & 7);
                        const uint32_t n = (uint32_t)__builtin_clz(window | 1u << (31 - kRunBits32));
                        Copy16(wp - 32, in + bytePos - 31);
                        Copy16(wp - 16, in + bytePos - 15);
                        wp -= n;
                        bytePos -= n;
                        at += n;
                        // A run may go on past kRunBits32: the next step
                        // takes the rest, then the match.
                        if (YAFA_UNLIKELY(n == kRunBits32)) continue;
                        window = LoadBE32(in + (at >> 3)) << (at & 7);
                        const FastEntry& fast = kFastTable.Entry[window >> (32 - kFastBits)];
                        if (YAFA_LIKELY(fast.Bits != 0)) {
                            const uint32_t x = (window >> fast.Shift32) & fast.Mask;
                            length = fast.Length;
                            distance = (x << 8) + in[bytePos] + fast.Base;
                            at += fast.Bits;
                        } else {
                            const uint8_t* const p = in + (at >> 3);
                            const uint32_t s = at & 7;
                            window = LoadBE32(p) << s | (uint32_t)p[4] >> (8 - s);
                            uint32_t entry = kTables.Primary[window >> (32 - kPrimaryBits)];
                            if (entry & kSubFlag) {
                                const uint32_t subBits = entry & 31u;
                                const uint32_t index = (window << kPrimaryBits) >> (32 - subBits);
                                entry = kTables.Secondary[((entry >> 8) & 0xFFFFu) + index];
                            }
                            const uint32_t codeBits = entry & 31u;
                            length = entry >> 8;
                            window <<= codeBits;
                            const uint32_t tier = window >> 30;
                            const uint32_t tierBits = kTierBits[tier];
                            const uint32_t x = (window >> (32 - tierBits)) & kTierMask[tier];
                            distance = (x << 8) + in[bytePos] + kTierBase[tier] + 1;
                            at += codeBits + tierBits;
                        }
                    } else {
                        uint64_t window = LoadBE64(in + (at >> 3)) << (at & 7);  // 57 bits or more
                        const uint32_t n = (uint32_t)__builtin_clzll(window | 0x80000000u);
                        // The run's bytes lie in the byte area in the order
                        // they are written; one 32-byte block ends at the write
                        // position.
                        Copy16(wp - 32, in + bytePos - 31);
                        Copy16(wp - 16, in + bytePos - 15);
                        wp -= n;
                        bytePos -= n;
                        at += n;
                        if (YAFA_UNLIKELY(n >= 30)) {
                            // Rare: a run of 32 goes on with the next step, one
                            // of 30 or 31 leaves too few bits of the window for
                            // the match.
                            if (n == 32) continue;  // to the test of the step
                            window = LoadBE64(in + (at >> 3)) << (at & 7);
                        } else {
                            // 57 - 29 bits left: a match takes at most 28.
                            window <<= n;
                        }
                        const FastEntry& fast = kFastTable.Entry[window >> (64 - kFastBits)];
                        if (YAFA_LIKELY(fast.Bits != 0)) {
                            // Code word and tier in one look: the x bits are the
                            // lowest of the token's bits.
                            const uint32_t x = (uint32_t)(window >> fast.Shift) & fast.Mask;
                            length = fast.Length;
                            distance = (x << 8) + in[bytePos] + fast.Base;
                            at += fast.Bits;
                        } else {
                            uint32_t entry = kTables.Primary[window >> (64 - kPrimaryBits)];
                            if (entry & kSubFlag) {
                                const uint32_t subBits = entry & 31u;
                                const uint32_t index = (uint32_t)((window << kPrimaryBits) >> (64 - subBits));
                                entry = kTables.Secondary[((entry >> 8) & 0xFFFFu) + index];
                            }
                            const uint32_t codeBits = entry & 31u;
                            length = entry >> 8;
                            window <<= codeBits;
                            const uint32_t tier = (uint32_t)(window >> 62);
                            const uint32_t tierBits = kTierBits[tier];
                            const uint32_t x = (uint32_t)(window >> (64 - tierBits)) & kTierMask[tier];
                            distance = (x << 8) + in[bytePos] + kTierBase[tier] + 1;
                            at += codeBits + tierBits;
                        }
                    }

                    // Blocks from the top down; the last may reach up to
                    // kFastSlack bytes below the match.
                    uint8_t* const top = wp;
                    wp -= length;
                    lzcopy::CopyBackMatch<kFastSlack>(top, distance, length);
                    --bytePos;
                } while (--steps && (uintptr_t)wp >= fastOutEnd);
            } while (bytePos >= kFastBytePos && (uintptr_t)wp >= fastOutEnd && at <= bitEnd);

            // Back to the held word and its bits not yet taken (1..32).
            const uint64_t rel = at - (uint64_t)streamStart * 8;
            const uint32_t wordAt = streamStart + (uint32_t)(rel >> 5) * 4;
            const uint32_t used = (uint32_t)rel & 31u;
            bits = (uint64_t)LoadBE32(in + wordAt) << (32 + used);
            count = 32 - (int)used;
            pos = wordAt + 4;
        }

        // After a token at least 5 bits are left; with 32 or fewer the next
        // word joins them.
        if (count <= 32) {
            bits |= (uint64_t)FetchWord(in, pos, inSize) << (32 - count);
            count += 32;
            pos += 4;
        }

        if ((bits >> 63) == 0) {
            // A run of literals: each is one 0 bit, and their bytes lie in
            // the byte area in the order they are written, downwards. At
            // most 32 at a time, which the bits at hand always cover.
            uint32_t n = (uint32_t)__builtin_clzll(bits | 0x80000000u);
            const uint32_t left = bytePos - 3;  // tokens still to decode
            if (n > left) n = left;
            const size_t room = (size_t)(wp - out);
            if (n > room) {
                if (room) CopyBytes(out, in + bytePos + 1 - room, (uint32_t)room);
                return ChunkStopped;
            }
            wp -= n;
            CopyBytes(wp, in + bytePos + 1 - n, n);
            bits <<= n;
            count -= (int)n;
            if (n == left) {
                if (writes) *writes = ChunkWrites{wp, false};
                return ChunkDone;
            }
            bytePos -= n;
            if (n == 32) continue;
            // A run shorter than 32 ends at a 1 bit: a match comes next, so
            // it goes straight on to the match, leaving the test above to
            // tell literals from matches only after a match.
            if (count <= 32) {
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

        // Offset tier: 0 (one bit), 10 xxx or 11 xxxxxx, taken without a
        // branch: the tier's bit count, mask of its x bits and base.
        const uint32_t tier = (uint32_t)(bits >> 62);
        const uint32_t tierBits = kTierBits[tier];
        const uint32_t x = (uint32_t)(bits >> (64 - tierBits)) & kTierMask[tier];
        const uint32_t d = (x << 8) + in[bytePos] + kTierBase[tier];
        bits <<= tierBits;
        count -= (int)(codeBits + tierBits);

        // The first byte copied comes from wp + d, the highest source.
        if ((size_t)(outBufEnd - wp) <= d) return ChunkStopped;
        const size_t room = (size_t)(wp - out);
        if (length > room) {
            lzcopy::CopyBackMatch(wp, d + 1, room);
            return ChunkStopped;
        }
        lzcopy::CopyBackMatch(wp, d + 1, length);
        wp -= length;

        if (bytePos <= 4) {
            if (writes) *writes = ChunkWrites{wp, false};
            return ChunkDone;
        }
        --bytePos;
    }
}

}  // namespace

ChunkResult DecodeRake(const uint8_t* in, uint32_t packedLength, uint8_t* out, uint8_t* outEnd,
                       uint8_t* outBufEnd) {
    return DecodeRakeBody(in, packedLength, out, outEnd, outBufEnd, nullptr);
}

ChunkResult DecodeRakeWrites(const uint8_t* in, uint32_t packedLength, uint8_t* out, uint8_t* outEnd,
                             uint8_t* outBufEnd, ChunkWrites* writes) {
    return DecodeRakeBody(in, packedLength, out, outEnd, outBufEnd, writes);
}

static_assert(kFarthestSource == 63u * 256u + 255u + 2304u + 1u, "offset tiers");
