// LoadFrame and DecodeFrame: the order in which frames are decoded.
//
// A full-frame animation decodes any frame by itself. A delta animation
// keeps its decoding state in the handle: NextFrame, the frame a call in
// playing order decodes next, and the two work planes. A call for NextFrame
// costs one decode; a forward jump replays the frames in between without
// pixels; a backward jump, or the same frame again, clears the planes and
// replays from frame 0. After the last frame the state is reset at once, so
// looping back to frame 0 costs one decode too.
#include "frames/frames.h"

#include <string.h>

#include "host/bytes.h"
#include "host/failure.h"
#include "host/host.h"

namespace {

void ResetPlanes(YafaAnim* anim) {
    anim->NextFrame = 0;
    anim->CurPlane = 0;
    // An animation whose frames cannot decode has no planes.
    if (anim->Planes[0]) memset(anim->Planes[0], 0, anim->PlaneSize);
    if (anim->Planes[1]) memset(anim->Planes[1], 0, anim->PlaneSize);
}

// A planar picture has at most 8 planes: an index has 8 bits and a delta
// header addresses 8 planes. Deeper planar frames fail before anything is
// read. (Depth 0 is a picture without planes: every index is 0.)
bool FramesCannotDecode(const YafaAnim* anim) { return IsPlanarMode(anim->Mode) && anim->Depth > 8; }

// The limits a payload must meet before anything is taken from it. Each one
// fails the frame; decided here once:
//  - with per-frame palettes, the payload must hold the palette block;
//  - a full picture must lie inside its payload (a delta's own limits are
//    checked by ApplyDelta as it reads).
bool PayloadHoldsPicture(const YafaAnim* anim, uint32_t size, bool deltaApplied) {
    if (YAFA_FAILS((anim->Flags & FlagFramePalette) && size < (uint32_t)anim->PaletteSize,
                   "payload of %u bytes is shorter than its palette block of %d bytes", size,
                   anim->PaletteSize))
        return false;
    YAFA_FAILURE_IF(!deltaApplied && PictureBytes(anim) > size,
                    "payload of %u bytes is shorter than its picture of %llu bytes", size,
                    (unsigned long long)PictureBytes(anim));
    return deltaApplied || PictureBytes(anim) <= size;
}

// A delta held as stretches goes by the places its lists have among them,
// and by the stretches' size; their checks against that size come out as
// against the whole payload's (the stretch that reaches the payload's end
// is the last).
int32_t ApplyHeldDelta(YafaAnim* anim, const FramePayload& payload) {
    if (payload.Held >= payload.Size) return ApplyDelta(anim, payload.Data, payload.Size);
    uint32_t lists[16];
    for (uint32_t i = 0; i < 16; ++i) lists[i] = HeldOffset(&payload, LoadBE32(payload.Data + 4 * i));
    return ApplyDeltaLists(anim, payload.Data, payload.Held, lists, payload.Size);
}

}  // namespace

int32_t DecodeFrame(YafaAnim* anim, int32_t frame, uint32_t* pixels) {
    if (YAFA_FAILS(FramesCannotDecode(anim), "planar pictures of %d bit-planes cannot be shown (at most 8)",
                   anim->Depth))
        return 0;
    const bool planar = IsPlanarMode(anim->Mode);

    FramePayload payload;
    if (!FetchPayload(anim, frame, &payload)) return 0;

    const bool delta = (anim->Flags & FlagDelta) != 0;
    const bool deltaApplied = delta && frame >= anim->FirstDelta;
    const uint8_t* picture = deltaApplied ? anim->Planes[anim->CurPlane] : payload.Data;
    // Every step below reads the payload only where FetchPayload has
    // fetched it: sizes are checked against the payload's whole size, and
    // the bytes read lie in its prefix or its palette block.
    const uint32_t size = payload.Size;

    bool ok = PayloadHoldsPicture(anim, size, deltaApplied);
    if (ok && deltaApplied) ok = ApplyHeldDelta(anim, payload) != 0;
    if (ok && (anim->Flags & FlagFramePalette)) {
        ok = LoadFramePalette(anim, payload.PaletteBlock, (uint32_t)anim->PaletteSize) != 0;
    }
    if (!ok) {
        HostFree(payload.Data);
        return 0;
    }
    // A planar picture goes straight to pixels, before UpdatePlanes may copy
    // into the planes. Its conversion table is the one block that can still
    // fail the frame here.
    if (pixels && planar && !PlanesToPixels(anim, picture, pixels)) {
        HostFree(payload.Data);
        return 0;
    }

    if (delta) UpdatePlanes(anim, frame, payload.Data, size, deltaApplied);
    // A chunky picture chosen above is converted, although CurPlane may now
    // name the other plane.
    if (pixels && !planar) ConvertPixels(anim, picture, pixels);

    HostFree(payload.Data);
    return 1;
}

uint32_t* LoadFrame(YafaAnim* anim, int32_t frame) {
    // Callers must keep to 0 .. NumFrames - 1; any other number gets null
    // before anything is allocated or changed.
    if (!anim || frame < 0 || frame >= anim->NumFrames) return nullptr;
    // Frames that cannot decode get no pixel buffer either. (A full-frame
    // animation still takes the frame as the one it is at.)
    if (YAFA_FAILS(FramesCannotDecode(anim), "planar pictures of %d bit-planes cannot be shown (at most 8)",
                   anim->Depth)) {
        if (!(anim->Flags & FlagDelta)) anim->NextFrame = frame;
        return nullptr;
    }

    // The geometry was checked at open: Width * Height * 4 fits in 31 bits.
    const uint32_t bytes = (uint32_t)anim->Width * (uint32_t)anim->Height * 4u;
    uint32_t* pixels = (uint32_t*)HostAlloc(bytes);
    if (!pixels) return nullptr;

    const bool delta = (anim->Flags & FlagDelta) != 0;
    if (!delta) {
        anim->NextFrame = frame;
    } else if (anim->NextFrame != frame) {
        if (anim->NextFrame > frame) ResetPlanes(anim);
        while (anim->NextFrame < frame) {
            // A failed step leaves NextFrame on the frame that failed.
            if (!DecodeFrame(anim, anim->NextFrame, nullptr)) {
                HostFree(pixels);
                return nullptr;
            }
            ++anim->NextFrame;
        }
    }

    if (!DecodeFrame(anim, frame, pixels)) {
        HostFree(pixels);
        return nullptr;
    }

    if (++anim->NextFrame == anim->NumFrames) {
        if (delta) {
            ResetPlanes(anim);
        } else {
            anim->NextFrame = 0;
            anim->CurPlane = 0;
        }
    }
    return pixels;
}
