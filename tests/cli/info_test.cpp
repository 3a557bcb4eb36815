// yafa info and --version: what the module reports, as text and as JSON.
#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace clitest {
namespace {

using InfoTest = CliTest;

TEST_F(InfoTest, TextListsGeometryFramesDurationAndDelays) {
    // Ticks 3, 0, 201: the 0 repeats the delay before it; 201 ticks are
    // 4019 ms, not 4020.
    const auto frames = MovingSquare(20, 10, 3, 0);
    const std::string file = Put("a.yafa", Chunky24Animation(frames, {3, 0, 201}));
    const RunResult r = RunTool({"info", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The duration is the sum of the listed delays, 60 + 60 + 4019 ms.
    EXPECT_EQ(r.out, "file: " + file +
                         "\nwidth: 20\nheight: 10\nframes: 3\nduration_ms: 4139\n"
                         "delays_ms: 60 60 4019\npixels: chunky 24-bit\npictures: full\nstorage: raw (3)\n");
}

TEST_F(InfoTest, JsonIsOneObjectPerFileWithTheDocumentedKeys) {
    const std::string a = Put("a.yafa", Chunky24Animation(MovingSquare(20, 10, 3, 0), {3, 0, 201}));
    // No TTBL: every frame takes the INFO delay of 5 ticks.
    const std::string b = Put("b \"quoted\".yafa", Chunky24Animation(MovingSquare(7, 5, 2, 0), {}));
    const RunResult r = RunTool({"info", "--json", a, b});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    size_t start = 0;
    // Only text that ends in a newline becomes a line. An object without one after it would be
    // left out, and the count below would fail.
    for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(r.out.substr(start, nl - start));
    ASSERT_EQ(lines.size(), 2u) << r.out;

    struct Expected {
        std::string file;
        int width, height, frames;
        std::vector<int> delays;
        int duration;
    };
    // Two frames of 5 ticks, 100 ms each, make 200 ms for b. The quotes in its name must be
    // escaped in the output to come back unchanged from the parser.
    const Expected expected[] = {{a, 20, 10, 3, {60, 60, 4019}, 4139}, {b, 7, 5, 2, {100, 100}, 200}};
    for (size_t i = 0; i < 2; ++i) {
        JsonValue v;
        ASSERT_TRUE(ParseJson(lines[i], &v)) << lines[i];
        ASSERT_EQ(v.kind, JsonValue::Object);
        std::vector<std::string> keys;
        for (const auto& m : v.members) keys.push_back(m.first);
        // Comparing vectors checks the order of the keys as well as their names, so adding or
        // moving a key in the tool's output needs a change here.
        EXPECT_EQ(keys, (std::vector<std::string>{"file", "width", "height", "frames", "delays_ms",
                                                  "duration_ms", "pixels", "mode", "delta", "first_delta",
                                                  "frame_palettes", "storage", "cut_short"}));
        const Expected& e = expected[i];
        EXPECT_EQ(v.Member("file")->text, e.file);
        EXPECT_EQ(v.Member("width")->number, e.width);
        EXPECT_EQ(v.Member("height")->number, e.height);
        EXPECT_EQ(v.Member("frames")->number, e.frames);
        EXPECT_EQ(v.Member("duration_ms")->number, e.duration);
        const JsonValue* delays = v.Member("delays_ms");
        ASSERT_EQ(delays->kind, JsonValue::Array);
        std::vector<int> got;
        for (const JsonValue& d : delays->items) got.push_back((int)d.number);
        EXPECT_EQ(got, e.delays);
    }
}

TEST_F(InfoTest, JsonStaysValidForAnyFileName) {
    // A name with a control character and bytes that are not UTF-8.
    const std::string name = std::string("odd\x01\xff\xc3\xa9.yafa");
    const std::string file = Put(name, Chunky24Animation(MovingSquare(4, 4, 1, 0), {}));
    const RunResult r = RunTool({"info", "--json", file});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    JsonValue v;
    ASSERT_TRUE(ParseJson(r.out, &v)) << r.out;
    // FF cannot occur in UTF-8 and comes back as EF BF BD, the encoding of U+FFFD. C3 A9 is a
    // valid sequence and stays. The 01 has to be written as an escape, since JSON allows no raw
    // control characters in strings.
    EXPECT_EQ(v.Member("file")->text, dir.File("odd\x01\xef\xbf\xbd\xc3\xa9.yafa"));
}

TEST_F(InfoTest, BadFilesAreReportedAndTheOthersStillListed) {
    const std::string good = Put("good.yafa", Chunky24Animation(MovingSquare(8, 8, 2, 0), {}));
    // A complete IFF header whose big-endian length of 4 covers just the type, so the file passes
    // as a FORM and fails on its type alone.
    const std::string bad = Put("bad.yafa", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'I', 'L', 'B', 'M'});
    const std::string missing = dir.File("missing.yafa");
    // The bad file comes first, so the good one is listed only if the tool goes on after a
    // failure. One failure is enough for exit code 1, and the messages keep the order of the
    // arguments.
    const RunResult r = RunTool({"info", "--json", bad, good, missing, dir.path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "yafa: " + bad + ": an IFF FORM of type 'ILBM', not YAFA\n"
                     "yafa: " + missing + ": cannot read file (No such file or directory)\n"
                     "yafa: " + dir.path + ": cannot read file (it is a folder)\n");
    JsonValue v;
    // Failed files must leave nothing on standard output: the whole of it has to parse as the one
    // object for the good file.
    ASSERT_TRUE(ParseJson(r.out, &v)) << r.out;
    EXPECT_EQ(v.Member("file")->text, good);
}

TEST_F(InfoTest, VersionNamesToolAndModuleAsInitPluginDescribedIt) {
    const RunResult r = RunTool({"--version"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("yafa 1.1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("module name: YAFA\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("module version: 1.1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("module date: 02.07.15\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("module description: Enables Corvella to load YAFA anims\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("module: " + std::string(YAFA_MODULE_PATH) + "\n"), std::string::npos) << r.out;
}

TEST_F(InfoTest, ModuleIsFoundByOptionEnvironmentOrNextToTheProgram) {
    const std::string file = Put("a.yafa", Chunky24Animation(MovingSquare(8, 8, 1, 0), {}));
    const std::string nowhere = dir.File("no-such.cvl");
    // Round brackets make 64 bytes of 0x55; braces would make just the two bytes 64 and 0x55.
    const std::string notModule = Put("not-a-module.cvl", Bytes(64, 0x55));
    RunOptions badEnv;
    // This path does not exist, so a run that succeeds with it shows that --module was used in
    // place of the variable.
    badEnv.env = {{"YAFA_MODULE", nowhere}};
    RunOptions goodEnv;
    goodEnv.env = {{"YAFA_MODULE", YAFA_MODULE_PATH}};
    RunOptions noEnv;
    // Removes a value the tests themselves may have been started with, which would hide whether
    // the module next to the program is found.
    noEnv.unsetEnv = {"YAFA_MODULE"};

    struct Case {
        const char* what;
        std::vector<std::string> args;
        RunOptions options;
        int exitCode;
        std::string errStart;
    };
    const Case cases[] = {
        {"next to the program", {"info", file}, noEnv, 0, ""},
        {"from the environment", {"info", file}, goodEnv, 0, ""},
        {"--module wins over the environment", {"info", "--module", YAFA_MODULE_PATH, file}, badEnv, 0, ""},
        {"--module before the command", {"--module", YAFA_MODULE_PATH, "info", file}, badEnv, 0, ""},
        {"a missing module", {"info", file}, badEnv, 1, "yafa: " + nowhere + ": cannot find the module file"},
        {"a file that is no module", {"info", "--module=" + notModule, file}, noEnv, 1,
         "yafa: " + notModule + ": cannot load the module: "},
    };
    for (const Case& c : cases) {
        const RunResult r = RunTool(c.args, c.options);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err;
        // Only the start is compared, which leaves the reason for a failed load open. An empty
        // errStart matches any output, so the successful cases rest on the exit code and the
        // frames line.
        EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << c.what;
        if (c.exitCode == 0) { EXPECT_NE(r.out.find("frames: 1\n"), std::string::npos) << c.what; }
        // Every message is a single line.
        if (c.exitCode != 0) { EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << ": " << r.err; }
    }
}

}  // namespace
}  // namespace clitest
