#pragma once

#include <stdint.h>

#include "unpack/chunk_decode.h"

// Decodes one FAST chunk. `in` holds the chunk: `packedLength` bytes and the
// padding up to the next multiple of 4, which are all it may read. Output
// goes forwards from `out`; every write stays inside [outBufStart,
// outBufEnd) and every match source at or after outBufStart.
// Returns ChunkDone when the chunk ends by its own end test (the word
// position at or below the literal position after a control word), and
// ChunkStopped when an operation would have broken one of those limits (a
// packed length below 2, which holds no control word, included); what was
// written before the stop stays.
// DecodeFastWrites: the same, and on ChunkDone what the chunk wrote in
// *writes (ChunkWrites; the XPK reader).
ChunkResult DecodeFastWrites(const uint8_t* in, uint32_t packedLength, uint8_t* out,
                             uint8_t* outBufStart, uint8_t* outBufEnd, ChunkWrites* writes);
ChunkResult DecodeFast(const uint8_t* in, uint32_t packedLength, uint8_t* out,
                       uint8_t* outBufStart, uint8_t* outBufEnd);
