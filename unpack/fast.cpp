// FAST: plain LZ77 chunks without entropy coding.
//
// A chunk of packed length P is read from both ends at once:
//  - literal bytes from offset 0 upwards, in output order;
//  - 16-bit big-endian words from offset P downwards: the word at P - 2 is
//    the first control word, and control words and match words follow one
//    another downwards in the order the decoder needs them.
// A control word holds 16 flags, used from bit 15 down to bit 0: 0 is one
// literal byte, 1 one match whose match word m is the next word. A match
// copies 18 - (m & 15) bytes (3..18) from (m >> 4) bytes back (0..4095),
// byte after byte, so it may overlap what it produces; distance 0 leaves
// the output bytes as they are. After all 16 flags of a control word the
// chunk ends once the word position has come down to the literal position
// or below it. So the last control word is always carried out in full: its
// spare flags produce bytes behind the chunk's declared end, which the next
// chunk overwrites, and may read literals from the word area or words from
// the literal area. That is part of the format, not an error.
//
// Limits the format leaves open and this decoder enforces: every read lies
// inside the input buffer (P rounded up to a multiple of 4), every match
// source at or after outBufStart, every write inside [outBufStart,
// outBufEnd). An operation that would break one is not carried out, and the
// chunk stops there (ChunkStopped), keeping what was written before it: a
// match writes all its bytes or none.
#include "unpack/fast.h"

#include <string.h>

#include "host/bytes.h"
#include "unpack/lz_copy.h"

namespace {

constexpr uint32_t kFlagsPerControl = 16;
constexpr uint32_t kFastMaxMatch = 18;  // length code 0
constexpr uint32_t kFastMinMatch = 3;   // length code 15
static_assert(kFastMaxMatch - 15 == kFastMinMatch, "length = 18 - code, code 0..15");

// The most one control word and its operations can use: 16 matches of the
// longest length written, 16 literals read, the control word and 16 match
// words read from the word area.
constexpr size_t kMaxOutPerControl = kFlagsPerControl * kFastMaxMatch;
constexpr size_t kMaxLiteralsPerControl = kFlagsPerControl;
constexpr size_t kMaxWordBytesPerControl = 2 * (1 + kFlagsPerControl);
static_assert(kMaxOutPerControl == 288, "16 matches of 18 bytes");
constexpr size_t kMaxDistance = 4095;  // 12 bits
// How far the block copies of the fast loop may write past an operation's
// end: a literal run is copied as 16 bytes (at least 0 of them wanted), a
// match as 24 (at least 3 wanted).
constexpr size_t kSlack = 24;
static_assert(kSlack >= 16 && kSlack >= 3 * 8 - kFastMinMatch, "block copies stay in the slack");

// The fast loop's gap between the word and the literal positions: one
// control word and 16 match words, and 16 literals read as blocks of 16.
constexpr size_t kMinGap = kMaxWordBytesPerControl + kMaxLiteralsPerControl + 16;
// Bytes of the output kept as the call found them, for the fast loop: a
// few control words' worth, so that it is taken again only every few
// dozen control words.
constexpr size_t kSnapshotSize = 1024;
static_assert(kSnapshotSize >= kMaxOutPerControl + 2 * kSlack, "one control word and its slack fit");

// The first 24 bytes of a match whose source lies at least 8 bytes back,
// in three words read one after another from the one source pointer.
inline void FarBlock24(uint8_t* dst, const uint8_t* src) {
    lzcopy::Copy8(dst, src);
    lzcopy::Copy8(dst + 8, src + 8);
    lzcopy::Copy8(dst + 16, src + 16);
}

// A match of distance 0 keeps the bytes it finds: the 24 bytes at dst as
// the call found them, from the fast loop's snapshot of them.
inline void KeepOutput(uint8_t* dst, const uint8_t* kept) {
    lzcopy::Copy16(dst, kept);
    lzcopy::Copy8(dst + 16, kept + 16);
}

// One control word in block copies, the fast loop's step, with room for
// its longest use and its slack checked by the caller: `snapshot` holds the
// output from `snapStart` on as the call found it, for matches of distance
// 0. Returns false, before the match, at a match whose source would lie
// before outBufStart; only with kNearStart (the output position less than
// 4095 bytes into the buffer) is that tested, since further in every
// source lies inside the buffer.
template <bool kNearStart>
inline bool BlockControl(uint32_t flags, const uint8_t* in, size_t& lit, size_t& word, uint8_t*& o,
                         const uint8_t* outBufStart, const uint8_t* snapshot, const uint8_t* snapStart,
                         bool& kept) {
    // Sources up to this far back lie inside the buffer; the output
    // position only grows during the control word.
    const size_t reach = (size_t)(o - outBufStart);
    // The flags at the top of a 32-bit value, followed by a stop bit: the
    // count of leading zeros is the length of a run of literal flags, cut
    // at the last flag by the stop bit, and the stop bit reaches the top
    // once all 16 flags are used.
    uint32_t control = flags << 16 | 0x8000u;
    for (;;) {
        const uint32_t run = (uint32_t)__builtin_clz(control);
        lzcopy::Copy16(o, in + lit);
        o += run;
        lit += run;
        control <<= run;
        if (control == 0x80000000u) return true;
        word -= 2;
        const uint32_t m = LoadBE16(in + word);
        const size_t distance = m >> 4;
        const size_t length = kFastMaxMatch - (m & 15u);
        // One unsigned test covers distance 0 (distance - 1 wraps to the
        // largest value) and sources that may lie before the buffer.
        if (kNearStart && distance - 1 >= reach && distance > (size_t)(o - outBufStart)) return false;
        // 24 bytes cover the longest match.
        if (distance >= 8) {
            FarBlock24(o, o - distance);
        } else if (distance != 0) {
            lzcopy::RepeatPattern24(o, distance);
        } else {
            KeepOutput(o, snapshot + (o - snapStart));
            kept = true;
        }
        o += length;
        // No end test here: with the flags used up the next run is 0 long
        // and ends the control word.
        control <<= 1;
    }
}

// Input buffers are P rounded up to 4; a P whose rounding does not fit in
// 32 bits cannot describe a buffer that exists.
constexpr uint32_t kMaxPackedLength = 0xFFFFFFFCu;

// The decoder behind both entry points below, out of line (inlined into
// both, the RAKE fast loop measured 1.5 % more instructions).
ChunkResult DecodeFastBody(const uint8_t* in, uint32_t packedLength, uint8_t* out,
                           uint8_t* outBufStart, uint8_t* outBufEnd, ChunkWrites* writes) {
    if (packedLength > kMaxPackedLength || packedLength < 2) return ChunkStopped;
    if (out < outBufStart || out > outBufEnd) return ChunkStopped;
    const size_t inSize = (packedLength + 3u) & ~3u;

    size_t lit = 0;               // next literal byte
    size_t word = packedLength;   // just above the next word
    uint8_t* o = out;
    bool kept = false;  // a distance-0 match was carried out

    // Fast loop: one control word per turn while the input and the output
    // have room for its longest possible use plus the slack of the wide
    // copies, so that only match sources need a test inside.
    //
    // Copies here write in whole blocks and run up to kSlack bytes past the
    // operation's end. Every later operation starts at or below the next
    // output position and writes its own bytes exactly there, so at any
    // moment only the kSlack bytes from the output position on can hold
    // such spill, and the bytes beyond them are as the call found them.
    // The spill must not show in two places: a match of distance 0 keeps
    // the bytes it finds, and the bytes behind the last operation stay as
    // they were. For both, `snapshot` holds the bytes of [snapStart,
    // snapEnd) as the call found them: it is taken once on entry and again
    // whenever the output position comes within one control word of its
    // end, the kSlack bytes at the output position then coming from the old
    // snapshot and the rest from the buffer, which nothing has touched
    // there. A distance-0 match takes its bytes from it, and on leaving the
    // loop the kSlack bytes at the output position are put back from it.
    // The loop needs word >= lit + kMinGap at the start of a control word:
    // then its words (down to word - 34) lie inside the input, and so do
    // its literal blocks (below lit + 32 <= word - 34 <= P).
    uint8_t snapshot[kSnapshotSize];
    uint8_t* snapStart = o;
    uint8_t* snapEnd = o + ((size_t)(outBufEnd - o) < kSnapshotSize ? (size_t)(outBufEnd - o) : kSnapshotSize);
    if (word >= lit + kMinGap && (size_t)(snapEnd - o) >= kMaxOutPerControl + kSlack) {
        memcpy(snapshot, o, (size_t)(snapEnd - o));
        // The last output position from which a whole control word and its
        // slack fit below snapEnd.
        uint8_t* snapLimit = snapEnd - (kMaxOutPerControl + kSlack);
        ChunkResult leave = ChunkStopped;
        for (;;) {
            word -= 2;
            const uint32_t flags = LoadBE16(in + word);
            const bool carriedOut =
                (size_t)(o - outBufStart) < kMaxDistance
                    ? BlockControl<true>(flags, in, lit, word, o, outBufStart, snapshot, snapStart, kept)
                    : BlockControl<false>(flags, in, lit, word, o, outBufStart, snapshot, snapStart, kept);
            if (!carriedOut) {
                memcpy(o, snapshot + (o - snapStart), kSlack);
                return ChunkStopped;
            }
            if (word < lit + kMinGap) {
                if (word <= lit) leave = ChunkDone;
                break;
            }
            if (o > snapLimit) {
                const size_t room = (size_t)(outBufEnd - o);
                const size_t size = room < kSnapshotSize ? room : kSnapshotSize;
                if (size < kMaxOutPerControl + kSlack) break;
                uint8_t kept[kSlack];
                memcpy(kept, snapshot + (o - snapStart), kSlack);
                memcpy(snapshot, kept, kSlack);
                memcpy(snapshot + kSlack, o + kSlack, size - kSlack);
                snapStart = o;
                snapEnd = o + size;
                snapLimit = snapEnd - (kMaxOutPerControl + kSlack);
            }
        }
        memcpy(o, snapshot + (o - snapStart), kSlack);
        if (leave == ChunkDone) {
            if (writes) *writes = ChunkWrites{o, kept};
            return ChunkDone;
        }
    }

    // Careful tail: every operation tests its own limits.
    for (;;) {
        if (word < 2) return ChunkStopped;
        word -= 2;
        const uint32_t control = LoadBE16(in + word);
        for (uint32_t bit = 0x8000u; bit != 0; bit >>= 1) {
            if ((control & bit) == 0) {
                if (lit >= inSize || o >= outBufEnd) return ChunkStopped;
                *o++ = in[lit++];
            } else {
                if (word < 2) return ChunkStopped;
                word -= 2;
                const uint32_t m = LoadBE16(in + word);
                const size_t distance = m >> 4;
                const size_t length = kFastMaxMatch - (m & 15u);
                if (distance > (size_t)(o - outBufStart) || length > (size_t)(outBufEnd - o)) {
                    return ChunkStopped;
                }
                kept |= distance == 0;
                lzcopy::CopyMatch(o, distance, length);
                o += length;
            }
        }
        if (word <= lit) {
            if (writes) *writes = ChunkWrites{o, kept};
            return ChunkDone;
        }
    }
}

}  // namespace

ChunkResult DecodeFast(const uint8_t* in, uint32_t packedLength, uint8_t* out,
                       uint8_t* outBufStart, uint8_t* outBufEnd) {
    return DecodeFastBody(in, packedLength, out, outBufStart, outBufEnd, nullptr);
}

ChunkResult DecodeFastWrites(const uint8_t* in, uint32_t packedLength, uint8_t* out,
                             uint8_t* outBufStart, uint8_t* outBufEnd, ChunkWrites* writes) {
    return DecodeFastBody(in, packedLength, out, outBufStart, outBufEnd, writes);
}
