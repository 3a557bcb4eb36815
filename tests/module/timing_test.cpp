// Frame delays (ticks of 1/50 s reported in milliseconds) and release.
#include "module_fixture.h"
#include "testkit/yafa_writer.h"

using testkit::Bytes;

class TimingTest : public ModuleTest {
  protected:
    // Opens an 8 x 1 one-plane anim from a memory file through the module's own OpenAnim. An empty
    // ticks list leaves defaultTicks to set the delays. The caller must check the handle for null
    // and release it with CloseAnim.
    YafaAnim* OpenWith(uint16_t defaultTicks, const std::vector<uint16_t>& ticks, uint16_t frames) {
        testkit::AnimFile file;
        file.info.width = 8;
        file.info.height = 1;
        file.info.depth = 1;
        file.info.defaultTicks = defaultTicks;
        file.info.numFrames = frames;
        file.ticks = ticks;
        file.withProf = false;
        refhost::AddMemoryFile("t.yafa", testkit::BuildYafa(file));
        AnimFormat format{};
        return entries_.OpenAnim("t.yafa", &format);
    }
    std::vector<int32_t> Delays(YafaAnim* anim, int frames) {
        std::vector<int32_t> out;
        for (int i = 0; i < frames; ++i) out.push_back(entries_.GetFrameDelay(anim, i));
        return out;
    }
};

TEST_P(TimingTest, DelaysFollowTableOrDefault) {
    Init();
    // A zero entry repeats the delay before it: 3, 0, 0, 5, 0 gives 60, 60, 60, 100, 100. Leading
    // zeros have nothing to repeat and give 0, not the default's 180, so the default counts only
    // without a table.
    struct Case {
        uint16_t defaultTicks;
        std::vector<uint16_t> ticks;
        std::vector<int32_t> ms;
    } cases[] = {
        {4, {}, {80, 80, 80}},
        {0, {}, {0, 0}},
        {9, {3, 0, 0, 5, 0}, {60, 60, 60, 100, 100}},
        {9, {0, 0, 7}, {0, 0, 140}},
    };
    for (const Case& c : cases) {
        const uint16_t frames = (uint16_t)c.ms.size();
        YafaAnim* anim = OpenWith(c.defaultTicks, c.ticks, frames);
        ASSERT_NE(anim, nullptr);
        EXPECT_EQ(Delays(anim, frames), c.ms);
        entries_.CloseAnim(anim);
    }
    ExpectNothingHeld();
}

TEST_P(TimingTest, TicksConvertWithDoubleRounding) {
    Init();
    // 201, 203 and 402 ticks give 4019, 4059 and 8039, each one below 20 x ticks, while 200 and
    // 65535 come out exact. Plain integer multiplication would fail here.
    const std::vector<uint16_t> ticks = {1, 50, 200, 201, 203, 402, 65535, 250};
    YafaAnim* anim = OpenWith(0, ticks, (uint16_t)ticks.size());
    ASSERT_NE(anim, nullptr);
    const std::vector<int32_t> expected = {20, 1000, 4000, 4019, 4059, 8039, 1310700, 5000};
    EXPECT_EQ(Delays(anim, (int)ticks.size()), expected);
    entries_.CloseAnim(anim);
    ExpectNothingHeld();
}

TEST_P(TimingTest, AllTickValuesMatchTheDoubleFormula) {
    // 590 of the 65536 tick counts come out one below 20 x ticks.
    Init();
    // Covers 1 to 65535, one frame per value, which is also the largest count a uint16_t holds.
    // Zero is left out because a zero entry repeats its predecessor instead of being converted.
    std::vector<uint16_t> ticks(65535);
    for (uint32_t i = 0; i < ticks.size(); ++i) ticks[i] = (uint16_t)(i + 1);
    YafaAnim* anim = OpenWith(0, ticks, 65535);
    ASSERT_NE(anim, nullptr);
    int shortOnes = 0;
    for (int32_t i = 0; i < 65535; ++i) {
        const int32_t ms = entries_.GetFrameDelay(anim, i);
        const int32_t exact = 20 * (i + 1);
        ASSERT_TRUE(ms == exact || ms == exact - 1) << i + 1;
        shortOnes += ms != exact;
    }
    // The loop accepts either value for each tick count, so this total is what catches a
    // conversion that rounds differently.
    EXPECT_EQ(shortOnes, 590);
    entries_.CloseAnim(anim);
}

TEST_P(TimingTest, CloseWithoutTablesReleasesFileAndHandleOnly) {
    Init();
    YafaAnim* anim = OpenWith(2, {}, 1);
    ASSERT_NE(anim, nullptr);
    // Without a tick table, the open anim holds a single host block.
    EXPECT_EQ(refhost::Memory().liveBlocks, 1u);
    // Drops the calls made while opening, so the counts below belong to CloseAnim alone.
    refhost::ClearRecord();
    entries_.CloseAnim(anim);
    const refhost::CallCounts counts = refhost::Counts();
    EXPECT_EQ(counts.close, 1u);
    EXPECT_EQ(counts.free, 1u);
    ExpectNothingHeld();
}

TEST_P(TimingTest, FreeFrameReleasesHostBlock) {
    Init();
    // The block comes straight from the host's allocator, not from LoadFrame, so FreeFrame has to
    // hand it back to that same allocator without needing an anim.
    uint32_t* pixels = (uint32_t*)refhost::Api()->Memory->Alloc(64);
    entries_.FreeFrame(pixels);
    ExpectNothingHeld();
}

INSTANTIATE_FOR_BOTH_FORMS(TimingTest);
