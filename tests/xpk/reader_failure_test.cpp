// Every way a call can fail: the end of the file anywhere, sizes that would
// leave the output buffer or that do not fit, a failed allocation at every
// point, and short reads. Each fails with the out-parameters untouched and
// everything released (the fixture checks both), and without asking the
// host for memory that the sizes cannot justify.
#include "testkit/inputs.h"
#include "xpk_fixture.h"

namespace inputs = testkit::inputs;

using testkit::EndChunk;
using testkit::StoredChunk;
using testkit::XpkFromChunks;

namespace {

// Stored, FAST-packed, unknown-type and packed chunks, and the end chunk.
Bytes Sample(bool longHeaders) {
    XpkOptions o;
    o.packerId = "FAST";
    o.longHeaders = longHeaders;
    o.extraHeader = true;
    o.extraHeaderBytes = {1, 2, 3};
    o.chunkSize = 300;
    const Bytes data = inputs::Mixed(1000, 3);
    std::vector<XpkRawChunk> chunks = testkit::XpkChunks(data, o);
    chunks[1] = StoredChunk(Bytes(data.begin() + 300, data.begin() + 600));
    chunks.insert(chunks.begin() + 2, XpkRawChunk{3, 0, 2, {}});
    return XpkFromChunks(o, chunks);
}

}  // namespace

TEST_F(XpkTest, EndOfFileAnywhereFails) {
    for (bool longHeaders : {false, true}) {
        const Bytes stream = Sample(longHeaders);
        ASSERT_EQ(Unpack(stream).result, 1);
        for (size_t cut = 4; cut < stream.size(); ++cut) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(Unpack(Bytes(stream.begin(), stream.begin() + cut)).result, 0);
            if (HasFailure()) return;
        }
    }
}

TEST_F(XpkTest, HostileLengthsFailBeforeAnyGrowth) {
    struct Case {
        const char* name;
        XpkRawChunk chunk;
    };
    const Case cases[] = {
        // A stored chunk reading past the spare area: R = U + 16388.
        {"StoredPastSpare", XpkRawChunk{0, 16385 + 4, 4, Bytes(16388, 0)}},
        // Totals beyond 31 bits, and one that wraps 32 bits.
        {"TotalPast31Bits", XpkRawChunk{9, 0, 0x7FFFFFFC, {}}},
        {"TotalWraps32Bits", XpkRawChunk{9, 0, 0xFFFFFFFF, {}}},
        // P + 3 overflows; R beyond what one Read can take.
        {"PackedLengthOverflows", XpkRawChunk{1, 0xFFFFFFFE, 4, {}}},
        {"PackedReadTooLong", XpkRawChunk{1, 0x80000000, 4, {}}},
        {"StoredReadTooLong", XpkRawChunk{0, 0x80000000, 0x7FFFFFF0, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XpkOptions o;
        o.longHeaders = true;
        // A first chunk of 4 bytes, so that the failing one has a buffer to free.
        const Bytes stream = XpkFromChunks(o, {StoredChunk({1, 2, 3, 4}), c.chunk, EndChunk()});
        const Unpacked u = Unpack(stream, [] {
            refhost::ClearRecord();
            refhost::SetAllocationCaps(1 << 20, 0);
        });
        EXPECT_EQ(u.result, 0);
        EXPECT_EQ(refhost::Counts().realloc, 1u);
        EXPECT_EQ(refhost::Counts().alloc, 0u);
        EXPECT_EQ(refhost::Memory().refused, 0u);
    }
}

TEST_F(XpkTest, UnknownChunkTypeIgnoresItsPackedLength) {
    XpkOptions o;
    o.longHeaders = true;
    const Unpacked u = Unpack(XpkFromChunks(o, {XpkRawChunk{2, 0xFFFFFFFF, 1, {}}, EndChunk()}));
    EXPECT_EQ(u.result, 1);
    EXPECT_EQ(u.bytes, Bytes(1, 0));
}

TEST_F(XpkTest, AllocationFailureAtEveryPoint) {
    for (bool longHeaders : {false, true}) {
        const Bytes stream = Sample(longHeaders);
        uint64_t requests = 0;
        Unpack(stream, [&] { requests = refhost::AllocationRequests(); });
        requests = refhost::AllocationRequests() - requests;
        ASSERT_GE(requests, 4u);  // the output buffer and the input buffers
        for (uint64_t n = 1; n <= requests; ++n) {
            SCOPED_TRACE(n);
            const uint64_t refused = refhost::Memory().refused;
            const Unpacked u = Unpack(stream, [n] { refhost::FailAllocationNumber(n); });
            EXPECT_EQ(u.result, 0);
            EXPECT_EQ(refhost::Memory().refused, refused + 1);
        }
    }
}

TEST_F(XpkTest, ShortReadsFail) {
    const Bytes stream = Sample(false);
    // Limits below 4 cut the packer id; the others cut chunk data.
    for (int32_t limit : {1, 3, 4, 100, 299}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(Unpack(stream, [limit] { refhost::SetReadLimit(limit); }).result, 0);
    }
    EXPECT_EQ(Unpack(stream, [] { refhost::SetReadLimit(304); }).result, 1);
}
