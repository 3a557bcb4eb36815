// Inputs the fuzzers found, kept as small byte arrays with what they broke.
// Each runs the module decoder and the test kit's reference decoder on the
// same buffers and wants the same result and the same bytes; in the
// sanitizer build any stray access or undefined operation aborts the test.
#include <gtest/gtest.h>

#include <vector>

#include "testkit/ref/fast_ref.h"
#include "testkit/ref/nuke_ref.h"
#include "unpack/fast.h"
#include "unpack/nuke.h"

namespace {

struct ChunkCase {
    const char* what;
    bool nuke;  // else FAST
    uint32_t history;   // bytes of earlier output in front of the chunk
    uint32_t declared;  // the chunk's unpacked length
    std::vector<uint8_t> chunk;
};

// The whole output buffer (history, chunk, 16384 spare bytes) after one
// decode, and the decoder's result.
std::pair<ChunkResult, std::vector<uint8_t>> Decode(const ChunkCase& c, bool reference) {
    std::vector<uint8_t> in = c.chunk;
    in.resize((in.size() + 3) & ~size_t(3), 0);
    std::vector<uint8_t> out(c.history + c.declared + 16384, 0);
    for (uint32_t i = 0; i < c.history; ++i) out[i] = (uint8_t)(i * 37 + 11);
    uint8_t* start = out.data();
    uint8_t* at = start + c.history;
    uint8_t* end = start + out.size();
    const uint32_t p = (uint32_t)c.chunk.size();
    ChunkResult result;
    if (c.nuke) {
        result = reference ? testkit::ReferenceDecodeNuke(in.data(), p, at, at + c.declared, start, end)
                           : DecodeNuke(in.data(), p, at, at + c.declared, start, end);
    } else {
        result = reference ? testkit::ReferenceDecodeFast(in.data(), p, at, start, end)
                           : DecodeFast(in.data(), p, at, start, end);
    }
    return {result, out};
}

TEST(FuzzRegressions, ChunkDecodersAgreeWithTheReference) {
    const ChunkCase cases[] = {
        // Match copies of distance 2 to 7 indexed the source as dst[i - distance]
        // with unsigned i: the index wrapped below zero (undefined pointer
        // arithmetic, reported by the sanitizer on the first such match).
        // Control word 0x464F: a literal, then the match word 0x0024
        // (length 14, distance 2).
        {"FAST match of distance 2", false, 4992, 2633, {0x00, 0x24, 0x46, 0x4F}},
        // The same copy reached from NUKE: a chunk whose matches have
        // distances below 8, found by the NUKE target.
        {"NUKE short-distance match", true, 8320, 4,
         {0x82, 0x82, 0x0E, 0xFF, 0xFF, 0x00, 0x32}},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto module = Decode(c, false);
        const auto reference = Decode(c, true);
        EXPECT_EQ(module.first, reference.first);
        EXPECT_EQ(module.second, reference.second);
    }
}

}  // namespace
