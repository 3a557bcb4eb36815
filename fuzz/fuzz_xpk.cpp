// UnpackXpk on a hostile stream: the input is everything behind the tag
// "XPKF", held as an in-memory file of the reference host. On success the
// result must be a live host block that holds the reported length; on
// failure the out-parameters stay untouched and nothing is left allocated.
#include "fuzz/fuzz_common.h"
#include "refhost/host_services.h"
#include "unpack/xpk.h"

// The output buffer grows with every chunk, and each growth may copy it:
// the caps keep that product small enough for many runs a second.
constexpr uint64_t kSingleCap = 256u << 10;
constexpr uint64_t kTotalCap = 512u << 10;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartInput(kSingleCap, kTotalCap);
    HostFile file = fuzz::OpenMemoryFile(data, size);
    uint8_t sentinel = 0;
    uint8_t* out = &sentinel;
    uint32_t outSize = 0xA5A5A5A5u;
    if (UnpackXpk(file, &out, &outSize)) {
        fuzz::Require(outSize <= 0x7FFFFFFFu, "XPK length fits in 31 bits");
        if (out == nullptr) {
            fuzz::Require(outSize == 0, "XPK without buffer has length 0");
        } else {
            size_t blockSize = 0;
            fuzz::Require(refhost::IsLiveBlock(out, &blockSize), "XPK result is a host block");
            fuzz::Require(blockSize >= outSize, "XPK block holds the result");
            fuzz::RequireReadable(out, outSize, "the XPK result is addressable");
            refhost::Api()->Memory->Free(out);
        }
    } else {
        fuzz::Require(out == &sentinel && outSize == 0xA5A5A5A5u,
                      "failed UnpackXpk leaves its out-parameters");
        fuzz::Require(refhost::Memory().liveBlocks == 0, "failed UnpackXpk releases everything");
    }
    fuzz::CloseMemoryFile(file);
    fuzz::RequireHostClean("UnpackXpk");
    return 0;
}
