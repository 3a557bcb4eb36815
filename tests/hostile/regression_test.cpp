// Inputs the fuzzers found (tests/hostile/regression_cases.h). Each runs the
// module decoder and the test kit's reference decoder on the same buffers
// and wants the same result and the same bytes; in the sanitizer builds a
// stray access or undefined operation aborts the test.
#include <gtest/gtest.h>

#include <vector>

#include "testkit/ref/fast_ref.h"
#include "testkit/ref/nuke_ref.h"
#include "tests/hostile/regression_cases.h"
#include "unpack/fast.h"
#include "unpack/nuke.h"

namespace {

using hostile::ChunkRegression;

// The whole output buffer (history, chunk, 16384 spare bytes) after one
// decode, and the decoder's result. The history holds the same bytes as in
// the fuzz targets.
std::pair<ChunkResult, std::vector<uint8_t>> Decode(const ChunkRegression& c, bool reference) {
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
    for (const ChunkRegression& c : hostile::ChunkRegressions()) {
        SCOPED_TRACE(c.name);
        const auto module = Decode(c, false);
        const auto reference = Decode(c, true);
        EXPECT_EQ(module.first, reference.first);
        EXPECT_EQ(module.second, reference.second);
    }
}

}  // namespace
