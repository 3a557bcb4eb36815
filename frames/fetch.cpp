// FetchPayload: where a frame lies in BODY and how it is stored.
//
// Frame 0 begins at BodyStart; frame n > 0 begins at BodyStart plus the PROF
// end offset of frame n - 1, or at BodyStart + n * FrameSize without PROF.
// Its stored size is the distance to its own PROF end offset, or FrameSize.
// The first four stored bytes are a tag: "XPKF" hands the rest to the XPK
// reader, "S404" to the S404 decoder (with the stored size, tag included);
// anything else means the payload is stored raw and the four bytes are
// already its first four bytes.
#include "frames/frames.h"

#include <string.h>

#include "host/failure.h"
#include "host/host.h"
#include "unpack/s404.h"
#include "unpack/xpk.h"

namespace {

constexpr int64_t kMaxOffset = 0x7FFFFFFF;

bool TagIs(const uint8_t tag[4], const char* name) { return memcmp(tag, name, 4) == 0; }

// An unpacker's result. One that reports success with nothing in it has
// nothing a picture or a delta could be read from, so the frame fails.
int32_t TakeUnpacked(uint8_t* data, uint32_t dataSize, uint8_t** payload, uint32_t* size) {
    if (YAFA_FAILS(!data || dataSize == 0, "packed payload unpacks to nothing")) {
        if (data) HostFree(data);
        return 0;
    }
    *payload = data;
    *size = dataSize;
    return 1;
}

}  // namespace

int32_t FetchPayload(YafaAnim* anim, int32_t frame, uint8_t** payload, uint32_t* size) {
    if (frame < 0 || frame >= anim->NumFrames) return 0;

    // Extent of the frame in BODY, in 64 bits so that nothing wraps.
    int64_t start, stored;
    if (anim->FrameEnds) {
        start = frame > 0 ? (int64_t)anim->FrameEnds[frame - 1] : 0;
        stored = (int64_t)anim->FrameEnds[frame] - start;
    } else {
        start = (int64_t)frame * anim->FrameSize;
        stored = anim->FrameSize;
    }
    // A frame of fewer than 4 bytes cannot hold its tag, whatever the tag
    // would be: a PROF table whose entries decrease, or a FrameSize of 0 (a
    // delta animation without PROF) or below 4, fails the frame before any
    // read. So does an extent the host's signed 32-bit offsets cannot reach.
    const int64_t position = (int64_t)anim->BodyStart + start;
    YAFA_FAILURE_IF(stored < 4, "stored in %lld bytes, too few for its 4-byte tag",
                    (long long)stored);
    YAFA_FAILURE_IF(stored > kMaxOffset || position > kMaxOffset,
                    "stored beyond 2 GB into the file");
    if (stored < 4 || stored > kMaxOffset || position > kMaxOffset) return 0;

    HostSeek(anim->File, (int32_t)position, SeekStart);
    // The tag of a file cut inside it reads as zeros: a raw payload.
    uint8_t tag[4] = {0, 0, 0, 0};
    HostRead(anim->File, tag, 4);

    if (TagIs(tag, "XPKF")) {
        uint8_t* data = nullptr;
        uint32_t dataSize = 0;
        if (!UnpackXpk(anim->File, &data, &dataSize)) return 0;
        return TakeUnpacked(data, dataSize, payload, size);
    }
    if (TagIs(tag, "S404")) {
        uint8_t* data = nullptr;
        uint32_t inOutSize = (uint32_t)stored;
        if (!UnpackS404(anim->File, &data, &inOutSize)) return 0;
        return TakeUnpacked(data, inOutSize, payload, size);
    }

    const uint32_t total = (uint32_t)stored;
    uint8_t* raw = (uint8_t*)HostAlloc(total);
    if (!raw) return 0;
    memcpy(raw, tag, 4);
    const uint32_t rest = total - 4;
    int32_t got = rest ? HostRead(anim->File, raw + 4, (int32_t)rest) : 0;
    // A short read (a truncated file) is not an error; the bytes it did not
    // deliver are zero rather than whatever the block held.
    if (got < 0) got = 0;
    if ((uint32_t)got < rest) memset(raw + 4 + got, 0, rest - (uint32_t)got);
    *payload = raw;
    *size = total;
    return 1;
}
