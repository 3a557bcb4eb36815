// DecodeNuke on one hostile chunk (input layout: fuzz/fuzz_common.h); the
// same guarantees as for FAST.
#include "fuzz/fuzz_common.h"
#include "unpack/nuke.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ChunkInput input;
    if (!fuzz::SplitChunkInput(data, size, &input)) return 0;
    fuzz::ChunkBuffers b = fuzz::MakeChunkBuffers(input);
    const ChunkResult result = DecodeNuke(b.in.get(), input.packedLength, b.OutPos(),
                                          b.OutEnd(), b.OutStart(), b.OutBufEnd());
    fuzz::Require(result == ChunkDone || result == ChunkStopped, "DecodeNuke result");
    fuzz::RequirePrefixIntact(b, "DecodeNuke");
    return 0;
}
