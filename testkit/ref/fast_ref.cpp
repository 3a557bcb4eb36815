#include "testkit/ref/fast_ref.h"

namespace testkit {

// Positions are offsets into the chunk. Limits: reads inside the input
// buffer (P rounded up to 4), match sources at or after outBufStart, writes
// inside [outBufStart, outBufEnd). An operation that would break one is not
// done and decoding stops: ChunkStopped. A match is one operation.
ChunkResult ReferenceDecodeFast(const uint8_t* in, uint32_t packedLength, uint8_t* out,
                                uint8_t* outBufStart, uint8_t* outBufEnd) {
    if (packedLength > 0xFFFFFFFCu) return ChunkStopped;
    if (out < outBufStart || out > outBufEnd) return ChunkStopped;
    const uint64_t inSize = ((uint64_t)packedLength + 3) / 4 * 4;
    uint64_t L = 0;
    uint64_t W = packedLength;
    uint8_t* O = out;
    for (;;) {
        // Step 2: the next control word.
        if (W < 2) return ChunkStopped;
        W -= 2;
        const unsigned c = (unsigned)in[W] << 8 | in[W + 1];
        // Step 3: its 16 flags, bit 15 first.
        for (int bit = 15; bit >= 0; --bit) {
            if (((c >> bit) & 1) == 0) {
                if (L >= inSize) return ChunkStopped;
                if (O >= outBufEnd) return ChunkStopped;
                *O = in[L];
                ++O;
                ++L;
            } else {
                if (W < 2) return ChunkStopped;
                W -= 2;
                const unsigned m = (unsigned)in[W] << 8 | in[W + 1];
                const unsigned length = 18 - (m & 15);
                const unsigned distance = m >> 4;
                if ((uint64_t)(O - outBufStart) < distance) return ChunkStopped;
                if ((uint64_t)(outBufEnd - O) < length) return ChunkStopped;
                for (unsigned i = 0; i < length; ++i) {
                    *O = *(O - distance);
                    ++O;
                }
            }
        }
        // Step 4.
        if (W <= L) return ChunkDone;
    }
}

}  // namespace testkit
