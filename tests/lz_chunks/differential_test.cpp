// Module decoders against the plain reference decoders: on packed streams,
// on randomly changed ones, on random bytes and on every cut of a stream,
// with history, spare room and guard sides varied. Both must leave the same
// bytes in the whole output buffer and return the same result.
#include <gtest/gtest.h>

#include <random>

#include "testkit/chunk/chunk_run.h"
#include "testkit/inputs.h"
#include "testkit/pack/fast_pack.h"
#include "testkit/pack/nuke_pack.h"

namespace inputs = testkit::inputs;

namespace {

Bytes PackFor(Codec codec, const Bytes& data, size_t history) {
    return codec == Codec::Fast ? testkit::PackFast(data, history)
                                : testkit::PackNuke(data, history);
}

// Sources of streams: packed inputs of several kinds, and NUKE streams of
// random codes and lengths made with the stream writer.
std::vector<Bytes> SeedData(uint32_t seed) {
    return {inputs::Mixed(3000, seed), inputs::Text(2000, seed + 1), inputs::Random(700, seed + 2),
            Bytes(900, 7), inputs::RepeatAt(4095, 20, seed + 3)};
}

Bytes RandomNukeStream(std::mt19937& rng, size_t* produced) {
    testkit::NukeStreamWriter w;
    Bytes literals;
    size_t out = 0;
    const int steps = 1 + rng() % 40;
    for (int i = 0; i < steps; ++i) {
        const size_t n = 1 + rng() % 12;
        w.LiteralStep(n);
        for (size_t j = 0; j < n; ++j) literals.push_back((uint8_t)rng());
        out += n;
        if (i + 1 == steps) break;
        const int matches = 1 + rng() % 3;
        for (int m = 0; m < matches; ++m) {
            if (m > 0) w.Flag(1);
            size_t length = 2 + rng() % 40;
            size_t distance = rng() % (out + 4);  // sometimes before the buffer
            if (!testkit::NukeCanCode(length, distance)) length = 4;
            if (!testkit::NukeCanCode(length, distance)) distance = rng() % 800;
            w.Match(length, distance);
            out += length;
        }
    }
    *produced = out;
    return testkit::NukeChunk(w.Stream(), literals);
}

void ExpectSame(Codec codec, const ChunkSetup& s, const std::string& what) {
    const ChunkRun module = RunChunk(codec, Impl::Module, s);
    const ChunkRun reference = RunChunk(codec, Impl::Reference, s);
    ASSERT_EQ(module.result, reference.result) << what;
    ASSERT_EQ(module.buffer, reference.buffer) << what;
}

class Differential : public ::testing::TestWithParam<Codec> {};

}  // namespace

TEST_P(Differential, PackedAndMutatedStreams) {
    const Codec codec = GetParam();
    std::mt19937 rng(1234);
    int iteration = 0;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        for (const Bytes& whole : SeedData(seed * 10)) {
            const size_t history = rng() % 2 ? whole.size() / 3 : 0;
            const Bytes chunk = PackFor(codec, whole, history);
            const Bytes past(whole.begin(), whole.begin() + history);
            for (int m = 0; m < 60; ++m, ++iteration) {
                Bytes changed = chunk;
                if (m > 0) {
                    const int kind = rng() % 4;
                    const int flips = 1 + rng() % 4;
                    if (kind <= 1) {
                        for (int f = 0; f < flips && !changed.empty(); ++f)
                            changed[rng() % changed.size()] ^= (uint8_t)(1u << (rng() % 8));
                    } else if (kind == 2) {
                        for (int f = 0; f < flips && !changed.empty(); ++f)
                            changed[rng() % changed.size()] = (uint8_t)rng();
                    } else {
                        changed.resize(rng() % (changed.size() + 8), (uint8_t)rng());
                    }
                }
                ChunkSetup s = SetupFor(changed, whole.size() - history, rng() % 3 == 0 ? 0 : rng() % 400,
                                        (uint8_t)rng());
                s.history = past;
                s.fill = (uint8_t)rng();
                s.guard = iteration % 2 ? GuardedBuffer::GuardBefore : GuardedBuffer::GuardAfter;
                ExpectSame(codec, s, "seed " + std::to_string(seed) + " mutation " + std::to_string(m));
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Chunks of the size the XPK reader uses, so that the decoders' wide fast
// loops (which need room ahead, and some a few KB of output behind them)
// do most of the work, on whole and damaged streams, with the real spare
// area or a small one behind the declared end.
TEST_P(Differential, LargeMutatedStreams) {
    const Codec codec = GetParam();
    std::mt19937 rng(4242);
    for (int round = 0; round < 8; ++round) {
        const size_t size = 20000 + rng() % 20000;
        const Bytes whole = round % 3 == 0   ? inputs::Text(size, rng())
                            : round % 3 == 1 ? inputs::Mixed(size, rng())
                                             : inputs::Random(size, rng());
        const size_t history = round % 2 ? 8192 : 0;
        const Bytes chunk = PackFor(codec, whole, history);
        const Bytes past(whole.begin(), whole.begin() + history);
        for (int m = 0; m < 6; ++m) {
            Bytes changed = chunk;
            if (m > 0) {
                for (int f = 0; f < 1 + m; ++f) changed[rng() % changed.size()] ^= (uint8_t)(1u << (rng() % 8));
            }
            ChunkSetup s = SetupFor(changed, whole.size() - history, m % 2 ? 16384 : rng() % 300, (uint8_t)rng());
            s.history = past;
            s.fill = (uint8_t)rng();
            s.guard = m % 2 ? GuardedBuffer::GuardBefore : GuardedBuffer::GuardAfter;
            ExpectSame(codec, s, "round " + std::to_string(round) + " mutation " + std::to_string(m));
            if (HasFatalFailure()) return;
            // The undamaged stream gives the data back.
            if (m == 0) {
                const ChunkRun run = RunChunk(codec, Impl::Module, s);
                ASSERT_EQ(run.Produced(history, whole.size() - history), Bytes(whole.begin() + history, whole.end()));
            }
        }
    }
}

TEST_P(Differential, RandomBytes) {
    std::mt19937 rng(99);
    for (int i = 0; i < 1500; ++i) {
        const Bytes chunk = inputs::Random(rng() % 300, rng());
        ChunkSetup s = SetupFor(chunk, rng() % 600, rng() % 100, (uint8_t)rng());
        s.history = inputs::Random(rng() % 64, rng());
        s.guard = i % 2 ? GuardedBuffer::GuardBefore : GuardedBuffer::GuardAfter;
        ExpectSame(GetParam(), s, "random " + std::to_string(i));
        if (HasFatalFailure()) return;
    }
}

TEST_P(Differential, EveryCutOfAStream) {
    const Codec codec = GetParam();
    const Bytes data = inputs::Mixed(1500, 77);
    const Bytes chunk = PackFor(codec, data, 0);
    for (size_t cut = 0; cut <= chunk.size(); ++cut) {
        ChunkSetup s = SetupFor(Bytes(chunk.begin(), chunk.begin() + cut), data.size(), 16, 0x00);
        s.guard = cut % 2 ? GuardedBuffer::GuardBefore : GuardedBuffer::GuardAfter;
        ExpectSame(codec, s, "cut " + std::to_string(cut));
        if (HasFatalFailure()) return;
    }
}

TEST(DifferentialNuke, RandomCodeStreams) {
    std::mt19937 rng(5);
    for (int i = 0; i < 800; ++i) {
        size_t produced = 0;
        const Bytes chunk = RandomNukeStream(rng, &produced);
        // Declared end somewhere around what the stream produces; the room
        // behind it sometimes too small for the whole stream.
        const size_t declared = produced - std::min<size_t>(produced, rng() % 8);
        ChunkSetup s = SetupFor(chunk, declared, rng() % 3 == 0 ? rng() % 20 : 200);
        s.history = inputs::Random(rng() % 900, rng());
        s.guard = i % 2 ? GuardedBuffer::GuardBefore : GuardedBuffer::GuardAfter;
        ExpectSame(Codec::Nuke, s, "stream " + std::to_string(i));
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, Differential, ::testing::Values(Codec::Fast, Codec::Nuke),
                         [](const ::testing::TestParamInfo<Codec>& info) {
                             return info.param == Codec::Fast ? "Fast" : "Nuke";
                         });
