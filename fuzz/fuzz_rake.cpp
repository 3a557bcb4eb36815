// DecodeRake on one hostile chunk (input layout: fuzz/fuzz_common.h). RAKE
// writes downwards from the chunk's declared end; it must never go below
// its output position nor take a match source past the buffer's end.
#include "fuzz/fuzz_common.h"
#include "unpack/rake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ChunkInput input;
    if (!fuzz::SplitChunkInput(data, size, &input)) return 0;
    fuzz::ChunkBuffers b = fuzz::MakeChunkBuffers(input);
    const ChunkResult result =
        DecodeRake(b.in.get(), input.packedLength, b.OutPos(), b.OutEnd(), b.OutBufEnd());
    fuzz::Require(result == ChunkDone || result == ChunkStopped, "DecodeRake result");
    fuzz::RequirePrefixIntact(b, "DecodeRake");
    return 0;
}
