// Differential target: each module decoder against the test kit's plain
// reference decoder on the same hostile input. Both must give the same
// result and leave the same bytes in the whole output buffer (the spare
// area included), so that a fast path that strays from the format shows up
// even when it stays inside its buffers.
//
// Input: byte 0 picks the decoder (modulo 4: FAST, NUKE, RAKE, S404), the rest
// is a chunk input (fuzz/fuzz_common.h) for the chunk decoders, or the
// fuzz_s404 input (a size-mode byte, then the stream behind the tag).
#include <string.h>

#include "fuzz/fuzz_common.h"
#include "host/bytes.h"
#include "refhost/host_services.h"
#include "testkit/ref/fast_ref.h"
#include "testkit/ref/nuke_ref.h"
#include "testkit/ref/rake_ref.h"
#include "testkit/ref/s404_ref.h"
#include "unpack/fast.h"
#include "unpack/nuke.h"
#include "unpack/rake.h"
#include "unpack/s404.h"

namespace {

enum Decoder { kFast, kNuke, kRake };

ChunkResult Run(Decoder decoder, bool reference, fuzz::ChunkBuffers& b, uint32_t packedLength) {
    const uint8_t* in = b.in.get();
    switch (decoder) {
        case kFast:
            return reference ? testkit::ReferenceDecodeFast(in, packedLength, b.OutPos(),
                                                            b.OutStart(), b.OutBufEnd())
                             : DecodeFast(in, packedLength, b.OutPos(), b.OutStart(), b.OutBufEnd());
        case kNuke:
            return reference ? testkit::ReferenceDecodeNuke(in, packedLength, b.OutPos(), b.OutEnd(),
                                                            b.OutStart(), b.OutBufEnd())
                             : DecodeNuke(in, packedLength, b.OutPos(), b.OutEnd(), b.OutStart(),
                                          b.OutBufEnd());
        default:
            return reference ? testkit::RefDecodeRake(in, packedLength, b.OutPos(), b.OutEnd(),
                                                      b.OutBufEnd())
                             : DecodeRake(in, packedLength, b.OutPos(), b.OutEnd(), b.OutBufEnd());
    }
}

void CompareChunk(Decoder decoder, const uint8_t* data, size_t size) {
    fuzz::ChunkInput input;
    if (!fuzz::SplitChunkInput(data, size, &input)) return;
    fuzz::ChunkBuffers mod = fuzz::MakeChunkBuffers(input);
    fuzz::ChunkBuffers ref = fuzz::MakeChunkBuffers(input);
    const ChunkResult a = Run(decoder, false, mod, input.packedLength);
    const ChunkResult b = Run(decoder, true, ref, input.packedLength);
    fuzz::Require(a == b, "decoder and reference agree on the result");
    fuzz::Require(mod.out == ref.out, "decoder and reference write the same bytes");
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

    std::vector<uint8_t> whole(4 + streamSize);
    memcpy(whole.data(), "S404", 4);
    if (streamSize) memcpy(whole.data() + 4, stream, streamSize);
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
    switch (data[0] % 4) {
        case 0: CompareChunk(kFast, data + 1, size - 1); break;
        case 1: CompareChunk(kNuke, data + 1, size - 1); break;
        case 2: CompareChunk(kRake, data + 1, size - 1); break;
        default: CompareS404(data + 1, size - 1); break;
    }
    return 0;
}
