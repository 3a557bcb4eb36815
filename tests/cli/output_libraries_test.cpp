// The outputs that need large libraries are shared objects of the command's
// own, opened when used: the command itself needs none of the media
// libraries, finds its output libraries and the module beside itself (the
// build folder) or in ../lib/yafa (an install), and says in one line which
// library is missing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "cli_fixture.h"

namespace clitest {
namespace {

using OutputLibrariesTest = CliTest;

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A copy of the built command at `path` (a copy, not a link: the command
// finds its places from its own file).
void CopyTool(const std::string& path) {
    const std::string bytes = ReadAll(YAFA_CLI_PATH);
    ASSERT_FALSE(bytes.empty());
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

RunOptions WithoutModuleVariable() {
    RunOptions o;
    o.unsetEnv = {"YAFA_MODULE"};
    return o;
}

TEST_F(OutputLibrariesTest, TheCommandNeedsNoMediaLibrary) {
    const RunResult r = RunProgram({YAFA_READELF, "-d", YAFA_CLI_PATH});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out;
    for (const char* library : {"libavcodec", "libavformat", "libswscale", "libavutil", "libSDL2", "libwebp",
                                "libgif", "libimagequant"})
        EXPECT_EQ(r.out.find(library), std::string::npos) << library << " in\n" << r.out;
}

TEST_F(OutputLibrariesTest, AMissingLibraryIsOneLineAndNoOutput) {
    SkipUnlessFull();
    if (IsSkipped()) return;
    const std::string file = Put("a.yafa", Chunky24Animation(MovingSquare(8, 8, 3, 0), RisingTicks(3)));
    ASSERT_EQ(mkdir(dir.File("alone").c_str(), 0755), 0);
    const std::string tool = dir.File("alone/yafa");
    CopyTool(tool);
    const std::string module = FolderOf(YAFA_CLI_PATH) + "/yafa.cvl";
    struct Case {
        std::vector<std::string> args;
        const char* library;
    };
    const Case cases[] = {
        {{"convert", file, dir.File("a.gif")}, "yafa-gif.so"},
        {{"convert", file, dir.File("a.mp4")}, "yafa-av.so"},
        {{"convert", file, dir.File("a.apng")}, "yafa-av.so"},
        {{"convert", file, dir.File("a.webp")}, "yafa-webp.so"},
        {{"play", file}, "yafa-player.so"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {tool, "--module", module};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 1) << c.library << r.err;
        EXPECT_NE(r.err.find(c.library), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(dir.File("alone") + "/../lib/yafa"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"a.yafa", "alone"}));
    // What needs no output library still works.
    EXPECT_EQ(RunProgram({tool, "--module", module, "info", file}).exitCode, 0);
    EXPECT_EQ(RunProgram({tool, "--module", module, "raw", file, "-o", dir.File("a.rgb")}).exitCode, 0);
}

// The installed layout: bin/yafa, with the module and the output libraries
// in lib/yafa. The command finds them there with nothing given, and writes
// the same bytes as from the build folder.
TEST_F(OutputLibrariesTest, AnInstalledCommandFindsLibYafa) {
    SkipUnlessFull();
    if (IsSkipped()) return;
    const std::string file = Put("a.yafa", Chunky24Animation(MovingSquare(16, 12, 4, 0), RisingTicks(4)));
    for (const char* folder : {"prefix", "prefix/bin", "prefix/lib", "prefix/lib/yafa"})
        ASSERT_EQ(mkdir(dir.File(folder).c_str(), 0755), 0);
    const std::string tool = dir.File("prefix/bin/yafa");
    CopyTool(tool);
    const std::string build = FolderOf(YAFA_CLI_PATH);
    for (const char* name : {"yafa.cvl", "yafa-gif.so", "yafa-av.so", "yafa-webp.so", "yafa-player.so"})
        ASSERT_EQ(symlink((build + "/" + name).c_str(), dir.File(std::string("prefix/lib/yafa/") + name).c_str()), 0);
    const RunResult version = RunProgram({tool, "--version"}, WithoutModuleVariable());
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_NE(version.out.find("module: " + dir.File("prefix/bin") + "/../lib/yafa/yafa.cvl"), std::string::npos)
        << version.out;
    for (const char* type : {"gif", "webp", "apng"}) {
        const std::string installed = dir.File(std::string("installed.") + type);
        const std::string built = dir.File(std::string("built.") + type);
        const RunResult r = RunProgram({tool, "convert", file, installed}, WithoutModuleVariable());
        ASSERT_EQ(r.exitCode, 0) << type << r.err;
        ASSERT_EQ(RunTool({"convert", file, built}).exitCode, 0) << type;
        EXPECT_FALSE(ReadAll(installed).empty()) << type;
        EXPECT_EQ(ReadAll(installed), ReadAll(built)) << type;
    }
}

}  // namespace
}  // namespace clitest
