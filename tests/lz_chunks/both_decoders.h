// A chunk through the module's decoder and through its reference decoder,
// which must agree on the result and on every byte of the output buffer.
#pragma once

#include <gtest/gtest.h>

#include "testkit/chunk/chunk_run.h"

// Returns the module's run, for the expectations of the test itself.
inline ChunkRun BothDecoders(Codec codec, const ChunkSetup& s) {
    const ChunkRun module = RunChunk(codec, Impl::Module, s);
    const ChunkRun reference = RunChunk(codec, Impl::Reference, s);
    EXPECT_EQ(module.result, reference.result);
    EXPECT_EQ(module.buffer, reference.buffer);
    return module;
}
