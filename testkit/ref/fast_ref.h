// Plain reference decoder for FAST chunks: one flag, one byte at a time,
// written from the format description, with the module decoder's limits and
// result, so that a differential test can compare both the bytes and where
// and how decoding stopped.
#pragma once

#include <stdint.h>

#include "unpack/chunk_decode.h"

namespace testkit {

ChunkResult ReferenceDecodeFast(const uint8_t* in, uint32_t packedLength, uint8_t* out,
                                uint8_t* outBufStart, uint8_t* outBufEnd);

}  // namespace testkit
