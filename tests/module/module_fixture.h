// Runs entry-level tests against both forms of the module: the static
// library linked into the test (instrumented in the sanitizer build) and the
// module file loaded as the host loads it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "refhost/host_services.h"
#include "refhost/module_loader.h"
#include "testkit/linked_module.h"
#include "yafa/anim.h"

enum class ModuleForm { Linked, Loaded };

inline const refhost::ModuleEntries& LoadedEntries() {
    std::string error;
    const refhost::ModuleEntries& entries = testkit::LoadedModuleOnce(YAFA_MODULE_PATH, &error);
    if (entries.InitPlugin == nullptr) ADD_FAILURE() << error;
    return entries;
}

class ModuleTest : public ::testing::TestWithParam<ModuleForm> {
  protected:
    void SetUp() override {
        refhost::ResetHost();
        entries_ = GetParam() == ModuleForm::Linked ? testkit::LinkedModule() : LoadedEntries();
        ASSERT_NE(entries_.InitPlugin, nullptr);
    }
    void Init() {
        PluginInfo info = refhost::MakePluginInfo();
        ASSERT_EQ(entries_.InitPlugin(&info, refhost::Api()), 1);
    }
    // Everything the module acquired has been given back.
    void ExpectNothingHeld() {
        const refhost::MemoryStats m = refhost::Memory();
        EXPECT_EQ(m.liveBlocks, 0u);
        EXPECT_EQ(m.badFrees, 0u);
        EXPECT_EQ(m.nullFrees, 0u);
        EXPECT_EQ(refhost::OpenFileCount(), 0u);
        EXPECT_EQ(refhost::BadCloses(), 0u);
    }
    refhost::ModuleEntries entries_;
};

inline std::string FormName(const ::testing::TestParamInfo<ModuleForm>& info) {
    return info.param == ModuleForm::Linked ? "Linked" : "Loaded";
}

#define INSTANTIATE_FOR_BOTH_FORMS(Suite)                                                   \
    INSTANTIATE_TEST_SUITE_P(Forms, Suite,                                                  \
                             ::testing::Values(ModuleForm::Linked, ModuleForm::Loaded), \
                             FormName)
