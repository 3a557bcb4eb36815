// The fixture of the tool's tests: a fresh folder for the files of one test.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include "cli_harness.h"

namespace clitest {

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ToolBuilt()) GTEST_SKIP() << "the yafa command is not part of this build";
        ASSERT_FALSE(dir.path.empty());
    }
    // Writes `bytes` into the test's folder; returns the path.
    std::string Put(const std::string& name, const Bytes& bytes) {
        const std::string path = dir.File(name);
        if (bytes.empty()) {
            // An empty file: fwrite is not to be handed the null data
            // pointer of an empty vector.
            FILE* f = fopen(path.c_str(), "wb");
            EXPECT_TRUE(f != nullptr && fclose(f) == 0);
        } else {
            EXPECT_TRUE(testkit::WriteFile(path, bytes));
        }
        return path;
    }
    void SkipUnlessFull() {
        if (!ToolHasFullCommands()) GTEST_SKIP() << "this yafa has info and raw only";
    }
    TempFolder dir;
};

// Ticks of 1/50 s for `count` frames: 2, 3, 4, ... (40, 60, 80 ms).
inline std::vector<uint16_t> RisingTicks(size_t count) {
    std::vector<uint16_t> ticks;
    for (size_t i = 0; i < count; ++i) ticks.push_back((uint16_t)(2 + i));
    return ticks;
}

}  // namespace clitest
