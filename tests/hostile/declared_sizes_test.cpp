// Tiny files that declare huge sizes cost only what their frames can use.
//
// Each file of the table is a few dozen bytes a frame and declares up to
// 2 GB: 65535 planes, a PROF entry or an S404 header of 2 GB, an XPK chunk
// of unknown type that adds 2^31 - 1 bytes. Decoding gives what it always
// gave (the frames of zeros the declared sizes stand for, or a failure),
// and the reference host's accounting shows the price: the module's live
// memory at its peak and its largest block stay within the pixel buffer,
// the work planes of an animation whose frames can decode, one picture
// with its palette block and a fixed overhead; what it is granted (and what
// the host clears for it) in a LoadFrame stays within the same.
//
// The geometry is kept small enough for qemu-ppc; the largest geometry of
// these kinds is measured by the benchmarks' declared-size files.
#include <algorithm>
#include <functional>

#include "host/host.h"
#include "testkit/anim/declaring_files.h"
#include "testkit/pack/s404_pack.h"
#include "testkit/ref/s404_ref.h"
#include "tests/hostile/hostile_fixture.h"
#include "unpack/s404.h"

namespace hostile {
namespace {

using testkit::Bytes;
using testkit::Info;

// Past the pixel buffer, the planes and one picture: the bytes a payload is
// fetched beyond its picture (64 KB), the XPK spare area and the window of
// output kept behind a chunk, one piece of dropped chunk data, the handle
// and small tables.
constexpr uint64_t kOverhead = 256 << 10;

Info MakeInfo(uint16_t width, uint16_t height, uint16_t depth, uint16_t mode, uint16_t flags) {
    Info info;
    info.width = width;
    info.height = height;
    info.depth = depth;
    info.mode = mode;
    info.flags = flags;
    return info;
}

struct DeclaringCase {
    const char* name;
    Bytes file;
    // What its frames can use, in bytes: the pixel buffer, the two planes
    // (delta animations whose frames can decode) and one picture with its
    // palette block.
    uint64_t pixels, planes, picture;
    int32_t frames;     // frames loaded in playing order
    bool decodes;       // each of them gives pixels (else each fails)
    // The pixels frame n shows; empty: every pixel black.
    std::function<Pixels(int32_t frame)> expected;
};

uint64_t PlaneBytes(uint32_t width, uint32_t height) { return ((width + 15) >> 4) * 2ull * height * 8; }

std::vector<DeclaringCase> Cases() {
    std::vector<DeclaringCase> cases;
    const uint32_t twoGb = 0x7FFFFFFFu;
    const uint32_t nearTwoGb = 0x7FFFFFF0u;
    // 320 x 800 of 65535 planes would be two planes of 2 GB.
    cases.push_back({"PlanarDeltaOf65535Planes", testkit::DeepPlanarDeltaFile(320, 800), 0, 0, 0, 2, false, {}});
    // S404: an unpacked size and a stored size near 2 GB, the end offset
    // small or near the stored size.
    cases.push_back({"S404Declaring2GbSmallP", testkit::S404DeclaringFile(nearTwoGb, 6), 256, 0, 64, 1, false, {}});
    cases.push_back({"S404Declaring2GbLargeP", testkit::S404DeclaringFile(nearTwoGb, nearTwoGb - 8), 256, 0, 64, 1,
                     false, {}});
    // XPK: one chunk of unknown type that adds 2^31 - 1 bytes, a small
    // picture: full frames (8-bit, 24-bit, with frame palettes), a delta
    // animation without full frames (every frame a delta of zeros).
    cases.push_back({"XpkUnknownChunk2Gb", testkit::XpkDeclaringFile(MakeInfo(16, 16, 8, 4, 0), twoGb, 1), 1024, 0,
                     256, 1, true, {}});
    cases.push_back({"XpkUnknownChunk2GbRgb24", testkit::XpkDeclaringFile(MakeInfo(40, 30, 24, 4, 0), twoGb, 2),
                     4800, 0, 3600, 2, true, {}});
    cases.push_back({"XpkUnknownChunk2GbFramePalettes",
                     testkit::XpkDeclaringFile(MakeInfo(16, 16, 8, 4, 0x02), twoGb, 2), 1024, 0, 256 + 3080, 2,
                     true, {}});
    cases.push_back({"XpkUnknownChunk2GbDeltas",
                     testkit::XpkDeclaringFile(MakeInfo(48, 20, 8, 4, 0x04 | 0x40 | 0x02), twoGb, 3), 3840,
                     2 * PlaneBytes(48, 20), PlaneBytes(48, 20) + 3080, 3, true, {}});
    // Deltas whose header puts their lists 1.8 GB into a payload of 2 GB:
    // only the stretches the lists can reach are kept.
    const Info farInfo = MakeInfo(48, 20, 8, 4, 0x04 | 0x40 | 0x02);
    cases.push_back({"XpkDeltaListsFarOut", testkit::FarListsDeltaFile(farInfo, 0x70000000u, nearTwoGb, true, 3),
                     3840, 2 * PlaneBytes(48, 20), PlaneBytes(48, 20) + 3080, 3, true, {}});
    cases.push_back({"RawDeltaListsFarOut", testkit::FarListsDeltaFile(farInfo, 0x70000000u, nearTwoGb, false, 1),
                     3840, 2 * PlaneBytes(48, 20), PlaneBytes(48, 20) + 3080, 1, true, {}});
    // Raw: a PROF entry of 2 GB for an 86-byte file; the file's bytes, then
    // zeros.
    cases.push_back({"RawProf2Gb", testkit::RawDeclaringFile(MakeInfo(16, 16, 24, 4, 0), nearTwoGb, 16), 1024, 0,
                     768, 1, true, [](int32_t) {
                         Pixels want(256, 0);
                         for (uint32_t i = 0; i < 16; ++i) want[i / 3] |= (0x40u + i) << (16 - 8 * (i % 3));
                         return want;
                     }});
    cases.push_back({"RawProf2GbFramePalette", testkit::RawDeclaringFile(MakeInfo(16, 16, 8, 4, 0x02), nearTwoGb, 16),
                     1024, 0, 256 + 3080, 1, true, {}});
    // Many frames of 2 GB each, played whole.
    cases.push_back({"XpkFramesOf2GbEach", testkit::XpkDeclaringFile(MakeInfo(16, 16, 8, 4, 0), 0x7FFF0000u, 300),
                     1024, 0, 256, 300, true, {}});
    // HAM8 planar delta (two full frames, then a delta), 2 GB key frames; a
    // 24-bit raw frame of a 2 GB PROF entry. At the largest geometry the
    // pixel buffer alone is 2 GB; here 1024 x 512.
    cases.push_back({"Ham8PlanarDelta2GbKeyFrames",
                     testkit::XpkDeclaringFile(MakeInfo(1024, 512, 8, 0, 0x01 | 0x04), twoGb, 3), 2u << 20,
                     2 * PlaneBytes(1024, 512), PlaneBytes(1024, 512) + 776, 3, true, {}});
    cases.push_back({"Rgb24RawProf2Gb", testkit::RawDeclaringFile(MakeInfo(1024, 512, 24, 4, 0), nearTwoGb, 16),
                     2u << 20, 0, 3u << 19, 1, true, [](int32_t) {
                         Pixels want(1024 * 512, 0);
                         for (uint32_t i = 0; i < 16; ++i) want[i / 3] |= (0x40u + i) << (16 - 8 * (i % 3));
                         return want;
                     }});
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<DeclaringCase>& info) { return info.param.name; }

class DeclaredSizesTest : public ::testing::TestWithParam<DeclaringCase> {};

TEST_P(DeclaredSizesTest, CostOnlyWhatTheFramesCanUse) {
    const DeclaringCase& c = GetParam();
    ASSERT_LE(c.file.size(), 160u * c.frames + 200) << "a tiny file";
    const uint64_t budget = c.pixels + c.planes + c.picture + kOverhead;
    const refhost::ModuleEntries& m = LinkedEntries();
    StartHost(m, c.file);
    AnimFormat format{};
    YafaAnim* anim = m.OpenAnim(kFileName, &format);
    ASSERT_NE(anim, nullptr);
    const refhost::MemoryStats opened = refhost::Memory();
    // At open: the handle, the tables and the planes, each cleared.
    EXPECT_LE(opened.allocatedBytes, c.planes + kOverhead);
    EXPECT_LE(opened.clearedBytes, c.planes + kOverhead);
    for (int32_t f = 0; f < c.frames; ++f) {
        SCOPED_TRACE(::testing::Message() << "frame " << f);
        const refhost::MemoryStats before = refhost::Memory();
        uint32_t* pixels = m.LoadFrame(anim, f);
        const refhost::MemoryStats after = refhost::Memory();
        EXPECT_EQ(pixels != nullptr, c.decodes);
        if (pixels) {
            const Pixels want = c.expected ? c.expected(f) : Pixels((size_t)format.Width * format.Height, 0);
            EXPECT_TRUE(CopyPixels(pixels, format) == want) << "the pixels its declared sizes stand for";
            m.FreeFrame(pixels);
        }
        EXPECT_LE(after.allocatedBytes - before.allocatedBytes, budget - c.planes);
        EXPECT_LE(after.clearedBytes - before.clearedBytes, kOverhead);
        if (HasFailure()) break;
    }
    const refhost::MemoryStats end = refhost::Memory();
    EXPECT_LE(end.peakBytes, budget);
    EXPECT_LE(end.largestBlock, std::max({c.pixels, c.planes / 2, c.picture}) + kOverhead);
    m.CloseAnim(anim);
    EXPECT_TRUE(HostClean());
}

INSTANTIATE_TEST_SUITE_P(Table, DeclaredSizesTest, ::testing::ValuesIn(Cases()), CaseName);

// S404 refuses at once an unpacked size its stream cannot fill, counting 32
// bytes a stream bit: the densest streams (one long match whose 8-bit
// fields of 255 add 255 bytes each) still decode, and one byte more than
// they make fails, as the reference says.
TEST(S404DeclaredSize, DensestStreamsStillDecode) {
    for (uint32_t length : {277u, 100000u, 2000000u}) {
        SCOPED_TRACE(length);
        testkit::S404Token literal, match;
        literal.Byte = 0x41;
        match.kind = testkit::S404Token::Match;
        match.Length = length;
        for (uint32_t extra : {0u, 1u}) {
            const Bytes payload = testkit::EncodeS404Tokens({literal, match}, length + 1 + extra);
            refhost::ResetHost();
            gHostApi = refhost::Api();
            refhost::AddMemoryFile("s404", payload);
            HostFile file = gHostApi->File->Open("s404", 0);
            HostSeek(file, 4, SeekStart);
            uint8_t* out = nullptr;
            uint32_t size = (uint32_t)payload.size();
            const int32_t ok = UnpackS404(file, &out, &size);
            Bytes ref;
            EXPECT_EQ(ok != 0, testkit::RefUnpackS404(payload, (uint32_t)payload.size(), &ref));
            EXPECT_EQ(ok, extra == 0 ? 1 : 0);
            if (ok) {
                EXPECT_EQ(Bytes(out, out + size), Bytes(length + 1, 0x41));
                HostFree(out);
            }
            gHostApi->File->Close(file);
            EXPECT_TRUE(HostClean());
        }
    }
}

// A chunky key frame shorter than its picture and palette block together
// (the block overlaps the picture's last bytes) goes into the planes a
// plane's worth from the payload's start, block bytes included; the delta
// after it builds on those bytes, not on zeros.
TEST(KeyFrameCopy, PaletteBlockOverlappingThePicture) {
    const testkit::OverlapAnim anim = testkit::KeyFrameOverlapAnim();
    const std::vector<Pixels> got = CleanDecode(LinkedEntries(), anim.file);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0] == anim.pixels[0]);
    EXPECT_TRUE(got[1] == anim.pixels[1]);
    // The part the key frame's palette block shares with the picture shows
    // in frame 1 too.
    EXPECT_NE(std::count(got[1].begin() + 400, got[1].end(), got[1][799]), 400);
}

}  // namespace
}  // namespace hostile
