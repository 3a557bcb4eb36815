// The sequencer's state rules: one decode per call in playing order,
// forward jumps replayed without pixels, rewinds for backward jumps and
// repeats, the reset after the last frame, NextFrame left on a failed
// frame. Decodes are counted as seeks (every payload fetch seeks once), and
// planar conversions as the 4 KB table block each takes (these pictures and
// payloads are far smaller); no frame asks for a zero-filled block.
#include <string.h>

#include <random>

#include "frames_fixture.h"

using testkit::AnimSpec;
using testkit::BuiltAnim;
using testkit::Bytes;
using testkit::FrameSpec;
using testkit::Pixels;

namespace {

// A planar delta animation (2 full frames, then deltas) of `frames` frames.
BuiltAnim DeltaAnim(int frames, uint32_t flags = FlagDelta, int mode = 0) {
    AnimSpec spec;
    spec.info.width = 24;
    spec.info.height = 6;
    spec.info.depth = mode == 0 ? 2 : 8;
    spec.info.mode = (uint16_t)mode;
    spec.info.flags = (uint16_t)flags;
    spec.startPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    std::mt19937 rng(7);
    for (int n = 0; n < frames; ++n) {
        FrameSpec frame;
        frame.values.resize(24 * 6);
        for (uint32_t& v : frame.values) v = rng() % 4;
        spec.frames.push_back(frame);
    }
    return testkit::BuildAnim(spec);
}

bool PlanesAreZero(const YafaAnim* anim) {
    for (int p = 0; p < 2; ++p) {
        for (uint32_t i = 0; i < anim->PlaneSize; ++i) {
            if (anim->Planes[p][i] != 0) return false;
        }
    }
    return true;
}

}  // namespace

class SequencerTest : public FramesTest {
  protected:
    // Loads `frame` and checks its pixels; returns the decodes it took.
    uint64_t LoadCounted(YafaAnim* anim, int frame, const BuiltAnim& built, uint64_t* conversions = nullptr) {
        refhost::ClearRecord();
        refhost::SetRecording(true);
        Pixels got;
        EXPECT_TRUE(Load(anim, frame, &got)) << "frame " << frame;
        refhost::SetRecording(false);
        EXPECT_EQ(got, built.pixels[frame]) << "frame " << frame;
        const refhost::CallCounts counts = refhost::Counts();
        EXPECT_EQ(counts.allocWithFlags, 0u) << "frame " << frame;
        if (conversions) {
            *conversions = 0;
            for (const refhost::CallRecordEntry& call : refhost::Record()) {
                if (call.op == refhost::Op::Alloc && call.a == 4096) ++*conversions;
            }
        }
        return counts.seek;
    }
};

TEST_F(SequencerTest, PlayingOrderDecodesOneFramePerCallAndWrapsWithoutRewind) {
    const BuiltAnim built = DeltaAnim(5);
    YafaAnim* anim = Open(built.file);
    ASSERT_NE(anim, nullptr);
    for (int round = 0; round < 2; ++round) {
        for (int n = 0; n < 5; ++n) {
            uint64_t conversions = 0;
            EXPECT_EQ(LoadCounted(anim, n, built, &conversions), 1u) << "frame " << n;
            EXPECT_EQ(conversions, 1u);
        }
        // After the last frame the state is back at the start.
        EXPECT_EQ(anim->NextFrame, 0);
        EXPECT_EQ(anim->CurPlane, 0);
        EXPECT_TRUE(PlanesAreZero(anim));
    }
    entries_.CloseAnim(anim);
    ExpectNothingHeld();
}

TEST_F(SequencerTest, ForwardJumpReplaysWithoutPixels) {
    const BuiltAnim built = DeltaAnim(8);
    YafaAnim* anim = Open(built.file);
    ASSERT_NE(anim, nullptr);
    uint64_t conversions = 0;
    EXPECT_EQ(LoadCounted(anim, 5, built, &conversions), 6u);
    EXPECT_EQ(conversions, 1u);  // only frame 5 is converted
    EXPECT_EQ(anim->NextFrame, 6);
    // A further jump goes on from there.
    EXPECT_EQ(LoadCounted(anim, 7, built), 2u);
    entries_.CloseAnim(anim);
    ExpectNothingHeld();
}

TEST_F(SequencerTest, BackwardJumpAndRepeatRewindToFrameZero) {
    const BuiltAnim built = DeltaAnim(8);
    YafaAnim* anim = Open(built.file);
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(LoadCounted(anim, 4, built), 5u);
    EXPECT_EQ(LoadCounted(anim, 4, built), 5u);  // the same frame again
    EXPECT_EQ(LoadCounted(anim, 2, built), 3u);  // backwards
    EXPECT_EQ(LoadCounted(anim, 3, built), 1u);  // in order again
    EXPECT_EQ(LoadCounted(anim, 0, built), 1u);  // rewind to 0 decodes only 0
    entries_.CloseAnim(anim);
    ExpectNothingHeld();
}

TEST_F(SequencerTest, FullFrameAnimationDecodesOnlyTheRequestedFrame) {
    AnimSpec spec;
    spec.info.width = 16;
    spec.info.height = 3;
    spec.info.depth = 8;
    spec.info.mode = 4;
    spec.startPalette = {0x102030, 0x405060};
    for (int n = 0; n < 6; ++n) spec.frames.push_back(FrameSpec{testkit::Values(48, (uint32_t)(n % 2)), {}});
    const BuiltAnim built = testkit::BuildAnim(spec);
    YafaAnim* anim = Open(built.file);
    ASSERT_NE(anim, nullptr);
    for (int n : {5, 2, 2, 0, 4, 1, 3}) {
        uint64_t conversions = 1;
        EXPECT_EQ(LoadCounted(anim, n, built, &conversions), 1u) << "frame " << n;
        EXPECT_EQ(conversions, 0u);  // chunky: no planar table
    }
    entries_.CloseAnim(anim);
    ExpectNothingHeld();
}

TEST_F(SequencerTest, OneFrameDeltaAnimationResetsAfterEveryCall) {
    const BuiltAnim built = DeltaAnim(1, FlagDelta | FlagNoFull);
    YafaAnim* anim = Open(built.file);
    ASSERT_NE(anim, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(LoadCounted(anim, 0, built), 1u);
        EXPECT_EQ(anim->NextFrame, 0);
        EXPECT_TRUE(PlanesAreZero(anim));
    }
    entries_.CloseAnim(anim);
    ExpectNothingHeld();
}

TEST_F(SequencerTest, FrameNumberOutOfRangeChangesNothing) {
    const BuiltAnim built = DeltaAnim(4);
    YafaAnim* anim = Open(built.file);
    ASSERT_NE(anim, nullptr);
    ASSERT_TRUE(Load(anim, 1));
    std::vector<uint8_t> before(anim->Planes[0], anim->Planes[0] + anim->PlaneSize);
    refhost::ClearRecord();
    for (int frame : {-1, 4, 1000, INT32_MIN}) {
        EXPECT_EQ(entries_.LoadFrame(anim, frame), nullptr) << frame;
    }
    const refhost::CallCounts counts = refhost::Counts();
    EXPECT_EQ(counts.alloc + counts.allocWithFlags + counts.realloc + counts.seek + counts.read, 0u);
    EXPECT_EQ(anim->NextFrame, 2);
    EXPECT_EQ(std::vector<uint8_t>(anim->Planes[0], anim->Planes[0] + anim->PlaneSize), before);
    EXPECT_EQ(LoadCounted(anim, 2, built), 1u);  // still in playing order
    entries_.CloseAnim(anim);
    ExpectNothingHeld();
}

TEST_F(SequencerTest, NoPixelBufferLeavesTheHandleAsItWas) {
    const BuiltAnim built = DeltaAnim(4);
    YafaAnim* anim = Open(built.file);
    ASSERT_NE(anim, nullptr);
    ASSERT_TRUE(Load(anim, 0));
    refhost::ClearRecord();
    refhost::FailAllocationNumber(1);
    EXPECT_EQ(entries_.LoadFrame(anim, 3), nullptr);
    EXPECT_EQ(refhost::Counts().seek, 0u);
    EXPECT_EQ(anim->NextFrame, 1);
    EXPECT_EQ(LoadCounted(anim, 1, built), 1u);
    entries_.CloseAnim(anim);
    ExpectNothingHeld();
}

TEST_F(SequencerTest, FailureDuringReplayLeavesNextFrameOnTheFailedFrame) {
    BuiltAnim built = DeltaAnim(6);
    // Frame 3's delta: plane 0's op list points past the payload.
    testkit::AnimFile file;
    file.info.width = 24;
    file.info.height = 6;
    file.info.depth = 2;
    file.info.numFrames = 6;
    file.info.flags = FlagDelta;
    file.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    file.payloads = built.payloads;
    Bytes& broken = file.payloads[3];
    broken[0] = broken[1] = broken[2] = 0x7F;
    YafaAnim* anim = Open(testkit::BuildYafa(file));
    ASSERT_NE(anim, nullptr);

    refhost::ClearRecord();
    EXPECT_FALSE(Load(anim, 5));
    EXPECT_EQ(refhost::Counts().seek, 4u);  // frames 0 to 3
    EXPECT_EQ(anim->NextFrame, 3);
    EXPECT_FALSE(Load(anim, 3));  // decoded again from the planes as they are
    EXPECT_EQ(anim->NextFrame, 3);
    // Frames before it rewind and decode; the handle stays usable.
    EXPECT_EQ(LoadCounted(anim, 2, built), 3u);
    EXPECT_EQ(LoadCounted(anim, 0, built), 1u);
    entries_.CloseAnim(anim);
    ExpectNothingHeld();
}
