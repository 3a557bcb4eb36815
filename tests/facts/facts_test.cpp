// The facts and reasons library as its users see it: records, not
// sentences (the refusal's reason, the frame a failure builds on, the
// storage and the frames cut short), and its memory: a question holds one
// handle, so that once the caller has released the module's, a failing
// frame or the facts cost no more than decoding a frame does.
#include <gtest/gtest.h>

#include "facts/facts.h"
#include "refhost/animation_session.h"
#include "testkit/linked_module.h"
#include "refhost/host_services.h"
#include "testkit/pack/xpk_writer.h"
#include "testkit/yafa_writer.h"
#include "yafa/anim.h"

namespace {

using testkit::AnimFile;
using testkit::Bytes;
using testkit::BuildYafa;

// A chunky delta animation of `side` x `side` 8-bit pixels: frames 0 and 1
// full, then deltas that change nothing (a 64-byte header of zeros), with
// frame `bad` too short to hold a delta header (none when -1).
Bytes ChunkyDelta(int side, int frames, int bad) {
    AnimFile f;
    f.info = {(uint16_t)side, (uint16_t)side, 8, 2, (uint16_t)frames, 4, FlagDelta};
    f.palette = std::vector<uint32_t>(16, 0x102030);
    for (int i = 0; i < frames; ++i)
        f.payloads.push_back(i < 2 ? Bytes((size_t)side * side, (uint8_t)i) : i == bad ? Bytes(10, 0) : Bytes(64, 0));
    return BuildYafa(f);
}

// Three 8 x 8 24-bit frames, stored raw.
AnimFile Chunky24() {
    AnimFile f;
    f.info = {8, 8, 24, 2, 3, 4, 0};
    for (int i = 0; i < 3; ++i) f.payloads.push_back(Bytes(192, (uint8_t)(40 * i)));
    return f;
}

class FactsTest : public ::testing::Test {
protected:
    void SetUp() override { refhost::ResetHost(); }
    void TearDown() override { refhost::ResetHost(); }

    const char* Put(const Bytes& bytes) {
        refhost::AddMemoryFile(kName, bytes);
        size_ = bytes.size();
        return kName;
    }

    static constexpr const char* kName = "anim.yafa";
    uint64_t size_ = 0;
    facts::SecondLook look_{refhost::Api(), 5, 3};
};

TEST_F(FactsTest, ReasonsAndFactsAreRecords) {
    Put(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(look_.WhyRefused(kName, size_), "bad magic 'GIF8': not an IFF FORM");
    Bytes cut = BuildYafa(Chunky24());
    cut.resize(31);
    Put(cut);
    EXPECT_EQ(look_.WhyRefused(kName, size_), "chunk INFO truncated at byte 31");
    facts::AnimFacts facts;
    EXPECT_FALSE(look_.Facts(kName, size_, &facts));

    // An unknown packer fails its own frame; the storage names it.
    AnimFile packer = Chunky24();
    testkit::XpkOptions sqsh;
    sqsh.packerId = "SQSH";
    sqsh.mode = testkit::XpkChunkMode::Stored;
    packer.payloads[1] = testkit::XpkStream(packer.payloads[1], sqsh);
    Put(BuildYafa(packer));
    facts::FrameFailure f = look_.WhyFrameFailed(kName, size_, 1);
    EXPECT_EQ(f.frame, 1);
    EXPECT_EQ(f.failingFrame, 1);
    EXPECT_EQ(f.reason, "unknown XPK packer 'SQSH'");
    f = look_.WhyFrameFailed(kName, size_, 2);  // decodes: no failing frame
    EXPECT_EQ(f.failingFrame, -1);
    EXPECT_EQ(facts::FrameFailureText(f), "frame 2: could not be decoded (its code decodes it here)");
    ASSERT_TRUE(look_.Facts(kName, size_, &facts));
    EXPECT_EQ(facts.pixelKind, "chunky 24-bit");
    EXPECT_FALSE(facts.delta);
    ASSERT_EQ(facts.storage.size(), 2u);
    EXPECT_EQ(facts.storage[0].storage, "raw");
    EXPECT_EQ(facts.storage[0].frames, 2);
    EXPECT_EQ(facts.storage[1].storage, "XPK SQSH");
    EXPECT_EQ(facts.storage[1].frames, 1);

    // A broken delta chain: the frames after the break build on it, and
    // are answered from the record without a handle.
    look_.Forget();
    Put(ChunkyDelta(8, 6, 2));
    EXPECT_TRUE(look_.NeedsHandle(kName, size_, 4));
    f = look_.WhyFrameFailed(kName, size_, 4);
    EXPECT_EQ(f.frame, 4);
    EXPECT_EQ(f.failingFrame, 2);
    EXPECT_EQ(f.reason, "delta of 10 bytes is shorter than its 64-byte header");
    EXPECT_EQ(facts::FrameFailureText(f),
              "frame 4: builds on frame 2, which fails: delta of 10 bytes is shorter than its 64-byte header");
    EXPECT_FALSE(look_.NeedsHandle(kName, size_, 5));
    EXPECT_EQ(look_.WhyFrameFailed(kName, size_, 5).failingFrame, 2);
    EXPECT_TRUE(look_.NeedsHandle(kName, size_, 1));
    EXPECT_EQ(look_.WhyFrameFailed(kName, size_, 2).failingFrame, 2);

    // A file cut short: the last frame's extent runs past its end.
    const Bytes whole = BuildYafa(Chunky24());
    Bytes shorter = whole;
    shorter.resize(whole.size() - 40);
    Put(shorter);
    ASSERT_TRUE(look_.Facts(kName, size_, &facts));
    EXPECT_EQ(facts.cutShort, std::vector<int32_t>{2});
    ASSERT_EQ(facts.extents.size(), 3u);
    EXPECT_EQ(facts.extents[2].start + facts.extents[2].size, (int64_t)whole.size());
    EXPECT_EQ(facts.extents[1].start + facts.extents[1].size, facts.extents[2].start);
    EXPECT_EQ(refhost::Memory().liveBlocks, 0u);
    EXPECT_EQ(refhost::OpenFileCount(), 0u);
}

// The bound: with the host's total capped at what the module takes to open
// the file and decode its good frames, the look still finds the real
// reason once the module's handle is released. Asked while the module
// still holds its handle, the look would need two handles' memory, and
// the cap refuses it.
TEST_F(FactsTest, ALookCostsNoMoreThanADecodingFrame) {
    constexpr int kBad = 3;
    const char* name = Put(ChunkyDelta(256, 6, kBad));
    // The module: the same code, called as a host calls it.
    const refhost::ModuleEntries entries = testkit::LinkedModule();
    refhost::PluginSession session;
    ASSERT_TRUE(refhost::StartPluginWithEntries(entries, &session));
    AnimFormat format{};
    YafaAnim* anim = entries.OpenAnim(name, &format);
    ASSERT_NE(anim, nullptr);
    for (int frame = 0; frame < kBad; ++frame) {
        uint32_t* pixels = entries.LoadFrame(anim, frame);
        ASSERT_NE(pixels, nullptr) << frame;
        entries.FreeFrame(pixels);
    }
    const uint64_t decodingPeak = refhost::Memory().peakBytes;
    ASSERT_GT(decodingPeak, 2u * 256 * 256);  // the two work planes at least
    refhost::SetAllocationCaps(0, decodingPeak);
    EXPECT_EQ(entries.LoadFrame(anim, kBad), nullptr);

    facts::FrameFailure held = look_.WhyFrameFailed(name, size_, kBad);
    EXPECT_NE(held.reason.find("out of memory"), std::string::npos) << held.reason;
    const uint64_t refused = refhost::Memory().refused;
    EXPECT_GE(refused, 1u);

    // Memory is no fact of the file: that answer is not remembered.
    EXPECT_TRUE(look_.NeedsHandle(name, size_, kBad + 1));
    entries.CloseAnim(anim);
    const facts::FrameFailure f = look_.WhyFrameFailed(name, size_, kBad + 1);
    EXPECT_EQ(f.failingFrame, kBad);
    EXPECT_EQ(f.reason, "delta of 10 bytes is shorter than its 64-byte header");
    facts::AnimFacts facts;
    EXPECT_TRUE(look_.Facts(name, size_, &facts));
    EXPECT_EQ(refhost::Memory().refused, refused);  // refused only beside the module's handle
    EXPECT_EQ(refhost::Memory().liveBlocks, 0u);
    refhost::StopPlugin(&session);
}

}  // namespace
