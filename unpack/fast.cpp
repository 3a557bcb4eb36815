#include "unpack/fast.h"
ChunkResult DecodeFast(const uint8_t*, uint32_t, uint8_t*, uint8_t*, uint8_t*) { return ChunkStopped; }
