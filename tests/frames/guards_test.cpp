// Frames that break a limit of the buffers fail: LoadFrame returns null,
// nothing leaks, and the handle goes on decoding the other frames. Short
// reads are no failure but read as zeros. Every allocation of LoadFrame can
// fail without a leak or a wrong picture afterwards.
#include <string.h>

#include <algorithm>

#include "frames_fixture.h"
#include "testkit/anim/delta_encoder.h"
#include "testkit/pack/s404_pack.h"

using testkit::AnimFile;
using testkit::Bytes;
using testkit::Info;
using testkit::Pixels;

namespace {

Info MakeInfo(int width, int height, int depth, int mode, uint32_t flags, int frames) {
    Info info;
    info.width = (uint16_t)width;
    info.height = (uint16_t)height;
    info.depth = (uint16_t)depth;
    info.mode = (uint16_t)mode;
    info.flags = (uint16_t)flags;
    info.numFrames = (uint16_t)frames;
    return info;
}

// A grey ramp, so that every index shows as itself.
std::vector<uint32_t> Ramp() {
    std::vector<uint32_t> palette;
    for (uint32_t i = 0; i < 256; ++i) palette.push_back(i * 0x010101);
    return palette;
}

Bytes FileOf(const Info& info, const std::vector<Bytes>& payloads, bool withProf = true) {
    AnimFile file;
    file.info = info;
    file.palette = Ramp();
    file.payloads = payloads;
    file.withProf = withProf;
    return testkit::BuildYafa(file);
}

// The whole file with a PROF table as given.
Bytes FileWithProf(const Info& info, const std::vector<uint32_t>& ends, const std::vector<Bytes>& payloads) {
    return testkit::FormYafa({testkit::InfoChunk(info), testkit::DrgbChunk(Ramp()), testkit::ProfChunk(ends),
                              testkit::BodyChunk(payloads)});
}

void PutBE32At(Bytes& b, size_t at, uint32_t v) {
    b[at] = (uint8_t)(v >> 24);
    b[at + 1] = (uint8_t)(v >> 16);
    b[at + 2] = (uint8_t)(v >> 8);
    b[at + 3] = (uint8_t)v;
}

// A delta changing plane 0 only: op list right behind the header, data list
// behind the op list.
Bytes PlaneZeroDelta(const Bytes& ops, const Bytes& data) {
    Bytes out(64, 0);
    PutBE32At(out, 0, 64);
    PutBE32At(out, 32, (uint32_t)(64 + ops.size()));
    testkit::Append(out, ops);
    testkit::Append(out, data);
    return out;
}

}  // namespace

class GuardTest : public FramesTest {
  protected:
    // Opens `file`, expects `bad` frames to fail and all others to decode
    // (to `want` where given), in an order that puts each failure between
    // good frames; then closes and checks that nothing is held.
    void ExpectFails(const Bytes& file, const std::vector<int>& bad, const std::vector<Pixels>& want = {}) {
        YafaAnim* anim = Open(file);
        ASSERT_NE(anim, nullptr);
        for (int round = 0; round < 2; ++round) {
            for (int n = 0; n < anim->NumFrames; ++n) {
                Pixels got;
                const bool isBad = std::find(bad.begin(), bad.end(), n) != bad.end();
                EXPECT_EQ(Load(anim, n, &got), !isBad) << "frame " << n;
                if (!isBad && (size_t)n < want.size()) { EXPECT_EQ(got, want[n]) << "frame " << n; }
            }
        }
        entries_.CloseAnim(anim);
        ExpectNothingHeld();
    }
};

TEST_F(GuardTest, StoredSizesThatCannotHoldATag) {
    const Info info = MakeInfo(16, 2, 8, 4, 0, 3);  // 32-byte pictures
    const Bytes a(32, 10), b(32, 20);
    // Entries that decrease, and a frame of 2 bytes.
    ExpectFails(FileWithProf(info, {32, 20, 52}, {a, b}), {1});
    ExpectFails(FileWithProf(info, {32, 34, 66}, {a, Bytes(2, 0), b}), {1});
    // Extents beyond the host's signed offsets: refused before any read or
    // allocation of the payload.
    {
        YafaAnim* anim = Open(FileWithProf(info, {32, 0xFFFFFFF0u, 0xFFFFFFF8u}, {a}));
        ASSERT_NE(anim, nullptr);
        for (int frame : {1, 2}) {
            refhost::ClearRecord();
            EXPECT_FALSE(Load(anim, frame));
            EXPECT_EQ(refhost::Counts().seek, 0u);
            EXPECT_EQ(refhost::Counts().alloc, 1u);  // the pixel buffer
        }
        EXPECT_TRUE(Load(anim, 0));
        entries_.CloseAnim(anim);
        ExpectNothingHeld();
    }
    // Without PROF: frames of 3 bytes, and a delta animation (FrameSize 0).
    ExpectFails(FileOf(MakeInfo(3, 1, 8, 4, 0, 2), {Bytes(3, 1), Bytes(3, 2)}, false), {0, 1});
    ExpectFails(FileOf(MakeInfo(16, 2, 1, 0, FlagDelta | FlagNoFull, 2),
                       {PlaneZeroDelta({0, 0}, {}), PlaneZeroDelta({0, 0}, {})}, false),
                {0, 1});
}

TEST_F(GuardTest, PayloadsShorterThanPictureOrPaletteBlock) {
    // Planar 16 x 2, 2 planes: 8 bytes a picture.
    ExpectFails(FileOf(MakeInfo(16, 2, 2, 0, 0, 3), {Bytes(8, 1), Bytes(6, 1), Bytes(8, 2)}), {1});
    // 24-bit 4 x 2: 24 bytes.
    ExpectFails(FileOf(MakeInfo(4, 2, 24, 4, 0, 2), {Bytes(23, 1), Bytes(24, 1)}), {0});
    // 16 colours: a 200-byte block behind a 16-byte picture.
    ExpectFails(FileOf(MakeInfo(16, 2, 4, 0, FlagFramePalette, 2), {Bytes(216, 1), Bytes(116, 1)}), {1});
    // A delta frame too short for its block, and one too short for the
    // 64-byte delta header.
    const Bytes empty = PlaneZeroDelta({0, 0}, {});
    Bytes withBlock = empty;
    withBlock.resize(200, 0);
    ExpectFails(FileOf(MakeInfo(16, 2, 4, 0, FlagDelta | FlagNoFull | FlagFramePalette, 2), {withBlock, empty}),
                {1});
    ExpectFails(FileOf(MakeInfo(16, 2, 1, 0, FlagDelta | FlagNoFull, 2), {empty, Bytes(40, 0)}), {1});
    // A chunky key frame shorter than its picture.
    ExpectFails(FileOf(MakeInfo(20, 2, 8, 4, FlagDelta | FlagOneFull, 2), {Bytes(39, 1), empty}), {0, 1});
}

TEST_F(GuardTest, PlanarDepthAboveEightFailsAndDepthZeroShowsEntryZero) {
    refhost::ClearRecord();
    ExpectFails(FileOf(MakeInfo(16, 1, 9, 0, 0, 1), {Bytes(18, 0xFF)}), {0});
    ExpectFails(FileOf(MakeInfo(16, 1, 9, 0, FlagDelta | FlagNoFull, 1), {PlaneZeroDelta({0, 0}, {})}), {0});
    // Without planes every index is 0. The stored frame only holds its tag.
    AnimFile file;
    file.info = MakeInfo(5, 2, 0, 0, 0, 1);
    file.palette = {0x123456};
    file.payloads = {Bytes(4, 0xEE)};
    ExpectFails(testkit::BuildYafa(file), {}, {Pixels(10, 0x123456)});
}

TEST_F(GuardTest, DeltaListsAndWritesOutsideTheirBuffers) {
    // Planar 16 x 4, one plane, byte columns: 2 columns of 4 rows.
    const Info info = MakeInfo(16, 4, 1, 0, FlagDelta | FlagNoFull, 2);
    const Bytes first = PlaneZeroDelta({1, 0x84, 0}, {1, 2, 3, 4});
    struct Case {
        const char* name;
        Bytes delta;
        bool ok;
    } cases[] = {
        {"last_row", PlaneZeroDelta({2, 0x03, 0x81, 0}, {9}), true},
        {"skip_then_write_past_end", PlaneZeroDelta({2, 0x04, 0x81, 0}, {9}), false},
        {"copy_past_end", PlaneZeroDelta({2, 0x03, 0x82, 0}, {9, 9}), false},
        // Skips may pass the last row; what writes after them must not.
        {"skip_beyond_end_then_copy", PlaneZeroDelta({2, 0x7F, 0x81, 0}, {9}), false},
        {"skip_beyond_end_then_run", PlaneZeroDelta({2, 0x7F, 0x00, 1, 0}, {9}), false},
        {"run_past_end", PlaneZeroDelta({1, 0x00, 5, 0}, {9}), false},
        {"run_of_zero_rows_past_end", PlaneZeroDelta({2, 0x7F, 0x00, 0, 0}, {9}), true},
        {"ops_run_off", PlaneZeroDelta({3, 0x81}, {}), false},
        {"column_count_missing", PlaneZeroDelta({0}, {}), false},
        {"run_count_missing", PlaneZeroDelta({0, 1, 0x00}, {}), false},
        {"run_unit_missing", PlaneZeroDelta({1, 0x00, 2, 0}, {}), false},
        {"copy_units_missing", PlaneZeroDelta({1, 0x83, 0}, {9, 9}), false},
        {"data_list_second_column_missing", PlaneZeroDelta({1, 0x81, 1, 0x81}, {9}), false},
        {"op_offset_past_end", [] { Bytes d = PlaneZeroDelta({0, 0}, {}); PutBE32At(d, 0, 66); return d; }(), false},
        {"data_offset_past_end", [] { Bytes d = PlaneZeroDelta({0, 0}, {}); PutBE32At(d, 32, 67); return d; }(), false},
        {"data_offset_at_end_unused", [] { Bytes d = PlaneZeroDelta({0, 0}, {}); PutBE32At(d, 32, 66); return d; }(), true},
    };
    // What the two frames show, by the test kit's plain delta reference
    // (each applies to a plane of its own, both zero at the start).
    const testkit::AnimGeometry g = testkit::DeriveGeometry(info);
    auto shown = [&](const Bytes& delta) {
        Bytes plane(g.planeSize, 0);
        testkit::ApplyDeltaReference(g, plane, delta);
        return testkit::ToPixels(g, testkit::UnpackPlanar(plane, g.width, g.height, g.depth), Ramp());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> bad = c.ok ? std::vector<int>{} : std::vector<int>{1};
        std::vector<Pixels> want = {shown(first)};
        if (c.ok) want.push_back(shown(c.delta));
        ExpectFails(FileOf(info, {first, c.delta}), bad, want);
    }
}

TEST_F(GuardTest, ChunkyKeyFrameCopiesWhatThePayloadHolds) {
    // 20 x 2 chunky: 40 picture bytes, planes of 2 * 4 * 8 = 64 bytes.
    struct Case {
        uint32_t flags;
        Bytes payload;
        Bytes plane;
    };
    Bytes picture(40);
    for (size_t i = 0; i < 40; ++i) picture[i] = (uint8_t)(i + 1);
    Bytes longer = picture;
    for (int i = 0; i < 30; ++i) longer.push_back((uint8_t)(0xC0 + i));
    Bytes withBlock = picture;
    testkit::Append(withBlock, testkit::PaletteBlock({0xFFFFFF, 0xFFFFFF}, 2));  // depth 1: 2 colours, 32 bytes
    Bytes padded = picture;
    padded.resize(64, 0);
    const Case cases[] = {
        {0, longer, Bytes(longer.begin(), longer.begin() + 64)},
        // The copy takes the palette block's first bytes too: they are
        // payload bytes inside the plane.
        {FlagFramePalette, withBlock, Bytes(withBlock.begin(), withBlock.begin() + 64)},
        {0, picture, padded},
    };
    for (const Case& c : cases) {
        YafaAnim* anim = Open(FileOf(MakeInfo(20, 2, 1, 4, FlagDelta | FlagOneFull | c.flags, 2),
                                     {c.payload, PlaneZeroDelta({0, 0, 0, 0}, {})}));
        ASSERT_NE(anim, nullptr);
        Pixels got;
        ASSERT_TRUE(Load(anim, 0, &got));
        ASSERT_EQ(anim->PlaneSize, 64u);
        EXPECT_EQ(Bytes(anim->Planes[0], anim->Planes[0] + 64), c.plane);
        EXPECT_EQ(Bytes(anim->Planes[1], anim->Planes[1] + 64), c.plane);
        entries_.CloseAnim(anim);
        ExpectNothingHeld();
    }
}

TEST_F(GuardTest, UnpackerSuccessWithoutBytesFailsTheFrame) {
    const Info info = MakeInfo(16, 2, 8, 4, 0, 3);
    // S404 with an unpacked size of 0.
    const Bytes emptyS404 = testkit::EncodeS404Tokens({}, 0);
    // XPK: header (FAST) and at once the end chunk.
    Bytes emptyXpk;
    testkit::PutId(emptyXpk, "XPKF");
    testkit::PutBE32(emptyXpk, 28);
    testkit::PutId(emptyXpk, "FAST");
    testkit::PutBE32(emptyXpk, 0);
    emptyXpk.resize(emptyXpk.size() + 16 + 4, 0);
    testkit::Append(emptyXpk, {15, 0, 0, 0, 0, 0, 0, 0});
    ExpectFails(FileOf(info, {Bytes(32, 1), emptyS404, emptyXpk}), {1, 2});
}

TEST_F(GuardTest, ShortReadsGiveZerosNotOldMemory) {
    // 16 x 4 chunky with a grey ramp: a pixel shows its byte.
    const Info info = MakeInfo(16, 4, 8, 4, 0, 1);
    Bytes picture(64);
    for (size_t i = 0; i < 64; ++i) picture[i] = (uint8_t)(100 + i);
    Pixels whole, cut;
    for (size_t i = 0; i < 64; ++i) {
        whole.push_back(picture[i] * 0x010101u);
        cut.push_back(i < 54 ? picture[i] * 0x010101u : 0);
    }
    // A file cut 10 bytes into its last frame.
    Bytes file = FileOf(info, {picture});
    file.erase(file.end() - 10, file.end());
    ExpectFails(file, {}, {cut});
    // Reads that stop early: the payload is read once, 20 bytes behind the tag.
    refhost::SetReadLimit(20);
    Pixels limited = whole;
    std::fill(limited.begin() + 24, limited.end(), 0u);
    ExpectFails(FileOf(info, {picture}), {}, {limited});
    refhost::SetReadLimit(0);
}

TEST_F(GuardTest, EveryAllocationOfLoadFrameMayFail) {
    // A planar delta animation with frame palettes, and a chunky one; the
    // calls include a forward jump, a repeat and the wrap.
    std::vector<testkit::BuiltAnim> anims;
    for (const Info& base : {MakeInfo(24, 5, 3, 0, FlagDelta | FlagFramePalette | FlagWordDelta, 0),
                             MakeInfo(20, 3, 8, 4, FlagDelta | FlagNoFull | FlagOneFull, 0),
                             MakeInfo(17, 3, 24, 4, 0, 0)}) {
        testkit::AnimSpec spec;
        spec.info = base;
        spec.startPalette = Ramp();
        const testkit::AnimGeometry g = testkit::DeriveGeometry(base);
        for (int n = 0; n < 5; ++n) {
            testkit::FrameSpec frame;
            for (int i = 0; i < g.width * g.height; ++i) {
                frame.values.push_back((uint32_t)(i * 7 + n * 13) % (g.planar ? 8 : g.depth == 24 ? 0x1000000 : 256));
            }
            frame.palette = {0x112233u * (uint32_t)(n + 1), 0x445566, 0x778899};
            spec.frames.push_back(frame);
        }
        testkit::PinUnreachable(g, spec.frames);
        anims.push_back(testkit::BuildAnim(spec));
    }
    const int order[] = {0, 3, 3, 1, 4, 0, 2};
    for (const testkit::BuiltAnim& built : anims) {
        for (uint64_t k = 1;; ++k) {
            SCOPED_TRACE(k);
            YafaAnim* anim = Open(built.file);
            ASSERT_NE(anim, nullptr);
            refhost::FailAllocationNumber(k);
            const uint64_t before = refhost::AllocationRequests();
            bool failed = false;
            for (int n : order) {
                Pixels got;
                if (!Load(anim, n, &got)) {
                    // The one failure is behind us: the same call succeeds.
                    failed = true;
                    ASSERT_TRUE(Load(anim, n, &got)) << "frame " << n;
                }
                ASSERT_EQ(got, built.pixels[n]) << "frame " << n;
            }
            const uint64_t requests = refhost::AllocationRequests() - before;
            refhost::FailAllocationNumber(0);
            entries_.CloseAnim(anim);
            ExpectNothingHeld();
            if (k > requests) {
                EXPECT_FALSE(failed);
                break;
            }
            EXPECT_TRUE(failed);
        }
    }
}
