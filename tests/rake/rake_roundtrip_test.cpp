// Packer to module decoder: every input comes back exactly, as a lone chunk
// and through the XPK stream reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/host.h"
#include "refhost/host_services.h"
#include "tests/rake/rake_fixture.h"
#include "testkit/inputs.h"
#include "testkit/pack/rake_pack.h"
#include "testkit/pack/xpk_writer.h"
#include "unpack/rake.h"
#include "unpack/xpk.h"

namespace inputs = testkit::inputs;

namespace {

using rake_test::RunRake;
using inputs::Bytes;

// The name goes into SCOPED_TRACE to label a failure; the bytes are both what gets packed and what
// the decoder must return.
struct Input {
    std::string name;
    Bytes bytes;
};

// Seeds are fixed, so every call builds the same inputs. ParsesReachTheLimits repeats several of
// these calls with the same arguments; change them in both places, or its findings no longer apply
// to what is round-tripped here.
std::vector<Input> Inputs() {
    Bytes hundredK = inputs::Text(40000, 1);
    inputs::Append(&hundredK, inputs::Random(16000, 2));
    inputs::Append(&hundredK, inputs::MixedFar(44400, 3));
    return {
        {"OneByte", {0x7E}},
        {"AllByteValues", inputs::AllByteValues()},
        {"Random", inputs::Random(5000, 4)},
        {"Zeros", Bytes(20000, 0)},
        {"Repetitive", inputs::Repetitive(30000, 5)},
        {"Text", inputs::Text(30000, 6)},
        {"Mixed100K", hundredK},
        {"FarthestDistance", inputs::RepeatAtDistance(18688, 600, 7)},
        {"JustBeyondFarthest", inputs::RepeatAtDistance(18689, 600, 8)},
        {"ShortPeriods", [] {
             Bytes b;
             // Period 5 with a shorter repeat inside: "ab" recurs at distance 3 within "abcab" and
             // at distance 2 across the seam to the next copy.
             for (int i = 0; i < 3000; ++i) b.push_back((uint8_t)"abcab"[i % 5]);
             return b;
         }()},
    };
}

TEST(RakeRoundTrip, PackedInputsDecodeExactly) {
    for (const Input& in : Inputs()) {
        SCOPED_TRACE(in.name);
        const Bytes chunk = testkit::PackRake(in.bytes);
        const rake_test::RakeRun run = RunRake(&DecodeRake, chunk, in.bytes.size());
        EXPECT_EQ(run.result, ChunkDone);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole buffers.
        EXPECT_TRUE(run.Place(in.bytes.size()) == in.bytes);
        // The kBelow bytes in front of the output must still hold the fill value, which shows that
        // the decoder did not write below its destination. ASSERT ends the whole test at the first
        // changed byte, so later inputs are not tried.
        for (size_t i = 0; i < rake_test::kBelow; ++i) ASSERT_EQ(run.buffer[i], rake_test::kFill);
    }
}

// The inputs make the streams they are meant to: matches at the farthest
// distance, of the longest length, and overlapping ones.
TEST(RakeRoundTrip, ParsesReachTheLimits) {
    // Looks at the packer's own parse, not at decoded output: true when at least one token
    // satisfies the predicate.
    auto has = [](const Bytes& b, auto pred) {
        const std::vector<testkit::RakeToken> tokens = testkit::ParseRake(b);
        return std::any_of(tokens.begin(), tokens.end(), pred);
    };
    // Offset is the distance less one, so a copy from 18688 back appears as 18687. Length > 1
    // keeps literals from matching.
    EXPECT_TRUE(has(inputs::RepeatAtDistance(18688, 600, 7),
                    [](const testkit::RakeToken& t) { return t.Length > 1 && t.Offset == 18687; }));
    EXPECT_TRUE(has(Bytes(20000, 0), [](const testkit::RakeToken& t) { return t.Length == 257; }));
    // This and the next two checks split offsets into below 256, 256 to 2303, and 2304 upwards,
    // and want a match in each from the same text.
    EXPECT_TRUE(has(inputs::Text(30000, 6), [](const testkit::RakeToken& t) {
        return t.Length > 1 && t.Offset >= 256 && t.Offset < 2304;
    }));
    EXPECT_TRUE(has(inputs::Text(30000, 6), [](const testkit::RakeToken& t) {
        return t.Length > 1 && t.Offset >= 2304;
    }));
    EXPECT_TRUE(has(inputs::Text(30000, 6),
                    [](const testkit::RakeToken& t) { return t.Length > 1 && t.Offset < 256; }));
}

// Every count of unused first-word bits, with those bits and the pad byte
// set, decodes the same bytes.
TEST(RakeRoundTrip, EveryK) {
    const Bytes data = inputs::MixedFar(3000, 9);
    // For -1 no particular count is expected, so only the decoded bytes are checked; 0 to 32 must
    // also show up in the chunk's second byte.
    for (int k = -1; k <= 32; ++k) {
        for (bool ones : {false, true}) {
            SCOPED_TRACE(testing::Message() << "K " << k << " ones " << ones);
            testkit::RakePackOptions options;
            options.K = k;
            options.FillIgnoredWithOnes = ones;
            const Bytes chunk = testkit::PackRakeWith(data, options);
            if (k >= 0) { ASSERT_EQ(chunk[1], k); }
            const rake_test::RakeRun run = RunRake(&DecodeRake, chunk, data.size());
            EXPECT_EQ(run.result, ChunkDone);
            EXPECT_TRUE(run.Place(data.size()) == data);
        }
    }
}

// No tokens: the chunk has E = 4, which the decoder refuses without writing.
TEST(RakeRoundTrip, EmptyInput) {
    const Bytes chunk = testkit::PackRake({});
    ASSERT_EQ(chunk, (Bytes{0, 0, 0, 4}));
    const rake_test::RakeRun run = RunRake(&DecodeRake, chunk, 0);
    EXPECT_EQ(run.result, ChunkStopped);
    // The whole buffer is compared, so a write anywhere in it would show.
    EXPECT_EQ(run.buffer, Bytes(run.buffer.size(), rake_test::kFill));
}

TEST(RakeRoundTrip, ThroughXpkStream) {
    const Bytes data = inputs::MixedFar(100000, 10);
    for (bool longHeaders : {false, true}) {
        SCOPED_TRACE(longHeaders);
        // Resetting on each pass keeps the block counts checked at the end from carrying over
        // between header forms.
        refhost::ResetHost();
        gHostApi = refhost::Api();
        testkit::XpkOptions options;
        options.packerId = "RAKE";
        options.packer = [](const Bytes& b) { return testkit::PackRake(b); };
        options.longHeaders = longHeaders;
        // Far less than the 100000 bytes of data, so the stream needs several chunks and the
        // decoder has to continue correctly from one to the next.
        options.chunkSize = 20000;
        refhost::AddMemoryFile("rake.xpk", testkit::XpkStream(data, options));
        HostFile file = refhost::Api()->File->Open("rake.xpk", 0);
        ASSERT_NE(file, nullptr);
        // UnpackXpk is called with the file already past its four-byte tag.
        ASSERT_EQ(refhost::Api()->File->Seek(file, 4, SeekStart), 4);
        uint8_t* out = nullptr;
        uint32_t size = 0;
        // ASSERT, because out and size are used below and are only meaningful after success.
        ASSERT_EQ(UnpackXpk(file, &out, &size), 1);
        ASSERT_EQ(size, data.size());
        EXPECT_TRUE(Bytes(out, out + size) == data);
        // The caller owns the output block, and it must be freed before the live block count is
        // expected to be zero.
        HostFree(out);
        refhost::Api()->File->Close(file);
        EXPECT_EQ(refhost::Memory().liveBlocks, 0u);
        EXPECT_EQ(refhost::Memory().badFrees, 0u);
    }
}

}  // namespace
