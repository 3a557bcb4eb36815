#pragma once

#include <stdint.h>

#include "unpack/chunk_decode.h"

// Decodes one RAKE chunk: input as for DecodeFast; output backwards from
// `outEnd` (the chunk's declared end), every write at or above `out`, every
// match source below outBufEnd.
// DecodeRakeWrites: the same, and on ChunkDone what the chunk wrote in
// *writes (ChunkWrites; RAKE has no distance 0; the XPK reader).
ChunkResult DecodeRakeWrites(const uint8_t* in, uint32_t packedLength, uint8_t* out, uint8_t* outEnd,
                             uint8_t* outBufEnd, ChunkWrites* writes);
ChunkResult DecodeRake(const uint8_t* in, uint32_t packedLength, uint8_t* out, uint8_t* outEnd,
                       uint8_t* outBufEnd);
