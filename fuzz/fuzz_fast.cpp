// DecodeFast on one hostile chunk (input layout: fuzz/fuzz_common.h). The
// chunk and the output buffer are heap blocks of exactly the size the
// decoder may touch; it must stay inside them, never write in front of its
// output position, and report one of its two results.
#include "fuzz/fuzz_common.h"
#include "unpack/fast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ChunkInput input;
    if (!fuzz::SplitChunkInput(data, size, &input)) return 0;
    fuzz::ChunkBuffers b = fuzz::MakeChunkBuffers(input);
    const ChunkResult result =
        DecodeFast(b.in.get(), input.packedLength, b.OutPos(), b.OutStart(), b.OutBufEnd());
    fuzz::Require(result == ChunkDone || result == ChunkStopped, "DecodeFast result");
    fuzz::RequirePrefixIntact(b, "DecodeFast");
    return 0;
}
