// The sample animations in samples/ open and decode completely through the
// tool, natively and on the PowerPC build alike.
#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace clitest {
namespace {

using SamplesTest = CliTest;

// Compares two runs of the tool for each sample: the picture size and frame count that info
// reports must account for every byte that raw writes.
TEST_F(SamplesTest, EverySampleDecodesCompletely) {
    const std::string folder = std::string(YAFA_SOURCE_DIR) + "/samples";
    std::vector<std::string> samples;
    // The length check comes first because size() is unsigned: for a shorter name, size() - 5
    // would wrap round and compare would throw.
    for (const std::string& name : ListFolder(folder))
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".yafa") == 0) samples.push_back(name);
    // Without a minimum, an empty folder would pass, as the loop below would check nothing.
    ASSERT_GE(samples.size(), 4u) << "samples/ holds " << samples.size() << " animations";
    for (const std::string& name : samples) {
        const std::string path = folder + "/" + name;
        const RunResult info = RunTool({"info", "--json", path});
        ASSERT_EQ(info.exitCode, 0) << name << ": " << info.err;
        JsonValue v;
        ASSERT_TRUE(ParseJson(info.out, &v)) << info.out;
        const double frames = v.Member("frames")->number;
        // Three bytes a pixel: 10 frames of 320 x 200 would be 1,920,000 bytes. Doubles hold whole
        // numbers of this size exactly, so comparing for equality works.
        const double bytes = v.Member("width")->number * v.Member("height")->number * 3 * frames;
        EXPECT_GE(frames, 8) << name;
        EXPECT_GT(v.Member("duration_ms")->number, 0) << name;
        const RunResult raw = RunTool({"raw", path});
        EXPECT_EQ(raw.exitCode, 0) << name << ": " << raw.err;
        EXPECT_EQ((double)raw.out.size(), bytes) << name;
    }
}

}  // namespace
}  // namespace clitest
