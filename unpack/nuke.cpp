// NUKE: LZ77 chunks whose codes are packed into bit fields of several widths.
//
// A chunk of packed length P is read from both ends:
//  - literal bytes from offset P - 1 downwards: the byte at P - 1 is the
//    chunk's first literal, the one at P - 2 its second, and so on;
//  - a forward stream from offset 0 upwards, shared by four readers, each
//    of which takes its next big-endian word at the shared forward
//    position only when it has used up the last one (none reads ahead):
//      flag reader    16-bit words, 1 bit at a time, bit 15 first;
//      pair reader    16-bit words, 2 bits at a time, bits 15-14 first;
//      nibble reader  32-bit words, 4 bits at a time, bits 0-3 first;
//      offset reader  16-bit words as one queue of bits, each word's bits
//                     queued from bit 15 down; an n-bit value is the next n
//                     bits, first bit most significant, and a new word is
//                     read only when fewer than n bits are queued.
//
// The chunk is a sequence of steps:
//   flag 1                 a match;
//   flag 0, flag 1         one literal, then a match;
//   flag 0, flag 0         a literal run, then a match: pair values 0 add 3
//                          literals each, and the closing pair value v
//                          (1..3) adds 5 - v;
// and the chunk ends right after a literal step (a single literal or a
// whole run) that has brought the output to or past `outEnd`. Only that test
// ends a chunk: a match that reaches outEnd does not, and the last literal
// step may run past it into the spare area behind the chunk.
// A match is a nibble k, the distance (an offset value of kDistanceBits[k]
// bits plus kDistanceBase[k]) and the length: 2 or 3 by kLengthClass[k], or
// for the long class a pair value v, 3 -> 4, 2 -> 5, 1 -> 6, and 0 -> 6 plus
// an extension of nibbles, each 0 adding 15 and going on, the closing e
// (1..15) adding 16 - e. The copy goes byte after byte from `distance` bytes
// back, so it may overlap what it produces; distance 0 leaves the bytes.
//
// Limits the format leaves open and this decoder enforces: every read lies
// inside the input buffer (P rounded up to a multiple of 4), every match
// source at or after outBufStart, every write inside [outBufStart,
// outBufEnd). An operation that would break one is not carried out and the
// chunk stops there (ChunkStopped), keeping what was written before it. A
// literal is one operation (a run keeps the literals before the one that
// does not fit); a match writes all its bytes or none.
#include "unpack/nuke.h"

#include "host/bytes.h"
#include "unpack/lz_copy.h"

namespace {

constexpr uint16_t kDistanceBits[16] = {4, 6, 8, 9, 4, 7, 9, 11, 13, 14, 5, 7, 9, 11, 13, 14};
constexpr uint16_t kDistanceBase[16] = {0,   16,  80,   336,   0,   16,  144,  656,
                                        2704, 10896, 0, 32, 160, 672, 2720, 10912};
// 2 and 3 are lengths; kLongClass asks for the length code.
constexpr uint16_t kLongClass = 4;
constexpr uint16_t kLengthClass[16] = {2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4};
static_assert(sizeof(kDistanceBits) / sizeof(kDistanceBits[0]) == 16, "one entry per code");
static_assert(sizeof(kDistanceBase) / sizeof(kDistanceBase[0]) == 16, "one entry per code");
static_assert(sizeof(kLengthClass) / sizeof(kLengthClass[0]) == 16, "one entry per code");
static_assert(kDistanceBase[15] + (1u << kDistanceBits[15]) - 1 == 27295, "longest distance");

// Each base is the previous base plus the previous width's range, within
// each length class.
constexpr bool BasesAreContiguous() {
    for (int k = 1; k < 16; ++k) {
        if (kLengthClass[k] != kLengthClass[k - 1]) {
            if (kDistanceBase[k] != 0) return false;
        } else if (kDistanceBase[k] != kDistanceBase[k - 1] + (1u << kDistanceBits[k - 1])) {
            return false;
        }
    }
    return true;
}
static_assert(BasesAreContiguous(), "distance ranges of a class follow one another");

// The tables of a code in one word, for one load a match: distance bits in
// bits 24-31, length class in bits 16-23, distance base below; bit 17 of
// the length class field is the shift by which a match of the code takes
// its pair value (2 for the long class, 0 for the others).
struct MatchCodes {
    uint32_t v[16];
};
constexpr MatchCodes MakeMatchCodes() {
    MatchCodes c{};
    for (int k = 0; k < 16; ++k) {
        c.v[k] = (uint32_t)kDistanceBits[k] << 24 | (uint32_t)kLengthClass[k] << 16 | kDistanceBase[k];
    }
    return c;
}
constexpr MatchCodes kMatchCodeTable = MakeMatchCodes();
constexpr const uint32_t* kMatchCodes = kMatchCodeTable.v;
static_assert(kMatchCodeTable.v[15] == (14u << 24 | 4u << 16 | 10912u), "fields of a code word");
static_assert((kLongClass & 2) == 0 && (kLengthClass[0] & 2) == 2 && (kLengthClass[4] & 2) == 2,
              "bit 1 of the class is set for the short classes only");

// Byte masks for CopyReversed16Exact: from kKeepMask + 16 - n come n bytes
// 0xFF, then zeros.
constexpr uint8_t kKeepMask[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,
                                   0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

// Literal runs of up to 16 bytes in one block: dst[i] = srcEnd[-1 - i] for
// i < length, and the other bytes of the 16 at dst are stored back with the
// values they had, so the block writes exactly what the byte loop would.
// Needs 16 bytes below srcEnd and 16 bytes of room at dst.
inline void CopyReversed16Exact(uint8_t* dst, const uint8_t* srcEnd, size_t length) {
    uint64_t lo, hi, keepLo, keepHi, oldLo, oldHi;
    memcpy(&lo, srcEnd - 8, 8);
    memcpy(&hi, srcEnd - 16, 8);
    lo = __builtin_bswap64(lo);
    hi = __builtin_bswap64(hi);
    memcpy(&keepLo, kKeepMask + 16 - length, 8);
    memcpy(&keepHi, kKeepMask + 24 - length, 8);
    memcpy(&oldLo, dst, 8);
    memcpy(&oldHi, dst + 8, 8);
    lo = (lo & keepLo) | (oldLo & ~keepLo);
    hi = (hi & keepHi) | (oldHi & ~keepHi);
    memcpy(dst, &lo, 8);
    memcpy(dst + 8, &hi, 8);
}

// 1 for the step that writes one literal, 0 for the others, by the value of
// its flags as the decoding loop reads them (0 a run, 1 one literal, 2 and 3
// a match). A lookup instead of a comparison, so that the compiler keeps the
// choice that follows free of a branch.
constexpr uint8_t kOneLiteral[4] = {0, 1, 0, 0};

// One literal or none (`one` 1 or 0) without a branch on which: whether a
// step is a match or a literal is as good as random in these data. The byte
// at o is stored either way, read from the literal or from o itself, through
// an address chosen by a mask: o XOR ((literal XOR o) AND mask). Measured
// against the plain form that loads both bytes and blends them by a mask,
// 1.1 % fewer instructions on the dithered planar8 picture (15.80 against
// 15.97 million for three runs) and the same time within the noise; a
// plain `one ? literal : o` compiles to a branch here and mispredicts 21 %
// more often.
YAFA_ALWAYS_INLINE inline void StoreLiteralOrNone(uint8_t* o, const uint8_t* literal, uint32_t one) {
    const uintptr_t toLiteral = ((uintptr_t)literal ^ (uintptr_t)o) & (0 - (uintptr_t)one);
    *o = *(const uint8_t*)((uintptr_t)o ^ toLiteral);
}

// How many flags a step takes, by the value of the two flags at the top of
// the flag word: a match one, a literal step both.
constexpr uint8_t kFlagsTaken[4] = {2, 2, 1, 1};

// Length of a match by its code k and the next pair value v, at k * 4 + v:
// the short classes whatever v, and for the long class 3 -> 4, 2 -> 5,
// 1 -> 6, 0 -> kExtended (6 and an extension). kPairShift says whether the
// code takes the pair value (2 bits) or leaves it (0).
constexpr uint8_t kExtended = 7;
struct MatchLengths {
    uint8_t length[64];
    uint8_t pairShift[16];
};
constexpr MatchLengths MakeMatchLengths() {
    MatchLengths m{};
    for (int k = 0; k < 16; ++k) {
        const bool isLong = kLengthClass[k] == kLongClass;
        m.pairShift[k] = isLong ? 2 : 0;
        for (int v = 0; v < 4; ++v) m.length[k * 4 + v] = (uint8_t)(isLong ? 7 - v : kLengthClass[k]);
    }
    return m;
}
constexpr MatchLengths kMatchLengths = MakeMatchLengths();
constexpr const uint8_t* kMatchLength = kMatchLengths.length;
constexpr const uint8_t* kPairShift = kMatchLengths.pairShift;
static_assert(kMatchLengths.length[10 * 4 + 0] == kExtended && kMatchLengths.length[15 * 4 + 3] == 4 &&
                  kMatchLengths.length[9 * 4 + 0] == 3,
              "lengths of the long and short classes");

// Matches of up to 8 bytes from at least 8 bytes back in one block, under
// the masks of kKeepMask: dst[i] = dst[i - distance] for i < length, and
// the other bytes of the 8 at dst are stored back with the values they had.
// The whole source lies below dst. Needs 8 bytes of room at dst.
inline void CopyMatch8Exact(uint8_t* dst, size_t distance, size_t length) {
    uint64_t w, keep, old;
    memcpy(&w, dst - distance, 8);
    memcpy(&keep, kKeepMask + 16 - length, 8);
    memcpy(&old, dst, 8);
    w = (w & keep) | (old & ~keep);
    memcpy(dst, &w, 8);
}

// A match that takes no block copy: lengths 2 and 3 byte by byte, exact for
// every distance (for length 2 the last store repeats the second with the
// same value), longer ones through the exact copy.
YAFA_ALWAYS_INLINE inline void CopyNearMatch(uint8_t* dst, size_t distance, size_t length) {
    if (length <= 3) {
        const uint8_t* src = dst - distance;
        dst[0] = src[0];
        dst[1] = src[1];
        dst[length - 1] = src[length - 1];
    } else {
        lzcopy::CopyMatch(dst, distance, length);
    }
}

constexpr uint32_t kMaxPackedLength = 0xFFFFFFFCu;

// The offset queue in the machine's word: it holds at most 13 + 16 bits
// (see NukeReaders::Offset), which a 32-bit word takes, and every shift of
// it is then one instruction (a 64-bit queue costs 32-bit PowerPC a
// register pair and a branch on "shift >= 32" at each variable shift).
using OffsetQueue = MachineWord;
constexpr uint32_t kQueueBits = kMachineWordBits;
static_assert(13 + 16 <= kQueueBits, "the queue takes a word below 14 bits left");

// The four readers of the forward stream. Each refill tests the input
// bound; the values themselves need no test.
struct NukeReaders {
    const uint8_t* in;
    size_t inSize;
    size_t pos;            // shared forward position
    // The flag and pair words keep their unused bits at the top, followed by
    // one marker bit; once every bit is used only the marker is left, at
    // bit 31, so that a single value says both what is left and how much.
    uint32_t flagWord;
    uint32_t pairWord;
    // The nibbles still to use, the next one lowest, under a marker bit
    // just above them: a word whose nibbles are all used is 1.
    uint64_t nibbleWord;
    // The queued offset bits at the top, the next one at the word's top
    // bit, zeros below them, so that a value is one shift; `offsetCount`
    // are queued.
    OffsetQueue offsetQueue;
    uint32_t offsetCount;
    bool keptOutput;  // a match of distance 0 was carried out

    static constexpr uint32_t kUsedUp = 0x80000000u;
    static uint32_t Marked(uint32_t word16) { return word16 << 16 | 0x8000u; }

    // The refill of the flag and pair words: the next 16-bit word once the
    // last is used up; false when the input has no two bytes left.
    bool Refill16(uint32_t* word) {
        if (*word == kUsedUp) {
            if (inSize - pos < 2) return false;
            *word = Marked(LoadBE16(in + pos));
            pos += 2;
        }
        return true;
    }
    bool Flag(uint32_t* bit) {
        if (!Refill16(&flagWord)) return false;
        *bit = flagWord >> 31;
        flagWord <<= 1;
        return true;
    }
    // The flags of a step as one value: 0 a literal run, 1 one literal, 2
    // or 3 a match alone.
    bool StepFlags(uint32_t* bit) {
        if (flagWord << 2 != 0) {
            // Two flags or more are left in the word.
            *bit = flagWord >> 30;
            flagWord <<= 2u - (*bit >> 1);
            return true;
        }
        if (!Flag(bit)) return false;
        if (*bit != 0) {
            *bit = 2;
            return true;
        }
        return Flag(bit);
    }
    // A literal run's pair values: the zeros before the closing value are
    // counted a word at a time. Zero pairs sit at the top of pairWord above
    // the marker, so the count of leading zeros never runs past the pairs
    // that are left.
    bool RunPairs(size_t* zeros, uint32_t* value) {
        for (;;) {
            if (!Refill16(&pairWord)) return false;
            const uint32_t z = (uint32_t)__builtin_clz(pairWord) / 2;
            *zeros += z;
            pairWord <<= 2 * z;
            if (pairWord != kUsedUp) break;
        }
        *value = pairWord >> 30;
        pairWord <<= 2;
        return true;
    }
    bool Nibble(uint32_t* value) {
        if (nibbleWord == 1) {
            if (inSize - pos < 4) return false;
            nibbleWord = (uint64_t)LoadBE32(in + pos) | (uint64_t)1 << 32;
            pos += 4;
        }
        *value = (uint32_t)nibbleWord & 15u;
        nibbleWord >>= 4;
        return true;
    }
    // n is 4..14, so the queue never holds more than 13 + 16 bits, and a
    // word is put right below the bits that are queued.
    bool Offset(uint32_t n, uint32_t* value) {
        if (offsetCount < n) {
            if (inSize - pos < 2) return false;
            offsetQueue |= (OffsetQueue)LoadBE16(in + pos) << (kQueueBits - 16 - offsetCount);
            pos += 2;
            offsetCount += 16;
        }
        TakeOffset(n, value);
        return true;
    }
    void TakeOffset(uint32_t n, uint32_t* value) {
        *value = (uint32_t)(offsetQueue >> (kQueueBits - n));
        offsetQueue <<= n;
        offsetCount -= n;
    }
};

// The extension of a long match, onto its length of 6: nibbles, each 0
// adding 15 and going on, the closing e (1..15) adding 16 - e. The nibble
// word is refilled from *fp, never past inEnd. A length beyond `room` is
// refused anyway, so the extension is not followed further than that: the
// count cannot wrap, whatever the data. Returns the length (7 or more), or
// 0 when the nibbles run out or the length passes room. The nibble word and
// the position stay in locals until the end: through the pointers the fast
// steps kept them in memory (0.1 to 0.8 % more instructions).
YAFA_ALWAYS_INLINE inline size_t ExtendLength(uint64_t* nibbleWord, const uint8_t** fp, const uint8_t* inEnd,
                                              size_t room) {
    uint64_t nibbles = *nibbleWord;
    const uint8_t* at = *fp;
    size_t n = 6;
    uint32_t e;
    for (;;) {
        if (nibbles == 1) {
            if (inEnd - at < 4) return 0;
            nibbles = (uint64_t)LoadBE32(at) | (uint64_t)1 << 32;
            at += 4;
        }
        e = (uint32_t)nibbles & 15u;
        nibbles >>= 4;
        if (e != 0) break;
        n += 15;
        if (n > room) return 0;
    }
    n += 16 - e;
    if (n > room) return 0;
    *nibbleWord = nibbles;
    *fp = at;
    return n;
}

// The fast steps. A step whose literal run, if any, has its closing pair in
// the pair word that is left and is 16 literals at most, and whose match is
// not extended, reads at most kFastStepInput bytes of the forward stream (a
// flag word, a nibble word, an offset word and a pair word) and 16
// literals, and writes within 16 + 8 bytes from o (the literals, then a
// block of 8 for the match). While the literals left lie kFastGap bytes or
// more above the forward position (so that both reads stay inside the
// input, which ends at or above the first literal) and o is below oFast,
// such a step tests nothing but the distance, and its literals cannot
// reach outEnd. The readers live in locals here,
// in a function of its own, so that the loop keeps them in registers
// instead of sharing them with the careful step.
constexpr size_t kFastStepInput = 2 + 4 + 2 + 2;
constexpr ptrdiff_t kFastGap = kFastStepInput + 16;
static_assert(kExtended - 1 <= 8, "short matches fit the block of 8");
struct FastBounds {
    uint8_t* oFast;
    uint8_t* outBufStart;
    uint8_t* outBufEnd;
};
// Why the fast steps ended: a bound, a literal run that the careful step
// takes on (its flags already read), or a step that stops the chunk.
enum FastExit { kFastBound, kFastRun, kFastStopped };

YAFA_NOINLINE FastExit NukeFastSteps(NukeReaders* readers, size_t* litIn, uint8_t** oIn, FastBounds b) {
    const uint8_t* const in = readers->in;
    // The forward position and the literals as pointers, so that no base
    // register is needed between them.
    const uint8_t* fp = in + readers->pos;
    const uint8_t* lp = in + *litIn;  // just above the next literal byte
    uint32_t flagWord = readers->flagWord;
    uint32_t pairWord = readers->pairWord;
    uint64_t nibbleWord = readers->nibbleWord;
    OffsetQueue offsetQueue = readers->offsetQueue;
    uint32_t offsetCount = readers->offsetCount;
    uint8_t* o = *oIn;
    FastExit exit = kFastBound;
    do {
        uint32_t bit;
        if (flagWord << 2 != 0) {
            // Two flags or more are left in the word.
            bit = flagWord >> 30;
            flagWord <<= kFlagsTaken[bit];
        } else if (flagWord == NukeReaders::kUsedUp) {
            flagWord = NukeReaders::Marked(LoadBE16(fp));
            fp += 2;
            bit = flagWord >> 30;
            flagWord <<= kFlagsTaken[bit];
        } else {
            // One flag left: the next word is taken only when a literal
            // step needs its second flag.
            bit = 2 | flagWord >> 31;
            flagWord = NukeReaders::kUsedUp;
            if (bit == 2) {
                flagWord = NukeReaders::Marked(LoadBE16(fp));
                fp += 2;
                bit = flagWord >> 31;
                flagWord <<= 1;
            }
        }
        if (bit == 0) {
            // The zero pairs and the closing pair of the run; nothing is
            // taken when the careful step has to do it.
            uint32_t pairs = pairWord;
            const uint32_t z = (uint32_t)__builtin_clz(pairs) / 2;
            pairs <<= 2 * z;
            const size_t count = 3 * z + 5 - (pairs >> 30);
            if (pairs == NukeReaders::kUsedUp || count > 16) {
                exit = kFastRun;
                break;
            }
            pairWord = pairs << 2;
            CopyReversed16Exact(o, lp, count);
            o += count;
            lp -= count;
        } else {
            const uint32_t one = kOneLiteral[bit];
            StoreLiteralOrNone(o, lp - 1, one);
            o += one;
            lp -= one;
        }

        if (nibbleWord == 1) {
            nibbleWord = (uint64_t)LoadBE32(fp) | (uint64_t)1 << 32;
            fp += 4;
        }
        const uint32_t k = (uint32_t)nibbleWord & 15u;
        nibbleWord >>= 4;
        const uint32_t code = kMatchCodes[k];
        const uint32_t n = code >> 24;
        // The offset word is loaded anyway and taken or left by a mask:
        // whether it is taken is as good as random in these data. Against a
        // branch on the same test it costs instructions and saves
        // mispredictions: 15.8 against 14.6 million instructions and 172
        // against 230 thousand mispredicted branches (callgrind's model) on
        // the dithered planar8 picture, three runs; timings on a loaded
        // machine did not separate the two.
        const uint32_t take = offsetCount < n;
        // The shift is kept in range for the word that is not taken (up
        // to 29 bits queued; it adds zeros).
        offsetQueue |= ((OffsetQueue)LoadBE16(fp) & (0u - take))
                       << ((kQueueBits - 16 - offsetCount) & (kQueueBits - 1));
        fp += 2 * take;
        offsetCount += 16 * take - n;
        const size_t distance = (size_t)(offsetQueue >> ((0u - n) & (kQueueBits - 1))) + (code & 0xFFFFu);
        offsetQueue <<= n;

        uint32_t pairs = pairWord;
        if (((pairs ^ NukeReaders::kUsedUp) | (code & 0x20000u)) == 0) {
            pairs = NukeReaders::Marked(LoadBE16(fp));
            fp += 2;
        }
        pairWord = pairs << (~code >> 16 & 2u);
        size_t length = kMatchLength[k * 4 + (pairs >> 30)];
        if (distance > (size_t)(o - b.outBufStart)) {
            exit = kFastStopped;
            break;
        }
        if (length == kExtended) {
            length = ExtendLength(&nibbleWord, &fp, in + readers->inSize, (size_t)(b.outBufEnd - o));
            if (length == 0) return kFastStopped;
            if (distance == 0) readers->keptOutput = true;
            lzcopy::CopyMatch(o, distance, length);
        } else if (distance >= 8) {
            CopyMatch8Exact(o, distance, length);
        } else {
            // Distance 0 keeps the bytes it finds; tested here, among the
            // near matches, to keep it out of the far ones' path.
            if (YAFA_UNLIKELY(distance == 0)) readers->keptOutput = true;
            CopyNearMatch(o, distance, length);
        }
        o += length;
    } while (lp - fp >= kFastGap && o < b.oFast);
    readers->pos = (size_t)(fp - in);
    readers->flagWord = flagWord;
    readers->pairWord = pairWord;
    readers->nibbleWord = nibbleWord;
    readers->offsetQueue = offsetQueue;
    readers->offsetCount = offsetCount;
    *litIn = (size_t)(lp - in);
    *oIn = o;
    return exit;
}

// The decoder behind both entry points below, out of line (inlined into
// both, the RAKE fast loop measured 1.5 % more instructions).
ChunkResult DecodeNukeBody(const uint8_t* in, uint32_t packedLength, uint8_t* out, uint8_t* outEnd,
                           uint8_t* outBufStart, uint8_t* outBufEnd, ChunkWrites* writes) {
    if (packedLength > kMaxPackedLength) return ChunkStopped;
    if (out < outBufStart || out > outBufEnd) return ChunkStopped;

    NukeReaders r{in, (packedLength + 3u) & ~3u, 0, NukeReaders::kUsedUp, NukeReaders::kUsedUp,
                  1, 0, 0, false};
    size_t lit = packedLength;  // just above the next literal byte
    uint8_t* o = out;

    // Writes `count` literals, or those that fit before a limit; false when
    // one did not fit.
    auto literals = [&](size_t count) -> bool {
        if (count <= 16 && lit >= 16 && (size_t)(outBufEnd - o) >= 16) {
            CopyReversed16Exact(o, in + lit, count);
            o += count;
            lit -= count;
            return true;
        }
        if (count <= lit && count <= (size_t)(outBufEnd - o)) {
            lzcopy::CopyReversed(o, in + lit, count);
            o += count;
            lit -= count;
            return true;
        }
        for (; count != 0; --count) {
            if (lit == 0 || o >= outBufEnd) return false;
            *o++ = in[--lit];
        }
        return true;
    };

    // Fast steps while their bounds hold (see NukeFastSteps).
    constexpr size_t kFastStepOutput = 16 + 8;
    const size_t room0 = (size_t)(outBufEnd - out);
    size_t fastRoom = room0 >= kFastStepOutput ? room0 - kFastStepOutput + 1 : 0;
    if (outEnd <= out || (size_t)(outEnd - out) <= 16) {
        fastRoom = 0;
    } else if ((size_t)(outEnd - out) - 16 < fastRoom) {
        fastRoom = (size_t)(outEnd - out) - 16;
    }
    const FastBounds bounds{out + fastRoom, outBufStart, outBufEnd};

    // A literal run, its flags read. The pair values come from the forward
    // stream and the literals from the back, so taking all pairs before the
    // literals reads and writes the same bytes as taking them in turn; a
    // pair that is missing still lets the literals of the pairs before it
    // be written. False when the chunk stops.
    auto literalRun = [&]() -> bool {
        size_t zeros = 0;
        uint32_t v;
        if (!r.RunPairs(&zeros, &v)) {
            literals(3 * zeros);
            return false;
        }
        return literals(3 * zeros + 5 - v);
    };

    for (;;) {
        FastExit exit = kFastBound;
        if (lit >= r.pos && lit - r.pos >= (size_t)kFastGap && o < bounds.oFast) {
            exit = NukeFastSteps(&r, &lit, &o, bounds);
            if (exit == kFastStopped) return ChunkStopped;
        }
        // 0: a literal run, 1: one literal, 2 or 3: no literal. A run that
        // the fast steps hand over has its flags read.
        uint32_t bit = 0;
        if (exit != kFastRun && !r.StepFlags(&bit)) return ChunkStopped;
        if (bit != 0) {
            // A run is the rarer of the two literal steps, so it is the one
            // that takes a branch.
            const uint32_t one = kOneLiteral[bit];
            if (lit == 0 || o >= outBufEnd) {
                if (one) return ChunkStopped;
            } else {
                StoreLiteralOrNone(o, in + lit - 1, one);
                o += one;
                lit -= one;
            }
            if (o >= outEnd && one) {
                if (writes) *writes = ChunkWrites{o, r.keptOutput};
                return ChunkDone;
            }
        } else {
            if (!literalRun()) return ChunkStopped;
            if (o >= outEnd) {
                if (writes) *writes = ChunkWrites{o, r.keptOutput};
                return ChunkDone;
            }
        }

        uint32_t k, offset;
        if (!r.Nibble(&k)) return ChunkStopped;
        const uint32_t code = kMatchCodes[k];
        if (!r.Offset(code >> 24, &offset)) return ChunkStopped;
        const size_t distance = offset + (code & 0xFFFFu);
        const size_t room = (size_t)(outBufEnd - o);
        // The length class is as good as random in these data, so neither
        // it nor the pair value of the long class is a branch: the pair word
        // is looked at for every match, its value taken by a shift of 2 or 0,
        // and the length looked up from the code and that value. A branch is
        // left for a long match that finds the pair word used up (one test
        // of both) and for the extension.
        const bool longNeedsWord = ((r.pairWord ^ NukeReaders::kUsedUp) | (kPairShift[k] ^ 2u)) == 0;
        if (longNeedsWord && !r.Refill16(&r.pairWord)) return ChunkStopped;
        const uint32_t v = r.pairWord >> 30;
        r.pairWord <<= kPairShift[k];
        size_t length = kMatchLength[k * 4 + v];
        if (length == kExtended) {
            const uint8_t* fp = in + r.pos;
            length = ExtendLength(&r.nibbleWord, &fp, in + r.inSize, room);
            if (length == 0) return ChunkStopped;
            r.pos = (size_t)(fp - in);
        }
        if (distance > (size_t)(o - outBufStart) || length > room) return ChunkStopped;
        if (distance >= 8 && length <= 8 && room >= 8) {
            CopyMatch8Exact(o, distance, length);
        } else {
            if (YAFA_UNLIKELY(distance == 0)) r.keptOutput = true;
            CopyNearMatch(o, distance, length);
        }
        o += length;
    }
}

}  // namespace

ChunkResult DecodeNuke(const uint8_t* in, uint32_t packedLength, uint8_t* out, uint8_t* outEnd,
                       uint8_t* outBufStart, uint8_t* outBufEnd) {
    return DecodeNukeBody(in, packedLength, out, outEnd, outBufStart, outBufEnd, nullptr);
}

ChunkResult DecodeNukeWrites(const uint8_t* in, uint32_t packedLength, uint8_t* out, uint8_t* outEnd,
                             uint8_t* outBufStart, uint8_t* outBufEnd, ChunkWrites* writes) {
    return DecodeNukeBody(in, packedLength, out, outEnd, outBufStart, outBufEnd, writes);
}
