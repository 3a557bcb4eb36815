// UnpackS404 on a hostile stream: byte 0 of the input chooses how the
// stored payload size relates to the file (see below), the rest is what
// lies behind the tag "S404", held as an in-memory file of the reference
// host. Success must hand over a live block of the reported size; failure
// must release both buffers.
#include "fuzz/fuzz_common.h"
#include "refhost/host_services.h"
#include "unpack/s404.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::StartInput();
    const uint8_t mode = data[0];
    const uint8_t* stream = data + 1;
    const size_t streamSize = size - 1;
    // The stored size counts the tag. Mode 0 makes the payload end with
    // the file (the decoder's read runs 16 bytes short); other modes
    // shorten or lengthen the stored size by up to 127 bytes, as a PROF
    // table that lies would.
    int64_t stored = (int64_t)streamSize + 4;
    if (mode & 0x80) stored += mode & 0x7F; else stored -= mode & 0x7F;
    if (stored < 0) stored = 0;
    HostFile file = fuzz::OpenMemoryFile(stream, streamSize);
    uint8_t sentinel = 0;
    uint8_t* out = &sentinel;
    uint32_t inOutSize = (uint32_t)stored;
    if (UnpackS404(file, &out, &inOutSize)) {
        fuzz::Require(inOutSize <= 0x7FFFFFFFu, "S404 length fits in 31 bits");
        size_t blockSize = 0;
        fuzz::Require(out != nullptr && refhost::IsLiveBlock(out, &blockSize),
                      "S404 result is a host block");
        fuzz::Require(blockSize >= inOutSize, "S404 block holds the result");
        fuzz::RequireReadable(out, inOutSize, "the S404 result is addressable");
        fuzz::Require(refhost::Memory().liveBlocks == 1, "S404 keeps only its output");
        refhost::Api()->Memory->Free(out);
    } else {
        fuzz::Require(refhost::Memory().liveBlocks == 0, "failed UnpackS404 releases everything");
    }
    fuzz::CloseMemoryFile(file);
    fuzz::RequireHostClean("UnpackS404");
    return 0;
}
