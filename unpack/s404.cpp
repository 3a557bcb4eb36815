// S404 payloads: LZ77 with literal runs, decoded back to front.
//
// Behind the tag "S404" come three big-endian words (ignored, the unpacked
// size U, the end offset P) and the packed data. Offsets into the packed
// data count from its first byte, which is payload byte 16:
//   P      u16  low 4 bits: K, the bits of the initial word that come first
//   P-2    u16  initial word: its top K bits open the bit stream
//   P-4    u16  v, the width of far offsets (6..16)
//   P-6, P-8, ...  the bit stream's further 16-bit words, at falling offsets
// The initial word's bits below its top K are not dropped: they are ORed
// onto the top of the word at P-6. Bits are read most significant first.
//
// The stream is a sequence of 9-bit codes c, each producing bytes from the
// end of the output towards its start:
//   0..255    literal c
//   318, 319  literal run of ((c & 1) * 16 + 4 bits) + 14 bytes of 8 bits
//   384..511  11 l f xyzuw   match of 2 + l bytes
//   320..383  101 ll f xyz   match of 4 + ll bytes
//   288..317  1001 llll f    match of 8 + llll bytes
//   256..287  1000 xxxxx     long match: 23 + the 8-bit field xxxxx and 3
//                            bits, plus 255 and a further 8-bit field for
//                            every field of 255
// A match copies each byte from d + 1 bytes above it. Its offset d has three
// tiers: near "0 1" and 5 bits (0..31), middle "0 0" and 9 bits (+32), far
// "1" and v bits (+544, modulo 65536); the first bits of the offset code are
// the low bits of c.
//
// The call fails (result 0, both buffers released) where the data would
// lead outside its buffers: P below 4 or P + 2 beyond the packed buffer, a
// stream word before the packed data's first byte, v outside 6..16, a run or
// match longer than the bytes still to produce, a match source at or beyond
// U, and U of 2^31 or more.
#include "unpack/s404.h"

#include <string.h>

#include "host/host.h"
#include "unpack/lz_copy.h"
#include "yafa/big_endian.h"

namespace {

#define S404_INLINE inline __attribute__((always_inline))

// What a code c of 256..511 asks for, apart from the literals below 256.
// Matches whose offset follows from c and a number of further bits ("one
// step" matches: all of 320..511, and 288..317 with the far flag) carry
// their length, the offset bits already in c, how many bits follow (Extra,
// plus v when VTimes is 1) and the tier's base.
enum : uint8_t { kOneStep, kMiddleOrNear8, kLongMatch, kLiteralRun };

struct S404Code {
    uint8_t Kind;
    uint8_t Length;
    uint8_t High;   // offset bits inside c
    int8_t Extra;   // offset bits that follow, besides v * VTimes
    uint8_t VTimes;
    uint16_t Base;
};

constexpr S404Code MakeCode(uint32_t c) {
    if (c == 318 || c == 319) return {kLiteralRun, 0, 0, 0, 0, 0};
    if (c >= 384) {  // 11 l f xyzuw
        const uint8_t length = (uint8_t)(2 + ((c >> 6) & 1u));
        if (c & 32u) return {kOneStep, length, (uint8_t)(c & 31u), -5, 1, 544};
        if (c & 16u) return {kOneStep, length, (uint8_t)(c & 15u), 1, 0, 0};
        return {kOneStep, length, (uint8_t)(c & 15u), 5, 0, 32};
    }
    if (c >= 320) {  // 101 ll f xyz
        const uint8_t length = (uint8_t)(4 + ((c >> 4) & 3u));
        if (c & 8u) return {kOneStep, length, (uint8_t)(c & 7u), -3, 1, 544};
        if (c & 4u) return {kOneStep, length, (uint8_t)(c & 3u), 3, 0, 0};
        return {kOneStep, length, (uint8_t)(c & 3u), 7, 0, 32};
    }
    if (c >= 288) {  // 1001 llll f
        const uint8_t length = (uint8_t)(8 + ((c >> 1) & 15u));
        if (c & 1u) return {kOneStep, length, 0, 0, 1, 544};
        return {kMiddleOrNear8, length, 0, 0, 0, 0};
    }
    return {kLongMatch, 0, 0, 0, 0, 0};  // 1000 xxxxx
}

struct S404CodeTable {
    S404Code Codes[256];
};

constexpr S404CodeTable BuildCodeTable() {
    S404CodeTable t{};
    for (uint32_t c = 256; c < 512; ++c) t.Codes[c - 256] = MakeCode(c);
    return t;
}

constexpr S404CodeTable kCodeTable = BuildCodeTable();
static_assert(sizeof(kCodeTable.Codes) / sizeof(kCodeTable.Codes[0]) == 256, "codes 256..511");

using lzcopy::Copy16;
using lzcopy::Copy8;

// The 16-bit big-endian words at p, p - 2, p - 4 and p - 6, the first in
// the top bits: two 32-bit loads with their halves swapped.
S404_INLINE uint64_t LoadWordsDown4(const uint8_t* p) {
    const uint32_t high = LoadBE32(p - 2);  // word at p - 2, then the one at p
    const uint32_t low = LoadBE32(p - 6);
    return (uint64_t)((high << 16) | (high >> 16)) << 32 | ((low << 16) | (low >> 16));
}

// Bits of the backwards word stream. `bits` holds the next `count` bits at
// its top. Words before the packed data's first byte read as zero and are
// counted in `invented`: once fewer bits are left than were invented, the
// stream has been read beyond its first word and the data is damaged. The
// decoder checks that once per code; nothing but more reading and bounded
// writing can depend on invented bits in between.
struct S404Bits {
    const uint8_t* Packed;
    uint64_t Bits;
    int Count;
    int Invented;
    int32_t WordPos;  // offset of the next word to fetch
};

// Tops the buffer up to 49..64 bits, one whole word at a time.
__attribute__((noinline)) void RefillCareful(S404Bits* r) {
    while (r->Count <= 48) {
        uint32_t word = 0;
        if (r->WordPos >= 0)
            word = LoadBE16(r->Packed + r->WordPos);
        else
            r->Invented += 16;
        r->WordPos -= 2;
        r->Bits |= (uint64_t)word << (48 - r->Count);
        r->Count += 16;
    }
}

// Decodes the stream of the packed buffer into out[0..u). `packed` holds at
// least p + 2 bytes, p >= 4. Returns false on damaged data.
// Literal codes are decoded five at a time (45 bits, within the 48 a refill
// leaves at hand); the top bit of each of the five 9-bit groups.
constexpr uint32_t kLiteralBatch = 5;
constexpr uint64_t kLiteralTops = 1ull << 63 | 1ull << 54 | 1ull << 45 | 1ull << 36 | 1ull << 27;
static_assert(9 * kLiteralBatch <= 48, "a batch fits the bits a refill guarantees");

bool DecodeS404Stream(const uint8_t* packed, uint32_t p, uint8_t* out, uint32_t u) {
    const uint32_t k = LoadBE16(packed + p) & 15u;
    const uint32_t initial = LoadBE16(packed + p - 2);
    const uint32_t v = LoadBE16(packed + p - 4);
    if (u == 0) return true;
    if (v < 6 || v > 16) return false;

    S404Bits r{packed, k ? ((uint64_t)initial << 48) & (~0ull << (64 - k)) : 0, (int)k, 0,
               (int32_t)p - 6};
    // The initial word's bits below its top K fall onto the word at P - 6.
    if (r.WordPos >= 0) {
        const uint32_t first = LoadBE16(packed + r.WordPos) | ((initial << k) & 0xFFFFu);
        r.Bits |= (uint64_t)first << (48 - r.Count);
        r.Count += 16;
        r.WordPos -= 2;
    }

    uint64_t bits = r.Bits;
    int count = r.Count;
    int32_t wordPos = r.WordPos;
    int invented = 0;

    // Refill. Bits below `count` are either zero or the stream's own next
    // bits, so ORing a stream word in at its place again changes nothing:
    // with four words inside the buffer, all 64 bits of them go in below
    // the bits at hand (the part that does not fit is cut off) and `count`
    // grows by the whole words that fit. No branch on the bit count.
    auto refill = [&]() __attribute__((always_inline)) {
        if (wordPos >= 6) {
            const uint64_t four = LoadWordsDown4(packed + wordPos);
            bits |= four >> count;  // count is at most 63
            const int words = (63 - count) >> 4;
            wordPos -= 2 * words;
            count += 16 * words;
            return;
        }
        if (count > 48) return;
        S404Bits s{packed, bits, count, invented, wordPos};
        RefillCareful(&s);
        bits = s.Bits;
        count = s.Count;
        invented = s.Invented;
        wordPos = s.WordPos;
    };
    // Takes n bits, 0 <= n <= 32, from a buffer known to hold them.
    auto take = [&](uint32_t n) __attribute__((always_inline)) -> uint32_t {
        const uint32_t value = (uint32_t)((bits >> 32) >> (32 - n));
        bits <<= n;
        count -= (int)n;
        return value;
    };

    // `w` is the index of the last byte written, which is also the number of
    // bytes still to produce.
    uint32_t w = u;
    for (;;) {
        if (count < invented) return false;
        if (w == 0) return true;
        // After a refill at least 48 bits are at hand: enough for the code
        // and the offset of any match but the long ones (at most 9 + 25
        // bits); runs and long matches refill as they go.
        refill();
        if ((bits >> 63) == 0 && w >= kLiteralBatch) {
            // Literals in batches, without a branch per code: the top bits
            // of the next five 9-bit groups say how many of them are
            // literals (a 0 bit, then the byte). All five bytes are stored
            // below the write position, which only the ones that are
            // literals pass; the others land on bytes still to be produced,
            // which the following codes overwrite (and a failed call frees
            // the whole output). The 45 bits are at hand after a refill.
            // A marker bit just past the fifth group makes the count five
            // when all are literals, without a branch on it.
            const uint64_t tops = (bits & kLiteralTops) | 1ull << (63 - 9 * kLiteralBatch);
            const uint32_t n = (uint32_t)__builtin_clzll(tops) / 9;
            uint8_t* const at = out + w;
            at[-1] = (uint8_t)(bits >> 55);
            at[-2] = (uint8_t)(bits >> 46);
            at[-3] = (uint8_t)(bits >> 37);
            at[-4] = (uint8_t)(bits >> 28);
            at[-5] = (uint8_t)(bits >> 19);
            w -= n;
            bits <<= 9 * n;
            count -= (int)(9 * n);
            if (n == kLiteralBatch) continue;
            // The next code is not a literal; its bits may not all be here.
            refill();
        }
        const uint32_t c = take(9);
        if (c < 256) {
            out[--w] = (uint8_t)c;
            continue;
        }
        const S404Code& e = kCodeTable.Codes[c - 256];
        uint32_t length = e.Length;
        uint32_t d;
        if (e.Kind == kOneStep) {
            const uint32_t extra = (uint32_t)(e.Extra + (int)(e.VTimes * v));
            d = (((uint32_t)e.High << extra) | take(extra)) + e.Base;
        } else if (e.Kind == kMiddleOrNear8) {
            const uint32_t g = take(6);
            d = (g & 32u) ? g & 31u : (((g & 31u) << 4) | take(4)) + 32;
        } else if (e.Kind == kLongMatch) {
            uint32_t field = ((c & 31u) << 3) | take(3);
            length = 23;
            while (field == 255) {
                length += 255;
                if (length > w) return false;  // also keeps the sum from overflowing
                if (count < 8) refill();
                field = take(8);
            }
            length += field;
            refill();
            const uint32_t g = take(7);
            if (g & 64u)
                d = (((g & 63u) << (v - 6)) | take(v - 6)) + 544;
            else if (g & 32u)
                d = g & 31u;
            else
                d = (((g & 31u) << 4) | take(4)) + 32;
        } else {  // literal run, the first byte highest
            uint32_t left = (((c & 1u) << 4) | take(4)) + 14;
            if (left > w) return false;
            // Six bytes a refill (which leaves at least 48 bits at hand).
            // Where six bytes fit below the write position all six are
            // stored, as for literal batches: the ones past the run's end
            // land on bytes still to be produced.
            while (left != 0) {
                refill();
                const uint32_t n = left < 6 ? left : 6;
                uint8_t* const at = out + w;
                if (w >= 6) {
                    at[-1] = (uint8_t)(bits >> 56);
                    at[-2] = (uint8_t)(bits >> 48);
                    at[-3] = (uint8_t)(bits >> 40);
                    at[-4] = (uint8_t)(bits >> 32);
                    at[-5] = (uint8_t)(bits >> 24);
                    at[-6] = (uint8_t)(bits >> 16);
                } else {
                    for (uint32_t i = 0; i < n; ++i) at[-1 - (int32_t)i] = (uint8_t)(bits >> (56 - 8 * i));
                }
                w -= n;
                left -= n;
                bits <<= 8 * n;
                count -= (int)(8 * n);
            }
            continue;
        }
        d &= 0xFFFFu;  // far sums wrap around
        if (length > w) return false;
        if (w + d >= u) return false;  // the first byte copied comes from w + d

        // Blocks from the top down, each reading only final bytes at least
        // a block above itself. The lowest block may reach up to 15 bytes
        // below the match: bytes still to be produced, which the codes that
        // follow overwrite before anything reads them.
        uint8_t* dst = out + w;
        uint8_t* const end = dst - length;
        const uint32_t distance = d + 1;
        if (distance >= 16 && w - length >= 16) {
            do {
                dst -= 16;
                Copy16(dst, dst + distance);
            } while (dst > end);
        } else if (distance >= 8 && w - length >= 8) {
            do {
                dst -= 8;
                Copy8(dst, dst + distance);
            } while (dst > end);
        } else if (distance == 1) {
            memset(end, dst[0], length);
        } else {
            while (dst != end) {
                --dst;
                *dst = dst[distance];
            }
        }
        w -= length;
    }
}

}  // namespace

int32_t UnpackS404(HostFile file, uint8_t** outData, uint32_t* inOutSize) {
    FileBytes source = MakeFileBytes(file);
    (void)ReadBE32(&source);
    const uint32_t u = ReadBE32(&source);
    const uint32_t p = ReadBE32(&source);
    if (source.Ended) return 0;

    // The packed buffer takes the caller's size, which counts the tag and the
    // header too, so it runs 16 bytes past the packed data proper. Its
    // offsets are those of the packed data. One Read fills it; sizes beyond
    // what one Read can ask for are refused.
    const uint32_t size = *inOutSize;
    if (size > 0x7FFFFFFFu || u > 0x7FFFFFFFu) return 0;
    if (p < 4 || (uint64_t)p + 2 > size) return 0;

    uint8_t* packed = (uint8_t*)HostAlloc(size);
    if (!packed) return 0;
    uint8_t* output = (uint8_t*)HostAlloc(u);
    if (!output) {
        HostFree(packed);
        return 0;
    }
    // A short read is expected for a payload at the end of the file; the
    // bytes not read are zero rather than whatever the block held.
    int32_t got = HostRead(file, packed, (int32_t)size);
    if (got < 0) got = 0;
    if ((uint32_t)got < size) memset(packed + got, 0, size - (uint32_t)got);

    const bool ok = DecodeS404Stream(packed, p, output, u);
    HostFree(packed);
    if (!ok) {
        HostFree(output);
        return 0;
    }
    *outData = output;
    *inOutSize = u;
    return 1;
}
