// UnpackXpkPart gives, of any stream, exactly the bytes UnpackXpk gives
// where its caller reads them: the prefix, the tail, the size, and the same
// failures. Streams made of packed chunks with matches across chunks,
// stored chunks shorter and longer than they declare, chunks of unknown
// type, packed chunks of garbage, and chunks whose declared length lies far
// beyond what their data can fill, all with prefixes and tails that cut
// through them anywhere, and stretches that follow from the first bytes.
//
// A frame's delta held as stretches decodes as the whole payload does: lists
// that take the most a column can take, laid far apart with junk between
// them, give the pixels of the same lists laid back to back.
#include "host/bytes.h"
#include "host/host.h"
#include "testkit/anim/geometry.h"
#include "testkit/pack/fast_pack.h"
#include "testkit/pack/nuke_pack.h"
#include "testkit/pack/rake_pack.h"
#include "testkit/pack/xpk_writer.h"
#include "tests/hostile/hostile_fixture.h"
#include "unpack/xpk.h"

namespace hostile {
namespace {

using testkit::Bytes;
using testkit::Info;
using testkit::XpkRawChunk;

// Runs of bytes, repeated phrases and noise: packed chunks with long and
// short matches, near and far.
Bytes Compressible(Rng& rng, size_t size) {
    Bytes out;
    while (out.size() < size) {
        switch (rng.Below(3)) {
            case 0: out.insert(out.end(), 1 + rng.Below(300), (uint8_t)rng.Next()); break;
            case 1:
                if (!out.empty()) {
                    const size_t from = rng.Below((uint32_t)out.size());
                    const size_t n = 3 + rng.Below(200);
                    for (size_t i = 0; i < n; ++i) out.push_back(out[from + i % (out.size() - from)]);
                }
                break;
            default: testkit::Append(out, rng.Fill(1 + rng.Below(40))); break;
        }
    }
    out.resize(size);
    return out;
}

Bytes Stream(Rng& rng) {
    static const char* const kPackers[] = {"FAST", "NUKE", "RAKE"};
    testkit::XpkOptions options;
    options.packerId = kPackers[rng.Below(3)];
    if (options.packerId == "RAKE") options.packer = [](const Bytes& chunk) { return testkit::PackRake(chunk); };
    options.longHeaders = true;
    options.chunkSize = 512 + rng.Below(20000);
    const Bytes data = Compressible(rng, rng.Below(60000));
    std::vector<XpkRawChunk> chunks;
    for (XpkRawChunk& c : testkit::XpkChunks(data, options)) {
        if (c.type == testkit::kXpkEnd) break;
        switch (rng.Below(8)) {
            case 0:  // a chunk of unknown type before it
                chunks.push_back({(uint8_t)(2 + rng.Below(13)), 0, rng.Below(200000), {}});
                break;
            case 1:  // declared far beyond what it holds
                c.unpackedLength += rng.Below(300000);
                break;
            case 2:  // stored, shorter or a little longer than declared
                if (c.type == testkit::kXpkStored && c.unpackedLength > 8) c.unpackedLength -= rng.Below(8);
                break;
            case 3: {  // packed garbage
                const Bytes junk = rng.Fill(4 + rng.Below(300));
                chunks.push_back(testkit::PackedChunk(junk, rng.Below(2) ? rng.Below(2000) : rng.Below(300000)));
                break;
            }
            default: break;
        }
        chunks.push_back(c);
    }
    chunks.push_back(testkit::EndChunk());
    return testkit::XpkFromChunks(options, chunks);
}

// Up to five stretches after the header, where the header's first bytes
// say: apart, touching, overlapping, far out.
void RegionsFromHeader(const void*, const uint8_t* header, PayloadRegions* regions) {
    regions->Count = 1;
    regions->Start[0] = 0;
    regions->End[0] = 64 + header[0];
    uint32_t at = regions->End[0];
    for (int i = 0; i < (header[1] & 7) % 6; ++i) {
        const uint32_t gap = LoadBE16(header + 2 + 4 * i) * (1u + (header[1] >> 6));
        const uint32_t length = 1 + LoadBE16(header + 4 + 4 * i) % 9000;
        if (gap == 0) {
            regions->End[regions->Count - 1] += length;
        } else {
            regions->Start[regions->Count] = at + gap;
            regions->End[regions->Count] = at + gap + length;
            ++regions->Count;
        }
        at = regions->End[regions->Count - 1];
    }
}

struct Result {
    int32_t ok = 0;
    uint32_t size = 0, held = 0;
    PayloadRegions regions = {};
    Bytes bytes;  // the held stretches, then the tail when there is one
};

Result Unpack(const Bytes& stream, const PayloadPart* part) {
    refhost::ResetHost();
    gHostApi = refhost::Api();
    refhost::AddMemoryFile("part", stream);
    HostFile file = gHostApi->File->Open("part", 0);
    HostSeek(file, 4, SeekStart);
    Result r;
    uint8_t* data = nullptr;
    if (part) {
        r.ok = UnpackXpkPart(file, part, &data, &r.held, &r.size, &r.regions);
    } else {
        r.ok = UnpackXpk(file, &data, &r.size);
        r.held = r.size;
    }
    if (r.ok && data) {
        size_t block = 0;
        EXPECT_TRUE(refhost::IsLiveBlock(data, &block));
        r.bytes.assign(data, data + block);
        HostFree(data);
    }
    gHostApi->File->Close(file);
    EXPECT_TRUE(HostClean());
    return r;
}

TEST(PayloadPart, SameBytesAsTheWholeStreamWhereTheyAreRead) {
    Rng rng(1515);
    for (int n = 0; n < 160; ++n) {
        SCOPED_TRACE(::testing::Message() << "stream " << n);
        Bytes stream = Stream(rng);
        if (n % 5 == 4) stream.resize(4 + rng.Below((uint32_t)stream.size() - 4));  // cut short
        const Result whole = Unpack(stream, nullptr);
        for (int k = 0; k < 4; ++k) {
            const uint32_t size = whole.size;
            const uint32_t prefixes[] = {0, 64, 1 + rng.Below(70000), size / 2, size > 9 ? size - 9 : 0, size + 9};
            PayloadPart part = {prefixes[rng.Below(6)], rng.Below(2) ? 0u : 1 + rng.Below(4000), nullptr, nullptr, 0};
            if (rng.Below(3) == 0) {
                part.RegionsOf = &RegionsFromHeader;
                part.HeaderBytes = 64;
            }
            SCOPED_TRACE(::testing::Message() << "prefix " << part.Prefix << " tail " << part.Tail
                                              << (part.RegionsOf ? " stretches from the header" : ""));
            const Result got = Unpack(stream, &part);
            ASSERT_EQ(got.ok, whole.ok);
            if (!whole.ok) continue;
            ASSERT_EQ(got.size, size);
            // What was asked for: the prefix, or the header's stretches.
            PayloadRegions asked = {1, {0}, {part.Prefix}};
            if (part.RegionsOf && size >= 64) RegionsFromHeader(nullptr, whole.bytes.data(), &asked);
            // The stretches held: apart and rising, from 0, inside the
            // payload, with the bytes of the whole payload; they cover what
            // was asked for.
            const PayloadRegions& r = got.regions;
            uint32_t total = 0;
            for (uint32_t i = 0; i < r.Count; ++i) {
                ASSERT_LT(r.Start[i], r.End[i]);
                ASSERT_LE(r.End[i], size);
                if (i == 0) { ASSERT_EQ(r.Start[0], 0u); }
                if (i > 0) { ASSERT_GT(r.Start[i], r.End[i - 1]); }
                ASSERT_GE(got.bytes.size(), (size_t)total + (r.End[i] - r.Start[i]));
                EXPECT_TRUE(std::equal(got.bytes.begin() + total, got.bytes.begin() + total + (r.End[i] - r.Start[i]),
                                       whole.bytes.begin() + r.Start[i]))
                    << "stretch " << i;
                total += r.End[i] - r.Start[i];
            }
            ASSERT_EQ(got.held, total);
            for (uint32_t a = 0; a < asked.Count; ++a) {
                for (uint32_t v = asked.Start[a]; v < std::min(asked.End[a], size); v += 97) {
                    bool in = false;
                    for (uint32_t i = 0; i < r.Count; ++i) in = in || (v >= r.Start[i] && v < r.End[i]);
                    ASSERT_TRUE(in) << "byte " << v << " asked for is held";
                }
            }
            if (got.held < size && part.Tail != 0) {
                const uint32_t t = std::min(part.Tail, size);
                ASSERT_GE(got.bytes.size(), (size_t)got.held + t);
                EXPECT_TRUE(std::equal(got.bytes.begin() + got.held, got.bytes.begin() + got.held + t,
                                       whole.bytes.begin() + (size - t)));
            }
            if (HasFailure()) return;
        }
    }
}

// The lists of one plane of a delta.
struct PlaneLists {
    Bytes ops, data;
};

// Every column at the most op bytes it can take: 255 runs of 2 bytes (1 +
// 510 bytes), each taking a unit; runs of 1 row while rows are left, of 0
// rows after.
PlaneLists MostOpBytes(const testkit::AnimGeometry& g, Rng& rng) {
    PlaneLists l;
    for (int c = 0; c < g.deltaColumns; ++c) {
        l.ops.push_back(255);
        for (int op = 0; op < 255; ++op) {
            l.ops.push_back(0x00);
            l.ops.push_back(op < g.height ? 1 : 0);
            testkit::Append(l.data, rng.Fill((size_t)g.deltaUnit));
        }
    }
    return l;
}

// Every column at the most units it can take: runs of 0 rows, each still
// taking its unit, then copies of 127 rows down to the last row, 255 ops in
// all. The copies come last, so that the last units a column takes show.
PlaneLists MostUnits(const testkit::AnimGeometry& g, Rng& rng) {
    PlaneLists l;
    const int copies = (g.height + 126) / 127;
    for (int c = 0; c < g.deltaColumns; ++c) {
        l.ops.push_back(255);
        for (int op = copies; op < 255; ++op) {
            l.ops.push_back(0x00);
            l.ops.push_back(0);
            testkit::Append(l.data, rng.Fill((size_t)g.deltaUnit));
        }
        for (int row = 0; row < g.height;) {
            const int n = std::min(127, g.height - row);
            l.ops.push_back((uint8_t)(0x80 + n));
            testkit::Append(l.data, rng.Fill((size_t)(n * g.deltaUnit)));
            row += n;
        }
    }
    return l;
}

// A delta changing planes 0 and 1 by `lists`, then `palette`: the lists
// back to back behind the header, or in the opposite order, each behind
// `gap` bytes of junk (so that a stretch held too short runs into other
// bytes than the list that follows it back to back).
Bytes DeltaPayload(const PlaneLists lists[2], const Bytes& palette, uint32_t gap, Rng& rng) {
    Bytes payload(64, 0);
    for (int k = 0; k < 4; ++k) {
        const int list = gap == 0 ? k : 3 - k;  // plane 0's ops, its data, plane 1's ops, its data
        const int p = list / 2, which = list % 2;
        testkit::Append(payload, rng.Fill(gap));
        const size_t at = payload.size();
        for (int i = 0; i < 4; ++i) payload[(size_t)(32 * which + 4 * p + i)] = (uint8_t)(at >> (24 - 8 * i));
        testkit::Append(payload, which == 0 ? lists[p].ops : lists[p].data);
    }
    testkit::Append(payload, rng.Fill(gap));
    testkit::Append(payload, palette);
    return payload;
}

struct StretchCase {
    const char* name;
    Info info;
};

class DeltaStretchesTest : public ::testing::TestWithParam<StretchCase> {};

TEST_P(DeltaStretchesTest, ListsAtTheirLongestReadAsFromTheWholePayload) {
    Info info = GetParam().info;
    info.numFrames = 2;
    const testkit::AnimGeometry g = testkit::DeriveGeometry(info);
    ASSERT_GT(g.deltaColumns, 0);
    Rng rng(77);
    std::vector<uint32_t> colours(256);
    for (uint32_t& c : colours) c = rng.Next() & 0xFFFFFF;
    // Back to back, raw; far apart (every list a stretch of its own beyond
    // the prefix), raw and in XPK stored chunks.
    std::vector<Bytes> near, far, farXpk;
    for (int frame = 0; frame < 2; ++frame) {
        const PlaneLists lists[2] = {MostOpBytes(g, rng), MostUnits(g, rng)};
        const Bytes palette = (info.flags & 0x02) ? rng.Fill((size_t)g.paletteSize) : Bytes();
        near.push_back(DeltaPayload(lists, palette, 0, rng));
        far.push_back(DeltaPayload(lists, palette, 70000, rng));
        testkit::XpkOptions options;
        options.longHeaders = true;
        options.mode = testkit::XpkChunkMode::Stored;
        options.chunkSize = 50000;
        farXpk.push_back(testkit::XpkStream(far.back(), options));
    }
    ASSERT_LT(near[0].size(), 65536u) << "held whole";
    auto file = [&](const std::vector<Bytes>& payloads) {
        return testkit::FormYafa({testkit::InfoChunk(info), testkit::DrgbChunk(colours),
                                  testkit::ProfChunk(testkit::FrameEndsOf(payloads)), testkit::BodyChunk(payloads)});
    };
    auto decode = [&](const Bytes& bytes) {
        StartHost(LinkedEntries(), bytes);
        refhost::SetGuardPages(true);
        std::vector<Pixels> frames;
        AnimFormat format{};
        YafaAnim* anim = LinkedEntries().OpenAnim(kFileName, &format);
        EXPECT_NE(anim, nullptr);
        if (!anim) return frames;
        for (int32_t f = 0; f < format.NumFrames; ++f) {
            uint32_t* pixels = LinkedEntries().LoadFrame(anim, f);
            EXPECT_NE(pixels, nullptr) << "frame " << f;
            if (!pixels) break;
            frames.push_back(CopyPixels(pixels, format));
            LinkedEntries().FreeFrame(pixels);
        }
        LinkedEntries().CloseAnim(anim);
        EXPECT_TRUE(HostClean());
        return frames;
    };
    const std::vector<Pixels> want = decode(file(near));
    ASSERT_EQ(want.size(), 2u);
    EXPECT_NE(std::count(want[1].begin(), want[1].end(), want[1][0]), (std::ptrdiff_t)want[1].size()) << "the deltas show";
    EXPECT_TRUE(decode(file(far)) == want) << "raw, far apart";
    EXPECT_TRUE(decode(file(farXpk)) == want) << "XPK, far apart";
}

// Each unit size; planar and chunky, with and without frame palettes. Every
// frame a delta (FlagNoFull).
INSTANTIATE_TEST_SUITE_P(
    Units, DeltaStretchesTest,
    ::testing::Values(StretchCase{"Unit1Planar", {40, 300, 2, 0, 0, 0, 0x04 | 0x40}},
                      StretchCase{"Unit2ChunkyFramePalette", {48, 200, 8, 0, 0, 4, 0x04 | 0x40 | 0x08 | 0x02}},
                      StretchCase{"Unit4PlanarFramePalette", {64, 260, 3, 0, 0, 0, 0x04 | 0x40 | 0x10 | 0x02}}),
    [](const ::testing::TestParamInfo<StretchCase>& info) { return std::string(info.param.name); });

// Every allocation of the part reader refused in turn, on a stream that
// needs each kind of block: the output in place, input and work blocks of
// chunks decoded on their own, the window behind them, the scratch block of
// chunks read and dropped, the stretches' growth and the tail's. Each
// refusal fails the call with the out-parameters untouched and every block
// released.
TEST(PayloadPart, EveryRefusedAllocationFailsAndReleasesAll) {
    Rng rng(31);
    testkit::XpkOptions options;
    options.packerId = "FAST";
    const Bytes data = Compressible(rng, 3000);
    const Bytes header = {200, 0x42, 0, 9, 0, 50, 0, 3, 0, 200};  // RegionsFromHeader: 264 bytes, two stretches
    Bytes first = rng.Fill(64);
    std::copy(header.begin(), header.end(), first.begin());
    const Bytes stream = testkit::XpkFromChunks(
        options, {testkit::StoredChunk(first), testkit::PackedChunk(testkit::PackFast(data), 3000),
                  testkit::StoredChunk(Bytes(data.begin(), data.begin() + 1000)), testkit::EndChunk()});
    const PayloadPart parts[] = {
        {64, 100, nullptr, nullptr, 0},
        {64, 0, nullptr, nullptr, 0},
        {0, 100, &RegionsFromHeader, nullptr, 64},
    };
    for (const PayloadPart& part : parts) {
        SCOPED_TRACE(::testing::Message() << "tail " << part.Tail << (part.RegionsOf ? " stretches" : ""));
        ASSERT_EQ(Unpack(stream, &part).ok, 1);
        const uint64_t requests = refhost::AllocationRequests();
        ASSERT_GE(requests, part.Tail ? 6u : 2u);
        for (uint64_t n = 1; n <= requests; ++n) {
            SCOPED_TRACE(n);
            refhost::ResetHost();
            gHostApi = refhost::Api();
            refhost::AddMemoryFile("part", stream);
            HostFile file = gHostApi->File->Open("part", 0);
            HostSeek(file, 4, SeekStart);
            refhost::FailAllocationNumber(n);
            uint8_t sentinel = 0;
            uint8_t* out = &sentinel;
            uint32_t held = 7, size = 7;
            PayloadRegions regions = {};
            regions.Count = 99;
            EXPECT_EQ(UnpackXpkPart(file, &part, &out, &held, &size, &regions), 0);
            EXPECT_EQ(refhost::Memory().refused, 1u);
            EXPECT_TRUE(out == &sentinel && held == 7 && size == 7 && regions.Count == 99);
            gHostApi->File->Close(file);
            EXPECT_TRUE(HostClean());
        }
    }
}

// A packed chunk that declares far more than its data can write, beyond
// the prefix and with a tail asked for, is decoded on its own in a block of
// what its data can write: at most 9 bytes per input byte for FAST (16
// operations of a control word cost at least 34 bytes for 288 bytes out,
// the last control word aside), 64 for NUKE, and for RAKE 257 for each of
// its E - 4 tokens, whatever its length. RAKE writes from the chunk's end
// down, so its tail is the same as with a declared length it fills.
TEST(PayloadPart, ADeclaredLengthBeyondTheDataCostsWhatTheDataCanWrite) {
    constexpr uint32_t kData = 1 << 20;
    constexpr uint32_t kDeclared = 0x40000000;
    constexpr uint64_t kFixed = 64 << 10;  // spare area, history, small blocks
    struct Case {
        const char* id;
        uint16_t rakeEnd;       // RAKE: E, the end of its byte area
        uint64_t largestBlock;  // at most
    };
    const Case cases[] = {
        {"FAST", 0, 9ull * kData + kFixed},
        {"NUKE", 0, 64ull * kData + kFixed},
        {"RAKE", 5, kData + kFixed},                // one token
        {"RAKE", 65535, 257ull * 65531 + kFixed},  // the most tokens a chunk holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << " E " << c.rakeEnd);
        Rng rng(77);
        Bytes junk = rng.Fill(kData);
        if (c.rakeEnd) {
            junk[0] = 0, junk[1] = 0;  // K 0
            junk[2] = (uint8_t)(c.rakeEnd >> 8), junk[3] = (uint8_t)c.rakeEnd;
        }
        testkit::XpkOptions options;
        options.packerId = c.id;
        options.longHeaders = true;
        const XpkRawChunk first = testkit::StoredChunk(rng.Fill(64));
        const Bytes stream =
            testkit::XpkFromChunks(options, {first, testkit::PackedChunk(junk, kDeclared), testkit::EndChunk()});
        const PayloadPart part = {64, 3080, nullptr, nullptr, 0};
        const Result got = Unpack(stream, &part);
        ASSERT_EQ(got.ok, 1);
        EXPECT_EQ(got.size, 64 + kDeclared);
        EXPECT_LE(refhost::Memory().largestBlock, c.largestBlock);
        if (c.rakeEnd) {
            // The same chunk declaring 17 MB, which it fills, whole.
            const uint32_t fills = 257 * 65531 + 1024;
            const Result whole = Unpack(
                testkit::XpkFromChunks(options, {first, testkit::PackedChunk(junk, fills), testkit::EndChunk()}),
                nullptr);
            ASSERT_EQ(whole.ok, 1);
            ASSERT_EQ(got.bytes.size(), 64u + 3080u);
            EXPECT_TRUE(std::equal(got.bytes.begin() + 64, got.bytes.end(),
                                   whole.bytes.begin() + (64 + fills - 3080)));
        }
    }

    // FAST at its most: every flag a match of 18 bytes, 288 bytes for each
    // 34 of input. Kept from the prefix, its output is the same as when it
    // is declared at that length and decoded in place.
    std::vector<uint16_t> words;
    constexpr uint32_t kControlWords = 30000;
    for (uint32_t i = 0; i < kControlWords; ++i) {
        words.push_back(0xFFFF);
        for (int m = 0; m < 16; ++m) words.push_back(testkit::FastMatchWord(1 + i % 64, 18));
    }
    const Bytes dense = testkit::FastChunk({}, words);
    const uint32_t output = 288 * kControlWords;
    testkit::XpkOptions options;
    options.longHeaders = true;
    const XpkRawChunk first = testkit::StoredChunk(Rng(5).Fill(64));
    const PayloadPart part = {64 + output + 100, 0, nullptr, nullptr, 0};
    const Result got = Unpack(
        testkit::XpkFromChunks(options, {first, testkit::PackedChunk(dense, kDeclared), testkit::EndChunk()}), &part);
    ASSERT_EQ(got.ok, 1);
    EXPECT_LE(refhost::Memory().largestBlock, 9ull * dense.size() + kFixed);
    const Result whole = Unpack(
        testkit::XpkFromChunks(options, {first, testkit::PackedChunk(dense, output), testkit::EndChunk()}), nullptr);
    ASSERT_EQ(whole.ok, 1);
    ASSERT_GE(got.bytes.size(), 64u + output);
    EXPECT_TRUE(std::equal(whole.bytes.begin(), whole.bytes.begin() + 64 + output, got.bytes.begin()));
}

}  // namespace
}  // namespace hostile
