#include "unpack/rake.h"
ChunkResult DecodeRake(const uint8_t*, uint32_t, uint8_t*, uint8_t*, uint8_t*) { return ChunkStopped; }
