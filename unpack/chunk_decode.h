// Shared contract of the XPK chunk decoders (FAST, NUKE, RAKE).
#pragma once

#include <stdint.h>

// How a chunk decoder ended. XPK goes on with the next chunk either way;
// the distinction serves tests and fuzzing.
enum ChunkResult : int32_t {
    ChunkDone = 1,     // the format's own end was reached
    ChunkStopped = 0,  // an operation would have left a buffer: decoding stopped
};
