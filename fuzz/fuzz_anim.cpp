// The whole module on a hostile file: OpenAnim, LoadFrame over the first
// frames in playing order and then over an order taken from the input,
// GetFrameDelay, FreeFrame, CloseAnim, through the in-memory reference host
// with the module linked in. At the end the host must hold nothing of the
// module's: no block, no open file, no bad free.
//
// The input is the file itself; its last bytes double as the frame order
// (a YAFA reader ignores bytes behind the frames it is asked for, so seeds
// stay valid files). The work per input is bounded: at most kFramesInOrder
// frames in order, kOrderedCalls calls in the input's order, frame numbers
// below kMaxOrderedFrame (a delta animation replays up to that many frames
// per call), and allocation caps that keep a header from asking for more
// than a few megabytes.
#include <string.h>

#include "frames/frames.h"
#include "fuzz/fuzz_common.h"
#include "refhost/host_services.h"
#include "testkit/linked_module.h"
#include "yafa/anim.h"

namespace {

constexpr int32_t kFramesInOrder = 12;
constexpr size_t kOrderedCalls = 4;
constexpr int32_t kMaxOrderedFrame = 24;
constexpr uint64_t kSingleCap = 128u << 10;
constexpr uint64_t kTotalCap = 512u << 10;

const refhost::ModuleEntries& Entries() {
    static const refhost::ModuleEntries entries = testkit::LinkedModule();
    return entries;
}

// A pixel buffer as the host receives it: a live block of Width x Height
// words, every one of them written (a fresh Alloc block of the reference
// host is filled with 0xCD, so an unwritten pixel has a non-zero top byte).
void CheckPixels(const uint32_t* pixels, const AnimFormat& format) {
    const uint64_t count = (uint64_t)(uint32_t)format.Width * (uint32_t)format.Height;
    size_t blockSize = 0;
    fuzz::Require(refhost::IsLiveBlock(pixels, &blockSize), "pixels are a host block");
    fuzz::Require(blockSize >= count * 4, "pixel block holds Width x Height pixels");
    fuzz::RequireReadable(pixels, count * 4, "the pixels are addressable");
    fuzz::Require(fuzz::AllPixelsRgb(pixels, count), "every pixel written as 0x00RRGGBB");
}

void VisitFrame(YafaAnim* anim, const AnimFormat& format, int32_t frame) {
    const refhost::ModuleEntries& m = Entries();
    uint32_t* pixels = m.LoadFrame(anim, frame);
    if (pixels) {
        CheckPixels(pixels, format);
        m.FreeFrame(pixels);
    }
    const int32_t delay = m.GetFrameDelay(anim, frame);
    fuzz::Require(delay >= 0 && delay <= 1310700, "frame delay within 16-bit ticks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::StartInput(kSingleCap, kTotalCap);
    const refhost::ModuleEntries& m = Entries();
    refhost::AddMemoryFile("fuzz.yafa", std::vector<uint8_t>(data, data + size));
    AnimFormat format;
    memset(&format, 0, sizeof format);
    YafaAnim* anim = m.OpenAnim("fuzz.yafa", &format);
    if (anim) {
        fuzz::Require(format.NumFrames >= 0 && format.NumFrames <= 65535, "frame count");
        const int32_t frames = format.NumFrames;
        const int32_t inOrder = frames < kFramesInOrder ? frames : kFramesInOrder;
        for (int32_t frame = 0; frame < inOrder; ++frame) VisitFrame(anim, format, frame);
        const int32_t range = frames < kMaxOrderedFrame ? frames : kMaxOrderedFrame;
        for (size_t i = 0; range > 0 && i < kOrderedCalls && i < size; ++i)
            VisitFrame(anim, format, data[size - 1 - i] % range);
        m.CloseAnim(anim);
    } else {
        fuzz::Require(refhost::Memory().liveBlocks == 0, "failed OpenAnim releases everything");
    }
    fuzz::RequireHostClean("the animation");
    return 0;
}
