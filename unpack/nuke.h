#pragma once

#include <stdint.h>

#include "unpack/chunk_decode.h"

// Decodes one NUKE chunk: input as for DecodeFast; output forwards from `out`
// until a literal step reaches `outEnd` (the chunk's declared end), every
// write inside [outBufStart, outBufEnd), every match source at or after
// outBufStart. outEnd lies inside the buffer; the last literal step may
// write past it. Returns ChunkDone after the literal step that reaches
// outEnd, ChunkStopped when an operation would have broken a limit (what
// was written before it stays).
// DecodeNukeWrites: the same, and on ChunkDone what the chunk wrote in
// *writes (ChunkWrites; the XPK reader).
ChunkResult DecodeNukeWrites(const uint8_t* in, uint32_t packedLength, uint8_t* out, uint8_t* outEnd,
                             uint8_t* outBufStart, uint8_t* outBufEnd, ChunkWrites* writes);
ChunkResult DecodeNuke(const uint8_t* in, uint32_t packedLength, uint8_t* out, uint8_t* outEnd,
                       uint8_t* outBufStart, uint8_t* outBufEnd);
