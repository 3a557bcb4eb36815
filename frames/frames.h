// Frame decoding: the sequencer, the payload fetch, the delta decoder and
// the conversion to pixels.
#pragma once

#include <stdint.h>

#include "yafa/anim.h"

// Entry point: Width x Height pixels 0x00RRGGBB of `frame`, or null.
uint32_t* LoadFrame(YafaAnim* anim, int32_t frame);

// One frame step in playing order. With `pixels` null the frame is decoded
// only for its effect on the handle (planes, CurPlane, Palette).
int32_t DecodeFrame(YafaAnim* anim, int32_t frame, uint32_t* pixels);

// The frame's unpacked payload in a host block, and its size.
int32_t FetchPayload(YafaAnim* anim, int32_t frame, uint8_t** payload, uint32_t* size);
