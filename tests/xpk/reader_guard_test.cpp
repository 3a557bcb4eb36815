// Chunks of more than 64 KB, whose data is taken in pieces that grow with
// what the file delivers (64 KB, then doubling), behind the reference
// host's guard pages: every block the reader holds ends at an inaccessible
// page, so a byte written or read past one stops the test. Whole streams
// give the same bytes through UnpackXpk and through UnpackXpkPart (chunks
// kept in place, decoded on their own for the tail, or read and dropped);
// files that end a few bytes short of a chunk's data just past a growth
// step fail in all of them and leave nothing allocated.
#include <string>

#include "host/host.h"
#include "refhost/host_services.h"
#include "testkit/inputs.h"
#include "testkit/pack/rake_pack.h"
#include "testkit/pack/xpk_writer.h"
#include "unpack/xpk.h"

#include <gtest/gtest.h>

namespace {

using testkit::Bytes;
using testkit::XpkOptions;
using testkit::XpkRawChunk;

struct Result {
    int32_t ok = 0;
    uint32_t size = 0;
    Bytes bytes;  // the whole payload, or the part's held bytes and its tail
};

// `part` null: UnpackXpk.
Result UnpackGuarded(const Bytes& stream, const PayloadPart* part) {
    refhost::ResetHost();
    gHostApi = refhost::Api();
    refhost::AddMemoryFile("guarded", stream);
    HostFile file = gHostApi->File->Open("guarded", 0);
    EXPECT_NE(file, nullptr);
    HostSeek(file, 4, SeekStart);
    refhost::SetGuardPages(true);
    Result r;
    uint8_t* data = nullptr;
    uint32_t held = 0;
    PayloadRegions regions = {};
    r.ok = part ? UnpackXpkPart(file, part, &data, &held, &r.size, &regions) : UnpackXpk(file, &data, &r.size);
    if (r.ok && data) {
        const uint32_t tail = part && held < r.size ? std::min(part->Tail, r.size) : 0;
        const uint32_t kept = part ? held + tail : r.size;
        size_t block = 0;
        EXPECT_TRUE(refhost::IsLiveBlock(data, &block));
        EXPECT_GE(block, (size_t)kept);
        r.bytes.assign(data, data + kept);
        HostFree(data);
    }
    refhost::SetGuardPages(false);
    gHostApi->File->Close(file);
    const refhost::MemoryStats m = refhost::Memory();
    EXPECT_EQ(m.liveBlocks, 0u);
    EXPECT_EQ(m.badFrees, 0u);
    return r;
}

Bytes Stream(const char* id, const std::vector<XpkRawChunk>& chunks) {
    XpkOptions o;
    o.packerId = id;
    o.longHeaders = true;
    std::vector<XpkRawChunk> all = {testkit::StoredChunk(testkit::inputs::Random(64, 7))};
    all.insert(all.end(), chunks.begin(), chunks.end());
    all.push_back(testkit::EndChunk());
    return testkit::XpkFromChunks(o, all);
}

struct Case {
    std::string name;
    Bytes stream;
    size_t dataStart, dataEnd;  // the big chunk's data (padded) in the stream
    Bytes unpacked;             // of a valid stream; empty for the others
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    // Chunk data of P bytes at and around the growth steps, stored (U = P)
    // or packed (garbage of P bytes declared as 3 P), for each packer.
    for (uint32_t p : {65535u, 65536u, 65537u, 131072u, 131075u, 262145u}) {
        const Bytes data = testkit::inputs::Random(p, p);
        for (const char* id : {"FAST", "NUKE", "RAKE"}) {
            const Bytes stored = Stream(id, {testkit::StoredChunk(data)});
            const std::string at = std::string(id) + " P " + std::to_string(p);
            // The stream ends with the chunk's padded data and a 12-byte end chunk.
            const size_t padded = (p + 3) & ~3u;
            cases.push_back({"stored " + at, stored, stored.size() - 12 - padded, stored.size() - 12, {}});
            const Bytes packed = Stream(id, {testkit::PackedChunk(data, 3 * p)});
            cases.push_back({"packed " + at, packed, packed.size() - 12 - padded, packed.size() - 12, {}});
        }
    }
    // Valid packed chunks of more than 64 KB (a RAKE chunk holds at most
    // 65531 tokens, so its data is noise).
    for (const char* id : {"FAST", "NUKE", "RAKE"}) {
        XpkOptions o;
        o.packerId = id;
        o.longHeaders = true;
        const bool rake = std::string(id) == "RAKE";
        const Bytes data = rake ? testkit::inputs::Random(65000, 11) : testkit::inputs::Mixed(400000, 11);
        o.chunkSize = data.size();
        if (rake) o.packer = [](const Bytes& chunk) { return testkit::PackRake(chunk); };
        const Bytes stream = testkit::XpkStream(data, o);
        // The header and one chunk header before the data.
        cases.push_back({std::string("valid ") + id, stream, 36 + 12, stream.size() - 12, data});
    }
    return cases;
}

TEST(XpkGuards, LargeChunksAndShortFilesAtTheGrowthSteps) {
    // Parts: the payload in place, a prefix that keeps only the first chunk
    // (the big one read and dropped), and the same with a tail (the big one
    // decoded on its own for it).
    const PayloadPart inPlace = {0xFFFFFFFFu, 0, nullptr, nullptr, 0};
    const PayloadPart dropped = {64, 0, nullptr, nullptr, 0};
    const PayloadPart withTail = {64, 3080, nullptr, nullptr, 0};
    const PayloadPart* const parts[] = {&inPlace, &dropped, &withTail};
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Result whole = UnpackGuarded(c.stream, nullptr);
        ASSERT_EQ(whole.ok, 1);
        if (!c.unpacked.empty()) { EXPECT_TRUE(whole.bytes == c.unpacked); }
        for (const PayloadPart* part : parts) {
            SCOPED_TRACE("prefix " + std::to_string(part->Prefix) + " tail " + std::to_string(part->Tail));
            const Result got = UnpackGuarded(c.stream, part);
            ASSERT_EQ(got.ok, 1);
            EXPECT_EQ(got.size, whole.size);
            Bytes expected(whole.bytes.begin(), whole.bytes.begin() + std::min<size_t>(part->Prefix, whole.size));
            if (whole.size > part->Prefix && part->Tail) {
                expected.insert(expected.end(), whole.bytes.end() - std::min(part->Tail, whole.size),
                                whole.bytes.end());
            }
            EXPECT_TRUE(got.bytes == expected);
        }
        // Cut 1 to 5 bytes short of the chunk's data, and a few bytes past
        // its first piece.
        ASSERT_GE(c.dataEnd - c.dataStart, 65536u);
        std::vector<size_t> cuts = {c.dataEnd - 1, c.dataEnd - 2, c.dataEnd - 4, c.dataEnd - 5};
        if (c.dataStart + 65536 + 3 < c.dataEnd) cuts.push_back(c.dataStart + 65536 + 3);
        for (size_t cut : cuts) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            const Bytes shortFile(c.stream.begin(), c.stream.begin() + cut);
            EXPECT_EQ(UnpackGuarded(shortFile, nullptr).ok, 0);
            for (const PayloadPart* part : parts) EXPECT_EQ(UnpackGuarded(shortFile, part).ok, 0);
        }
        if (HasFailure()) return;
    }
}

}  // namespace
