// Values pinned exactly: conversions of single pixels, single delta ops on
// a plane, and where payloads are read from. The internal operations are
// called on a handle made by hand where that shows the value most directly.
#include <string.h>

#include "frames/frames.h"
#include "host/host.h"
#include "frames_fixture.h"
#include "testkit/anim/pictures.h"
#include "testkit/pack/xpk_writer.h"

using testkit::Bytes;
using testkit::Pixels;

namespace {

// A handle with only the fields the operations read, and its own planes.
struct BareAnim {
    YafaAnim anim{};
    std::vector<uint8_t> planes[2];

    BareAnim(int width, int height, int depth, int mode = 0, uint32_t flags = 0) {
        anim.Width = width;
        anim.Height = height;
        anim.Depth = depth;
        anim.Mode = mode;
        anim.Flags = flags;
        anim.RowBytes = ((width + 15) >> 4) << 1;
    }
    // Delta parameters as OpenAnim sets them, and zeroed planes.
    void Delta(int unit) {
        anim.DeltaUnit = unit;
        anim.DeltaColumns = unit == 2 ? anim.Width / 16 : unit == 4 ? anim.Width / 32 : anim.RowBytes;
        anim.PlaneSize = (uint32_t)(anim.Height * anim.RowBytes * anim.Depth);
        for (int p = 0; p < 2; ++p) {
            planes[p].assign(anim.PlaneSize, 0);
            anim.Planes[p] = planes[p].data();
        }
    }
    uint8_t At(int plane, int row, int byte) const {
        return planes[anim.CurPlane][(size_t)plane * anim.Height * anim.RowBytes + (size_t)row * anim.RowBytes + byte];
    }
    Pixels Convert(const Bytes& source) {
        Pixels out((size_t)anim.Width * anim.Height, 0xDEADBEEF);
        ConvertPixels(&anim, source.data(), out.data());
        return out;
    }
    // The colour index of every pixel of a planar picture: its pixels with
    // the palette entry i set to i.
    Pixels Indices(const Bytes& planes) {
        for (uint32_t i = 0; i < 256; ++i) anim.Palette[i] = i;
        Pixels out((size_t)anim.Width * anim.Height, 0xDEADBEEF);
        EXPECT_EQ(PlanesToPixels(&anim, planes.data(), out.data()), 1);
        return out;
    }
};

void PutBE32At(Bytes& b, size_t at, uint32_t v) {
    b[at] = (uint8_t)(v >> 24);
    b[at + 1] = (uint8_t)(v >> 16);
    b[at + 2] = (uint8_t)(v >> 8);
    b[at + 3] = (uint8_t)v;
}

// A delta payload with one op list and one data list for `plane`.
Bytes OnePlaneDelta(int plane, const Bytes& ops, const Bytes& data) {
    Bytes out(64, 0);
    PutBE32At(out, 4 * plane, 64);
    PutBE32At(out, 32 + 4 * plane, (uint32_t)(64 + ops.size()));
    testkit::Append(out, ops);
    testkit::Append(out, data);
    return out;
}

}  // namespace

using ConversionTest = FramesTest;

TEST_F(ConversionTest, FifteenAndTwentyFourBitColours) {
    BareAnim rgb15(6, 1, 15, 4);
    EXPECT_EQ(rgb15.Convert({0x7F, 0xFF, 0x80, 0x00, 0x00, 0x1F, 0x7C, 0x00, 0x03, 0xE0, 0xFF, 0xFF}),
              (Pixels{0xF8F8F8, 0x000000, 0x0000F8, 0xF80000, 0x00F800, 0xF8F8F8}));
    BareAnim rgb24(2, 1, 24, 3);
    EXPECT_EQ(rgb24.Convert({0x12, 0x34, 0x56, 0xFF, 0x00, 0x80}), (Pixels{0x123456, 0xFF0080}));
}

TEST_F(ConversionTest, HamChangesOneComponentAndStartsEveryRowBlack) {
    BareAnim ham6(3, 2, 6, 0, FlagHam);
    ham6.anim.Palette[3] = 0x123456;
    // Row 0 ends bright; row 1 begins with a blue change from black.
    EXPECT_EQ(ham6.Convert({0x2F, 0x3F, 0x03, 0x1F, 0x2A, 0x5A}),
              (Pixels{0xF00000, 0xF0F000, 0x123456, 0x0000F0, 0xA000F0, 0xA000F0}));

    BareAnim ham8(5, 1, 8, 4, FlagHam);
    ham8.anim.Palette[7] = 0x102030;
    ham8.anim.Palette[5] = 0xABCDEF;
    EXPECT_EQ(ham8.Convert({0x07, 0xBF, 0x05, 0x7F, 0xC1}),
              (Pixels{0x102030, 0xFC2030, 0xABCDEF, 0xABCDFC, 0xAB04FC}));
}

TEST_F(ConversionTest, PalettesAndUnconvertedCombinations) {
    // Chunky bytes index all 256 entries whatever the depth.
    BareAnim chunky(2, 1, 3, 4);
    chunky.anim.Palette[200] = 0x0A0B0C;
    chunky.anim.Palette[7] = 0x070707;
    EXPECT_EQ(chunky.Convert({200, 7}), (Pixels{0x0A0B0C, 0x070707}));
    // No conversion: black, never the buffer's old contents.
    for (BareAnim none : {BareAnim(4, 2, 7, 0, FlagHam), BareAnim(4, 2, 16, 4), BareAnim(4, 2, 24, 4, FlagHam)}) {
        EXPECT_EQ(none.Convert(Bytes(32, 0x3C)), Pixels(8, 0));
    }
}

TEST_F(ConversionTest, PlanarBitsBecomeIndices) {
    // Width 20: pixels 16..19 come from the high half of byte 2; the low
    // half and byte 3 are not part of the picture.
    BareAnim narrow(20, 2, 1);
    const Bytes plane = {0x80, 0x01, 0xAF, 0xFF, 0x00, 0x00, 0x50, 0xFF};
    Pixels want(40, 0);
    want[0] = want[15] = want[16] = want[18] = 1;
    want[20 + 17] = want[20 + 19] = 1;
    EXPECT_EQ(narrow.Indices(plane), want);

    // Depth 3: planes 0 and 2 set give index 5; plane 0 is the low bit.
    BareAnim deep(8, 1, 3);
    EXPECT_EQ(deep.Indices({0xC0, 0x00, 0x60, 0x00, 0xA0, 0x00}), (Pixels{5, 3, 6, 0, 0, 0, 0, 0}));
}

TEST_F(ConversionTest, FramePaletteBlockSetsOnlyItsEntries) {
    BareAnim anim(8, 1, 4, 0, FlagFramePalette);
    anim.anim.NumColors = 16;
    anim.anim.PaletteSize = 200;
    anim.anim.Palette[16] = 0x161616;
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 16; ++i) colours.push_back(0x010203 * (i + 1));
    Bytes payload(100, 0x77);
    testkit::Append(payload, testkit::PaletteBlock(colours, 16));
    ASSERT_EQ(payload.size(), 300u);
    EXPECT_EQ(LoadFramePalette(&anim.anim, payload.data(), 300), 1);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(anim.anim.Palette[i], 0x010203 * (i + 1)) << i;
    EXPECT_EQ(anim.anim.Palette[16], 0x161616u);
    // A payload shorter than the block changes nothing.
    EXPECT_EQ(LoadFramePalette(&anim.anim, payload.data(), 199), 0);
    EXPECT_EQ(anim.anim.Palette[0], 0x010203u);
}

TEST(DeltaOpsTest, SkipsCopiesAndRunsLandOnTheirRows) {
    struct Case {
        const char* name;
        int unit;
        Bytes ops, data;
        std::vector<std::pair<int, Bytes>> rows;  // column 0 of plane 0 after the delta
    } cases[] = {
        // Skip 5, copy 2: rows 5 and 6; the next op starts at row 7.
        {"skip_copy", 1, {3, 0x05, 0x82, 0x81}, {0xA1, 0xA2, 0xA3}, {{4, {0}}, {5, {0xA1}}, {6, {0xA2}}, {7, {0xA3}}, {8, {0}}}},
        // A run of 3 writes one unit three times; a copy then takes the next.
        {"run_copy", 2, {2, 0x00, 3, 0x81}, {0xB1, 0xB2, 0xC1, 0xC2},
         {{0, {0xB1, 0xB2}}, {1, {0xB1, 0xB2}}, {2, {0xB1, 0xB2}}, {3, {0xC1, 0xC2}}, {4, {0, 0}}}},
        // A run of 0 rows takes its unit and writes nothing; 0x80 is nothing.
        {"empty_run_and_nothing", 4, {3, 0x00, 0, 0x80, 0x81}, {1, 2, 3, 4, 5, 6, 7, 8},
         {{0, {5, 6, 7, 8}}, {1, {0, 0, 0, 0}}}},
        // Skips longer than the column are harmless while nothing is written.
        {"skip_past_end", 1, {2, 0x7F, 0x7F}, {}, {{0, {0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BareAnim anim(64, 10, 1);
        anim.Delta(c.unit);
        const Bytes ops = [&] {
            Bytes all = c.ops;
            // Every other column: op count 0.
            all.insert(all.end(), (size_t)anim.anim.DeltaColumns - 1, 0);
            return all;
        }();
        const Bytes payload = OnePlaneDelta(0, ops, c.data);
        ASSERT_EQ(ApplyDelta(&anim.anim, payload.data(), (uint32_t)payload.size()), 1);
        for (const auto& [row, bytes] : c.rows) {
            for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(anim.At(0, row, (int)i), bytes[i]) << "row " << row;
        }
        // Nothing outside column 0 changed.
        size_t changed = 0;
        for (size_t i = 0; i < anim.planes[0].size(); ++i) {
            if (i % anim.anim.RowBytes >= (size_t)c.unit && anim.planes[0][i]) ++changed;
        }
        EXPECT_EQ(changed, 0u);
    }
}

TEST(DeltaOpsTest, ListsRunOnAcrossColumnsAndUnchangedPlanesAreSkipped) {
    BareAnim anim(32, 4, 3);
    anim.Delta(2);
    anim.planes[0][0] = 0x11;  // plane 0, row 0: kept, its op offset is 0
    Bytes payload(64, 0);
    PutBE32At(payload, 32, 0xFFFFFFFF);  // plane 0's data offset: never looked at
    // Plane 1: column 0 copies one unit to row 0, column 1 one to row 1.
    PutBE32At(payload, 4, 64);
    PutBE32At(payload, 36, 70);
    testkit::Append(payload, {1, 0x81, 2, 0x01, 0x81, 0});
    testkit::Append(payload, {0xD1, 0xD2, 0xE1, 0xE2});
    ASSERT_EQ(ApplyDelta(&anim.anim, payload.data(), (uint32_t)payload.size()), 1);
    EXPECT_EQ(anim.At(0, 0, 0), 0x11);
    EXPECT_EQ(anim.At(1, 0, 0), 0xD1);
    EXPECT_EQ(anim.At(1, 0, 1), 0xD2);
    EXPECT_EQ(anim.At(1, 1, 2), 0xE1);
    EXPECT_EQ(anim.At(1, 1, 3), 0xE2);
    EXPECT_EQ(anim.At(1, 0, 2), 0);
    EXPECT_EQ(anim.At(2, 0, 0), 0);

    // The current plane is the target.
    anim.anim.CurPlane = 1;
    ASSERT_EQ(ApplyDelta(&anim.anim, payload.data(), (uint32_t)payload.size()), 1);
    EXPECT_EQ(anim.planes[1][anim.anim.Height * anim.anim.RowBytes], 0xD1);

    // With 2-byte units and a width below 16 there are no columns: nothing
    // changes, whatever the lists hold.
    BareAnim narrow(15, 4, 1);
    narrow.Delta(2);
    EXPECT_EQ(narrow.anim.DeltaColumns, 0);
    const Bytes garbage = OnePlaneDelta(0, {0xFF, 0x00}, {});
    EXPECT_EQ(ApplyDelta(&narrow.anim, garbage.data(), (uint32_t)garbage.size()), 1);
    EXPECT_EQ(narrow.planes[0], Bytes(narrow.anim.PlaneSize, 0));
}

TEST(DeltaOpsTest, ChunkyPicturesAreAddressedAsEightPlanes) {
    // Width 20, height 2: RowBytes 4, so plane 5 starts at byte 5 * 2 * 4.
    BareAnim anim(20, 2, 8, 4);
    anim.Delta(1);
    const Bytes payload = OnePlaneDelta(5, {0, 0, 0, 2, 0x01, 0x81}, {0x42});
    ASSERT_EQ(ApplyDelta(&anim.anim, payload.data(), (uint32_t)payload.size()), 1);
    Bytes want(anim.anim.PlaneSize, 0);
    want[5 * 8 + 1 * 4 + 3] = 0x42;
    EXPECT_EQ(anim.planes[0], want);
}

using PlaneSchemeTest = FramesTest;

TEST_F(PlaneSchemeTest, OneFullSchemeAlternatesFromFrameOne) {
    testkit::AnimSpec spec;
    spec.info.width = 16;
    spec.info.height = 2;
    spec.info.depth = 1;
    spec.info.flags = FlagDelta | FlagOneFull;
    spec.startPalette = {0, 0xFFFFFF};
    const testkit::Values a(32, 1), b = [] { testkit::Values v(32, 0); v[3] = 1; return v; }();
    spec.frames = {{a, {}}, {b, {}}, {a, {}}};
    const testkit::BuiltAnim built = testkit::BuildAnim(spec);
    YafaAnim* anim = Open(built.file);
    ASSERT_NE(anim, nullptr);
    ASSERT_TRUE(Load(anim, 0));
    ASSERT_TRUE(Load(anim, 1));
    EXPECT_EQ(Bytes(anim->Planes[0], anim->Planes[0] + anim->PlaneSize), testkit::PackPlanar(b, 16, 2, 1));
    EXPECT_EQ(Bytes(anim->Planes[1], anim->Planes[1] + anim->PlaneSize), testkit::PackPlanar(a, 16, 2, 1));
    EXPECT_EQ(anim->CurPlane, 1);  // frame 2's delta goes onto frame 0
    entries_.CloseAnim(anim);
    ExpectNothingHeld();
}

class FetchTest : public FramesTest {
  protected:
    // Seek, Alloc and Read calls of one LoadFrame, after the pixel buffer.
    std::vector<refhost::CallRecordEntry> FetchCalls(YafaAnim* anim, int frame) {
        refhost::ClearRecord();
        refhost::SetRecording(true);
        EXPECT_TRUE(Load(anim, frame));
        refhost::SetRecording(false);
        std::vector<refhost::CallRecordEntry> out;
        for (const refhost::CallRecordEntry& e : refhost::Record()) {
            if (e.op == refhost::Op::Seek || e.op == refhost::Op::Read || e.op == refhost::Op::Alloc) out.push_back(e);
        }
        EXPECT_FALSE(out.empty());
        if (!out.empty()) out.erase(out.begin());  // the pixel buffer
        return out;
    }
    static void ExpectCalls(const std::vector<refhost::CallRecordEntry>& calls,
                            const std::vector<std::pair<refhost::Op, int64_t>>& want) {
        ASSERT_EQ(calls.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(calls[i].op, want[i].first) << i;
            EXPECT_EQ(calls[i].a, want[i].second) << i;
        }
    }
};

TEST_F(FetchTest, PositionsAndSizesFromProfOrFrameSize) {
    // 10 x 10 chunky: a picture is 100 bytes; frame 1 carries 50 more.
    testkit::AnimFile file;
    file.info.width = 10;
    file.info.height = 10;
    file.info.depth = 8;
    file.info.mode = 4;
    file.info.numFrames = 2;
    file.payloads = {Bytes(100, 1), Bytes(150, 2)};
    YafaAnim* anim = Open(testkit::BuildYafa(file));
    ASSERT_NE(anim, nullptr);
    ASSERT_EQ(anim->FrameEnds[1], 250u);
    const int64_t body = anim->BodyStart;
    using refhost::Op;
    ExpectCalls(FetchCalls(anim, 1), {{Op::Seek, body + 100}, {Op::Read, 4}, {Op::Alloc, 150}, {Op::Read, 146}});
    ExpectCalls(FetchCalls(anim, 0), {{Op::Seek, body}, {Op::Read, 4}, {Op::Alloc, 100}, {Op::Read, 96}});
    entries_.CloseAnim(anim);

    file.withProf = false;
    file.info.numFrames = 3;
    file.payloads = {Bytes(100, 1), Bytes(100, 2), Bytes(100, 3)};
    anim = Open(testkit::BuildYafa(file));
    ASSERT_NE(anim, nullptr);
    ExpectCalls(FetchCalls(anim, 2), {{Op::Seek, anim->BodyStart + 200}, {Op::Read, 4}, {Op::Alloc, 100}, {Op::Read, 96}});
    entries_.CloseAnim(anim);
    ExpectNothingHeld();
}

TEST_F(FetchTest, OnlyExactTagsArePacked) {
    // 16 x 2 chunky; every payload begins with a 4-letter word.
    testkit::AnimFile file;
    file.info.width = 16;
    file.info.height = 2;
    file.info.depth = 8;
    file.info.mode = 4;
    file.info.numFrames = 4;
    file.palette.resize(256);
    for (uint32_t i = 0; i < 256; ++i) file.palette[i] = i * 0x010101;
    for (const char* tag : {"s404", "xpkf", "S404", "XPKF"}) {
        Bytes payload(32, 0xFF);
        memcpy(payload.data(), tag, 4);
        file.payloads.push_back(payload);
    }
    YafaAnim* anim = Open(testkit::BuildYafa(file));
    ASSERT_NE(anim, nullptr);
    for (int frame = 0; frame < 2; ++frame) {
        Pixels got;
        ASSERT_TRUE(Load(anim, frame, &got));
        EXPECT_EQ(got[0], (uint32_t)(uint8_t)file.payloads[frame][0] * 0x010101u);
        EXPECT_EQ(got[31], 0xFFFFFFu);
    }
    // Behind a real tag the bytes are a (here damaged) packed stream: never
    // the raw picture.
    for (int frame = 2; frame < 4; ++frame) {
        Pixels got;
        if (Load(anim, frame, &got)) { EXPECT_NE(got[0], (uint32_t)(uint8_t)file.payloads[frame][0] * 0x010101u); }
    }
    entries_.CloseAnim(anim);
    ExpectNothingHeld();
}

TEST_F(FetchTest, FramePaletteFromTheEndOfPayloadsLongerThanTheirPrefix) {
    // 16 x 4 chunky, 16 colours with frame palettes: a 64-byte picture, the
    // 200-byte block at the payload's end, and between them filler that
    // reads as a palette of its own. Read as a prefix of the picture, the
    // block and 64 KB (65800 bytes) and the block on its own: sizes on both
    // sides of that, the block inside the prefix, across its end, just
    // behind it and far behind it; raw and in XPK stored chunks.
    testkit::AnimFile file;
    file.info.width = 16;
    file.info.height = 4;
    file.info.depth = 4;
    file.info.mode = 4;
    file.info.flags = FlagFramePalette;
    Bytes picture;
    for (int i = 0; i < 64; ++i) picture.push_back((uint8_t)(i % 16));
    const uint32_t prefix = 64 + 200 + 65536;
    const uint32_t sizes[] = {264, prefix - 1, prefix, prefix + 1, prefix + 100, prefix + 200, prefix + 201, 200000};
    std::vector<std::vector<uint32_t>> colours;
    for (uint32_t size : sizes) {
        std::vector<uint32_t> c;
        for (uint32_t i = 0; i < 16; ++i) c.push_back((size * 31 + i * 0x0A0B0C) & 0xFFFFFF);
        colours.push_back(c);
        Bytes payload = picture;
        payload.resize(size - 200, 0x5A);
        testkit::Append(payload, testkit::PaletteBlock(c, 16, 0xA5));
        file.payloads.push_back(payload);
    }
    file.info.numFrames = (uint16_t)file.payloads.size();
    const Bytes raw = testkit::BuildYafa(file);
    testkit::XpkOptions options;
    options.mode = testkit::XpkChunkMode::Stored;
    options.longHeaders = true;
    options.chunkSize = 30000;
    for (Bytes& payload : file.payloads) payload = testkit::XpkStream(payload, options);
    for (const Bytes& bytes : {raw, testkit::BuildYafa(file)}) {
        refhost::SetGuardPages(true);
        YafaAnim* anim = Open(bytes);
        ASSERT_NE(anim, nullptr);
        for (size_t frame = 0; frame < colours.size(); ++frame) {
            SCOPED_TRACE(::testing::Message() << "payload of " << sizes[frame] << " bytes");
            Pixels got;
            ASSERT_TRUE(Load(anim, (int)frame, &got));
            Pixels want;
            for (uint8_t index : picture) want.push_back(colours[frame][index]);
            EXPECT_EQ(got, want);
        }
        entries_.CloseAnim(anim);
        ExpectNothingHeld();
        refhost::SetGuardPages(false);
    }
}
