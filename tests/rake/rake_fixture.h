// Runs a RAKE chunk decoder the way the XPK reader calls it, through the
// test kit's chunk runner (guard pages behind both buffers): the chunk in an
// input buffer of its packed length rounded up to 4, the chunk's place in an
// output buffer with bytes of earlier chunks below it and spare room above.
#pragma once

#include <stdint.h>

#include <vector>

#include "testkit/chunk/chunk_run.h"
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
    ChunkSetup s;
    s.packedLength = packedLength >= 0 ? (uint32_t)packedLength : (uint32_t)chunk.size();
    s.input.assign(((size_t)s.packedLength + 3) / 4 * 4, 0);
    for (size_t i = 0; i < s.input.size() && i < chunk.size(); ++i) s.input[i] = chunk[i];
    s.history.assign(kBelow, kFill);
    s.declared = place;
    s.spare = spare;
    s.fill = kFill;
    const Impl impl = decode == &DecodeRake ? Impl::Module : Impl::Reference;
    const ChunkRun run = RunChunk(Codec::Rake, impl, s);
    return RakeRun{run.result, run.buffer};
}

}  // namespace rake_test
