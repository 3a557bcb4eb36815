// Block copies for the LZ77 decoders: the word copies for all of them, the
// forward match copies for FAST and NUKE, which write from the start of
// their output towards its end, and the backward one for RAKE and S404,
// which write from its end towards its start.
//
// The exact helpers write exactly the bytes they are asked for and give the
// same result as the plain byte loop they replace, overlapping matches
// included; none writes past the end of its destination, so a later match
// of distance 0, which keeps whatever lies in the output, sees the same
// bytes as with the byte loop. The block helpers further down (named for
// their 24 bytes) write past the wanted bytes, for callers that make sure
// nothing sees those.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "host/bytes.h"

namespace lzcopy {

// Word copies of 4, 8 and 16 bytes: each reads its whole source before it
// writes. The backward decoders (RAKE, S404) use these too.

inline void Copy4(uint8_t* dst, const uint8_t* src) {
    uint32_t w;
    memcpy(&w, src, 4);
    memcpy(dst, &w, 4);
}

inline void Copy8(uint8_t* dst, const uint8_t* src) {
    uint64_t w;
    memcpy(&w, src, 8);
    memcpy(dst, &w, 8);
}

// On a 32-bit machine the 16 bytes go through four words in registers: GCC
// keeps a 16-byte block on the stack there (four more stores and loads a
// copy on 32-bit PowerPC).
inline void Copy16(uint8_t* dst, const uint8_t* src) {
    if constexpr (kMachineWordBytes == 4) {
        uint32_t a, b, c, d;
        memcpy(&a, src, 4);
        memcpy(&b, src + 4, 4);
        memcpy(&c, src + 8, 4);
        memcpy(&d, src + 12, 4);
        memcpy(dst, &a, 4);
        memcpy(dst + 4, &b, 4);
        memcpy(dst + 8, &c, 4);
        memcpy(dst + 12, &d, 4);
    } else {
        uint8_t block[16];
        memcpy(block, src, 16);
        memcpy(dst, block, 16);
    }
}

// The forward copy dst[i] = dst[i - distance] for distance >= 8. Each word
// is read before it is written and its source lies at least 8 bytes below
// it, so every source byte is final when it is read. The last word is
// placed to end exactly at dst + length; the bytes it writes a second time
// get the same values again.
inline void CopyFar(uint8_t* dst, size_t distance, size_t length) {
    const uint8_t* src = dst - distance;
    if (length < 8) {
        // The whole source lies below dst (distance >= 8 > length).
        if (length >= 4) {
            uint32_t a, b;
            memcpy(&a, src, 4);
            memcpy(&b, src + length - 4, 4);
            memcpy(dst, &a, 4);
            memcpy(dst + length - 4, &b, 4);
        } else {
            for (size_t i = 0; i < length; ++i) dst[i] = src[i];
        }
        return;
    }
    size_t i = 0;
    if (distance >= 16) {
        for (; i + 16 < length; i += 16) Copy16(dst + i, src + i);
    }
    for (; i + 8 < length; i += 8) Copy8(dst + i, src + i);
    Copy8(dst + length - 8, src + length - 8);
}

// `length` copies of one byte, in words: the distance-1 match.
inline void FillRun(uint8_t* dst, uint8_t value, size_t length) {
    if (length < 8) {
        for (size_t i = 0; i < length; ++i) dst[i] = value;
        return;
    }
    const uint32_t w = value * 0x01010101u;
    size_t i = 0;
    for (; i + 8 < length; i += 8) {
        memcpy(dst + i, &w, 4);
        memcpy(dst + i + 4, &w, 4);
    }
    memcpy(dst + length - 8, &w, 4);
    memcpy(dst + length - 4, &w, 4);
}

// Match copy: `length` bytes from `distance` bytes back, exactly as
// `for (i = 0; i < length; ++i) dst[i] = dst[i - distance];`.
//  - distance 0 copies each byte onto itself: nothing changes;
//  - distance 1 repeats one byte;
//  - distances 2..7 repeat a short pattern: the first bytes go one at a
//    time until the pattern, repeated, spans a period of at least 8 bytes
//    that is a multiple of the distance; from there the copy runs in words
//    at that period, which gives the same bytes;
//  - distance 8 and more go in words directly.
inline void CopyMatch(uint8_t* dst, size_t distance, size_t length) {
    if (distance >= 8) {
        CopyFar(dst, distance, length);
        return;
    }
    if (distance == 0) return;
    if (distance == 1) {
        FillRun(dst, dst[-1], length);
        return;
    }
    const size_t period = distance * ((8 + distance - 1) / distance);
    size_t head = period - distance;
    if (head > length) head = length;
    // The source through its own pointer: `i - distance` in size_t would
    // wrap below zero, which is undefined pointer arithmetic.
    const uint8_t* src = dst - distance;
    for (size_t i = 0; i < head; ++i) dst[i] = src[i];
    if (length > head) CopyFar(dst + head, period, length - head);
}

// Whole blocks of kBlock (8 or 16) bytes from `top` down, each from
// `distance` (at least kBlock) bytes above it, to the first block that
// reaches `end` (below top): up to kBlock - 1 bytes below end are written.
// (A loop that tests before its first block, for end == top, measured
// 4.5 % more instructions in RAKE's fast loop.)
// On a 32-bit machine the first block stands before the loop: GCC turns
// the loop into a counted one there, whose count costs some ten
// instructions before the first block, while most matches take one (RAKE
// 7-9 % fewer instructions on 32-bit PowerPC; on x86-64 the plain loop
// counts 0.1-0.3 % fewer).
template <size_t kBlock>
YAFA_ALWAYS_INLINE inline void BlocksDown(uint8_t* top, uint8_t* end, size_t distance) {
    auto block = [distance](uint8_t* at) YAFA_ALWAYS_INLINE {
        if constexpr (kBlock == 16) {
            Copy16(at, at + distance);
        } else {
            Copy8(at, at + distance);
        }
    };
    uint8_t* d = top;
    if constexpr (kMachineWordBits == 32) {
        d -= kBlock;
        block(d);
        while (d > end) {
            d -= kBlock;
            block(d);
        }
    } else {
        do {
            d -= kBlock;
            block(d);
        } while (d > end);
    }
}

// The backward match copy from the top down for distance >= 8: the
// mirror of CopyFar. Each word is read before it is written and its source
// lies at least 8 bytes above it, so every source byte is final when it is
// read. Exact (kSlack 0): the last word is placed to start exactly at
// top - length, and the bytes it writes a second time get the same values
// again. With a kSlack of 15 or more (7 or more for distances below 16) the
// words simply go on down to the first that covers top - length, writing
// up to kSlack bytes below the match, for callers that have that room and
// overwrite those bytes before anything reads them; such a call needs a
// length of at least 1.
template <size_t kSlack>
YAFA_ALWAYS_INLINE inline void CopyBackFar(uint8_t* top, size_t distance, size_t length) {
    uint8_t* const end = top - length;
    if (kSlack >= 15 && distance >= 16) {
        BlocksDown<16>(top, end, distance);
        return;
    }
    if (kSlack >= 7) {
        BlocksDown<8>(top, end, distance);
        return;
    }
    if (length < 8) {
        // The whole source lies above top (distance >= 8 > length).
        if (length >= 4) {
            uint32_t a, b;
            memcpy(&a, top - 4 + distance, 4);
            memcpy(&b, end + distance, 4);
            memcpy(top - 4, &a, 4);
            memcpy(end, &b, 4);
        } else {
            for (uint8_t* d = top; d != end;) {
                --d;
                *d = d[distance];
            }
        }
        return;
    }
    uint8_t* d = top;
    if (distance >= 16 && length >= 16) {
        while (d - end > 16) {
            d -= 16;
            Copy16(d, d + distance);
        }
        Copy16(end, end + distance);
        return;
    }
    while (d - end > 8) {
        d -= 8;
        Copy8(d, d + distance);
    }
    Copy8(end, end + distance);
}

// Backward match copy: the `length` bytes below `top`, each from `distance`
// (1 or more) bytes above it, as
// `for (i = 1; i <= length; ++i) top[-i] = top[distance - i];`.
// Exact with kSlack 0: nothing outside [top - length, top) is written, and
// a length of 0 writes nothing. With a kSlack of 7 or more (and a length of
// at least 1) the words of distances of 8 and more may write up to kSlack
// bytes below the match (see CopyBackFar), and a match of 1 or 2 bytes
// writes 3; the match's own bytes are the same.
//  - up to 3 bytes go one at a time from the top, as the byte loop takes
//    them, which holds for every distance (with slack always 3: a branch
//    less for RAKE's many 3-byte matches, 0.2 % fewer instructions);
//  - distance 1 repeats one byte;
//  - distances 2..7 repeat a short pattern: the first bytes go one at a
//    time until the pattern spans a period of at least 8 bytes that is a
//    multiple of the distance; from there the copy runs exactly in words at
//    that period, which gives the same bytes;
//  - distance 8 and more go in words directly.
template <size_t kSlack = 0>
YAFA_ALWAYS_INLINE inline void CopyBackMatch(uint8_t* top, size_t distance, size_t length) {
    if (kSlack >= 15 && YAFA_LIKELY(distance >= 16)) {
        CopyBackFar<kSlack>(top, distance, length);
        return;
    }
    if (kSlack >= 7 && distance >= 8) {
        CopyBackFar<kSlack>(top, distance, length);
        return;
    }
    // The sources through their own pointer: top + distance - i for
    // i > distance would be worked out in size_t first.
    const uint8_t* const src = top + distance;
    if (length <= 3) {
        if (kSlack >= 2 || length > 0) top[-1] = src[-1];
        if (kSlack >= 2 || length > 1) top[-2] = src[-2];
        if (kSlack >= 2 || length > 2) top[-3] = src[-3];
        return;
    }
    if (distance >= 8) {
        CopyBackFar<0>(top, distance, length);
        return;
    }
    if (distance == 1) {
        memset(top - length, top[0], length);
        return;
    }
    if (length <= 16) {
        for (uint8_t* d = top, *const end = top - length; d != end;) {
            --d;
            *d = d[distance];
        }
        return;
    }
    const size_t period = distance * ((8 + distance - 1) / distance);
    size_t head = period - distance;
    if (head > length) head = length;
    for (size_t i = 1; i <= head; ++i) top[-(ptrdiff_t)i] = src[-(ptrdiff_t)i];
    if (length > head) CopyBackFar<0>(top - head, period, length - head);
}

// Block copies that write past the bytes asked for. A caller uses them only
// where every byte written beyond the wanted ones is overwritten before
// anything can see it, and where the block's room is known.

// 24 bytes at `at` that repeat the `distance` (1..4) bytes at `pattern`
// from its first byte on, through words built from those bytes alone, so
// no word waits for bytes stored a moment before. 24 is a multiple of each
// of these distances, so the block ends where the pattern ends too.
inline void StoreShortPattern24(uint8_t* at, const uint8_t* pattern, size_t distance) {
    uint32_t w[3];
    if (distance == 1) {
        w[0] = pattern[0] * 0x01010101u;
    } else if (distance == 2) {
        w[0] = WordOfBytes(pattern[0], pattern[1], pattern[0], pattern[1]);
    } else if (distance == 4) {
        memcpy(&w[0], pattern, 4);
    } else {
        const uint32_t a = pattern[0], b = pattern[1], c = pattern[2];
        w[0] = WordOfBytes(a, b, c, a);
        w[1] = WordOfBytes(b, c, a, b);
        w[2] = WordOfBytes(c, a, b, c);
        for (size_t i = 0; i < 24; i += 12) memcpy(at + i, w, 12);
        return;
    }
    for (size_t i = 0; i < 24; i += 4) memcpy(at + i, &w[0], 4);
}

// The first 24 bytes of the match of distance 1..7 at dst: as many as the
// byte loop would produce if the match were 24 long. Distances 5 to 7 take
// the first 8 bytes in two 4-byte steps; from there the pattern spans
// 8 + distance bytes, and the rest is copied in words at a period that is a
// multiple of the distance and at least 8.
inline void RepeatPattern24(uint8_t* dst, size_t distance) {
    const uint8_t* src = dst - distance;
    if (distance <= 4) {
        StoreShortPattern24(dst, src, distance);
        return;
    }
    Copy4(dst, src);
    Copy4(dst + 4, src + 4);
    const size_t period = distance * ((8 + distance - 1) / distance);
    Copy8(dst + 8, dst + 8 - period);
    Copy8(dst + 16, dst + 16 - period);
}

// The mirror for the backward decoders: the 24 bytes below `top` of the
// match of distance 1..15 there, as the backward byte loop would write them
// for a match 24 long. The pattern is the `distance` bytes at top. From 8
// on, three words, each from 8 or more bytes above itself; 5 to 7 take the
// 8 bytes below top in two 4-byte steps and the rest in words at the period
// (each reads only bytes of the pattern or of the steps before it).
inline void RepeatPatternDown24(uint8_t* top, size_t distance) {
    if (distance >= 8) {
        Copy8(top - 8, top - 8 + distance);
        Copy8(top - 16, top - 16 + distance);
        Copy8(top - 24, top - 24 + distance);
        return;
    }
    if (distance <= 4) {
        StoreShortPattern24(top - 24, top, distance);
        return;
    }
    Copy4(top - 4, top - 4 + distance);
    Copy4(top - 8, top - 8 + distance);
    const size_t period = distance * ((8 + distance - 1) / distance);
    Copy8(top - 16, top - 16 + period);
    Copy8(top - 24, top - 24 + period);
}

// Literal bytes taken backwards: dst[i] = srcEnd[-1 - i] for i < length.
inline void CopyReversed(uint8_t* dst, const uint8_t* srcEnd, size_t length) {
    if (length < 8) {
        if (length >= 4) {
            // Two reversed words, the second ending exactly at dst + length.
            uint32_t a, b;
            memcpy(&a, srcEnd - 4, 4);
            memcpy(&b, srcEnd - length, 4);
            a = __builtin_bswap32(a);
            b = __builtin_bswap32(b);
            memcpy(dst, &a, 4);
            memcpy(dst + length - 4, &b, 4);
            return;
        }
        for (size_t i = 0; i < length; ++i) dst[i] = srcEnd[-1 - (ptrdiff_t)i];
        return;
    }
    size_t i = 0;
    for (; i + 8 < length; i += 8) {
        uint64_t w;
        memcpy(&w, srcEnd - 8 - i, 8);
        w = __builtin_bswap64(w);
        memcpy(dst + i, &w, 8);
    }
    uint64_t w;
    memcpy(&w, srcEnd - length, 8);
    w = __builtin_bswap64(w);
    memcpy(dst + length - 8, &w, 8);
}

}  // namespace lzcopy
