// UnpackS404 against the reference decoder on generated and damaged
// payloads: the same result and, on success, the same bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testkit/inputs.h"
#include "tests/s404/s404_fixture.h"
#include "testkit/pack/s404_pack.h"
#include "testkit/ref/s404_ref.h"

namespace inputs = testkit::inputs;

namespace {

using s404_test::Bytes;
using s404_test::RunS404;

// Returns the result both gave.
int32_t ExpectSame(const Bytes& file, uint32_t size) {
    const s404_test::S404Run run = RunS404(file, size);
    Bytes ref;
    const bool refOk = testkit::RefUnpackS404(file, size, &ref);
    EXPECT_EQ(run.result, refOk ? 1 : 0);
    if (refOk && run.result) { EXPECT_TRUE(run.output == ref); }
    return run.result;
}

Bytes Generate(std::mt19937& rng) {
    const size_t n = rng() % 4000;
    switch (rng() % 4) {
        case 0: return inputs::Random(n, rng());
        case 1: return inputs::Repetitive(n, rng());
        case 2: return inputs::Text(n, rng());
        default: return inputs::MixedFar(n, rng());
    }
}

TEST(S404Differential, MutatedPayloads) {
    std::mt19937 rng(4040);
    int ok = 0, failed = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const Bytes data = Generate(rng);
        testkit::S404PackOptions options;
        options.V = 6 + rng() % 11;
        options.K = (int)(rng() % 17) - 1;
        options.UseRuns = rng() % 4 != 0;
        options.LeadBytes = rng() % 3;
        Bytes file = testkit::PackS404With(data, options);
        uint32_t size = (uint32_t)file.size();
        // Damage: bit flips, mostly near the top of the packed data where
        // K, v, the initial word and the first codes lie.
        const int flips = (int)(rng() % 4);
        for (int i = 0; i < flips; ++i) {
            const size_t top = file.size();
            const size_t at = rng() % 2 ? top - 1 - rng() % std::min<size_t>(top - 16, 12)
                                        : 16 + rng() % (top - 16);
            file[at] ^= (uint8_t)(1u << (rng() % 8));
        }
        switch (rng() % 6) {
            case 0: file[11] ^= (uint8_t)(1u << (rng() % 8)); break;  // U
            case 1: file[15] ^= (uint8_t)(1u << (rng() % 3)); break;  // P
            case 2: size = (uint32_t)(rng() % (file.size() + 20)); break;
            case 3: {  // bytes of a following payload behind this one
                const Bytes more = inputs::Random(rng() % 40, rng());
                file.insert(file.end(), more.begin(), more.end());
                break;
            }
            default: break;
        }
        (ExpectSame(file, size) ? ok : failed)++;
    }
    EXPECT_GT(ok, 40);
    EXPECT_GT(failed, 40);
}

// Payloads of tens of KB, so that the fast loop (which needs room ahead in
// both buffers) does most of the work, whole and with bit flips anywhere in
// the stream.
TEST(S404Differential, LargeMutatedPayloads) {
    std::mt19937 rng(5050);
    int failed = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const size_t n = 20000 + rng() % 40000;
        const Bytes data = round % 3 == 0   ? inputs::Text(n, rng())
                           : round % 3 == 1 ? inputs::MixedFar(n, rng())
                                            : inputs::Random(n, rng());
        testkit::S404PackOptions options;
        options.V = 10 + rng() % 7;
        const Bytes file = testkit::PackS404With(data, options);
        for (int m = 0; m < 6; ++m) {
            SCOPED_TRACE(m);
            Bytes changed = file;
            for (int f = 0; f < m; ++f) changed[16 + rng() % (changed.size() - 16)] ^= (uint8_t)(1u << (rng() % 8));
            const int32_t result = ExpectSame(changed, (uint32_t)changed.size());
            if (m == 0) {
                EXPECT_EQ(result, 1);
                EXPECT_TRUE(RunS404(changed).output == data);
            } else if (!result) {
                ++failed;
            }
        }
    }
    // Damage mostly makes the stream run past its end or a code past U.
    EXPECT_GT(failed, 0);
}

TEST(S404Differential, RandomStreams) {
    std::mt19937 rng(77);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Bytes file{'S', '4', '0', '4', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const Bytes packed = inputs::Random(6 + rng() % 300, rng());
        file.insert(file.end(), packed.begin(), packed.end());
        const uint32_t u = rng() % 2000;
        const uint32_t p = 4 + (uint32_t)(rng() % (packed.size() - 5));
        file[10] = (uint8_t)(u >> 8);
        file[11] = (uint8_t)u;
        file[14] = (uint8_t)(p >> 8);
        file[15] = (uint8_t)p;
        // A usable width most of the time, so that decoding gets going.
        if (rng() % 4) {
            file[16 + p - 4] = 0;
            file[16 + p - 3] = (uint8_t)(6 + rng() % 11);
        }
        ExpectSame(file, (uint32_t)file.size());
    }
}

}  // namespace
