// FetchPayload: where a frame lies in BODY and how it is stored.
//
// Frame 0 begins at BodyStart; frame n > 0 begins at BodyStart plus the PROF
// end offset of frame n - 1, or at BodyStart + n * FrameSize without PROF.
// Its stored size is the distance to its own PROF end offset, or FrameSize.
// The first four stored bytes are a tag: "XPKF" hands the rest to the XPK
// reader, "S404" to the S404 decoder (with the stored size, tag included);
// anything else means the payload is stored raw and the four bytes are
// already its first four bytes.
//
// Only what decoding the frame can read is fetched: the picture (a whole
// plane buffer for the key frames of a delta animation) and at most 64 KB
// more, or, for a delta, its header and the stretches its lists can reach;
// and the palette block at the end. A payload that declares more (a lying
// PROF entry, an XPK chunk that adds gigabytes) costs no more than that:
// the bytes between are neither stored nor, where nothing kept depends on
// them, unpacked. A raw payload the file does not hold to its end reads as
// zeros behind the file's last byte.
#include "frames/frames.h"

#include <string.h>

#include "host/bytes.h"
#include "host/failure.h"
#include "host/host.h"
#include "unpack/s404.h"
#include "unpack/xpk.h"

namespace {

constexpr int64_t kMaxOffset = 0x7FFFFFFF;
// A delta header; also the least prefix fetched, so that a frame always
// gets its tag and first bytes.
constexpr uint32_t kHeaderBytes = 64;

uint32_t Saturate(uint64_t value) { return value < 0xFFFFFFFFu ? (uint32_t)value : 0xFFFFFFFFu; }

// Bytes fetched beyond a picture and its palette block, at most (also the
// prefix of a delta before its header is known): a little more costs no
// more than a constant, and keeps a payload with a few bytes to spare in
// one piece.
constexpr uint32_t kSlack = 65536;

void RegionsOfDelta(const void* anim, const uint8_t* header, PayloadRegions* regions) {
    DeltaRegions((const YafaAnim*)anim, header, regions);
}

// What decoding frame `frame` can read of its payload. A payload of the
// usual layout (the picture, or the lists, and the palette block) lies
// wholly inside what is kept and is fetched as one piece.
PayloadPart PartOf(const YafaAnim* anim, int32_t frame) {
    PayloadPart part = {0, 0, nullptr, nullptr, 0};
    part.Tail = (anim->Flags & FlagFramePalette) ? (uint32_t)anim->PaletteSize : 0;
    const bool delta = (anim->Flags & FlagDelta) != 0;
    uint64_t prefix;
    if (delta && frame >= anim->FirstDelta) {
        // The header, and from it the stretches of the lists.
        prefix = kHeaderBytes;
        part.RegionsOf = &RegionsOfDelta;
        part.Context = anim;
        part.HeaderBytes = kHeaderBytes;
    } else {
        prefix = delta ? anim->PlaneSize : PictureBytes(anim);
    }
    prefix += part.Tail + kSlack;
    part.Prefix = Saturate(prefix);
    return part;
}

// Reads up to `length` bytes; the bytes the file does not deliver are
// zero. Returns whether all came.
bool ReadOrZeros(HostFile file, uint8_t* to, uint32_t length) {
    if (length == 0) return true;
    int32_t got = HostRead(file, to, (int32_t)length);
    if (got < 0) got = 0;
    if ((uint32_t)got < length) memset(to + got, 0, length - (uint32_t)got);
    return (uint32_t)got == length;
}

// A raw payload of `total` bytes whose tag has been read: its prefix and its
// tail, or, when what is kept follows from a delta header, the header first
// and then the stretches it gives, the palette block among them.
int32_t FetchRaw(YafaAnim* anim, const PayloadPart& part, const uint8_t tag[4], uint32_t total,
                 FramePayload* payload) {
    const uint32_t tail = part.Tail < total ? part.Tail : total;
    if (!part.RegionsOf || total <= part.Prefix) {
        const uint32_t held = total < part.Prefix ? total : part.Prefix;
        const bool withTail = tail != 0 && held < total;
        uint8_t* raw = (uint8_t*)HostAlloc(held + (withTail ? tail : 0));
        if (!raw) return 0;
        memcpy(raw, tag, 4);
        bool whole = ReadOrZeros(anim->File, raw + 4, held - 4);
        if (withTail) {
            // The palette block, from the file behind the prefix (the part
            // inside the prefix from there); a file that has ended gives
            // zeros.
            uint8_t* block = raw + held;
            const uint32_t tailStart = total - tail;
            if (tailStart < held) {
                memcpy(block, raw + tailStart, held - tailStart);
                block += held - tailStart;
            } else if (whole && tailStart > held) {
                whole = HostSeek(anim->File, (int32_t)(tailStart - held), SeekCurrent) >= 0;
            }
            const uint32_t rest = total - (tailStart > held ? tailStart : held);
            if (whole) {
                ReadOrZeros(anim->File, block, rest);
            } else {
                memset(block, 0, rest);
            }
            payload->PaletteBlock = raw + held;
        }
        payload->Data = raw;
        payload->Size = total;
        payload->Held = held;
        payload->Regions.Count = 1;
        payload->Regions.Start[0] = 0;
        payload->Regions.End[0] = held;
        return 1;
    }

    uint8_t header[kHeaderBytes];
    memcpy(header, tag, 4);
    bool whole = ReadOrZeros(anim->File, header + 4, kHeaderBytes - 4);
    PayloadRegions asked = {};
    part.RegionsOf(part.Context, header, &asked);
    // The palette block joins the stretches as the last; all are cut at the
    // payload's end, which the first (from 0, over the header) reaches
    // before the payload ends.
    if (tail != 0 && asked.Count < kMaxPayloadRegions) {
        uint32_t j = asked.Count++;
        for (; j > 0 && asked.Start[j - 1] > total - tail; --j) {
            asked.Start[j] = asked.Start[j - 1];
            asked.End[j] = asked.End[j - 1];
        }
        asked.Start[j] = total - tail;
        asked.End[j] = total;
    }
    PayloadRegions& kept = payload->Regions;
    kept.Count = 0;
    uint32_t held = 0;
    for (uint32_t i = 0; i < asked.Count; ++i) {
        const uint32_t start = asked.Start[i];
        const uint32_t end = asked.End[i] < total ? asked.End[i] : total;
        if (start >= end) continue;
        if (kept.Count != 0 && start <= kept.End[kept.Count - 1]) {
            if (end > kept.End[kept.Count - 1]) {
                held += end - kept.End[kept.Count - 1];
                kept.End[kept.Count - 1] = end;
            }
        } else {
            kept.Start[kept.Count] = start;
            kept.End[kept.Count] = end;
            ++kept.Count;
            held += end - start;
        }
    }
    uint8_t* raw = (uint8_t*)HostAlloc(held);
    if (!raw) return 0;
    memcpy(raw, header, kHeaderBytes);
    // Stretch by stretch, moving forwards through the file.
    uint32_t at = 0;         // where the stretches put the next byte in raw
    uint32_t position = 0;   // the payload byte the file is at
    for (uint32_t i = 0; i < kept.Count; ++i) {
        uint32_t from = kept.Start[i];
        if (i == 0) {
            from = kHeaderBytes;
            at = kHeaderBytes;
            position = kHeaderBytes;
        }
        const uint32_t length = kept.End[i] - from;
        if (whole && from > position) {
            whole = HostSeek(anim->File, (int32_t)(from - position), SeekCurrent) >= 0;
        }
        if (whole) {
            whole = ReadOrZeros(anim->File, raw + at, length);
        } else {
            memset(raw + at, 0, length);
        }
        at += length;
        position = kept.End[i];
    }
    payload->Data = raw;
    payload->Size = total;
    payload->Held = held;
    if (tail != 0) payload->PaletteBlock = raw + held - tail;
    return 1;
}

}  // namespace

int32_t FetchPayload(YafaAnim* anim, int32_t frame, FramePayload* payload) {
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

    const PayloadPart part = PartOf(anim, frame);
    FramePayload got = {};
    if (TagIs(tag, "XPKF")) {
        if (!UnpackXpkPart(anim->File, &part, &got.Data, &got.Held, &got.Size, &got.Regions)) return 0;
        // The tail, when the stretches are not the whole payload, lies
        // behind them.
        if (got.Held < got.Size && part.Tail != 0) got.PaletteBlock = got.Data + got.Held;
    } else if (TagIs(tag, "S404")) {
        uint32_t inOutSize = (uint32_t)stored;
        if (!UnpackS404(anim->File, &got.Data, &inOutSize)) return 0;
        got.Size = inOutSize;
        got.Held = inOutSize;
        got.Regions.Count = 1;
        got.Regions.End[0] = inOutSize;
    } else if (!FetchRaw(anim, part, tag, (uint32_t)stored, &got)) {
        return 0;
    }
    // An unpacker's result with nothing in it has nothing a picture or a
    // delta could be read from, so the frame fails.
    if (YAFA_FAILS(!got.Data || got.Size == 0, "packed payload unpacks to nothing")) {
        if (got.Data) HostFree(got.Data);
        return 0;
    }
    // A payload shorter than its palette block has none (the frame fails on
    // it); a payload held whole has it at its end.
    const uint32_t blockSize = (uint32_t)anim->PaletteSize;
    if (!(anim->Flags & FlagFramePalette) || got.Size < blockSize) {
        got.PaletteBlock = nullptr;
    } else if (got.Held >= got.Size) {
        got.PaletteBlock = got.Data + (got.Size - blockSize);
    }
    *payload = got;
    return 1;
}

uint32_t HeldOffset(const FramePayload* payload, uint32_t offset) {
    uint32_t base = 0;
    for (uint32_t i = 0; i < payload->Regions.Count; ++i) {
        const uint32_t start = payload->Regions.Start[i], end = payload->Regions.End[i];
        if (offset >= start && offset < end) return base + (offset - start);
        base += end - start;
    }
    return offset == payload->Size ? payload->Held : 0xFFFFFFFFu;
}
