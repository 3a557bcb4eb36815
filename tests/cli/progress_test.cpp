// The progress bar: drawn on standard error when it is a terminal and the
// work has run long enough, never otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include "cli_fixture.h"

namespace clitest {
namespace {

using ProgressTest = CliTest;

// Runs the tool with standard error on a pseudo-terminal and returns what
// the terminal received.
std::string RunOnTerminal(const std::vector<std::string>& args, RunOptions options, int* exitCode) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "<no pty>";
    options.stderrFd = slave;
    const RunResult r = RunTool(args, options);
    close(slave);
    *exitCode = r.exitCode;
    std::string seen;
    char buffer[4096];
    struct pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, 200) > 0) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, (size_t)n);
    }
    close(master);
    return seen;
}

TEST_F(ProgressTest, BarOnlyOnATerminalAndOnlyForLongWork) {
    const std::string file = Put("a.yafa", Chunky24Animation(MovingSquare(16, 16, 3, 0), RisingTicks(3)));
    const std::vector<std::string> args = {"raw", file, "-y", "-o", dir.File("out.rgb")};
    RunOptions now;
    now.env = {{"YAFA_PROGRESS_DELAY_MS", "0"}};
    int exitCode = -1;

    const std::string shown = RunOnTerminal(args, now, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(shown.find("raw ["), std::string::npos) << shown;
    EXPECT_NE(shown.find("] 100% 3/3"), std::string::npos) << shown;
    // The line is cleared at the end, leaving the cursor at its start.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), '\r');

    // Quick work with the usual one-second wait: nothing.
    RunOptions usual;
    usual.unsetEnv = {"YAFA_PROGRESS_DELAY_MS"};
    EXPECT_EQ(RunOnTerminal(args, usual, &exitCode), "");
    EXPECT_EQ(exitCode, 0);

    // Not a terminal: nothing, however long the work.
    const RunResult r = RunTool(args, now);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace clitest
