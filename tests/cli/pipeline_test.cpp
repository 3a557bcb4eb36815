// Pipelines and the rules every command shares: - for standard input and
// output, outputs that exist, files without frames and frames the file does
// not have, the names extract gives, and the progress switches.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "cli_fixture.h"
#include "media_reader.h"

namespace clitest {
namespace {

using PipelineTest = CliTest;

TEST_F(PipelineTest, StandardInputAndOutput) {
    const auto frames = MovingSquare(10, 6, 3, 16);
    const std::string file = Put("a.yafa", Chunky24Animation(frames, RisingTicks(3)));
    RunOptions fromFile;
    fromFile.stdinPath = file;
    RunResult r = RunTool({"raw", "-"}, fromFile);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Reading through standard input must give the same bytes as opening the file by name.
    EXPECT_EQ(r.out, RunTool({"raw", file}).out);
    r = RunTool({"info", "-"}, fromFile);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(r.out.rfind("file: -\nwidth: 10\nheight: 6\nframes: 3\n", 0), 0u) << r.out;
    // A refusal of standard input names it.
    RunOptions fromText;
    // Twelve bytes are as long as a FORM header with its type, and the message quotes the first
    // four of them.
    fromText.stdinPath = Put("text", Bytes{'h', 'e', 'l', 'l', 'o', '!', '!', '!', '!', '!', '!', '!'});
    r = RunTool({"raw", "-"}, fromText);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "yafa: standard input: bad magic 'hell': not an IFF FORM\n");
    // The checks so far need only raw and info; convert, used from here on, is part of the full
    // set of commands.
    if (!ToolHasFullCommands()) return;
    // The types that stream, to standard output.
    for (const char* type : {"gif", "webm", "webp"}) {
        RunOptions o = fromFile;
        // The ending matters for the check as well: ReadMedia chooses its decoder by it.
        o.stdoutPath = dir.File(std::string("out.") + type);
        // The first dash is the input and the second the output. A dash has no ending to tell the
        // type from, hence --format.
        r = RunTool({"convert", "-", "-", "--format", type}, o);
        ASSERT_EQ(r.exitCode, 0) << type << ": " << r.err;
        // Comparing two char pointers would compare addresses, so one side is made a string.
        if (std::string(type) == "gif") {
            GifFile gif;
            ASSERT_TRUE(ReadGif(o.stdoutPath, &gif));
            EXPECT_EQ(gif.frames.size(), 3u);
            EXPECT_TRUE(gif.frames[2].canvas.pixels == frames[2].pixels);
        } else if (CanReadMedia()) {
            MediaFile media;
            std::string error;
            ASSERT_TRUE(ReadMedia(o.stdoutPath, &media, &error)) << type << ": " << error;
            EXPECT_EQ(media.frames.size(), 3u) << type;
            // The third frame starts after the first two delays, which together make 100 ms; with
            // 3 ticks being 60 ms, that is 5 ticks.
            EXPECT_EQ(media.frames[2].startMs, 100) << type;
        }
    }
}

TEST_F(PipelineTest, ExistingOutputsAreReplacedOnlyWhenAskedFor) {
    const std::string file = Put("a.yafa", Chunky24Animation(MovingSquare(8, 8, 2, 0), RisingTicks(2)));
    const std::string out = Put("out.rgb", Bytes{1, 2, 3});
    // Reads the file again at each call, so it sees what the last run left behind. A missing file
    // counts as not kept.
    auto kept = [&] {
        Bytes b;
        return testkit::ReadFile(out, &b) && b == Bytes{1, 2, 3};
    };
    RunResult r = RunTool({"raw", file, "-o", out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "yafa: " + out + ": exists; give -y to replace it\n");
    EXPECT_TRUE(kept());
    r = RunTool({"raw", file, "-o", out, "-n"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "yafa: " + out + ": exists; not replaced (-n)\n");
    EXPECT_TRUE(kept());
    // On a terminal the command asks.
    for (const char* answer : {"n\n", "y\n"}) {
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // The answer is written before the tool starts and waits in the terminal's input queue.
        // Its newline completes the line, so a reader on the other end gets it at once.
        ASSERT_EQ(write(master, answer, 2), 2);
        RunOptions o;
        // Input and standard error are both the terminal here, while the runs above had no
        // terminal set up for them. The test keeps its own descriptors and closes them after the
        // run.
        o.stdinFd = slave;
        o.stderrFd = slave;
        r = RunTool({"raw", file, "-o", out}, o);
        close(slave);
        close(master);
        EXPECT_EQ(r.exitCode, answer[0] == 'y' ? 0 : 1) << answer;
        // The answer n has to come first: after y the three original bytes are gone and kept could
        // no longer hold.
        EXPECT_EQ(kept(), answer[0] == 'n') << answer;
    }
    // Never the input itself, whatever name it goes by.
    ASSERT_EQ(symlink("a.yafa", dir.File("link.yafa").c_str()), 0);
    // The link has another name but leads to the input, so comparing path strings wouldn't notice
    // it. Even -y doesn't help, and the exit code is 2, not the 1 of an output that merely exists.
    r = RunTool({"raw", file, "-o", dir.File("link.yafa"), "-y"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("is the input file itself; it is never overwritten"), std::string::npos) << r.err;
    r = RunTool({"info", file});
    EXPECT_EQ(r.exitCode, 0) << "the input was damaged";
}

TEST_F(PipelineTest, OneRuleForFilesWithoutFramesAndFramesOutOfRange) {
    // No frame is added to this file. info still accepts it and reports 0 frames, while the
    // commands below, which need a picture, refuse it.
    testkit::AnimFile none;
    none.info = {8, 8, 24, 2, 0, 4, 0};
    none.withProf = false;
    const std::string empty = Put("none.yafa", testkit::BuildYafa(none));
    const std::string file = Put("a.yafa", Chunky24Animation(MovingSquare(8, 8, 3, 0), RisingTicks(3)));
    RunResult r = RunTool({"info", empty});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("frames: 0\n"), std::string::npos);
    // The @ stands for the input path, which is filled in for each run, so one list serves both
    // files.
    std::vector<std::vector<std::string>> commands = {{"raw", "@", "-o", dir.File("x.rgb")}};
    if (ToolHasFullCommands()) {
        commands.push_back({"extract", "@", "-o", dir.File("x")});
        commands.push_back({"convert", "@", dir.File("x.gif")});
        commands.push_back({"play", "@"});
    }
    // Each command is copied, because the loop changes its arguments.
    for (std::vector<std::string> args : commands) {
        for (auto& a : args)
            if (a == "@") a = empty;
        r = RunTool(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(r.err, "yafa: " + empty + ": the animation has no frames\n") << args[0];
        // By now the @ has been replaced, so the second swap looks for the path of the empty file.
        for (auto& a : args)
            if (a == empty) a = file;
        // Frame 1 exists and 999 doesn't, so one bad number has to refuse the whole request. The
        // message counts frames from 0, which makes 2 the last of 3.
        args.insert(args.end(), {"--frames", "1,999"});
        r = RunTool(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(r.err, "yafa: " + file + ": frame 999 is out of range: the animation has 3 frames (0-2)\n") << args[0];
    }
    // Just the two inputs remain: none of the refused commands may leave an output file or folder
    // behind.
    EXPECT_EQ(ListFolder(dir.path), (std::vector<std::string>{"a.yafa", "none.yafa"}));
}

TEST_F(PipelineTest, ExtractNamesHaveTheDigitsOfTheLastFrameNumber) {
    SkipUnlessFull();
    // A skip raised inside a helper returns only from that helper, so the test body has to leave
    // by itself.
    if (IsSkipped()) return;
    struct Case {
        int frames;
        std::vector<std::string> names;
    };
    // Numbers have at least four digits. With 10001 frames the last number is 10000, which needs
    // five, and frame 0 is then padded to five as well.
    const Case cases[] = {{3, {"frame-0000.png", "frame-0002.png"}},
                          {10001, {"frame-00000.png", "frame-10000.png"}}};
    for (const Case& c : cases) {
        // One 2 by 2 picture is repeated, which keeps even the file with 10001 frames small.
        std::vector<Picture> frames(c.frames, MovingSquare(2, 2, 1, 0)[0]);
        const std::string file = Put("a.yafa", Chunky24Animation(frames, {}));
        // Each case gets its own folder, or the second listing would also show the first case's
        // files.
        const std::string out = dir.File("out" + std::to_string(c.frames));
        const RunResult r = RunTool({"extract", file, "-o", out, "--frames", "0," + std::to_string(c.frames - 1)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ListFolder(out), c.names);
    }
}

TEST_F(PipelineTest, QuietAndProgress) {
    const std::string file = Put("a.yafa", Chunky24Animation(MovingSquare(8, 8, 3, 0), RisingTicks(3)));
    RunOptions now;
    now.env = {{"YAFA_PROGRESS_DELAY_MS", "0"}};
    // Standard error is no terminal here: only --progress draws the bar,
    // and --quiet silences it again.
    RunResult r = RunTool({"raw", file, "-o", dir.File("a.rgb"), "--progress"}, now);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("raw ["), std::string::npos) << r.err;
    // The bar is searched for and not compared as a whole, since earlier states of it may come
    // before the final 3/3.
    EXPECT_NE(r.err.find("] 100% 3/3"), std::string::npos) << r.err;
    r = RunTool({"raw", file, "-o", dir.File("b.rgb"), "--progress", "-q"}, now);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace clitest
