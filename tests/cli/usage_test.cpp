// Wrong usage and bad files: one line on standard error naming what failed,
// exit status 2 for wrong usage and 1 for a bad file, and nothing left
// behind in the output folder.
#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace clitest {
namespace {

using UsageTest = CliTest;

// Because compare clamps the length to what s holds, a string shorter than the prefix comes out
// unequal instead of reading past its end.
bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The input is a valid three-frame file, so a refusal comes from the arguments and not from the
// picture data. Rows run one after another in the same folder, and the listing at the end covers
// them together.
TEST_F(UsageTest, WrongUsageExitsWithTwoAndOneLine) {
    const std::string file = Put("a.yafa", Chunky24Animation(MovingSquare(8, 8, 3, 0), RisingTicks(3)));
    struct Case {
        // Needs at least one word, since the loop reads args[0] to learn which subcommand a row
        // belongs to.
        std::vector<std::string> args;
        std::string err;  // the whole line, or its start when it ends in "..."
    };
    // Messages that quote a path are built from the same file and dir values as the arguments,
    // because the temporary folder's name is not known in advance.
    const Case cases[] = {
        {{"bogus"}, "yafa: unknown command 'bogus' (see 'yafa --help')"},
        {{"--bogus", "info"}, "yafa: unknown option '--bogus' (see 'yafa --help')"},
        {{"info"}, "yafa info: no FILE given (see 'yafa info --help')"},
        {{"info", "--jsn", file}, "yafa info: unknown option '--jsn' (see 'yafa info --help')"},
        {{"raw", file, "--frames"}, "yafa raw: option '--frames' needs a value (see 'yafa raw --help')"},
        {{"raw", file, "--frames", "1,,2"}, "yafa raw: bad frame list '1,,2': '' is not a frame number..."},
        {{"raw", file, "--frames", "x-3"}, "yafa raw: bad frame list 'x-3': 'x-3' is not a frame number..."},
        {{"raw", file, file}, "yafa raw: one FILE only ('" + file + "' is one too many)..."},
        {{"raw", file, "--json"}, "yafa raw: unknown option '--json'..."},
        {{"extract", file}, "yafa extract: no output folder given (-o DIR)..."},
        {{"convert", file}, "yafa convert: give FILE and OUT..."},
        {{"convert", file, dir.File("out.jpg")},
         "yafa convert: cannot tell the type of '" + dir.File("out.jpg") + "': name it .gif, .mp4, .webm, .apng, .png or .webp..."},
        {{"convert", file, dir.File("a.gif"), "-o", dir.File("b.gif")},
         "yafa convert: one FILE with -o OUT only ('" + dir.File("a.gif") + "' is one too many)..."},
        {{"convert", "-o", dir.File("b.gif")}, "yafa convert: give FILE..."},
        {{"convert", file, dir.File("a.gif"), "--quality", "50"}, "yafa convert: --quality applies to MP4, WebM and WebP only..."},
        {{"convert", file, dir.File("a.png"), "--quality", "50"}, "yafa convert: --quality applies to MP4, WebM and WebP only..."},
        {{"convert", file, dir.File("a.webp"), "--quality", "101"}, "yafa convert: --quality takes a whole number from 0 to 100, not '101'..."},
        {{"convert", file, dir.File("a.mp4"), "--quality", "50", "--lossless"}, "yafa convert: --quality applies to lossy output, not with --lossless..."},
        {{"convert", file, "-", "--format", "mp4"}, "yafa convert: mp4 cannot be written to standard output..."},
        {{"convert", file, dir.File("a.mp4"), "--colors", "16"}, "yafa convert: --colors applies to GIF only..."},
        {{"convert", file, dir.File("a.gif"), "--colors", "1"}, "yafa convert: --colors takes a whole number from 2 to 256, not '1'..."},
        {{"convert", file, dir.File("a.gif"), "--dither", "1.5"}, "yafa convert: --dither takes a number from 0 to 1, not '1.5'..."},
        {{"convert", file, dir.File("a.webm"), "--loop", "2"}, "yafa convert: --loop applies to GIF, APNG and WebP only..."},
        {{"convert", file, dir.File("a.gif"), "--lossless"}, "yafa convert: --lossless does not apply to GIF..."},
        {{"convert", file, file + ".gif", "-y", "-n"}, "yafa convert: -y and -n contradict each other..."},
        {{"convert", file, file, "-y", "--format", "gif"}, "yafa convert: the output '" + file + "' is the input file itself; it is never overwritten..."},
        {{"info", "--json=lines", file}, "yafa info: --json takes no value or 'array', not 'lines'..."},
        {{"play", file, "--scale", "0"}, "yafa play: --scale takes a whole number from 1 to 16, not '0'..."},
        {{"play", file, "--scale", "3x"}, "yafa play: --scale takes a whole number from 1 to 16, not '3x'..."},
    };
    for (const Case& c : cases) {
        const RunResult r = RunTool(c.args);
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        // A build without the full commands refuses these three by name, so their rows check just
        // that refusal and skip the option messages below.
        if (!ToolHasFullCommands() && (c.args[0] == "extract" || c.args[0] == "convert" || c.args[0] == "play")) {
            EXPECT_EQ(r.exitCode, 2) << what;
            EXPECT_NE(r.err.find("is not built into this yafa"), std::string::npos) << what << r.err;
            continue;
        }
        EXPECT_EQ(r.exitCode, 2) << what << r.err;
        EXPECT_EQ(r.out, "") << what;
        // Must come before the newline check: on empty text, size() - 1 wraps round to the value
        // find returns for "not found", and the comparison below would pass.
        ASSERT_FALSE(r.err.empty()) << what;
        // The first newline has to be the last character, which proves in one step that the text
        // is a single line and that it is terminated.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << r.err;
        const std::string line = r.err.substr(0, r.err.size() - 1);
        // A trailing "..." is cut off and the rest taken as a prefix: "yafa convert: give FILE..."
        // accepts a line starting "yafa convert: give FILE". Rows without it must match to the
        // last character.
        if (c.err.size() > 3 && c.err.compare(c.err.size() - 3, 3, "...") == 0)
            EXPECT_TRUE(StartsWith(line, c.err.substr(0, c.err.size() - 3))) << what << "\n" << line;
        else
            EXPECT_EQ(line, c.err) << what;
    }
    // Several rows name an output in this folder, such as a.gif or b.gif; finding the input alone
    // shows that the refusals came before an output file was left there.
    EXPECT_EQ(ListFolder(dir.path), std::vector<std::string>{"a.yafa"});
}

TEST_F(UsageTest, HelpOnEverySubcommandWithExamples) {
    const std::vector<std::vector<std::string>> asks = {
        {"--help"}, {"help"}, {"info", "--help"}, {"raw", "-h"}, {"help", "raw"},
        {"extract", "--help"}, {"convert", "--help"}, {"play", "--help"}};
    for (const auto& args : asks) {
        const RunResult r = RunTool(args);
        std::string what;
        for (const auto& a : args) what += a + " ";
        // True for extract, convert and play asked with --help in a reduced build. A lone "--help"
        // is let through by the size test, and "help raw" by its first word.
        const bool missing = !ToolHasFullCommands() && args.size() > 1 && args[0] != "help" &&
                             args[0] != "info" && args[0] != "raw";
        if (missing) {
            EXPECT_EQ(r.exitCode, 2) << what;
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << what << r.err;
        EXPECT_TRUE(StartsWith(r.out, "usage: yafa")) << what << r.out;
        EXPECT_NE(r.out.find("Examples:"), std::string::npos) << what;
        EXPECT_EQ(r.err, "") << what;
    }
    // Without a command the overview goes to standard error, as a mistake.
    const RunResult r = RunTool({});
    // The same usage text as for --help, but with the status of wrong usage and on the other
    // stream.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(StartsWith(r.err, "usage: yafa"));
}

// Files the module must refuse, each with the message a user gets, for
// every subcommand that reads files.
TEST_F(UsageTest, BadFilesExitWithOneAndLeaveNothingBehind) {
    const Bytes good = Chunky24Animation(MovingSquare(8, 8, 3, 0), RisingTicks(3));
    // Cuts inside the INFO chunk: the FORM header takes 12 bytes and the chunk header 8, so 10
    // bytes of the chunk's body remain.
    Bytes truncated(good.begin(), good.begin() + 30);
    Bytes wrongType = good;
    // Bytes 8 to 11 of an IFF file hold the FORM type, so this turns YAFA into the IAFA that the
    // expected message quotes.
    wrongType[8] = 'I';  // FORM ILBM-like: not YAFA
    struct Case {
        std::string name;
        Bytes bytes;
        // False leaves the file unwritten, so the path points at nothing and bytes is not used.
        bool create;
        std::string message;
    };
    const Case cases[] = {
        {"empty.yafa", {}, true, "the file is empty"},
        {"truncated.yafa", truncated, true, "chunk INFO truncated at byte 30"},
        {"wrong-type.yafa", wrongType, true, "an IFF FORM of type 'IAFA', not YAFA"},
        {"text.yafa", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, true, "bad magic 'hell': not an IFF FORM"},
        {"missing.yafa", {}, false, "cannot read file (No such file or directory)"},
    };
    // Outputs get a folder apart from the inputs in dir, so the final check can ask for an
    // entirely empty listing.
    TempFolder out;
    std::vector<std::vector<std::string>> commands = {{"info"}, {"raw"}};
    if (ToolHasFullCommands()) {
        commands.push_back({"extract", "-o", out.File("frames")});
        commands.push_back({"convert", "@", out.File("out.gif")});
        commands.push_back({"play"});
    }
    for (const Case& c : cases) {
        const std::string path = c.create ? Put(c.name, c.bytes) : dir.File(c.name);
        // Taken by value on purpose: the path is written into args below, and through a reference
        // the "@" would be gone after the first case, leaving later cases with the wrong file.
        for (std::vector<std::string> args : commands) {
            // The file goes where "@" stands, else right after the command.
            bool placed = false;
            for (auto& a : args)
                if (a == "@") a = path, placed = true;
            // Position 1 puts the file ahead of the options: extract -o DIR becomes extract PATH
            // -o DIR.
            if (!placed) args.insert(args.begin() + 1, path);
            // Added after the path is placed, so the insertion above does not depend on it. It
            // gives raw a file to write, which the listing at the end would reveal.
            if (args[0] == "raw") args.insert(args.end(), {"-o", out.File("out.rgb")});
            const RunResult r = RunTool(args);
            EXPECT_EQ(r.exitCode, 1) << args[0] << " " << c.name;
            // The whole of standard error is compared, so an extra line fails too. Unlike the
            // usage errors, the line names the file and not the subcommand.
            EXPECT_EQ(r.err, "yafa: " + path + ": " + c.message + "\n") << args[0] << " " << c.name;
        }
    }
    EXPECT_EQ(ListFolder(out.path), std::vector<std::string>{});
}

TEST_F(UsageTest, BuildWithoutImageLibrariesSaysSo) {
    if (ToolHasFullCommands()) GTEST_SKIP() << "this yafa has every command";
    // A sound one-frame file, so the refusal can't be blamed on the input.
    const std::string file = Put("a.yafa", Chunky24Animation(MovingSquare(8, 8, 1, 0), {}));
    for (const char* command : {"extract", "convert", "play"}) {
        const RunResult r = RunTool({command, file, "-o", dir.File("x")});
        EXPECT_EQ(r.exitCode, 2) << command;
        EXPECT_EQ(r.err, std::string("yafa: '") + command +
                             "' is not built into this yafa (it was built without PNG, GIF and "
                             "window output; 'info' and 'raw' are there)\n");
    }
    const RunResult v = RunTool({"--version"});
    // The newline in the searched text makes sure that no further command follows raw in the list.
    EXPECT_NE(v.out.find("commands: info raw\n"), std::string::npos) << v.out;
}

}  // namespace
}  // namespace clitest

namespace clitest {
namespace {

// A tiny file that claims a picture of 23000 x 23000 pixels: with memory
// limited, the tool must end with a message, not abort.
TEST_F(UsageTest, APictureTooLargeForMemoryIsAMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    if (!std::string(YAFA_EMULATOR).empty()) GTEST_SKIP() << "the emulator needs its own address space";
    testkit::AnimFile file;
    // 23000 x 23000 is 529,000,000 pixels, or 1,587,000,000 bytes at 3 bytes each, while the
    // payload below has 64 bytes.
    file.info.width = 23000;
    file.info.height = 23000;
    file.info.depth = 24;
    file.info.numFrames = 1;
    file.info.mode = 4;
    file.payloads = {Bytes(64, 1)};
    const std::string path = Put("huge.yafa", testkit::BuildYafa(file));
    // ulimit -v counts in units of 1024 bytes, so the limit is 1,024,000,000 bytes, less than one
    // such picture. The last "sh" fills $0 and the words added later become "$@", kept whole even
    // with spaces. Through exec the tool replaces the shell, so the exit status read below is its
    // own.
    std::vector<std::string> command = {"sh", "-c", "ulimit -v 1000000 && exec \"$@\"", "sh"};
    for (const std::string& word : ToolCommand()) command.push_back(word);
    for (const char* subcommand : {"raw", "convert"}) {
        std::vector<std::string> argv = command;
        argv.push_back(subcommand);
        argv.push_back(path);
        if (std::string(subcommand) == "raw") argv.insert(argv.end(), {"-o", dir.File("out.rgb")});
        else argv.push_back(dir.File("out.gif"));
        if (std::string(subcommand) == "convert" && !ToolHasFullCommands()) continue;
        const RunResult r = RunProgram(argv);
        // An abort would end the process by a signal and not give status 1.
        EXPECT_EQ(r.exitCode, 1) << subcommand << ": " << r.err;
        // The module fails the frame for want of memory, and says so; or
        // the command itself runs out.
        const bool named = r.err == std::string("yafa: ") + subcommand + ": out of memory\n" ||
                           r.err.rfind("yafa: " + path + ": frame 0: out of memory (", 0) == 0;
        // Either wording passes, since which allocation fails first depends on the subcommand and
        // the platform. The frame message is matched by its start, leaving the text in its
        // parentheses open.
        EXPECT_TRUE(named) << subcommand << ": " << r.err;
    }
    // A partly written out.rgb or out.gif would show up here.
    EXPECT_EQ(ListFolder(dir.path), std::vector<std::string>{"huge.yafa"});
}

}  // namespace
}  // namespace clitest
