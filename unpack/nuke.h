#pragma once

#include <stdint.h>

#include "unpack/chunk_decode.h"

// Decodes one NUKE chunk: input as for DecodeFast; output forwards from `out`
// until a literal step reaches `outEnd` (the chunk's declared end), every
// write inside [outBufStart, outBufEnd), every match source at or after
// outBufStart.
ChunkResult DecodeNuke(const uint8_t* in, uint32_t packedLength, uint8_t* out, uint8_t* outEnd,
                       uint8_t* outBufStart, uint8_t* outBufEnd);
