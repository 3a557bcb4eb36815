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
#include "yafa/big_endian.h"

namespace {

// Decodes the stream of the packed buffer into out[0..u). `packed` holds at
// least p + 2 bytes, p >= 4. Returns false on damaged data.
bool DecodeS404Stream(const uint8_t* packed, uint32_t p, uint8_t* out, uint32_t u) {
    const uint32_t k = LoadBE16(packed + p) & 15u;
    const uint32_t initial = LoadBE16(packed + p - 2);
    const uint32_t v = LoadBE16(packed + p - 4);
    if (u == 0) return true;
    if (v < 6 || v > 16) return false;

    // Bit reader: `bits` holds the next `count` stream bits at its top.
    // Words before the packed data's first byte read as zero and are counted
    // in `invented`; once fewer bits are left than were invented, the stream
    // has been read beyond its first word and the data is damaged. That is
    // checked once per code, which is enough because nothing depends on the
    // invented bits but more reading and bounded writing.
    uint64_t bits = k ? ((uint64_t)initial << 48) & (~0ull << (64 - k)) : 0;
    int count = (int)k;
    int invented = 0;
    uint32_t orFirst = (initial << k) & 0xFFFFu;  // lands on the word at P-6
    int32_t wordPos = (int32_t)p - 6;

    auto refill = [&]() {
        if (count > 48) return;
        const int words = (64 - count) >> 4;  // 1..4
        if (wordPos >= 6) {
            const uint8_t* w = packed + wordPos;
            uint64_t four = ((uint64_t)(LoadBE16(w) | orFirst) << 48) |
                            ((uint64_t)LoadBE16(w - 2) << 32) | ((uint64_t)LoadBE16(w - 4) << 16) |
                            LoadBE16(w - 6);
            orFirst = 0;
            bits |= (four >> (64 - 16 * words)) << (64 - count - 16 * words);
            wordPos -= 2 * words;
            count += 16 * words;
            return;
        }
        for (int i = 0; i < words; ++i) {
            uint32_t word = 0;
            if (wordPos >= 0) {
                word = LoadBE16(packed + wordPos) | orFirst;
                orFirst = 0;
            } else {
                invented += 16;
            }
            wordPos -= 2;
            bits |= (uint64_t)word << (48 - count);
            count += 16;
        }
    };
    // Takes n bits, 0 <= n <= 32, from a buffer known to hold them.
    auto take = [&](uint32_t n) -> uint32_t {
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
        // After a refill at least 49 bits are at hand: enough for the code
        // and the offset of any match (at most 9 + 25 bits); runs and the
        // length fields of long matches refill as they go.
        refill();
        const uint32_t c = take(9);
        if (c < 256) {
            out[--w] = (uint8_t)c;
            continue;
        }
        uint32_t length;
        uint32_t d;
        if (c >= 384) {  // 11 l f xyzuw
            length = 2 + ((c >> 6) & 1u);
            if (c & 32u)
                d = (((c & 31u) << (v - 5)) | take(v - 5)) + 544;
            else if (c & 16u)
                d = ((c & 15u) << 1) | take(1);
            else
                d = (((c & 15u) << 5) | take(5)) + 32;
        } else if (c >= 320) {  // 101 ll f xyz
            length = 4 + ((c >> 4) & 3u);
            if (c & 8u)
                d = (((c & 7u) << (v - 3)) | take(v - 3)) + 544;
            else if (c & 4u)
                d = ((c & 3u) << 3) | take(3);
            else
                d = (((c & 3u) << 7) | take(7)) + 32;
        } else if (c >= 318) {  // literal run
            const uint32_t run = (((c & 1u) << 4) | take(4)) + 14;
            if (run > w) return false;
            for (uint32_t i = 0; i < run; ++i) {
                if (count < 8) refill();
                out[--w] = (uint8_t)take(8);
            }
            continue;
        } else if (c >= 288) {  // 1001 llll f
            length = 8 + ((c >> 1) & 15u);
            if (c & 1u) {
                d = take(v) + 544;
            } else {
                const uint32_t g = take(6);
                d = (g & 32u) ? g & 31u : (((g & 31u) << 4) | take(4)) + 32;
            }
        } else {  // 1000 xxxxx: long match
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
        }
        d &= 0xFFFFu;
        if (length > w) return false;
        if (w + d >= u) return false;  // the first byte copied comes from w + d

        uint8_t* dst = out + w;
        const uint32_t distance = d + 1;
        if (distance >= 8 && w - length >= 8) {
            // Whole 8-byte blocks from the top down: each reads only final
            // bytes above itself. The lowest block may reach up to 7 bytes
            // below the match; those bytes are still to be produced and are
            // overwritten by the codes that follow.
            uint8_t* const end = dst - length;
            do {
                dst -= 8;
                memcpy(dst, dst + distance, 8);
            } while (dst > end);
        } else if (distance == 1) {
            memset(dst - length, dst[0], length);
        } else {
            uint8_t* const end = dst - length;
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
