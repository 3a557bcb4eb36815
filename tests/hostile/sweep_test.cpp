// Fault-injection sweeps over valid files of every kind: every allocation
// failing in turn, the file cut at every byte, and reads that return short
// counts. Whatever the fault, an entry either fails or succeeds with the
// right pixels, the handle stays usable (the same frame, asked again with
// the fault gone, is right), and the host gets back every block and file.
#include <algorithm>

#include "tests/hostile/hostile_fixture.h"

namespace hostile {
namespace {

// Playing order, then the wrap to frame 0, a forward jump to the last frame
// and a backward jump to frame 1: every path of the sequencer.
std::vector<int32_t> VisitOrder(int32_t frames) {
    std::vector<int32_t> order;
    for (int32_t f = 0; f < frames; ++f) order.push_back(f);
    order.push_back(0);
    order.push_back(frames - 1);
    if (frames > 1) order.push_back(1);
    return order;
}

class SweepTest : public ::testing::TestWithParam<CorpusFile> {
  protected:
    void SetUp() override {
        expected_ = CleanDecode(LinkedEntries(), GetParam().bytes);
        ASSERT_FALSE(expected_.empty());
        // Where the test kit knows the pictures, the clean decode is right.
        if (!GetParam().pixels.empty()) { ASSERT_EQ(expected_, GetParam().pixels); }
    }

    // Allocation number `failing` (counted from the start of OpenAnim)
    // fails. Returns false once a run went by without any refusal, that is
    // once `failing` lies past the last allocation.
    bool RunWithFailingAllocation(const refhost::ModuleEntries& m, uint64_t failing) {
        StartHost(m, GetParam().bytes);
        refhost::FailAllocationNumber(failing);
        AnimFormat format{};
        YafaAnim* anim = m.OpenAnim(kFileName, &format);
        if (!anim) {
            EXPECT_EQ(refhost::Memory().refused, 1u) << "OpenAnim failed without a fault";
            EXPECT_TRUE(HostClean()) << "failed OpenAnim, allocation " << failing;
            return true;
        }
        for (int32_t frame : VisitOrder(format.NumFrames)) {
            uint32_t* pixels = m.LoadFrame(anim, frame);
            if (!pixels) {
                EXPECT_EQ(refhost::Memory().refused, 1u) << "frame " << frame << " failed";
                refhost::FailAllocationNumber(0);
                pixels = m.LoadFrame(anim, frame);
                EXPECT_NE(pixels, nullptr) << "frame " << frame << " after allocation "
                                           << failing << " failed";
                if (!pixels) break;
            }
            EXPECT_EQ(CopyPixels(pixels, format), expected_[(size_t)frame])
                << "frame " << frame << ", allocation " << failing << " failing";
            m.FreeFrame(pixels);
        }
        m.CloseAnim(anim);
        EXPECT_TRUE(HostClean()) << "allocation " << failing << " failing";
        return refhost::Memory().refused != 0;
    }

    void AllocationSweep(const refhost::ModuleEntries& m) {
        uint64_t failing = 1;
        while (RunWithFailingAllocation(m, failing) && !HasFailure()) ++failing;
        EXPECT_GT(failing, 3u) << "the sweep saw too few allocations";
    }

    std::vector<Pixels> expected_;
};

TEST_P(SweepTest, EveryAllocationFailingInTurn) { AllocationSweep(LinkedEntries()); }

// The module file itself, as the host loads it, on the same sweep.
TEST_P(SweepTest, EveryAllocationFailingInTurnInTheModuleFile) {
    AllocationSweep(LoadedEntries());
}

// A cut file opens or not; every frame that lies wholly before the cut
// decodes right, every other frame fails or comes back fully written.
TEST_P(SweepTest, FileCutAtEveryByte) {
    const CorpusFile& file = GetParam();
    const refhost::ModuleEntries& m = LinkedEntries();
    // Big files are cut at every byte of their first 512 (the chunks up to
    // BODY and the first frame's header), around every frame's end, and at
    // a sample of the rest, so that the sweep stays quick under emulation.
    const size_t size = file.bytes.size();
    const size_t stride = size <= 1024 ? 1 : size / 256;
    std::vector<size_t> cuts;
    for (size_t cut = 0; cut < size; cut += cut < 512 ? 1 : stride) cuts.push_back(cut);
    for (uint32_t end : file.frameEnds)
        for (size_t cut = end > 3 ? end - 3 : 0; cut <= end + 3 && cut < size; ++cut)
            cuts.push_back(cut);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (size_t cut : cuts) {
        testkit::Bytes bytes(file.bytes.begin(), file.bytes.begin() + (long)cut);
        StartHost(m, bytes);
        AnimFormat format{};
        YafaAnim* anim = m.OpenAnim(kFileName, &format);
        if (anim) {
            for (int32_t frame = 0; frame < format.NumFrames; ++frame) {
                uint32_t* pixels = m.LoadFrame(anim, frame);
                const bool whole = file.frameEnds[(size_t)frame] <= cut;
                if (whole) {
                    EXPECT_NE(pixels, nullptr) << "frame " << frame << ", cut at " << cut;
                }
                if (!pixels) continue;
                if (whole) {
                    EXPECT_EQ(CopyPixels(pixels, format), expected_[(size_t)frame])
                        << "frame " << frame << ", cut at " << cut;
                } else {
                    EXPECT_TRUE(AllPixelsWritten(pixels, format))
                        << "frame " << frame << ", cut at " << cut;
                }
                m.FreeFrame(pixels);
            }
            m.CloseAnim(anim);
        }
        ASSERT_TRUE(HostClean()) << "cut at " << cut;
    }
}

// Every Read returns at most `limit` bytes. Frames then fail or come back
// fully written; with the limit gone, the same handle plays every frame
// right. Frame 0 is asked twice first: whatever a short read left in the
// delta planes, asking a frame again rewinds and replays from clean planes.
TEST_P(SweepTest, ShortReads) {
    const refhost::ModuleEntries& m = LinkedEntries();
    for (int32_t limit : {1, 2, 3, 4, 5, 7, 8, 13, 31, 64, 100, 333}) {
        StartHost(m, GetParam().bytes);
        refhost::SetReadLimit(limit);
        AnimFormat format{};
        YafaAnim* anim = m.OpenAnim(kFileName, &format);
        if (!anim) {
            ASSERT_TRUE(HostClean()) << "read limit " << limit;
            ASSERT_LT(limit, 4) << "chunk ids are the only reads at open";
            continue;
        }
        for (int32_t frame : VisitOrder(format.NumFrames)) {
            uint32_t* pixels = m.LoadFrame(anim, frame);
            if (!pixels) continue;
            EXPECT_TRUE(AllPixelsWritten(pixels, format)) << "frame " << frame;
            m.FreeFrame(pixels);
        }
        refhost::SetReadLimit(0);
        if (uint32_t* pixels = m.LoadFrame(anim, 0)) m.FreeFrame(pixels);
        for (int32_t frame = 0; frame < format.NumFrames; ++frame) {
            uint32_t* pixels = m.LoadFrame(anim, frame);
            ASSERT_NE(pixels, nullptr) << "frame " << frame << " after read limit " << limit;
            EXPECT_EQ(CopyPixels(pixels, format), expected_[(size_t)frame])
                << "frame " << frame << " after read limit " << limit;
            m.FreeFrame(pixels);
        }
        m.CloseAnim(anim);
        ASSERT_TRUE(HostClean()) << "read limit " << limit;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, SweepTest, ::testing::ValuesIn(Corpus()), CorpusName);

}  // namespace
}  // namespace hostile
