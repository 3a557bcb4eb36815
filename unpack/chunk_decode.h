// Shared contract of the XPK chunk decoders (FAST, NUKE, RAKE).
#pragma once

#include <stdint.h>

// How a chunk decoder ended. XPK goes on with the next chunk either way;
// the distinction serves tests and fuzzing.
enum ChunkResult : int32_t {
    ChunkDone = 1,     // the format's own end was reached
    ChunkStopped = 0,  // an operation would have left a buffer: decoding stopped
};

// What a decoder that ended with ChunkDone wrote, for a caller that does not
// clear the output before the chunk (the XPK reader clears only the bytes
// the chunk did not write). Reached: for FAST and NUKE one past the last
// byte written (every byte from `out` up to it is the chunk's, every byte
// from it on is as the call found it); for RAKE the lowest byte written
// (every byte from it up to outEnd is the chunk's, every byte below it as
// the call found it). KeptOutput: a match of distance 0 kept bytes as it
// found them, so the result depends on what the buffer held before.
struct ChunkWrites {
    uint8_t* Reached;
    bool KeptOutput;
};
