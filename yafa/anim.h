// The animation handle and the animation entry points.
//
// A YAFA file is an IFF FORM of type "YAFA": INFO (geometry, mode, flags),
// DRGB (start palette), PROF (end offset of every frame), TTBL (delay of
// every frame, 1/50 s) and BODY (the frames). All numbers are big-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/host_api.h"

// INFO flag bits; the others have no meaning.
enum : uint32_t {
    FlagHam = 0x01,           // HAM picture
    FlagFramePalette = 0x02,  // every frame ends with a palette block
    FlagDelta = 0x04,         // frames from FirstDelta on are deltas
    FlagWordDelta = 0x08,     // delta unit of 2 bytes
    FlagLongDelta = 0x10,     // delta unit of 4 bytes (only without FlagWordDelta)
    FlagOneFull = 0x20,       // FirstDelta 1 (only without FlagNoFull)
    FlagNoFull = 0x40,        // FirstDelta 0
};

constexpr int32_t kPaletteEntries = 256;

// Picture modes, INFO's Mode: 0 to 2 hold planar pictures (bit-planes of
// colour indices or HAM codes), 3 and 4 chunky ones (whole bytes a pixel).
// Modes 0 and 4 are the two whose frames have a fixed size in a file without
// PROF; modes above 4 are refused at open.
constexpr int32_t kLastMode = 4;
inline bool IsPlanarMode(int32_t mode) { return mode <= 2; }
inline bool IsChunkyMode(int32_t mode) { return mode == 3 || mode == 4; }
inline bool HasFixedFrameSize(int32_t mode) { return mode == 0 || mode == 4; }

// The per-animation handle; allocated zero-filled, so every field OpenAnim
// does not set is 0.
struct YafaAnim {
    HostFile File;
    int32_t Width;
    int32_t Height;
    int32_t Depth;
    int32_t NextFrame;
    int32_t NumFrames;
    int32_t NumColors;
    int32_t DefaultTicks;
    int32_t Mode;
    uint32_t Flags;
    uint32_t* FrameEnds;  // PROF, NumFrames entries, or null
    int32_t BodyStart;
    uint32_t Palette[kPaletteEntries];  // 0x00RRGGBB
    uint8_t* Planes[2];                 // delta work planes, PlaneSize bytes each
    int32_t DeltaUnit;
    int32_t DeltaColumns;
    int32_t CurPlane;
    int32_t FirstDelta;
    int32_t RowBytes;
    int32_t FrameSize;
    int32_t PaletteSize;
    uint16_t* Delays;  // TTBL, NumFrames entries, or null
    // Derived at open: Height * RowBytes * Depth for delta animations (the
    // size of one work plane buffer), 0 otherwise and for planar delta
    // animations of more than 8 planes, which get no planes. Checked to fit
    // in 32 bits.
    uint32_t PlaneSize;
};



// Bytes of one picture as a frame lays it out: a planar picture is Depth
// planes of Height rows of RowBytes bytes; a chunky one Width x Height
// pixels of 2 bytes at Depth 15, 3 at Depth 24 and 1 otherwise. The one rule
// for the fixed frame size at open and for what decoding reads.
inline uint64_t PictureLayoutBytes(const YafaAnim* anim) {
    const uint64_t height = (uint32_t)anim->Height;
    if (IsPlanarMode(anim->Mode)) return height * (uint32_t)anim->RowBytes * (uint32_t)anim->Depth;
    const uint64_t pixelBytes = anim->Depth == 15 ? 2 : anim->Depth == 24 ? 3 : 1;
    return (uint64_t)(uint32_t)anim->Width * height * pixelBytes;
}

YafaAnim* OpenAnim(const char* fileName, AnimFormat* format);
int32_t GetFrameDelay(YafaAnim* anim, int32_t frame);
void FreeFrame(uint32_t* pixels);
void CloseAnim(YafaAnim* anim);
