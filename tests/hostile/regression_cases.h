// Inputs the fuzzers found, as small byte arrays, with what they broke.
// tests/hostile/regression_test.cpp runs them against the reference
// decoders; the fuzz seed maker also writes them as seeds, so that every
// fuzz run replays them under clang's sanitizers, which report some faults
// (undefined pointer arithmetic) that gcc's do not.
#pragma once

#include <stdint.h>

#include <vector>

namespace hostile {

struct ChunkRegression {
    const char* name;
    bool nuke;          // else FAST
    uint32_t history;   // bytes of earlier output in front of the chunk, a multiple of 64
    uint32_t declared;  // the chunk's unpacked length
    std::vector<uint8_t> chunk;
};

inline std::vector<ChunkRegression> ChunkRegressions() {
    return {
        // Match copies of distance 2 to 7 indexed the source as
        // dst[i - distance] with unsigned i: the index wrapped below zero
        // (undefined pointer arithmetic) on the first such match. Control
        // word 0x464F: a literal, then the match word 0x0024 (length 14,
        // distance 2).
        {"fast_distance_2", false, 4992, 2633, {0x00, 0x24, 0x46, 0x4F}},
        // The same copy reached from NUKE: a chunk whose matches have
        // distances below 8, found by the NUKE target.
        {"nuke_short_distance", true, 8320, 4, {0x82, 0x82, 0x0E, 0xFF, 0xFF, 0x00, 0x32}},
    };
}

}  // namespace hostile
