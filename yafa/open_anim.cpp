// OpenAnim: checks FORM YAFA, walks the chunks up to BODY and builds the
// handle.
//
// The walk reads every number byte by byte through the host's ReadByte. Of
// INFO, PROF and TTBL it reads exactly their contents (14 bytes, 4 and 2
// bytes a frame) and expects the next chunk header right behind them; their
// size words are not used. Every other chunk is skipped by its size plus the
// IFF pad byte of odd sizes; DRGB is skipped to its end without a pad byte.
#include "host/bytes.h"
#include "host/failure.h"
#include "host/host.h"
#include "yafa/anim.h"
#include "yafa/anim_release.h"
#include "yafa/big_endian.h"

namespace {

// Every size the handle keeps is a signed 32-bit number; geometry whose
// sizes do not fit is refused at open rather than wrapped.
constexpr uint64_t kMaxSize = 0x7FFFFFFF;

bool Skip(HostFile file, uint64_t distance) {
    // A move the host's 32-bit offset cannot express would run the walk
    // backwards: such a file is refused.
    if (YAFA_FAILS(distance > kMaxSize, "a chunk skip of %llu bytes passes 2 GB",
                   (unsigned long long)distance))
        return false;
    HostSeek(file, (int32_t)distance, SeekCurrent);
    return true;
}

bool ReadInfo(YafaAnim* anim, FileBytes* in) {
    uint32_t fields[7];
    for (uint32_t& field : fields) field = ReadBE16(in);
    if (YAFA_TRUNCATED(in->Ended, "chunk INFO")) return false;
    // An INFO that changes the frame count after PROF or TTBL would leave a
    // table that does not match NumFrames: refused.
    if (YAFA_FAILS((anim->FrameEnds || anim->Delays) && (int32_t)fields[4] != anim->NumFrames,
                   "a later INFO changes the frame count from %d to %u", anim->NumFrames,
                   fields[4]))
        return false;
    anim->Width = (int32_t)fields[0];
    anim->Height = (int32_t)fields[1];
    anim->Depth = (int32_t)fields[2];
    anim->DefaultTicks = (int32_t)fields[3];
    anim->NumFrames = (int32_t)fields[4];
    anim->Mode = (int32_t)fields[5];
    anim->Flags = fields[6];
    YAFA_FAILURE_IF(anim->Mode > kLastMode, "mode %d is not a YAFA mode (0 to 4)", anim->Mode);
    return anim->Mode <= kLastMode;
}

bool ReadProf(YafaAnim* anim, FileBytes* in) {
    // A second PROF would replace a table; refused, as is one before INFO.
    if (YAFA_FAILS(
            anim->NumFrames == 0 || anim->FrameEnds, "%s",
            anim->FrameEnds ? "a second PROF chunk" : "PROF chunk before INFO or with 0 frames"))
        return false;
    anim->FrameEnds = (uint32_t*)HostAllocZeroed((uint32_t)anim->NumFrames * 4u);
    if (!anim->FrameEnds) return false;
    for (int32_t i = 0; i < anim->NumFrames; ++i) anim->FrameEnds[i] = ReadBE32(in);
    YAFA_TRUNCATED_IF(in->Ended, "chunk PROF");
    return !in->Ended;
}

bool ReadTtbl(YafaAnim* anim, FileBytes* in) {
    if (YAFA_FAILS(
            anim->NumFrames == 0 || anim->Delays, "%s",
            anim->Delays ? "a second TTBL chunk" : "TTBL chunk before INFO or with 0 frames"))
        return false;
    anim->Delays = (uint16_t*)HostAllocZeroed((uint32_t)anim->NumFrames * 2u);
    if (!anim->Delays) return false;
    for (int32_t i = 0; i < anim->NumFrames; ++i) anim->Delays[i] = (uint16_t)ReadBE16(in);
    YAFA_TRUNCATED_IF(in->Ended, "chunk TTBL");
    return !in->Ended;
}

bool ReadDrgb(YafaAnim* anim, FileBytes* in, uint32_t size) {
    const uint32_t count = ReadBE16(in);
    HostSeek(in->File, 2, SeekCurrent);
    // Colours beyond the 256 palette entries are passed over.
    const uint32_t stored = count < (uint32_t)kPaletteEntries ? count : (uint32_t)kPaletteEntries;
    for (uint32_t i = 0; i < stored; ++i) {
        const uint32_t red = ReadBE32(in);
        const uint32_t green = ReadBE32(in);
        const uint32_t blue = ReadBE32(in);
        anim->Palette[i] = ((red >> 24) << 16) | ((green >> 24) << 8) | (blue >> 24);
    }
    if (YAFA_TRUNCATED(in->Ended, "chunk DRGB")) return false;
    const uint64_t content = 4 + 12 * (uint64_t)count;
    // A chunk smaller than its own colours would move the walk backwards.
    if (YAFA_FAILS(size < content, "chunk DRGB of %u bytes is shorter than its %u colours", size,
                   count))
        return false;
    return Skip(in->File, 12 * (uint64_t)(count - stored) + (size - content));
}

// Sizes, palette-block size, delta parameters and work planes, at BODY.
bool SetUpBody(YafaAnim* anim) {
    anim->RowBytes = ((anim->Width + 15) >> 4) << 1;
    const int32_t position = HostSeek(anim->File, 0, SeekCurrent);
    if (YAFA_FAILS(position < 0, "the file position of BODY is unknown")) return false;
    anim->BodyStart = position;

    const bool ham = (anim->Flags & FlagHam) != 0;
    if (anim->Depth <= 8) {
        if (ham) {
            anim->NumColors = anim->Depth == 8 ? 64 : 16;
            anim->PaletteSize = anim->Depth == 8 ? 776 : 200;
        } else {
            anim->NumColors = 1 << anim->Depth;
            anim->PaletteSize = 12 * anim->NumColors + 8;
        }
    }

    const uint64_t width = (uint32_t)anim->Width;
    const uint64_t height = (uint32_t)anim->Height;
    const uint64_t rowBytes = (uint32_t)anim->RowBytes;
    // The pixel buffer LoadFrame hands out must be expressible too.
    if (YAFA_FAILS(width * height * 4 > kMaxSize, "a picture of %llu x %llu pixels is too large",
                   (unsigned long long)width, (unsigned long long)height))
        return false;

    if (!(anim->Flags & FlagDelta)) {
        uint64_t frameSize = HasFixedFrameSize(anim->Mode) ? PictureLayoutBytes(anim) : 0;
        if (anim->Flags & FlagFramePalette) frameSize += (uint32_t)anim->PaletteSize;
        if (YAFA_FAILS(frameSize > kMaxSize, "frames of %llu bytes are too large",
                       (unsigned long long)frameSize))
            return false;
        anim->FrameSize = (int32_t)frameSize;
        return true;
    }

    if (IsChunkyMode(anim->Mode)) anim->Depth = 8;
    const uint64_t planeSize = height * rowBytes * (uint32_t)anim->Depth;
    if (YAFA_FAILS(planeSize > kMaxSize, "delta work planes of %llu bytes are too large",
                   (unsigned long long)planeSize))
        return false;
    // A planar picture of more than 8 planes never decodes (an index has 8
    // bits, a delta header 8 planes): such an animation opens, but its
    // planes, which no frame could use, are not allocated.
    if (IsChunkyMode(anim->Mode) || anim->Depth <= 8) {
        anim->PlaneSize = (uint32_t)planeSize;
        anim->Planes[0] = (uint8_t*)HostAllocZeroed(anim->PlaneSize);
        if (!anim->Planes[0]) return false;
        anim->Planes[1] = (uint8_t*)HostAllocZeroed(anim->PlaneSize);
        if (!anim->Planes[1]) return false;
    }

    if (anim->Flags & FlagWordDelta) {
        anim->DeltaUnit = 2;
        anim->DeltaColumns = anim->Width / 16;
    } else if (anim->Flags & FlagLongDelta) {
        anim->DeltaUnit = 4;
        anim->DeltaColumns = anim->Width / 32;
    } else {
        anim->DeltaUnit = 1;
        anim->DeltaColumns = anim->RowBytes;
    }
    anim->FirstDelta = (anim->Flags & FlagNoFull) ? 0 : (anim->Flags & FlagOneFull) ? 1 : 2;
    return true;
}

bool WalkChunks(YafaAnim* anim) {
    FileBytes in = MakeFileBytes(anim->File);
    uint8_t id[4] = {'x', 'x', 'x', 'x'};
    uint32_t size = 0;
    for (;;) {
        if (TagIs(id, "PROF")) {
            if (!ReadProf(anim, &in)) return false;
        } else if (TagIs(id, "DRGB")) {
            if (!ReadDrgb(anim, &in, size)) return false;
        } else if (TagIs(id, "TTBL")) {
            if (!ReadTtbl(anim, &in)) return false;
        } else if (!Skip(anim->File, (uint64_t)size + (size & 1))) {
            return false;
        }
        // Next header; INFO is read on the spot, BODY ends the walk.
        for (;;) {
            if (YAFA_TRUNCATED(HostRead(anim->File, id, 4) != 4, "the chunks before BODY"))
                return false;
            size = ReadBE32(&in);
            if (YAFA_TRUNCATED(in.Ended, "the header of chunk '%s'", FailureId(id))) return false;
            if (TagIs(id, "BODY")) return SetUpBody(anim);
            if (!TagIs(id, "INFO")) break;
            if (!ReadInfo(anim, &in)) return false;
        }
    }
}

}  // namespace

YafaAnim* OpenAnim(const char* fileName, AnimFormat* format) {
    YafaAnim* anim = (YafaAnim*)HostAllocZeroed(sizeof(YafaAnim));
    if (!anim) return nullptr;

    const uintptr_t openParam = gHostApi->Version > 5 ? format->OpenParam : 0;
    anim->File = HostOpen(fileName, openParam);
    if (!anim->File) {
        HostFree(anim);
        return nullptr;
    }

    uint8_t form[4], type[4];
    const bool formRead = HostRead(anim->File, form, 4) == 4;
    HostSeek(anim->File, 4, SeekCurrent);
    const bool typeRead = HostRead(anim->File, type, 4) == 4;
    YAFA_FAILURE_IF(formRead && !TagIs(form, "FORM"), "bad magic '%s': not an IFF FORM",
                    FailureId(form));
    YAFA_TRUNCATED_IF(!formRead || !typeRead, "the IFF header");
    YAFA_FAILURE_IF(typeRead && !TagIs(type, "YAFA"), "an IFF FORM of type '%s', not YAFA",
                    FailureId(type));
    if (!formRead || !typeRead || !TagIs(form, "FORM") || !TagIs(type, "YAFA") ||
        !WalkChunks(anim)) {
        ReleaseAnim(anim);
        return nullptr;
    }

    format->Width = anim->Width;
    format->Height = anim->Height;
    format->NumFrames = anim->NumFrames;
    format->Reserved10 = 0;
    format->Reserved14 = 0;
    return anim;
}
