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

#include <stddef.h>
#include <string.h>

#include "host/bytes.h"
#include "host/failure.h"
#include "host/host.h"
#include "unpack/lz_copy.h"
#include "yafa/big_endian.h"

namespace {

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

// Matches in one table lookup. Every match but the long ones is a code
// prefix (the 3, 5 or 8 bits before the offset code) and the offset code,
// whose tier shows in its first one or two bits; the first ten bits of the
// stream settle the prefix and the tier, since no such match is shorter.
// The offset is the offset code's last bits (5 near, 9 middle, v far) plus
// the tier's base; with `value` the whole match taken as one number, that
// is (value + Add) mod 65536, Add taking off the bits above the offset bits.
// An entry holds Add << 16 | length << 8 | the match's bits, for each v
// and each ten bits that start with a 1 (a code of 256 or more); 0 marks
// a long match or a literal run.
struct S404MatchTables {
    uint32_t Entries[11][512];  // [v - 6][first ten bits - 512]
};

constexpr uint32_t MakeMatchEntry(uint32_t v, uint32_t top) {
    const uint32_t c = top >> 1;
    if (c < 288 || c == 318 || c == 319) return 0;
    // 1001 llll, 101 ll or 11 l before the offset code.
    const uint32_t prefix = c >= 384 ? 3 : c >= 320 ? 5 : 8;
    const uint32_t length = c >= 384 ? 2 + ((c >> 6) & 1u) : c >= 320 ? 4 + ((c >> 4) & 3u) : 8 + ((c >> 1) & 15u);
    // The offset code's first two bits, the top one first: 1 far, 01 near,
    // 00 middle.
    const bool far = (top >> (9 - prefix)) & 1u;
    const bool near = !far && ((top >> (8 - prefix)) & 1u);
    const uint32_t offsetBits = far ? v : near ? 5 : 9;
    const uint32_t bits = prefix + (far ? 1 : 2) + offsetBits;
    const uint32_t base = far ? 544 : near ? 0 : 32;
    const uint32_t high = top >> (10 - (bits - offsetBits));
    const uint32_t add = (base - (high << offsetBits)) & 0xFFFFu;
    return add << 16 | length << 8 | bits;
}

constexpr S404MatchTables BuildMatchTables() {
    S404MatchTables t{};
    for (uint32_t v = 6; v <= 16; ++v)
        for (uint32_t top = 512; top < 1024; ++top) t.Entries[v - 6][top - 512] = MakeMatchEntry(v, top);
    return t;
}

constexpr S404MatchTables kMatchTables = BuildMatchTables();
// The longest match an entry describes: 9 + v bits, 22 bytes.
constexpr uint32_t kTableMatchBits = 25;
constexpr uint32_t kTableMatchLength = 22;
static_assert(MakeMatchEntry(16, 317 << 1) == ((544u << 16) | 22u << 8 | 25u), "far 8..22 byte match");
static_assert(MakeMatchEntry(6, 1023) == ((544u - (15u << 6)) << 16 | 3u << 8 | 10u), "far 2..3 byte match");

using lzcopy::Copy16;

// Swaps the two bytes of each of the `words` 16-bit words at p. The stream
// words lie at falling offsets, each with its first bits in its first
// byte; with their bytes swapped, the stream is one run of bytes read
// towards the start of the buffer, which a bit reader can load 8 at a time.
void SwapWordBytes(uint8_t* p, size_t words) {
    for (size_t i = 0; i < words; ++i) {  // a loop the compiler vectorises
        uint16_t word;
        memcpy(&word, p + 2 * i, 2);
        word = (uint16_t)(word >> 8 | word << 8);
        memcpy(p + 2 * i, &word, 2);
    }
}

// Bits of the backwards stream, once its words have their bytes swapped:
// bytes at falling offsets. `bits` holds the next `count` bits at its top.
// Bytes before the stream's first word (offset `Low`: 0, or 1 when the
// words lie at odd offsets) read as zero and are counted in `invented`:
// once fewer bits are left than were invented, the stream has been read
// beyond its first word and the data is damaged. The decoder checks that
// once per code or step of the fast loop; nothing but more reading and
// bounded writing can depend on invented bits in between.
struct S404Bits {
    const uint8_t* Packed;
    uint64_t Bits;
    int Count;
    int Invented;
    int32_t Pos;  // offset of the next byte to take
    int32_t Low;  // offset of the stream's first byte
};

// Tops the buffer up to 57..64 bits, one byte at a time.
YAFA_NOINLINE void RefillCareful(S404Bits* r) {
    while (r->Count <= 56) {
        uint32_t byte = 0;
        if (r->Pos >= r->Low)
            byte = r->Packed[r->Pos];
        else
            r->Invented += 8;
        r->Pos -= 1;
        r->Bits |= (uint64_t)byte << (56 - r->Count);
        r->Count += 8;
    }
}

// Literal codes are decoded five at a time (45 bits, within the 56 a refill
// leaves at hand), counted from the top bits of the five 9-bit groups.
constexpr uint32_t kLiteralBatch = 5;
constexpr uint64_t kLiteralTops = 1ull << 63 | 1ull << 54 | 1ull << 45 | 1ull << 36 | 1ull << 27;
// Bits at hand after a refill.
constexpr int kRefillBits = 56;
static_assert(9 * kLiteralBatch <= kRefillBits, "a batch fits the bits a refill guarantees");

// Room the fast loop needs below the write position: up to four literals
// of a batch, then a match copied in two 16-byte blocks.
constexpr uint32_t kMatchRoom = 32;
constexpr uint32_t kFastRoom = kLiteralBatch - 1 + kMatchRoom;
static_assert(kTableMatchLength <= kMatchRoom, "a table match fits its blocks");
static_assert(kTableMatchLength <= 24, "an overlapping table match fits its pattern block");
static_assert(kTableMatchBits <= kRefillBits, "a table match fits the bits of a refill");

// State of the bit reader and the write position, handed to and from the
// fast loop.
struct S404Fast {
    uint64_t Bits;
    int Count;
    int32_t Pos;
    uint32_t W;
};

// The fast loop: while kFastRoom bytes are left below the write position
// and eight stream bytes are left to load, literal batches and the matches
// of the table, with no test of their length against the bytes left (at
// most 22), block copies that may reach 32 bytes down and refills without
// a check. It stops at a long match or a literal run, which it leaves to
// the careful step, or where the room or the stream bytes run short. No
// stream byte before the first is read, so the check for reading past the
// stream's start is not needed here. Returns false for a match source at or
// beyond U. A function of its own, so that its state keeps to registers.
YAFA_NOINLINE bool DecodeS404Fast(S404Fast* s, const uint8_t* packed, int32_t fastFloor, uint8_t* out,
                                  uint32_t u, const uint32_t* matches) {
    uint64_t bits = s->Bits;
    int count = s->Count;
    int32_t pos = s->Pos;
    uint32_t w = s->W;
    bool ok = true;
    // A refill of the fast loop, when eight stream bytes are left: the byte
    // at pos, the next to take, comes out on top of the little-endian load.
    auto refill = [&]() YAFA_ALWAYS_INLINE {
        bits |= LoadLE64(packed + pos - 7) >> count;  // count is at most 63
        pos -= (63 - count) >> 3;
        count |= 56;
    };
    while (w >= kFastRoom && pos >= fastFloor) {
        refill();
        if ((bits >> 63) == 0) {
            // Literals in batches, without a branch per code: the top bits
            // of the next five 9-bit groups say how many of them are
            // literals (a 0 bit, then the byte). All five bytes are stored
            // below the write position, which only the ones that are
            // literals pass; the others land on bytes still to be produced,
            // which the following codes overwrite (and a failed call frees
            // the whole output). A marker bit just past the fifth group
            // makes the count five when all are literals.
            const uint64_t tops = (bits & kLiteralTops) | 1ull << (63 - 9 * kLiteralBatch);
            const uint32_t zeros = (uint32_t)__builtin_clzll(tops);
            const uint32_t n = zeros / 9;
            uint8_t* const at = out + w;
            at[-1] = (uint8_t)(bits >> 55);
            at[-2] = (uint8_t)(bits >> 46);
            at[-3] = (uint8_t)(bits >> 37);
            at[-4] = (uint8_t)(bits >> 28);
            at[-5] = (uint8_t)(bits >> 19);
            w -= n;
            bits <<= zeros;
            count -= (int)zeros;
            if (n == kLiteralBatch) continue;
            // Up to three literals leave enough bits for any table match.
            if (YAFA_UNLIKELY(count < (int)kTableMatchBits)) {
                if (pos < fastFloor) break;
                refill();
            }
        }
        const uint32_t e = matches[(bits >> 54) - 512];
        const uint32_t n = e & 63u;
        if (YAFA_UNLIKELY(n == 0)) break;
        const uint32_t value = (uint32_t)(bits >> (64 - n));
        bits <<= n;
        count -= (int)n;
        const uint32_t d = (value + (e >> 16)) & 0xFFFFu;
        const uint32_t length = (e >> 8) & 0xFFu;
        if (YAFA_UNLIKELY(w + d >= u)) {  // the first byte copied comes from w + d
            ok = false;
            break;
        }
        uint8_t* const dst = out + w;
        const uint32_t distance = d + 1;
        if (YAFA_LIKELY((length <= distance) | (distance >= 16))) {
            // Distance at least the length: all the bytes the match needs
            // lie above the write position and are final. Distance at least
            // 16: each block reads 16 bytes at least 16 above itself, which
            // the block before has finished. What the blocks write below the
            // match is still to be produced and overwritten by later codes.
            Copy16(dst - 16, dst - 16 + distance);
            Copy16(dst - 32, dst - 32 + distance);
        } else {
            // Overlapping, distance 1..15: the pattern's 24 bytes, of which
            // those below the match are overwritten later as above.
            lzcopy::RepeatPatternDown24(dst, distance);
        }
        w -= length;
    }
    s->Bits = bits;
    s->Count = count;
    s->Pos = pos;
    s->W = w;
    return ok;
}

// Decodes the stream of the packed buffer into out[0..u). `packed` holds at
// least p + 2 bytes, p >= 4; the bytes of its stream words are swapped on
// the way. Returns false on damaged data.
bool DecodeS404Stream(uint8_t* packed, uint32_t p, uint8_t* out, uint32_t u) {
    const uint32_t k = LoadBE16(packed + p) & 15u;
    const uint32_t initial = LoadBE16(packed + p - 2);
    const uint32_t v = LoadBE16(packed + p - 4);
    if (u == 0) return true;
    if (v < 6 || v > 16) return false;

    uint64_t bits = k ? ((uint64_t)initial << 48) & (~0ull << (64 - k)) : 0;
    int count = (int)k;
    int invented = 0;
    const int32_t low = (int32_t)(p & 1u);
    int32_t pos = (int32_t)p - 7;  // the second byte of the word at P - 8
    // The initial word's bits below its top K fall onto the word at P - 6.
    if (p >= 6) {
        const uint32_t first = LoadBE16(packed + p - 6) | ((initial << k) & 0xFFFFu);
        bits |= (uint64_t)first << (48 - count);
        count += 16;
    }
    if (p >= 8u + (uint32_t)low) SwapWordBytes(packed + low, (p - 6 - low) / 2);

    // Refill. Bits below `count` are either zero or the stream's own next
    // bits, so ORing stream bytes in at their place again changes nothing:
    // with eight bytes inside the stream, all 64 bits of them go in below
    // the bits at hand (the part that does not fit is cut off) and `count`
    // grows by the whole bytes that fit, to 56..63. No branch on the bit
    // count.
    const int32_t fastFloor = low + 7;
    auto refill = [&]() YAFA_ALWAYS_INLINE {
        if (YAFA_LIKELY(pos >= fastFloor)) {
            bits |= LoadLE64(packed + pos - 7) >> count;  // count is at most 63
            pos -= (63 - count) >> 3;
            count |= 56;
            return;
        }
        if (count > 56) return;
        S404Bits s{packed, bits, count, invented, pos, low};
        RefillCareful(&s);
        bits = s.Bits;
        count = s.Count;
        invented = s.Invented;
        pos = s.Pos;
    };
    // Takes n bits, 0 <= n <= 32, from a buffer known to hold them.
    auto take = [&](uint32_t n) YAFA_ALWAYS_INLINE -> uint32_t {
        const uint32_t value = (uint32_t)((bits >> 32) >> (32 - n));
        bits <<= n;
        count -= (int)n;
        return value;
    };

    // `w` is the index of the last byte written, which is also the number of
    // bytes still to produce.
    uint32_t w = u;
    const uint32_t* const matches = kMatchTables.Entries[v - 6];
    for (;;) {
        if (count < invented) return false;
        if (w == 0) return true;
        if (w >= kFastRoom && pos >= fastFloor) {
            S404Fast s{bits, count, pos, w};
            const bool ok = DecodeS404Fast(&s, packed, fastFloor, out, u, matches);
            bits = s.Bits;
            count = s.Count;
            pos = s.Pos;
            w = s.W;
            if (!ok) return false;
            if (w == 0) continue;
        }
        // The careful step: one code, every length tested against the bytes
        // left, for what the fast loop leaves (long matches, literal runs,
        // the last bytes and the end of the stream). After a refill at
        // least 56 bits are at hand: enough for the code and the offset of
        // any match but the long ones (at most 9 + 25 bits); runs and long
        // matches refill as they go.
        refill();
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
            // Six bytes a refill (which leaves at least 56 bits at hand).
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

        // Where 15 bytes are left below the match, its words may reach
        // into them: bytes still to be produced, which the codes that follow
        // overwrite before anything reads them.
        if (w - length >= 15)
            lzcopy::CopyBackMatch<15>(out + w, d + 1, length);
        else
            lzcopy::CopyBackMatch(out + w, d + 1, length);
        w -= length;
    }
}

// Codes produce at most 32 bytes per stream bit (a long match adds 255
// bytes per 8-bit field), and one code may run on invented bits before the
// test after it: a stream of P + 2 bytes cannot produce more.
uint64_t MaxS404Output(uint32_t p) { return 256 * ((uint64_t)p + 2) + 1024; }

}  // namespace

int32_t UnpackS404(HostFile file, uint8_t** outData, uint32_t* inOutSize) {
    FileBytes source = MakeFileBytes(file);
    (void)ReadBE32(&source);
    const uint32_t u = ReadBE32(&source);
    const uint32_t p = ReadBE32(&source);
    if (YAFA_TRUNCATED(source.Ended, "S404 header")) return 0;

    // The caller's size counts the tag and the header too, so it runs 16
    // bytes past the packed data proper, whose offsets the packed buffer
    // keeps. Sizes beyond what one Read can ask for are refused.
    const uint32_t size = *inOutSize;
    if (YAFA_FAILS(size > 0x7FFFFFFFu || u > 0x7FFFFFFFu, "S404 payload of more than 2 GB"))
        return 0;
    if (YAFA_FAILS(p < 4 || (uint64_t)p + 2 > size,
                   "S404 end offset %u is %s %lld, the %s a payload of %u bytes allows", p,
                   p < 4 ? "below" : "above", p < 4 ? 4LL : (long long)size - 2, p < 4 ? "least" : "most",
                   size))
        return 0;

    // Nothing to produce: the stream is never read.
    if (u == 0) {
        uint8_t* empty = (uint8_t*)HostAlloc(0);
        if (!empty) return 0;
        *outData = empty;
        *inOutSize = 0;
        return 1;
    }

    // The packed data is read only up to P + 2, the last byte the stream
    // uses, in pieces that grow with what the file delivers: a P far beyond
    // the file costs what the file holds.
    const uint32_t used = p + 2;
    uint32_t got = 0, room = 0;
    uint8_t* packed = HostReadNewBlock(file, used, &got, &room);
    if (!packed) return 0;
    if (got < used) {
        // A short read is expected for a payload at the end of the file;
        // the bytes not read are zero, as after a short read of the whole
        // size. Where the file ends below the word at P - 4, that width
        // reads as 0 or as 256 or more, which no stream has.
        if (YAFA_FAILS(got < p - 2, "S404 packed data damaged")) {
            HostFree(packed);
            return 0;
        }
        // The read may have stopped in a piece short of P + 2.
        if (room < used) {
            uint8_t* grown = (uint8_t*)HostRealloc(packed, used);
            if (!grown) {
                HostFree(packed);
                return 0;
            }
            packed = grown;
        }
        memset(packed + got, 0, used - got);
    }
    // The decoder would run out of stream and fail.
    if (YAFA_FAILS(u > MaxS404Output(p), "S404 packed data damaged")) {
        HostFree(packed);
        return 0;
    }
    uint8_t* output = (uint8_t*)HostAlloc(u);
    if (!output) {
        HostFree(packed);
        return 0;
    }

    const bool ok = DecodeS404Stream(packed, p, output, u);
    HostFree(packed);
    if (YAFA_FAILS(!ok, "S404 packed data damaged")) {
        HostFree(output);
        return 0;
    }
    *outData = output;
    *inOutSize = u;
    return 1;
}
