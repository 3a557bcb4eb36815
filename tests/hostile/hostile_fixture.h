// The set-up every hostile test shares: a fresh reference host with the
// module initialised, files held in memory, pixels copied out of the
// module's buffers, and the host's accounting at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refhost/host_services.h"
#include "refhost/module_loader.h"
#include "testkit/linked_module.h"
#include "tests/hostile/hostile_corpus.h"
#include "yafa/anim.h"

namespace hostile {

using Pixels = std::vector<uint32_t>;

inline const refhost::ModuleEntries& LinkedEntries() {
    static const refhost::ModuleEntries entries = testkit::LinkedModule();
    return entries;
}

inline const refhost::ModuleEntries& LoadedEntries() {
    std::string error;
    const refhost::ModuleEntries& entries = testkit::LoadedModuleOnce(YAFA_MODULE_PATH, &error);
    if (entries.InitPlugin == nullptr) ADD_FAILURE() << error;
    return entries;
}

constexpr char kFileName[] = "hostile.yafa";

// Resets the host, puts `bytes` in memory as kFileName and initialises the
// module through `m`.
inline void StartHost(const refhost::ModuleEntries& m, const testkit::Bytes& bytes) {
    refhost::ResetHost();
    PluginInfo info = refhost::MakePluginInfo();
    m.InitPlugin(&info, refhost::Api());
    refhost::AddMemoryFile(kFileName, bytes);
}

inline Pixels CopyPixels(const uint32_t* pixels, const AnimFormat& format) {
    return Pixels(pixels, pixels + (size_t)format.Width * (size_t)format.Height);
}

// Every pixel of a returned buffer is written: a fresh block of the
// reference host is filled with 0xCD bytes, so a pixel nobody wrote has a
// non-zero top byte.
inline ::testing::AssertionResult AllPixelsWritten(const uint32_t* pixels,
                                                  const AnimFormat& format) {
    const size_t count = (size_t)format.Width * (size_t)format.Height;
    for (size_t i = 0; i < count; ++i)
        if (pixels[i] >> 24)
            return ::testing::AssertionFailure() << "pixel " << i << " is 0x" << std::hex
                                                 << pixels[i];
    return ::testing::AssertionSuccess();
}

// Nothing of the module's is left with the host.
inline ::testing::AssertionResult HostClean() {
    const refhost::MemoryStats m = refhost::Memory();
    if (m.liveBlocks == 0 && m.badFrees == 0 && m.nullFrees == 0 &&
        refhost::OpenFileCount() == 0 && refhost::BadCloses() == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "live blocks " << m.liveBlocks << " (" << m.liveBytes << " bytes), bad frees "
           << m.badFrees << ", null frees " << m.nullFrees << ", open files "
           << refhost::OpenFileCount() << ", bad closes " << refhost::BadCloses();
}

// The pixels of every frame, decoded in playing order without any fault.
inline std::vector<Pixels> CleanDecode(const refhost::ModuleEntries& m,
                                       const testkit::Bytes& bytes) {
    StartHost(m, bytes);
    std::vector<Pixels> frames;
    AnimFormat format{};
    YafaAnim* anim = m.OpenAnim(kFileName, &format);
    EXPECT_NE(anim, nullptr);
    if (!anim) return frames;
    for (int32_t f = 0; f < format.NumFrames; ++f) {
        uint32_t* pixels = m.LoadFrame(anim, f);
        EXPECT_NE(pixels, nullptr) << "frame " << f;
        if (!pixels) break;
        frames.push_back(CopyPixels(pixels, format));
        m.FreeFrame(pixels);
    }
    m.CloseAnim(anim);
    EXPECT_TRUE(HostClean());
    return frames;
}

inline std::string CorpusName(const ::testing::TestParamInfo<CorpusFile>& info) {
    return info.param.name;
}

}  // namespace hostile
