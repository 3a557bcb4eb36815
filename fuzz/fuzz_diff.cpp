// Differential target: each module decoder against the test kit's plain
// reference decoder on the same hostile input. Both must give the same
// result and leave the same bytes in the whole output buffer (the spare
// area included), so that a fast path that strays from the format shows up
// even when it stays inside its buffers.
//
// Input: byte 0 picks the decoder (modulo the number of decoders), the rest
// is a chunk input (fuzz/fuzz_common.h) for the chunk decoders, or the
// fuzz_s404 input (a size-mode byte, then the stream behind the tag).
#include <string.h>

#include "fuzz/fuzz_common.h"
#include "refhost/host_services.h"
#include "testkit/ref/rake_ref.h"
#include "testkit/ref/s404_ref.h"
#include "unpack/rake.h"
#include "unpack/s404.h"
#include "yafa/big_endian.h"

namespace {

void CompareRake(const uint8_t* data, size_t size) {
    fuzz::ChunkInput input;
    if (!fuzz::SplitChunkInput(data, size, &input)) return;
    fuzz::ChunkBuffers mod = fuzz::MakeChunkBuffers(input);
    fuzz::ChunkBuffers ref = fuzz::MakeChunkBuffers(input);
    const ChunkResult a =
        DecodeRake(mod.in.get(), input.packedLength, mod.OutPos(), mod.OutEnd(), mod.OutBufEnd());
    const ChunkResult b = testkit::RefDecodeRake(ref.in.get(), input.packedLength, ref.OutPos(),
                                                 ref.OutEnd(), ref.OutBufEnd());
    fuzz::Require(a == b, "DecodeRake and the reference agree on the result");
    fuzz::Require(mod.out == ref.out, "DecodeRake and the reference write the same bytes");
}

// The largest unpacked size compared: the reference holds its output in a
// vector, without the host's caps.
constexpr uint32_t kMaxS404Output = 4u << 20;

void CompareS404(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const uint8_t mode = data[0];
    const uint8_t* stream = data + 1;
    const size_t streamSize = size - 1;
    if (streamSize >= 8 && LoadBE32(stream + 4) > kMaxS404Output) return;
    int64_t stored = (int64_t)streamSize + 4;
    if (mode & 0x80) stored += mode & 0x7F; else stored -= mode & 0x7F;
    if (stored < 0) stored = 0;

    fuzz::StartInput(0, 0);  // no caps: both sides must succeed or fail alike
    HostFile file = fuzz::OpenMemoryFile(stream, streamSize);
    uint8_t* out = nullptr;
    uint32_t outSize = (uint32_t)stored;
    const bool a = UnpackS404(file, &out, &outSize) != 0;

    std::vector<uint8_t> whole = {'S', '4', '0', '4'};
    whole.insert(whole.end(), stream, stream + streamSize);
    std::vector<uint8_t> expected;
    const bool b = testkit::RefUnpackS404(whole, (uint32_t)stored, &expected);
    fuzz::Require(a == b, "UnpackS404 and the reference agree on the result");
    if (a) {
        fuzz::Require(outSize == expected.size(), "UnpackS404 and the reference agree on the size");
        fuzz::Require(outSize == 0 || memcmp(out, expected.data(), outSize) == 0,
                      "UnpackS404 and the reference give the same bytes");
        refhost::Api()->Memory->Free(out);
    }
    fuzz::CloseMemoryFile(file);
    fuzz::RequireHostClean("UnpackS404");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    switch (data[0] % 2) {
        case 0: CompareRake(data + 1, size - 1); break;
        default: CompareS404(data + 1, size - 1); break;
    }
    return 0;
}
