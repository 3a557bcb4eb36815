// Frame decoding: the sequencer, the payload fetch, the delta decoder and
// the conversion to pixels.
#pragma once

#include <stdint.h>

#include "unpack/xpk.h"
#include "yafa/anim.h"

// Entry point: Width x Height pixels 0x00RRGGBB of `frame`, or null.
uint32_t* LoadFrame(YafaAnim* anim, int32_t frame);

// One frame step in playing order. With `pixels` null the frame is decoded
// only for its effect on the handle (planes, CurPlane, Palette).
int32_t DecodeFrame(YafaAnim* anim, int32_t frame, uint32_t* pixels);

// A frame's unpacked payload as far as decoding it can read it: Data (a
// host block owned by the caller) holds the stretches Regions of the
// payload's Size bytes one after another, Held bytes in all (the first
// stretch from the payload's start), and PaletteBlock points at its last
// PaletteSize bytes (in Data; null without frame palettes). Nothing else of
// it is ever read. A full picture's payload is held as one stretch from its
// start; a delta's as its header and the stretches its lists can reach.
struct FramePayload {
    uint8_t* Data;
    uint32_t Size;
    uint32_t Held;
    const uint8_t* PaletteBlock;
    PayloadRegions Regions;
};

// The frame's unpacked payload, fetched and unpacked only as far as the
// frame can use it.
int32_t FetchPayload(YafaAnim* anim, int32_t frame, FramePayload* payload);

// Where byte `offset` of the payload lies in Data: for an offset in none of
// the stretches, Held when it is the payload's size and 0xFFFFFFFF beyond,
// so that a list offset keeps its meaning for the delta's checks.
uint32_t HeldOffset(const FramePayload* payload, uint32_t offset);

// The stretches of a delta payload that decoding it can read, by the
// offsets in its 64-byte header: the header, and for every changed plane
// the most its op list (an op count and at most 255 ops of up to 2 bytes a
// column) and its data list (a unit per row and per run op a column) can
// take. Sorted and merged. The delta's own checks keep every read inside
// both these and the payload.
void DeltaRegions(const YafaAnim* anim, const uint8_t* header, PayloadRegions* regions);

// Applies a delta payload of `size` bytes to Planes[CurPlane]. Returns 0 when
// the delta breaks a limit of the buffers (header, lists or writes outside
// the payload or the plane); the plane may then be partly changed.
int32_t ApplyDelta(YafaAnim* anim, const uint8_t* payload, uint32_t size);
// The same with the list offsets (op lists of planes 0 to 7, then their
// data lists) given, in place of those of the payload's header: for a
// payload of `wholeSize` bytes held as stretches, `size` bytes of them.
int32_t ApplyDeltaLists(YafaAnim* anim, const uint8_t* payload, uint32_t size, const uint32_t lists[16],
                        uint32_t wholeSize);

// The plane bookkeeping after a frame of a delta animation: key-frame copies
// of `payload` into the planes, and the switch of CurPlane when
// `deltaApplied`. The caller has checked the payload against the picture.
void UpdatePlanes(YafaAnim* anim, int32_t frame, const uint8_t* payload, uint32_t size,
                  int32_t deltaApplied);

// Takes the colours of the payload's palette block (its last PaletteSize
// bytes) into Palette[0 .. NumColors-1]. Returns 0, changing nothing, when
// the payload is shorter than the block.
int32_t LoadFramePalette(YafaAnim* anim, const uint8_t* payload, uint32_t size);

// A planar picture straight to Width x Height pixels: each pixel's colour
// index made of one bit of each plane (plane 0 the lowest), then looked up
// in the palette or taken as a HAM code, without an index buffer. Its only
// host block is a 4 KB table of the conversion; returns 0, with the pixels
// unwritten, when that cannot be allocated. No planes give Palette[0]
// everywhere; Depth above 8, and HAM with a Depth other than 6 and 8, give
// black.
int32_t PlanesToPixels(YafaAnim* anim, const uint8_t* picture, uint32_t* pixels);

// Writes Width x Height pixels from a chunky picture: one byte a pixel
// (palette index or HAM code), 15-bit or 24-bit colour. A combination that
// has no conversion fills the pixels with 0.
void ConvertPixels(YafaAnim* anim, const uint8_t* source, uint32_t* pixels);

// The bytes a full picture of this animation occupies at the start of its
// payload (what PlanesToPixels or ConvertPixels read), in 64 bits.
uint64_t PictureBytes(const YafaAnim* anim);
