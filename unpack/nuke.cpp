#include "unpack/nuke.h"
ChunkResult DecodeNuke(const uint8_t*, uint32_t, uint8_t*, uint8_t*, uint8_t*, uint8_t*) { return ChunkStopped; }
