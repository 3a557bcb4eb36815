// Plain reference decoder for RAKE chunks: one bit and one byte at a time,
// straight from the format description, with the same limits and the same
// result as DecodeRake, so that the two can be compared on any input.
#pragma once

#include <stdint.h>

#include "unpack/chunk_decode.h"

namespace testkit {

// Same contract as DecodeRake (unpack/rake.h).
ChunkResult RefDecodeRake(const uint8_t* in, uint32_t packedLength, uint8_t* out, uint8_t* outEnd,
                          uint8_t* outBufEnd);

// The token code as the format lists it: the code word (in reading order) of
// the match of each length 3..257, as text of '0' and '1'.
const char* RakeMatchCodeText(uint32_t length);

}  // namespace testkit
