#include "testkit/ref/nuke_ref.h"

namespace testkit {

namespace {

const unsigned kWidth[16] = {4, 6, 8, 9, 4, 7, 9, 11, 13, 14, 5, 7, 9, 11, 13, 14};
const unsigned kBase[16] = {0, 16, 80, 336, 0, 16, 144, 656, 2704, 10896, 0, 32, 160, 672, 2720, 10912};
const unsigned kLength[16] = {2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4};

struct Stream {
    const uint8_t* in;
    uint64_t size;  // P rounded up to 4
    uint64_t pos = 0;
    bool ok = true;

    // The next big-endian word of `bytes` bytes at the shared position.
    uint32_t Word(int bytes) {
        if (pos + bytes > size) {
            ok = false;
            return 0;
        }
        uint32_t w = 0;
        for (int i = 0; i < bytes; ++i) w = w << 8 | in[pos++];
        return w;
    }
};

}  // namespace

// Limits: reads inside the input buffer (P rounded up to 4), match sources
// at or after outBufStart, writes inside [outBufStart, outBufEnd). An
// operation that would break one is not done and decoding stops
// (ChunkStopped). Each literal is one operation; a match is one operation.
ChunkResult ReferenceDecodeNuke(const uint8_t* in, uint32_t packedLength, uint8_t* out,
                                uint8_t* outEnd, uint8_t* outBufStart, uint8_t* outBufEnd) {
    if (packedLength > 0xFFFFFFFCu) return ChunkStopped;
    if (out < outBufStart || out > outBufEnd) return ChunkStopped;
    Stream s{in, ((uint64_t)packedLength + 3) / 4 * 4};
    uint64_t literalPos = packedLength;
    uint8_t* O = out;

    // Flag reader: 16-bit words, bit 15 first.
    uint32_t flagWord = 0;
    int flagsUsed = 16;
    auto flag = [&](unsigned* bit) {
        if (flagsUsed == 16) {
            flagWord = s.Word(2);
            if (!s.ok) return false;
            flagsUsed = 0;
        }
        *bit = (flagWord >> (15 - flagsUsed)) & 1;
        ++flagsUsed;
        return true;
    };
    // Pair reader: 16-bit words, bits 15-14 first.
    uint32_t pairWord = 0;
    int pairsUsed = 8;
    auto pair = [&](unsigned* value) {
        if (pairsUsed == 8) {
            pairWord = s.Word(2);
            if (!s.ok) return false;
            pairsUsed = 0;
        }
        *value = (pairWord >> (14 - 2 * pairsUsed)) & 3;
        ++pairsUsed;
        return true;
    };
    // Nibble reader: 32-bit words, bits 0-3 first.
    uint32_t nibbleWord = 0;
    int nibblesUsed = 8;
    auto nibble = [&](unsigned* value) {
        if (nibblesUsed == 8) {
            nibbleWord = s.Word(4);
            if (!s.ok) return false;
            nibblesUsed = 0;
        }
        *value = (nibbleWord >> (4 * nibblesUsed)) & 15;
        ++nibblesUsed;
        return true;
    };
    // Offset reader: a queue of bits; a new word only when fewer than n
    // bits are queued.
    uint32_t queueWord = 0;
    int queued = 0;  // bits of queueWord not yet taken, from bit queued-1 down
    auto offset = [&](int n, unsigned* value) {
        if (queued < n) {
            // The queued bits come first, then the top bits of the new word.
            const uint32_t next = s.Word(2);
            if (!s.ok) return false;
            unsigned v = 0;
            for (int i = queued - 1; i >= 0; --i) v = v << 1 | ((queueWord >> i) & 1);
            const int more = n - queued;
            for (int i = 15; i > 15 - more; --i) v = v << 1 | ((next >> i) & 1);
            queueWord = next;
            queued = 16 - more;
            *value = v;
            return true;
        }
        unsigned v = 0;
        for (int i = 0; i < n; ++i) {
            --queued;
            v = v << 1 | ((queueWord >> queued) & 1);
        }
        *value = v;
        return true;
    };
    auto literal = [&]() {
        if (literalPos == 0) return false;
        if (O >= outBufEnd) return false;
        --literalPos;
        *O = in[literalPos];
        ++O;
        return true;
    };

    for (;;) {
        unsigned bit;
        // Step 1.
        if (!flag(&bit)) return ChunkStopped;
        if (bit == 0) {
            // Step 2.
            if (!flag(&bit)) return ChunkStopped;
            if (bit == 1) {
                if (!literal()) return ChunkStopped;
            } else {
                unsigned v;
                if (!pair(&v)) return ChunkStopped;
                while (v == 0) {
                    for (int i = 0; i < 3; ++i) {
                        if (!literal()) return ChunkStopped;
                    }
                    if (!pair(&v)) return ChunkStopped;
                }
                for (unsigned i = 0; i < 5 - v; ++i) {
                    if (!literal()) return ChunkStopped;
                }
            }
            // Step 3.
            if (O >= outEnd) return ChunkDone;
        }
        // Step 4.
        unsigned k, bits;
        if (!nibble(&k)) return ChunkStopped;
        if (!offset((int)kWidth[k], &bits)) return ChunkStopped;
        const uint64_t distance = bits + kBase[k];
        uint64_t length = kLength[k];
        if (length == 4) {
            unsigned v;
            if (!pair(&v)) return ChunkStopped;
            if (v == 3) length = 4;
            if (v == 2) length = 5;
            if (v == 1) length = 6;
            if (v == 0) {
                length = 6;
                for (;;) {
                    unsigned e;
                    if (!nibble(&e)) return ChunkStopped;
                    if (e == 0) {
                        length += 15;
                        continue;
                    }
                    length += 16 - e;
                    break;
                }
            }
        }
        // Step 5.
        if ((uint64_t)(O - outBufStart) < distance) return ChunkStopped;
        if ((uint64_t)(outBufEnd - O) < length) return ChunkStopped;
        for (uint64_t i = 0; i < length; ++i) {
            *O = *(O - distance);
            ++O;
        }
    }
}

}  // namespace testkit
