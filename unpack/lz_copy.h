// Exact block copies for the forward LZ77 decoders (FAST and NUKE).
//
// Every helper here writes exactly the bytes it is asked for and gives the
// same result as the plain byte loop it replaces, overlapping matches
// included; none writes past the end of its destination, so a later match
// of distance 0, which keeps whatever lies in the output, sees the same
// bytes as with the byte loop.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace lzcopy {

inline void Copy4(uint8_t* dst, const uint8_t* src) {
    uint32_t w;
    memcpy(&w, src, 4);
    memcpy(dst, &w, 4);
}

inline void Copy8(uint8_t* dst, const uint8_t* src) {
    uint32_t a, b;
    memcpy(&a, src, 4);
    memcpy(&b, src + 4, 4);
    memcpy(dst, &a, 4);
    memcpy(dst + 4, &b, 4);
}

inline void Copy16(uint8_t* dst, const uint8_t* src) {
    uint8_t block[16];
    memcpy(block, src, 16);
    memcpy(dst, block, 16);
}

// Copies `length` (at most 16) bytes from `src` to `dst`, which do not
// overlap: literal runs. Reads and writes only those bytes.
inline void CopyShortRun(uint8_t* dst, const uint8_t* src, size_t length) {
    if (length >= 8) {
        Copy8(dst, src);
        Copy8(dst + length - 8, src + length - 8);
    } else if (length >= 4) {
        Copy4(dst, src);
        Copy4(dst + length - 4, src + length - 4);
    } else {
        for (size_t i = 0; i < length; ++i) dst[i] = src[i];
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

// Literal bytes taken backwards: dst[i] = srcEnd[-1 - i] for i < length.
inline void CopyReversed(uint8_t* dst, const uint8_t* srcEnd, size_t length) {
    if (length < 8) {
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
