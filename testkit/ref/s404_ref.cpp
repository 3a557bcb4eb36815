/*
 * Unpacks a payload from back to front. RefUnpackS404 reads the sizes and the start state near the
 * end of the packed data, then takes 9-bit codes from BitReader, whose words also come from the
 * end towards the start. A code stands for a literal byte, a run of raw bytes or a match that
 * copies output already written at higher addresses. The write index and the count of missing
 * bytes fall together, and `output` is set only when decoding succeeds.
 */
#include "testkit/ref/s404_ref.h"

#include <stddef.h>

namespace testkit {
namespace {

// The `count` unread bits sit at the top of the low half of `buffer`; Take shifts the wanted ones
// into the upper half and returns that. `failed` stays set once a fetch has failed, so a caller
// may take several fields and test once.
struct BitReader {
    const std::vector<uint8_t>& packed;
    uint32_t buffer;
    int count;
    int64_t wordPos;
    bool failed = false;

    // Takes n bits (0..16): from the bits left when there are enough, else
    // after fetching the next word (which must lie inside the packed data).
    uint32_t Take(int n) {
        uint32_t t;
        if (count >= n) {
            t = (buffer & 0xFFFFu) << n;
            count -= n;
        } else {
            if (wordPos < 0) {
                failed = true;
                return 0;
            }
            const uint32_t word = (uint32_t)packed[(size_t)wordPos] << 8 | packed[(size_t)wordPos + 1];
            // With 3 bits left and 9 wanted, the old 3 move up, the new word fills in below them,
            // and a further shift by 6 leaves 16 - 6 = 10 bits unread.
            t = (((buffer & 0xFFFFu) << count) | word) << (n - count);
            wordPos -= 2;
            count = 16 - (n - count);
        }
        buffer = t;
        return t >> 16;
    }
};

uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

}  // namespace

bool RefUnpackS404(const std::vector<uint8_t>& file, uint32_t payloadSize,
                   std::vector<uint8_t>* output) {
    if (file.size() < 16) return false;  // the header ends early
    const uint32_t u = Be32(file, 8);
    const uint32_t p = Be32(file, 12);
    if (payloadSize > 0x7FFFFFFFu || u > 0x7FFFFFFFu) return false;
    // Bytes p - 4 to p - 1 and p + 1 are read below, so p needs both bounds.
    if (p < 4 || (uint64_t)p + 2 > payloadSize) return false;

    // The packed buffer: the caller's size of bytes from behind the header,
    // zero where the file has ended.
    std::vector<uint8_t> packed(payloadSize, 0);
    for (size_t i = 0; i < payloadSize && 16 + i < file.size(); ++i) packed[i] = file[16 + i];

    const uint32_t k = packed[p + 1] & 15u;
    const uint32_t initial = (uint32_t)packed[p - 2] << 8 | packed[p - 1];
    const uint32_t v = (uint32_t)packed[p - 4] << 8 | packed[p - 3];
    std::vector<uint8_t> out(u);
    if (u == 0) {
        *output = out;
        return true;
    }
    // The long distance forms take v - 6 to v bits: a smaller v would ask for a negative count,
    // and Take handles at most 16.
    if (v < 6 || v > 16) return false;

    BitReader r{packed, initial, (int)k, (int64_t)p - 6};
    const int iv = (int)v;
    int64_t write = u;      // index of the last byte written
    int32_t remaining = (int32_t)u;
    while (remaining > 0) {
        const uint32_t c = r.Take(9);
        if (r.failed) return false;
        if (c <= 255) {
            out[(size_t)--write] = (uint8_t)c;
            remaining -= 1;
            continue;
        }
        if (c == 318 || c == 319) {
            const uint32_t b = r.Take(4);
            // Runs are 14 to 45 bytes long: code 319 with b = 3 gives 16 + 3 + 14 = 33.
            const int32_t run = (int32_t)(((c & 1u) * 16 + b) + 14);
            if (run > remaining) return false;
            remaining -= run;
            for (int32_t i = 0; i < run; ++i) out[(size_t)--write] = (uint8_t)r.Take(8);
            if (r.failed) return false;
            continue;
        }
        uint32_t length;
        uint32_t d;
        if (c > 383) {
            length = 2 + ((c >> 6) & 1u);
            // The three distance forms adjoin: the short one covers 0 to 31, the middle one 32 to
            // 543, and the long one starts at 544 and wraps at 16 bits.
            if (c & 32u) {
                d = (((c & 31u) << (iv - 5)) & 0xFFFFu) | r.Take(iv - 5);
                d = (d + 544) & 0xFFFFu;
            } else if (c & 16u) {
                d = (c & 15u) * 2 + r.Take(1);
            } else {
                d = (((c & 15u) << 5) | r.Take(5)) + 32;
            }
        } else if (c > 319) {
            length = 4 + ((c >> 4) & 3u);
            if (c & 8u) {
                d = (((c & 7u) << (iv - 3)) & 0xFFFFu) | r.Take(iv - 3);
                d = (d + 544) & 0xFFFFu;
            } else if (c & 4u) {
                d = (c & 3u) * 8 + r.Take(3);
            } else {
                d = (((c & 3u) << 7) | r.Take(7)) + 32;
            }
        } else if (c <= 287) {
            // Five bits of the code and three more make the first length byte; 255 means another
            // byte follows. The bytes 255 and 10 give 23 + 255 + 10 = 288.
            uint32_t field = ((c & 31u) << 3) | r.Take(3);
            uint64_t longLength = 23;
            while (field == 255 && !r.failed) {
                longLength += 255;
                // Longer than what is left fails below in any case; stopping
                // here keeps an all-ones stream from running long.
                if (longLength > (uint64_t)remaining) return false;
                field = r.Take(8);
            }
            longLength += field;
            if (longLength > (uint64_t)remaining) {
                // The offset bits are still read first in the format's order,
                // but whatever they hold the call fails.
                return false;
            }
            length = (uint32_t)longLength;
            const uint32_t g = r.Take(7);
            if (g & 64u) {
                d = (((g & 63u) << (iv - 6)) & 0xFFFFu) | r.Take(iv - 6);
                d = (d + 544) & 0xFFFFu;
            } else if (g & 32u) {
                d = g & 31u;
            } else {
                d = (((g & 31u) << 4) | r.Take(4)) + 32;
            }
        } else {
            // Codes 288 to 317 arrive here, for lengths 8 to 22.
            length = 8 + ((c >> 1) & 15u);
            if (c & 1u) {
                d = (r.Take(iv) + 544) & 0xFFFFu;
            } else {
                const uint32_t g = r.Take(6);
                if (g & 32u)
                    d = g & 31u;
                else
                    d = (((g & 31u) << 4) | r.Take(4)) + 32;
            }
        }
        if (r.failed) return false;
        if ((int64_t)length > remaining) return false;
        remaining -= (int32_t)length;
        for (uint32_t i = 0; i < length; ++i) {
            --write;
            // Distance 0 is the byte written just before, so a match may overlap itself and repeat
            // that byte. This is why the copy goes one byte at a time.
            const int64_t source = write + 1 + d;
            if (source >= (int64_t)u) return false;
            out[(size_t)write] = out[(size_t)source];
        }
    }
    *output = out;
    return true;
}

}  // namespace testkit
