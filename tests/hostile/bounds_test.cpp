// Resource bounds. A hostile file cannot make one frame cost more than its
// bytes and its declared sizes allow, and the memory the module asks for
// follows what the file declares; a request the host refuses (caps) is
// handled like any failed allocation.
//
// Work is counted through the reference host's call record, not by time.
// The bound, per decoded frame of a file of F bytes (fuzz/README.md gives
// the derivation):
//
//   host calls            <= 2 F + 64
//   bytes read            <= F          (every reader moves forwards only)
//   allocation requests   <= F / 4 + 8  (two per XPK chunk of >= 8 bytes)
//
// and the module's own steps are linear in what it writes, which every
// decoder bounds by its input:
//
//   FAST   <= 288 bytes per 34 input bytes (16 matches of 18 bytes under one
//          control word), about 1.06 bytes per input bit; one step per op,
//          and every op writes at least one byte
//   NUKE   <= 15 bytes per 4-bit length nibble, 3.75 bytes per input bit:
//          at most 30 R + P bytes for a chunk of P bytes (R rounded up)
//   RAKE   <= 257 bytes per byte-area byte (E - 4 tokens), and never more
//          than the chunk's declared length
//   S404   exactly the declared size U; every code writes at least a byte
//   deltas <= 255 units per op, at most one op per op-list byte, clipped
//          to the planes
//
// A LoadFrame in playing order decodes one frame; one that jumps decodes at
// most `frame` + 1 frames, each within the bound above.
#include <algorithm>

#include "frames/frames.h"
#include "testkit/pack/fast_pack.h"
#include "testkit/pack/nuke_pack.h"
#include "testkit/pack/rake_pack.h"
#include "tests/hostile/hostile_fixture.h"
#include "unpack/fast.h"
#include "unpack/nuke.h"
#include "unpack/rake.h"

namespace hostile {
namespace {

using testkit::Bytes;

struct Work {
    uint64_t calls = 0;
    uint64_t readBytes = 0;
    uint64_t allocations = 0;
    uint64_t largestRequest = 0;
    uint64_t decodes = 0;  // FetchPayload seeks from the file's start once a frame
};

Work Tally() {
    Work w;
    for (const refhost::CallRecordEntry& e : refhost::Record()) {
        ++w.calls;
        switch (e.op) {
            case refhost::Op::Read:
                if (e.result > 0) w.readBytes += (uint64_t)e.result;
                break;
            case refhost::Op::ReadByte:
                if (e.result >= 0) ++w.readBytes;
                break;
            case refhost::Op::Seek:
                if (e.b == SeekStart) ++w.decodes;
                break;
            case refhost::Op::Alloc:
            case refhost::Op::AllocWithFlags:
            case refhost::Op::Realloc:
                ++w.allocations;
                w.largestRequest = std::max(w.largestRequest, (uint64_t)e.a);
                break;
            default:
                break;
        }
    }
    return w;
}

// `decodes` frame decodes of one LoadFrame, or OpenAnim when 0: one pass
// over the chunks, with the handle, PROF, TTBL and two planes allocated.
::testing::AssertionResult WithinFrameBound(const Work& w, uint64_t fileSize,
                                            uint64_t decodes) {
    const uint64_t passes = decodes ? decodes : 1;
    const uint64_t calls = passes * (2 * fileSize + 64);
    const uint64_t read = passes * fileSize;
    const uint64_t allocations = decodes ? decodes * (fileSize / 4 + 8) + 1  // + the pixel buffer
                                         : 5;
    if (w.decodes <= decodes && w.calls <= calls && w.readBytes <= read &&
        w.allocations <= allocations)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << w.decodes << " decodes (bound " << decodes << "), " << w.calls << " calls (bound "
           << calls << "), " << w.readBytes << " bytes read (bound " << read << "), "
           << w.allocations << " allocations (bound " << allocations << ")";
}

constexpr uint64_t kSingleCap = 1u << 20;
constexpr uint64_t kTotalCap = 4u << 20;

void PutBE32At(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4 && at + (size_t)i < b.size(); ++i) b[at + (size_t)i] = (uint8_t)(v >> (24 - 8 * i));
}

// Files that declare far more than they hold.
Bytes DeclaringFile(uint16_t width, uint16_t height, uint16_t depth, uint16_t mode,
                    uint16_t flags, const std::vector<Bytes>& payloads, bool prof = true) {
    testkit::AnimFile file;
    file.info.width = width;
    file.info.height = height;
    file.info.depth = depth;
    file.info.numFrames = (uint16_t)payloads.size();
    file.info.mode = mode;
    file.info.flags = flags;
    file.withProf = prof;
    file.payloads = payloads;
    return testkit::BuildYafa(file);
}

Bytes XpkHeader(const char* packer, uint8_t flags) {
    Bytes out;
    testkit::PutId(out, "XPKF");
    testkit::PutBE32(out, 0);
    testkit::PutId(out, packer);
    testkit::PutBE32(out, 0);
    out.insert(out.end(), 16, 0);
    out.push_back(flags);
    out.insert(out.end(), 3, 0);
    return out;
}

std::vector<Bytes> CraftedFiles() {
    std::vector<Bytes> files;
    // Geometry whose pixel buffer the caps refuse, and whose delta planes
    // they refuse at open.
    files.push_back(DeclaringFile(11000, 11000, 8, 4, 0, {Bytes(16, 1)}));
    files.push_back(DeclaringFile(65535, 65535, 8, 4, 0, {Bytes(16, 1)}));
    files.push_back(DeclaringFile(4000, 4000, 8, 0, 0x04, {Bytes(16, 1)}));
    // XPK: one chunk of unknown type that adds 256 MB, refused at growth.
    Bytes big = XpkHeader("NUKE", 0x01);
    big.push_back(5);
    big.insert(big.end(), 3, 0);
    testkit::PutBE32(big, 0);
    testkit::PutBE32(big, 0x10000000);
    big.push_back(15);
    big.insert(big.end(), 11, 0);
    files.push_back(DeclaringFile(8, 8, 8, 4, 0, {big}));
    // XPK: thousands of empty chunks fill 64 KB, each one a growth.
    Bytes many = XpkHeader("FAST", 0);
    while (many.size() < 64000) {
        many.push_back(0);
        many.insert(many.end(), 7, 0);
    }
    files.push_back(DeclaringFile(4, 4, 8, 4, 0, {many}));
    // XPK: many stored chunks of 4 bytes, never ended.
    Bytes stored = XpkHeader("RAKE", 0);
    while (stored.size() < 64000) {
        stored.push_back(0);
        stored.insert(stored.end(), 3, 0);
        testkit::PutBE16(stored, 4);
        testkit::PutBE16(stored, 4);
        testkit::PutBE32(stored, 0x01020304);
    }
    files.push_back(DeclaringFile(4, 4, 8, 4, 0, {stored}));
    // S404 declaring 2^31 - 1 bytes, and 512 KB from a 20-byte stream.
    for (uint32_t u : {0x7FFFFFFFu, 0x00080000u}) {
        Bytes s404;
        testkit::PutId(s404, "S404");
        testkit::PutBE32(s404, 0);
        testkit::PutBE32(s404, u);
        testkit::PutBE32(s404, 6);
        testkit::PutBE32(s404, 0x00100000);
        testkit::PutBE32(s404, 0xFFFF000F);
        files.push_back(DeclaringFile(8, 8, 8, 4, 0, {s404}));
    }
    // A PROF entry that puts a raw frame's size near 4 GB.
    Bytes prof = DeclaringFile(8, 8, 8, 4, 0, {Bytes(64, 3), Bytes(64, 4)});
    const size_t profAt = std::search(prof.begin(), prof.end(), "PROF", "PROF" + 4) - prof.begin();
    PutBE32At(prof, profAt + 12, 0xFFFFFFF0u);
    files.push_back(prof);
    return files;
}

// Mutations of the valid corpus: flipped bits, bytes and 16- and 32-bit
// words set to sizes around the limits, cuts.
std::vector<Bytes> MutatedFiles() {
    const std::vector<CorpusFile> corpus = Corpus();
    const uint32_t big[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x0000FFFFu, 0x00010000u,
                            0x00004000u, 0x00000000u, 0x00000001u};
    std::vector<Bytes> files;
    Rng rng(2024);
    for (int i = 0; i < 400; ++i) {
        Bytes b = corpus[(size_t)i % corpus.size()].bytes;
        const uint32_t edits = 1 + rng.Below(6);
        for (uint32_t e = 0; e < edits && !b.empty(); ++e) {
            const size_t at = rng.Below((uint32_t)b.size());
            switch (rng.Below(5)) {
                case 0: b[at] ^= (uint8_t)(1u << rng.Below(8)); break;
                case 1: b[at] = (uint8_t)rng.Next(); break;
                case 2: PutBE32At(b, at, big[rng.Below(8)]); break;
                case 3:
                    b[at] = (uint8_t)(big[rng.Below(8)] >> 8);
                    if (at + 1 < b.size()) b[at + 1] = (uint8_t)big[rng.Below(8)];
                    break;
                default: b.resize(at); break;
            }
        }
        files.push_back(b);
    }
    return files;
}

// OpenAnim, then frames in playing order, every call within its bound.
void CheckFile(const Bytes& bytes) {
    ASSERT_LE(bytes.size(), 65536u);
    const refhost::ModuleEntries& m = LinkedEntries();
    StartHost(m, bytes);
    refhost::SetAllocationCaps(kSingleCap, kTotalCap);
    refhost::SetRecording(true);
    AnimFormat format{};
    YafaAnim* anim = m.OpenAnim(kFileName, &format);
    Work open = Tally();
    EXPECT_TRUE(WithinFrameBound(open, bytes.size(), 0)) << "OpenAnim";
    if (anim) {
        const int32_t frames = std::min(format.NumFrames, 6);
        for (int32_t f = 0; f < frames; ++f) {
            refhost::ClearRecord();
            uint32_t* pixels = m.LoadFrame(anim, f);
            EXPECT_TRUE(WithinFrameBound(Tally(), bytes.size(), 1)) << "LoadFrame " << f;
            if (pixels) {
                EXPECT_TRUE(AllPixelsWritten(pixels, format)) << "LoadFrame " << f;
                m.FreeFrame(pixels);
            }
        }
        m.CloseAnim(anim);
    }
    refhost::SetRecording(false);
    EXPECT_TRUE(HostClean());
}

TEST(ResourceBounds, CraftedFilesDeclaringTooMuch) {
    int i = 0;
    for (const Bytes& file : CraftedFiles()) {
        SCOPED_TRACE(::testing::Message() << "crafted file " << i++);
        CheckFile(file);
        if (HasFailure()) return;
    }
}

TEST(ResourceBounds, MutatedFiles) {
    int i = 0;
    for (const Bytes& file : MutatedFiles()) {
        SCOPED_TRACE(::testing::Message() << "mutated file " << i++);
        CheckFile(file);
        if (HasFailure()) return;
    }
}

// A delta animation of 300 tiny frames, each an XPK stream of 64 bytes: a
// jump to the last frame replays all of them. Its cost is that many
// decodes, each within the frame bound, and no more.
TEST(ResourceBounds, ReplayCostsOneDecodePerFrameInBetween) {
    const std::vector<Bytes> payloads(300, XpkStored(Bytes(64, 0), 64));
    const Bytes bytes = DeclaringFile(16, 4, 8, 4, 0x04 | 0x40, payloads);
    const refhost::ModuleEntries& m = LinkedEntries();
    StartHost(m, bytes);
    AnimFormat format{};
    YafaAnim* anim = m.OpenAnim(kFileName, &format);
    ASSERT_NE(anim, nullptr);
    refhost::SetRecording(true);
    for (int32_t frame : {299, 5, 6}) {
        refhost::ClearRecord();
        uint32_t* pixels = m.LoadFrame(anim, frame);
        ASSERT_NE(pixels, nullptr) << "frame " << frame;
        const Work w = Tally();
        // 299: frames 0..299, then the wrap to 0; 5: frames 0..5; 6: in order.
        const uint64_t decodes = frame == 6 ? 1 : (uint64_t)frame + 1;
        EXPECT_EQ(w.decodes, decodes) << "frame " << frame;
        EXPECT_TRUE(WithinFrameBound(w, bytes.size(), decodes)) << "frame " << frame;
        m.FreeFrame(pixels);
    }
    refhost::SetRecording(false);
    m.CloseAnim(anim);
    EXPECT_TRUE(HostClean());
}

// On valid files the module asks for nothing beyond the declared sizes: at
// open the handle, the tables and the planes; per frame the pixel buffer,
// the index buffer, the stored payload and the unpacked payload with the
// XPK spare room.
class DeclaredMemoryTest : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(DeclaredMemoryTest, RequestsFollowTheDeclaredSizes) {
    const CorpusFile& file = GetParam();
    const refhost::ModuleEntries& m = LinkedEntries();
    StartHost(m, file.bytes);
    refhost::SetRecording(true);
    AnimFormat format{};
    YafaAnim* anim = m.OpenAnim(kFileName, &format);
    ASSERT_NE(anim, nullptr);
    const uint64_t rowBytes = ((file.width + 15u) >> 4) << 1;
    const uint64_t planes = rowBytes * file.height * 8;  // at most 8 planes
    const uint64_t openLimit =
        std::max<uint64_t>({sizeof(YafaAnim), 4u * (uint64_t)format.NumFrames, planes});
    EXPECT_LE(Tally().largestRequest, openLimit);
    const uint64_t pixels = 4ull * file.width * file.height;
    for (int32_t f = 0; f < format.NumFrames; ++f) {
        refhost::ClearRecord();
        uint32_t* out = m.LoadFrame(anim, f);
        ASSERT_NE(out, nullptr);
        const uint64_t limit = std::max<uint64_t>(
            {pixels, file.unpackedSizes[(size_t)f] + 16384ull, file.storedSizes[(size_t)f]});
        EXPECT_LE(Tally().largestRequest, limit) << "frame " << f;
        m.FreeFrame(out);
    }
    refhost::SetRecording(false);
    m.CloseAnim(anim);
    EXPECT_TRUE(HostClean());
}

// Caps below each request size the module makes, for one request and for
// the live total: entries fail cleanly or give the right pixels, and with
// the caps lifted the same handle plays every frame right.
TEST_P(DeclaredMemoryTest, RefusedRequestsAreFailedAllocations) {
    const CorpusFile& file = GetParam();
    const refhost::ModuleEntries& m = LinkedEntries();
    const std::vector<Pixels> expected = CleanDecode(m, file.bytes);
    ASSERT_FALSE(expected.empty());

    StartHost(m, file.bytes);
    refhost::SetRecording(true);
    AnimFormat format{};
    YafaAnim* anim = m.OpenAnim(kFileName, &format);
    ASSERT_NE(anim, nullptr);
    for (int32_t f = 0; f < format.NumFrames; ++f) m.FreeFrame(m.LoadFrame(anim, f));
    m.CloseAnim(anim);
    std::vector<uint64_t> sizes;
    for (const refhost::CallRecordEntry& e : refhost::Record())
        if (e.op == refhost::Op::Alloc || e.op == refhost::Op::AllocWithFlags ||
            e.op == refhost::Op::Realloc)
            sizes.push_back((uint64_t)e.a);
    const uint64_t peak = refhost::Memory().peakBytes;
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());

    std::vector<std::pair<uint64_t, uint64_t>> caps;
    for (uint64_t s : sizes)
        if (s > 1) caps.push_back({s - 1, 0});
    for (uint64_t t : {peak - 1, peak / 2, (uint64_t)sizeof(YafaAnim) + 64})
        caps.push_back({0, t});
    for (const auto& cap : caps) {
        SCOPED_TRACE(::testing::Message() << "caps " << cap.first << " / " << cap.second);
        StartHost(m, file.bytes);
        refhost::SetAllocationCaps(cap.first, cap.second);
        YafaAnim* capped = m.OpenAnim(kFileName, &format);
        if (!capped) {
            ASSERT_TRUE(HostClean());
            continue;
        }
        for (int32_t f = 0; f < format.NumFrames; ++f) {
            if (uint32_t* pixels = m.LoadFrame(capped, f)) {
                EXPECT_EQ(CopyPixels(pixels, format), expected[(size_t)f]) << "frame " << f;
                m.FreeFrame(pixels);
            }
        }
        refhost::SetAllocationCaps(0, 0);
        m.FreeFrame(m.LoadFrame(capped, 0));
        for (int32_t f = 0; f < format.NumFrames; ++f) {
            uint32_t* pixels = m.LoadFrame(capped, f);
            ASSERT_NE(pixels, nullptr) << "frame " << f << " with the caps lifted";
            EXPECT_EQ(CopyPixels(pixels, format), expected[(size_t)f]) << "frame " << f;
            m.FreeFrame(pixels);
        }
        m.CloseAnim(capped);
        ASSERT_TRUE(HostClean());
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, DeclaredMemoryTest, ::testing::ValuesIn(Corpus()), CorpusName);

// RAKE at its most productive: every token a match of 257 bytes (14 bits
// of stream and one byte of byte area). The output is 257 bytes per token,
// and never more than the chunk's declared length.
TEST(DecoderOutputBounds, RakeWritesAtMost257BytesPerToken) {
    for (uint32_t tokens : {1u, 10u, 200u}) {
        std::vector<testkit::RakeToken> list(tokens);
        for (testkit::RakeToken& t : list) t.Length = 257;
        list.front().Length = 1;  // a literal first, for the matches to copy
        const Bytes chunk = testkit::EncodeRakeTokens(list);
        for (uint32_t declared : {257u * tokens, 1000u}) {
            Bytes in = chunk;
            in.resize((in.size() + 3) & ~size_t(3), 0);
            Bytes out(declared + 16384, 0xEE);
            const ChunkResult result = DecodeRake(in.data(), (uint32_t)chunk.size(), out.data(),
                                                  out.data() + declared, out.data() + out.size());
            size_t lowest = declared;
            for (size_t i = 0; i < declared; ++i)
                if (out[i] != 0xEE) { lowest = i; break; }
            const uint64_t written = declared - lowest;
            const uint64_t most = 1 + 257ull * (tokens - 1);
            EXPECT_LE(written, std::min<uint64_t>(most, declared)) << tokens << " tokens";
            if (declared >= most) {
                EXPECT_EQ(result, ChunkDone);
                EXPECT_EQ(written, most) << "the code reaches its bound";
            }
            for (size_t i = declared; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
        }
    }
}

// FAST and NUKE write forwards from `out`. One decode into a buffer of
// `history` bytes of 0x5A, the chunk's place and the spare area, all else
// 0xEE; returns how far past `out` the decoder wrote.
size_t ForwardExtent(bool nuke, const Bytes& chunk, uint32_t history, uint32_t declared,
                     ChunkResult* result) {
    Bytes in = chunk;
    in.resize((in.size() + 3) & ~size_t(3), 0);
    Bytes out(history + declared + 16384, 0xEE);
    std::fill(out.begin(), out.begin() + history, 0x5A);
    uint8_t* at = out.data() + history;
    uint8_t* end = out.data() + out.size();
    *result = nuke ? DecodeNuke(in.data(), (uint32_t)chunk.size(), at, at + declared, out.data(), end)
                   : DecodeFast(in.data(), (uint32_t)chunk.size(), at, out.data(), end);
    size_t extent = 0;
    for (size_t i = history; i < out.size(); ++i)
        if (out[i] != 0xEE) extent = i - history + 1;
    return extent;
}

// The most a FAST chunk of P bytes can write: 288 bytes per 34 bytes of
// word area (a control word and 16 match words of length 18), plus one
// control word's worth of overshoot past the end test.
uint64_t FastBound(uint64_t p) { return 288 * (p + 34) / 34; }
// NUKE: 15 bytes per zero length nibble (3.75 bytes per bit of the forward
// stream, which is at most the rounded buffer), plus one byte per literal.
uint64_t NukeBound(uint64_t p) { return 30 * ((p + 3) & ~3ull) + p; }

TEST(DecoderOutputBounds, FastAtMost288BytesPerControlWord) {
    // The most productive chunk: control words 0xFFFF, each followed by 16
    // matches of length 18 at distance 1.
    for (uint32_t groups : {1u, 7u, 100u}) {
        std::vector<uint16_t> words;
        for (uint32_t g = 0; g < groups; ++g) {
            words.push_back(0xFFFF);
            for (int m = 0; m < 16; ++m) words.push_back(testkit::FastMatchWord(1, 18));
        }
        const Bytes chunk = testkit::FastChunk({}, words);
        ChunkResult result;
        const size_t extent = ForwardExtent(false, chunk, 1, 288 * groups, &result);
        EXPECT_EQ(result, ChunkDone);
        EXPECT_EQ(extent, 288u * groups) << "the bound is reached";
        EXPECT_LE(extent, FastBound(chunk.size()));
    }
    Rng rng(5);
    for (int i = 0; i < 500; ++i) {
        const Bytes chunk = rng.Fill(rng.Below(300));
        ChunkResult result;
        const size_t extent = ForwardExtent(false, chunk, rng.Below(5000), rng.Below(3000), &result);
        ASSERT_LE(extent, FastBound(chunk.size())) << "random chunk " << i;
    }
}

TEST(DecoderOutputBounds, NukeAtMost15BytesPerLengthNibble) {
    // Long matches at distance 1 whose length is almost all extension
    // nibbles of 0 (15 bytes each), then one literal to end the chunk.
    for (uint32_t length : {100u, 3000u, 20000u}) {
        testkit::NukeStreamWriter w;
        for (int m = 0; m < 4; ++m) {
            w.Flag(1);
            w.Match(length, 1);
        }
        w.Flag(0);
        w.Flag(1);
        const Bytes chunk = testkit::NukeChunk(w.Stream(), {0x42});
        ChunkResult result;
        const size_t extent = ForwardExtent(true, chunk, 1, 4 * length + 1, &result);
        EXPECT_EQ(result, ChunkDone);
        EXPECT_EQ(extent, 4u * length + 1);
        EXPECT_LE(extent, NukeBound(chunk.size()));
        if (length >= 3000) { EXPECT_GE(extent, 25 * chunk.size()) << "near the bound"; }
    }
    Rng rng(6);
    for (int i = 0; i < 500; ++i) {
        const Bytes chunk = rng.Fill(rng.Below(300));
        ChunkResult result;
        const size_t extent = ForwardExtent(true, chunk, rng.Below(5000), rng.Below(3000), &result);
        ASSERT_LE(extent, NukeBound(chunk.size())) << "random chunk " << i;
    }
}

}  // namespace
}  // namespace hostile
