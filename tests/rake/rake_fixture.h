// Runs a RAKE chunk decoder the way the XPK reader calls it: the chunk in an
// input buffer of its packed length rounded up to 4, the chunk's place in an
// output buffer with bytes of earlier chunks below it and spare room above.
#pragma once

#include <stdint.h>

#include <vector>

#include "unpack/chunk_decode.h"

namespace rake_test {

using Decoder = ChunkResult (*)(const uint8_t*, uint32_t, uint8_t*, uint8_t*, uint8_t*);

constexpr size_t kBelow = 64;       // bytes below the chunk's place that must stay untouched
constexpr uint8_t kFill = 0xCD;     // what the output buffer holds before decoding
constexpr size_t kSpare = 16384;

struct RakeRun {
    ChunkResult result;
    std::vector<uint8_t> buffer;  // kBelow bytes, the place, the spare bytes

    // The chunk's place.
    std::vector<uint8_t> Place(size_t size) const {
        return std::vector<uint8_t>(buffer.begin() + kBelow, buffer.begin() + (long)(kBelow + size));
    }
};

// Decodes `chunk` into a place of `place` bytes. The input buffer holds the
// chunk padded with zeros to a multiple of 4 (packedLength defaults to the
// chunk's size); the output buffer is filled with kFill.
inline RakeRun RunRake(Decoder decode, const std::vector<uint8_t>& chunk, size_t place,
                       size_t spare = kSpare, int64_t packedLength = -1) {
    const uint32_t p = packedLength >= 0 ? (uint32_t)packedLength : (uint32_t)chunk.size();
    std::vector<uint8_t> in(((size_t)p + 3) / 4 * 4, 0);
    for (size_t i = 0; i < in.size() && i < chunk.size(); ++i) in[i] = chunk[i];
    RakeRun run;
    run.buffer.assign(kBelow + place + spare, kFill);
    uint8_t* out = run.buffer.data() + kBelow;
    run.result = decode(in.data(), p, out, out + place, out + place + spare);
    return run;
}

}  // namespace rake_test
