// Runs one chunk through a module decoder (FAST, NUKE or RAKE) or its
// reference decoder with exactly sized, guarded buffers, the way the XPK
// reader lays them out:
// history (earlier chunks) below the chunk's output position, the chunk's
// declared length, then spare bytes up to the buffer's end.
#pragma once

#include <vector>

#include "testkit/chunk/guarded_buffer.h"
#include "testkit/ref/fast_ref.h"
#include "testkit/ref/nuke_ref.h"
#include "testkit/ref/rake_ref.h"
#include "testkit/yafa_writer.h"
#include "unpack/fast.h"
#include "unpack/nuke.h"
#include "unpack/rake.h"

using testkit::Bytes;

enum class Codec { Fast, Nuke, Rake };
enum class Impl { Module, Reference };

struct ChunkSetup {
    Bytes input;            // the whole input buffer: P rounded up to 4 bytes
    uint32_t packedLength;  // P
    Bytes history;          // output of earlier chunks, below `out`
    size_t declared = 0;    // the chunk's unpacked length (NUKE's outEnd)
    size_t spare = 64;      // bytes behind the declared end
    uint8_t fill = 0xA5;    // what the output buffer holds before decoding
    GuardedBuffer::Side guard = GuardedBuffer::GuardAfter;
};

// P bytes of chunk data padded to 4 with `padFill`.
inline ChunkSetup SetupFor(const Bytes& chunk, size_t declared, size_t spare = 64,
                           uint8_t padFill = 0xEE) {
    ChunkSetup s;
    s.input = chunk;
    while (s.input.size() % 4) s.input.push_back(padFill);
    s.packedLength = (uint32_t)chunk.size();
    s.declared = declared;
    s.spare = spare;
    return s;
}

struct ChunkRun {
    ChunkResult result;
    Bytes buffer;  // the whole output buffer, history included
    Bytes Produced(size_t from, size_t count) const {
        return Bytes(buffer.begin() + from, buffer.begin() + from + count);
    }
};

inline ChunkRun RunChunk(Codec codec, Impl impl, const ChunkSetup& s) {
    GuardedBuffer in(s.input.size(), s.input.data(), s.guard);
    const size_t total = s.history.size() + s.declared + s.spare;
    GuardedBuffer outBuffer(total, s.guard);
    memset(outBuffer.data(), s.fill, total);
    if (!s.history.empty()) memcpy(outBuffer.data(), s.history.data(), s.history.size());
    uint8_t* out = outBuffer.data() + s.history.size();
    uint8_t* outEnd = out + s.declared;
    ChunkResult r;
    if (codec == Codec::Fast) {
        r = impl == Impl::Module
                ? DecodeFast(in.data(), s.packedLength, out, outBuffer.data(), outBuffer.end())
                : testkit::ReferenceDecodeFast(in.data(), s.packedLength, out, outBuffer.data(),
                                               outBuffer.end());
    } else if (codec == Codec::Nuke) {
        r = impl == Impl::Module ? DecodeNuke(in.data(), s.packedLength, out, outEnd,
                                              outBuffer.data(), outBuffer.end())
                                 : testkit::ReferenceDecodeNuke(in.data(), s.packedLength, out,
                                                                outEnd, outBuffer.data(),
                                                                outBuffer.end());
    } else {
        r = impl == Impl::Module
                ? DecodeRake(in.data(), s.packedLength, out, outEnd, outBuffer.end())
                : testkit::RefDecodeRake(in.data(), s.packedLength, out, outEnd, outBuffer.end());
    }
    return ChunkRun{r, Bytes(outBuffer.data(), outBuffer.end())};
}
