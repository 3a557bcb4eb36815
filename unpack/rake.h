#pragma once

#include <stdint.h>

#include "unpack/chunk_decode.h"

// Decodes one RAKE chunk: input as for DecodeFast; output backwards from
// `outEnd` (the chunk's declared end), every write at or above `out`, every
// match source below outBufEnd.
ChunkResult DecodeRake(const uint8_t* in, uint32_t packedLength, uint8_t* out, uint8_t* outEnd,
                       uint8_t* outBufEnd);
