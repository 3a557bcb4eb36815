// OpenAnim: the chunk walk, the derived sizes, the refusals and the release
// of everything on every failure path.
#include <string.h>

#include "module_fixture.h"
#include "testkit/yafa_writer.h"

using testkit::Bytes;
using testkit::Info;

namespace {

const char kName[] = "anim.yafa";

// Width 17 is one pixel past a 16-pixel word, so a row takes 4 bytes, and 3 rows of 4 planes make
// 48. The two frames matter as well: PROF and TTBL tables in the tests below carry two entries to
// match numFrames.
Info SimpleInfo() {
    Info info;
    info.width = 17;
    info.height = 3;
    info.depth = 4;
    info.defaultTicks = 4;
    info.numFrames = 2;
    info.mode = 0;
    info.flags = 0;
    return info;
}

// Two frames with PROF and TTBL and a 2-colour palette.
Bytes ValidFile() {
    testkit::AnimFile file;
    file.info = SimpleInfo();
    file.palette = {0x112233, 0x445566};
    file.ticks = {3, 0};
    // The two payloads are the last 48 bytes of the file. TruncationAtEveryByte subtracts that 48
    // to find where BODY's data begins, so changing these sizes means changing it there too.
    file.payloads = {Bytes(24, 1), Bytes(24, 2)};
    return testkit::BuildYafa(file);
}

}  // namespace

// Calls go through entries_, so the same tests run on the linked and the loaded module. Nothing
// here closes a handle: a test that opens one has to call CloseAnim before ExpectNothingHeld.
class OpenAnimTest : public ModuleTest {
  protected:
    YafaAnim* Open(const Bytes& bytes, AnimFormat* format = nullptr) {
        refhost::AddMemoryFile(kName, bytes);
        // Zeroed because OpenAnim reads OpenParam from the caller's struct: a stray non-zero value
        // would select the tag list open on a version 6 host.
        AnimFormat local{};
        return entries_.OpenAnim(kName, format ? format : &local);
    }
};

TEST_P(OpenAnimTest, ReportsGeometryAndReleasesAllOnClose) {
    Init();
    AnimFormat format;
    // The 0x77 pattern separates fields OpenAnim writes from those it leaves alone: Reserved08
    // must keep it, while Reserved10 and Reserved14 must come back as 0. OpenParam is an input, so
    // it is cleared again before the call.
    memset(&format, 0x77, sizeof format);
    format.OpenParam = 0;
    YafaAnim* anim = Open(ValidFile(), &format);
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(format.Width, 17);
    EXPECT_EQ(format.Height, 3);
    EXPECT_EQ(format.NumFrames, 2);
    EXPECT_EQ(format.Reserved08, 0x77777777);
    EXPECT_EQ(format.Reserved10, 0);
    EXPECT_EQ(format.Reserved14, 0);
    // The file stays open for the life of the handle, and CloseAnim is what gives it back.
    EXPECT_EQ(refhost::OpenFileCount(), 1u);
    entries_.CloseAnim(anim);
    ExpectNothingHeld();
}

// Each file has one defect, and info and body are shared so that the rest of it is well formed. A
// refusal must return null, leave the caller's format untouched and hold no memory or file.
TEST_P(OpenAnimTest, RefusesBrokenFilesAndReleasesEverything) {
    Init();
    const Bytes info = testkit::InfoChunk(SimpleInfo());
    const Bytes body = testkit::BodyChunk({Bytes(48, 0)});
    Info mode5 = SimpleInfo();
    mode5.mode = 5;
    Info noFrames = SimpleInfo();
    noFrames.numFrames = 0;
    // PROF and TTBL are sized for the frame count known when they are read. A later INFO that
    // raises it from 2 to 3 would leave those tables one entry short, hence the two refusals
    // below.
    Info threeFrames = SimpleInfo();
    threeFrames.numFrames = 3;
    const Bytes prof = testkit::ProfChunk({24, 48});
    const Bytes ttbl = testkit::TtblChunk({1, 2});

    Bytes notForm = testkit::FormYafa({info, body});
    notForm[0] = 'f';
    Bytes notYafa = testkit::FormYafa({info, body});
    // Byte 11 is the last letter of the type that follows FORM and the size, so this shows that
    // all four letters are compared, with case.
    notYafa[11] = 'a';
    const Bytes valid = ValidFile();

    // Some numbers behind the cases: 2 colours at 12 bytes each cannot fit a DRGB of size 10;
    // 0x80000000 is one more than a signed 32-bit offset can hold; 0xFFFFFFFF is odd, and adding
    // its pad byte gives 0 in 32 bits; a cut at 14 leaves 2 bytes of the first chunk header after
    // the 12-byte FORM header.
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty file", {}},
        {"FORM in lower case", notForm},
        {"type in lower case", notYafa},
        {"ends before BODY", testkit::FormYafa({info})},
        {"mode 5", testkit::FormYafa({testkit::InfoChunk(mode5), body})},
        {"PROF before INFO", testkit::FormYafa({prof, info, body})},
        {"TTBL before INFO", testkit::FormYafa({ttbl, info, body})},
        {"PROF with no frames", testkit::FormYafa({testkit::InfoChunk(noFrames), prof, body})},
        {"PROF twice", testkit::FormYafa({info, prof, prof, body})},
        {"TTBL twice", testkit::FormYafa({info, ttbl, ttbl, body})},
        {"INFO changes frame count after PROF",
         testkit::FormYafa({info, prof, testkit::InfoChunk(threeFrames), body})},
        {"INFO changes frame count after TTBL",
         testkit::FormYafa({info, ttbl, testkit::InfoChunk(threeFrames), body})},
        {"DRGB smaller than its colours",
         testkit::FormYafa({info, testkit::ChunkWithSize("DRGB", 10, Bytes{0, 2, 0, 0}), body})},
        {"chunk size the seek cannot express",
         testkit::FormYafa({info, testkit::ChunkWithSize("ANNO", 0x80000000u, {}), body})},
        {"chunk size that wraps with its pad byte",
         testkit::FormYafa({info, testkit::ChunkWithSize("ANNO", 0xFFFFFFFFu, {}), body})},
        {"cut inside a chunk header", Bytes(valid.begin(), valid.begin() + 14)},
    };
    for (const Case& c : cases) {
        // The host is reset for each case so that blocks, files and bad frees are counted per
        // case. Init has to follow the reset and come before Open.
        refhost::ResetHost();
        Init();
        AnimFormat format{};
        // -5 is a value no file can produce, since widths are stored unsigned, so finding it
        // afterwards proves the struct was not written.
        format.Width = -5;
        EXPECT_EQ(Open(c.file, &format), nullptr) << c.what;
        EXPECT_EQ(format.Width, -5) << c.what << ": format written on failure";
        ExpectNothingHeld();
    }
}

TEST_P(OpenAnimTest, MissingFileFails) {
    Init();
    AnimFormat format{};
    EXPECT_EQ(entries_.OpenAnim("/nonexistent/no.yafa", &format), nullptr);
    ExpectNothingHeld();
}

// The tag list is used when the host version is 6 and OpenParam is non-zero. Either condition
// missing gives the plain open, and the two call counters show that exactly one of the ways was
// taken.
TEST_P(OpenAnimTest, OpensThroughTagListOnNewerHosts) {
    struct Case {
        int32_t version;
        uintptr_t param;
        bool tags;
    } cases[] = {{6, 0x1234, true}, {6, 0, false}, {5, 0x1234, false}};
    for (const Case& c : cases) {
        refhost::ResetHost();
        // Set after the reset and before Init, so that the version is in place when the module is
        // initialised.
        refhost::SetHostVersion(c.version, 0);
        Init();
        AnimFormat format{};
        format.OpenParam = c.param;
        YafaAnim* anim = Open(ValidFile(), &format);
        ASSERT_NE(anim, nullptr);
        const refhost::CallCounts counts = refhost::Counts();
        EXPECT_EQ(counts.openTags, c.tags ? 1u : 0u);
        EXPECT_EQ(counts.open, c.tags ? 0u : 1u);
        if (c.tags) {
            // The caller's parameter is passed through unchanged as the value of tag 1, and a 0
            // ends the list.
            const std::vector<uintptr_t> expected = {1, c.param, 0};
            EXPECT_EQ(refhost::LastOpenTags(), expected);
        }
        entries_.CloseAnim(anim);
        ExpectNothingHeld();
    }
}

// Every allocation OpenAnim makes (handle, PROF, TTBL, two planes) fails in
// turn; each time the result is null with nothing held.
TEST_P(OpenAnimTest, EveryAllocationFailureReleasesEverything) {
    testkit::AnimFile file;
    file.info = SimpleInfo();
    file.info.flags = 0x04;  // delta: two work planes too
    file.ticks = {1, 1};
    file.payloads = {Bytes(100, 0), Bytes(100, 0)};
    const Bytes bytes = testkit::BuildYafa(file);

    Init();
    YafaAnim* anim = Open(bytes);
    ASSERT_NE(anim, nullptr);
    // Read while the handle is still open. This successful run sets the bound of the loop below,
    // and the fixed count of 5 makes an added or dropped allocation show up here first.
    const uint64_t requests = refhost::AllocationRequests();
    EXPECT_EQ(requests, 5u);
    entries_.CloseAnim(anim);

    for (uint64_t k = 1; k <= requests; ++k) {
        refhost::ResetHost();
        Init();
        // Armed after Init, just before the open that is meant to fail.
        refhost::FailAllocationNumber(k);
        EXPECT_EQ(Open(bytes), nullptr) << "allocation " << k;
        ExpectNothingHeld();
    }
}

// A valid file cut at every byte: refused (or, once BODY's header is whole,
// opened), never a leak.
TEST_P(OpenAnimTest, TruncationAtEveryByte) {
    const Bytes whole = ValidFile();
    // Offset of the first payload byte, right behind BODY's header. A cut exactly here leaves an
    // empty BODY and still opens, because opening does not need the frame data.
    const size_t bodyData = whole.size() - 48;
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        refhost::ResetHost();
        Init();
        YafaAnim* anim = Open(Bytes(whole.begin(), whole.begin() + cut));
        if (cut < bodyData) {
            EXPECT_EQ(anim, nullptr) << "cut at " << cut;
        } else {
            ASSERT_NE(anim, nullptr) << "cut at " << cut;
            entries_.CloseAnim(anim);
        }
        ExpectNothingHeld();
    }
}

INSTANTIATE_FOR_BOTH_FORMS(OpenAnimTest);

// Derived fields, read from the handle of the linked module.
class OpenAnimFieldsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        refhost::ResetHost();
        PluginInfo info = refhost::MakePluginInfo();
        InitPlugin(&info, refhost::Api());
    }
    void TearDown() override {
        if (anim_) CloseAnim(anim_);
        EXPECT_EQ(refhost::Memory().liveBlocks, 0u);
    }
    // The handle is kept in anim_ so that TearDown can close it even when an assertion ends the
    // test early. A test that opens again must first close the old handle, and one that closes by
    // itself must set anim_ to null, or TearDown closes it twice.
    YafaAnim* OpenChunks(const std::vector<Bytes>& chunks) {
        refhost::AddMemoryFile(kName, testkit::FormYafa(chunks));
        AnimFormat format{};
        anim_ = OpenAnim(kName, &format);
        return anim_;
    }
    // The empty BODY is needed, as a file that ends before BODY is refused.
    YafaAnim* OpenInfo(const Info& info) {
        return OpenChunks({testkit::InfoChunk(info), testkit::BodyChunk({})});
    }
    YafaAnim* anim_ = nullptr;
};

// BODY ends the walk even when no INFO came first. Its data starts at 20: 12 bytes of FORM header
// and 8 of chunk header.
TEST_F(OpenAnimFieldsTest, BodyBeforeInfoGivesZeroGeometry) {
    YafaAnim* anim = OpenChunks({testkit::BodyChunk({})});
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->Width, 0);
    EXPECT_EQ(anim->Height, 0);
    EXPECT_EQ(anim->NumFrames, 0);
    EXPECT_EQ(anim->BodyStart, 20);
}

// RowBytes rounds up to 16 pixels: 17 gives 4, 10 gives 2. PaletteSize is 8 + 12 per colour, so 16
// colours give 200. Flag 0x01 takes two planes off the colour count (depth 8 gives 64), and 0x02
// adds PaletteSize to FrameSize. In mode 4, depth 24 takes 3 bytes a pixel and depth 15 takes 2.
// Delta, flag 0x04, leaves FrameSize at 0.
TEST_F(OpenAnimFieldsTest, DerivedSizes) {
    struct Case {
        uint16_t width, height, depth, mode, flags;
        int32_t rowBytes, numColors, paletteSize, frameSize, depthAfter;
    } cases[] = {
        {1, 1, 1, 0, 0, 2, 2, 32, 2, 1},
        {16, 1, 1, 0, 0, 2, 2, 32, 2, 1},
        {17, 3, 4, 0, 0x02, 4, 16, 200, 4 * 3 * 4 + 200, 4},
        {320, 2, 5, 0, 0, 40, 32, 392, 2 * 40 * 5, 5},
        {10, 10, 8, 0, 0x01, 2, 64, 776, 10 * 2 * 8, 8},
        {10, 10, 6, 0, 0x01, 2, 16, 200, 10 * 2 * 6, 6},
        {10, 10, 24, 4, 0x02, 2, 0, 0, 300, 24},
        {10, 10, 15, 4, 0, 2, 0, 0, 200, 15},
        {10, 10, 8, 4, 0x02, 2, 256, 3080, 100 + 3080, 8},
        {10, 10, 8, 2, 0, 2, 256, 3080, 0, 8},
        {10, 10, 24, 4, 0x04, 2, 0, 0, 0, 8},  // delta, chunky: depth 8, no FrameSize
        {10, 10, 24, 3, 0x04, 2, 0, 0, 0, 8},
        {10, 10, 24, 0, 0x04, 2, 0, 0, 0, 24},
    };
    for (const Case& c : cases) {
        if (anim_) CloseAnim(anim_);
        anim_ = nullptr;
        Info info;
        info.width = c.width;
        info.height = c.height;
        info.depth = c.depth;
        info.mode = c.mode;
        info.flags = c.flags;
        info.numFrames = 1;
        YafaAnim* anim = OpenInfo(info);
        ASSERT_NE(anim, nullptr) << c.width << "x" << c.height << "x" << c.depth;
        EXPECT_EQ(anim->RowBytes, c.rowBytes) << c.width;
        EXPECT_EQ(anim->NumColors, c.numColors) << c.depth;
        EXPECT_EQ(anim->PaletteSize, c.paletteSize) << c.depth;
        EXPECT_EQ(anim->FrameSize, c.frameSize) << c.width << "x" << c.height << "x" << c.depth;
        EXPECT_EQ(anim->Depth, c.depthAfter);
        // A planar delta animation of more than 8 planes cannot decode a
        // frame, and gets no planes.
        if ((c.flags & 0x04) && !(c.mode <= 2 && c.depthAfter > 8)) {
            ASSERT_NE(anim->Planes[0], nullptr);
            ASSERT_NE(anim->Planes[1], nullptr);
            size_t size = 0;
            ASSERT_TRUE(refhost::IsLiveBlock(anim->Planes[0], &size));
            // The block size uses the depth after opening: the mode 4 delta case starts at 24 but
            // gets 10 * 2 * 8 = 160 bytes.
            EXPECT_EQ(size, (size_t)c.height * c.rowBytes * c.depthAfter);
        } else {
            EXPECT_EQ(anim->Planes[0], nullptr);
        }
    }
}

// Unit 1 counts all of RowBytes, 14 for width 100. Larger units count only whole ones within the
// width: 100 / 16 = 6 and 100 / 32 = 3, and width 15 leaves none. When flags are combined, 0x08
// wins over 0x10, and 0x40 wins over 0x20.
TEST_F(OpenAnimFieldsTest, DeltaParameters) {
    struct Case {
        uint16_t width, flags;
        int32_t unit, columns, firstDelta;
    } cases[] = {
        {100, 0x04, 1, 14, 2},
        {100, 0x04 | 0x08, 2, 6, 2},
        {100, 0x04 | 0x10, 4, 3, 2},
        {100, 0x04 | 0x08 | 0x10, 2, 6, 2},
        {48, 0x04 | 0x10, 4, 1, 2},
        {15, 0x04 | 0x08, 2, 0, 2},
        {100, 0x04 | 0x20, 1, 14, 1},
        {100, 0x04 | 0x40, 1, 14, 0},
        {100, 0x04 | 0x20 | 0x40, 1, 14, 0},
    };
    for (const Case& c : cases) {
        if (anim_) CloseAnim(anim_);
        anim_ = nullptr;
        Info info;
        info.width = c.width;
        info.height = 4;
        info.depth = 3;
        info.numFrames = 1;
        info.flags = c.flags;
        YafaAnim* anim = OpenInfo(info);
        ASSERT_NE(anim, nullptr);
        EXPECT_EQ(anim->DeltaUnit, c.unit) << c.width << " " << c.flags;
        EXPECT_EQ(anim->DeltaColumns, c.columns) << c.width << " " << c.flags;
        EXPECT_EQ(anim->FirstDelta, c.firstDelta) << c.flags;
        EXPECT_EQ(anim->FrameSize, 0);
    }
}

TEST_F(OpenAnimFieldsTest, ChunkWalkSkipsAndLaterInfoWins) {
    Info first = SimpleInfo();
    Info second = SimpleInfo();
    second.width = 99;
    // The frame count may change from 2 to 5 here because no PROF or TTBL has been read yet.
    second.numFrames = 5;
    // An unknown chunk of odd size is skipped with its pad byte; DRGB of 2
    // colours and size 32 is left with a move of 4 (no pad byte). A marker
    // chunk behind each proves the walk landed on the next header.
    YafaAnim* anim = OpenChunks({
        testkit::InfoChunk(first),
        testkit::Chunk("ANNO", Bytes(5, 'x')),
        testkit::DrgbChunk({0xFF0000, 0x00FF00}, 4, 0xABCDEF),
        testkit::InfoChunk(second),
        testkit::BodyChunk({}),
    });
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->Width, 99);
    EXPECT_EQ(anim->NumFrames, 5);
    EXPECT_EQ(anim->Palette[0], 0xFF0000u);
    EXPECT_EQ(anim->Palette[1], 0x00FF00u);
    // Still 0, so the extra value 0xABCDEF given to DrgbChunk was not taken for a third colour.
    EXPECT_EQ(anim->Palette[2], 0u);
}

TEST_F(OpenAnimFieldsTest, DrgbAbove256ColoursFillsPaletteOnly) {
    std::vector<uint32_t> colours;
    // Colour i is a grey with i & 0xFF in all three bytes, so entry 1 is 0x010101 and entry 255 is
    // 0xFFFFFF.
    for (uint32_t i = 0; i < 300; ++i) colours.push_back((i & 0xFF) * 0x010101u);
    YafaAnim* anim = OpenChunks({testkit::InfoChunk(SimpleInfo()), testkit::DrgbChunk(colours),
                                 testkit::TtblChunk({9, 9}), testkit::BodyChunk({})});
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->Palette[255], 0xFFFFFFu);
    EXPECT_EQ(anim->Palette[1], 0x010101u);
    // The walk resumed at the end of DRGB: the TTBL behind it was read.
    ASSERT_NE(anim->Delays, nullptr);
    EXPECT_EQ(anim->Delays[1], 9);
}

// 32768 x 16384 x 4 is exactly 2^31 and is refused. 65535 x 8193 x 4 is 229372 over, and with one
// row less it is 32768 under.
TEST_F(OpenAnimFieldsTest, PixelBufferLimitIsFourBytesAPixel) {
    // LoadFrame's pixel buffer, Width x Height x 4 bytes, must stay below
    // 2^31: exactly at it the geometry is refused, one row or column less is
    // taken.
    struct Case {
        uint16_t width, height;
        bool opens;
    } cases[] = {
        {32768, 16384, false}, {32767, 16384, true}, {16384, 32768, false},
        {16384, 32767, true},  {65535, 8193, false}, {65535, 8192, true},
    };
    for (const Case& c : cases) {
        Info info;
        info.width = c.width;
        info.height = c.height;
        // One plane keeps the planar frame far smaller than the pixel buffer, so the pixel limit
        // decides each case.
        info.depth = 1;
        info.mode = 0;
        info.numFrames = 1;
        YafaAnim* anim = OpenInfo(info);
        EXPECT_EQ(anim != nullptr, c.opens) << c.width << " x " << c.height;
        if (anim) CloseAnim(anim);
        // Already closed above, so TearDown must not see the handle again.
        anim_ = nullptr;
        EXPECT_EQ(refhost::Memory().liveBlocks, 0u);
    }
}

TEST_F(OpenAnimFieldsTest, GeometryThatDoesNotFitIsRefused) {
    Info huge;
    huge.width = 65535;
    huge.height = 65535;
    huge.depth = 8;
    huge.mode = 0;
    huge.numFrames = 1;
    EXPECT_EQ(OpenInfo(huge), nullptr);  // pixel buffer alone passes 2^31
    // The pixel buffer fits here, at 640 * 480 * 4 = 1228800 bytes. It is the planar frame,
    // 2516544000 bytes, that passes 2^31.
    Info deep;
    deep.width = 640;
    deep.height = 480;
    deep.depth = 65535;  // planar frame of 80 * 480 * 65535 bytes
    deep.numFrames = 1;
    EXPECT_EQ(OpenInfo(deep), nullptr);
    // A delta file has no FrameSize, and with more than 8 planes it gets no work planes, yet the
    // oversized geometry must still be refused.
    Info deepDelta = deep;
    deepDelta.flags = 0x04;
    EXPECT_EQ(OpenInfo(deepDelta), nullptr);
    EXPECT_EQ(refhost::OpenFileCount(), 0u);
}
