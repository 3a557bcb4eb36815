// Plain reference decoder for NUKE chunks: every reader takes one bit at a
// time, every byte is copied alone. Written from the format description,
// with the module decoder's limits and result (see fast_ref.h).
#pragma once

#include <stdint.h>

#include "unpack/chunk_decode.h"

namespace testkit {

ChunkResult ReferenceDecodeNuke(const uint8_t* in, uint32_t packedLength, uint8_t* out,
                                uint8_t* outEnd, uint8_t* outBufStart, uint8_t* outBufEnd);

}  // namespace testkit
