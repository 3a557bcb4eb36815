// Shared set-up of the frame-decoding tests: a fresh reference host, the
// module initialised, animations opened from memory files, and pixel buffers
// taken back into vectors.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refhost/host_services.h"
#include "refhost/module_loader.h"
#include "testkit/anim/anim_builder.h"
#include "testkit/linked_module.h"
#include "testkit/yafa_writer.h"
#include "yafa/anim.h"

class FramesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        refhost::ResetHost();
        entries_ = testkit::LinkedModule();
        Init();
    }
    void Init() {
        PluginInfo info = refhost::MakePluginInfo();
        ASSERT_EQ(entries_.InitPlugin(&info, refhost::Api()), 1);
    }
    YafaAnim* Open(const testkit::Bytes& file, const std::string& name = "frames.yafa") {
        refhost::AddMemoryFile(name, file);
        AnimFormat format{};
        return entries_.OpenAnim(name.c_str(), &format);
    }
    // The pixels of one LoadFrame call, the buffer given back; false when
    // the call returned null.
    bool Load(YafaAnim* anim, int frame, testkit::Pixels* out = nullptr) {
        uint32_t* pixels = entries_.LoadFrame(anim, frame);
        if (!pixels) return false;
        if (out) out->assign(pixels, pixels + (size_t)anim->Width * anim->Height);
        entries_.FreeFrame(pixels);
        return true;
    }
    // Everything the module acquired has been given back.
    static void ExpectNothingHeld() {
        const refhost::MemoryStats m = refhost::Memory();
        EXPECT_EQ(m.liveBlocks, 0u);
        EXPECT_EQ(m.badFrees, 0u);
        EXPECT_EQ(m.nullFrees, 0u);
        EXPECT_EQ(refhost::OpenFileCount(), 0u);
    }
    refhost::ModuleEntries entries_;
};

// The module file, loaded once per test program as the host loads it.
inline const refhost::ModuleEntries& LoadedModuleEntries() {
    std::string error;
    const refhost::ModuleEntries& entries = testkit::LoadedModuleOnce(YAFA_MODULE_PATH, &error);
    if (entries.InitPlugin == nullptr) ADD_FAILURE() << error;
    return entries;
}
