// yafa play under a virtual X server: the window shows the animation's
// frames at its own timing, and the keys pause, step and quit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "cli/timeline.h"
#include "cli_fixture.h"
#include "start_times.h"

namespace clitest {
namespace {

void SleepMs(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

Picture Scaled(const Picture& p, int scale) {
    Picture out;
    out.width = p.width * scale;
    out.height = p.height * scale;
    out.pixels.resize((size_t)out.width * (size_t)out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels[(size_t)y * (size_t)out.width + (size_t)x] =
                p.pixels[(size_t)(y / scale) * (size_t)p.width + (size_t)(x / scale)];
    return out;
}

// The environment of a player run. SDL and the X, D-Bus and GL libraries it
// loads keep (and partly unload) memory until the process ends, which the
// leak checker of the sanitizer build would report as leaks of the tool;
// leak checking is off for the player's runs only.
RunOptions WindowOptions() {
    RunOptions o;
    const char* asan = getenv("ASAN_OPTIONS");
    o.env = {{"ASAN_OPTIONS", std::string(asan && asan[0] ? std::string(asan) + ":" : "") + "detect_leaks=0"}};
    o.unsetEnv = {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY"};
    return o;
}

class PlayTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (IsSkipped()) return;
        SkipUnlessFull();
        if (IsSkipped()) return;
#ifndef YAFA_CLI_TEST_IMAGES
        GTEST_SKIP() << "built without libpng for the tests";
#endif
        for (const char* program : {"Xvfb", "xwininfo", "import"})
            if (!ProgramInPath(program)) GTEST_SKIP() << program << " is not installed";
        ASSERT_TRUE(StartXvfb());
    }

    void TearDown() override {
        if (player_ > 0) WaitForExit(player_, 0, nullptr);
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
    }

    // Starts Xvfb on a display it picks itself (-displayfd), so that tests
    // running at the same time do not collide.
    bool StartXvfb() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        xvfb_ = fork();
        if (xvfb_ == 0) {
            close(fds[0]);
            const int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten",
                   "tcp", "-noreset", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        struct pollfd p = {fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return false;
        display_ = ":" + number;
        return true;
    }

    RunOptions OnDisplay() const {
        RunOptions o = WindowOptions();
        o.env.push_back({"DISPLAY", display_});
        return o;
    }

    // The id of the player's window, once it is on the screen.
    std::string FindWindow(int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 100) {
            const RunResult r = RunProgram({"xwininfo", "-root", "-tree"}, OnDisplay());
            size_t at = r.out.find("\"yafa: ");
            if (at != std::string::npos) {
                const size_t lineStart = r.out.rfind('\n', at) + 1;
                const size_t id = r.out.find("0x", lineStart);
                if (id != std::string::npos && id < at) return r.out.substr(id, r.out.find(' ', id) - id);
            }
            SleepMs(100);
        }
        return std::string();
    }

    // The title of the player's window.
    std::string Title() {
        const RunResult r = RunProgram({"xwininfo", "-root", "-tree"}, OnDisplay());
        const size_t at = r.out.find("\"yafa: ");
        if (at == std::string::npos) return std::string();
        return r.out.substr(at + 1, r.out.find('"', at + 1) - at - 1);
    }

    bool Capture(const std::string& window, Picture* picture) {
        const std::string png = dir.File("shot.png");
        const RunResult r = RunProgram({"import", "-window", window, png}, OnDisplay());
        return r.exitCode == 0 && ReadPng(png, picture);
    }

    // Which of the (scaled) frames the picture shows, or -1.
    static int FrameShown(const Picture& shot, const std::vector<Picture>& scaled) {
        for (size_t f = 0; f < scaled.size(); ++f)
            if (shot.width == scaled[f].width && shot.height == scaled[f].height &&
                shot.pixels == scaled[f].pixels)
                return (int)f;
        return -1;
    }

    void Key(const std::string& key) {
        RunProgram({"xdotool", "key", key}, OnDisplay());
        SleepMs(300);
    }

    std::string display_;
    int xvfb_ = -1;
    int player_ = -1;
};

TEST_F(PlayTest, ShowsTheFramesAtTheirTimingLoopingAndScaled) {
    const auto frames = MovingSquare(20, 14, 4, 0);
    // 10 ticks: a fifth of a second a frame.
    const std::string file = Put("a.yafa", Chunky24Animation(frames, {10, 10, 10, 10}));
    std::vector<Picture> scaled;
    for (const Picture& p : frames) scaled.push_back(Scaled(p, 3));

    player_ = StartTool({"play", file, "--scale", "3"}, OnDisplay());
    const std::string window = FindWindow(15000);
    ASSERT_FALSE(window.empty()) << "no player window appeared";
    std::vector<bool> seen(frames.size(), false);
    int shots = 0;
    // Over three seconds the whole loop (0.8 s) must go by more than once.
    for (int i = 0; i < 30; ++i) {
        Picture shot;
        if (!Capture(window, &shot)) continue;
        ++shots;
        EXPECT_EQ(shot.width, 60);
        EXPECT_EQ(shot.height, 42);
        const int f = FrameShown(shot, scaled);
        EXPECT_GE(f, 0) << "the window shows no frame of the animation";
        if (f >= 0) seen[(size_t)f] = true;
        SleepMs(100);
    }
    EXPECT_GT(shots, 5);
    int distinct = 0;
    for (bool s : seen) distinct += s;
    EXPECT_GE(distinct, 3) << "the animation does not play";
    int exitCode = -1;
    ASSERT_EQ(waitpid(player_, nullptr, WNOHANG), 0) << "the player stopped by itself";
    kill(player_, SIGTERM);
    EXPECT_TRUE(WaitForExit(player_, 5000, &exitCode));
    player_ = -1;
}

TEST_F(PlayTest, SpacePausesArrowsStepAndQQuits) {
    if (!ProgramInPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    const auto frames = MovingSquare(16, 12, 5, 0);
    const std::string file = Put("a.yafa", Chunky24Animation(frames, {10, 10, 10, 10, 10}));
    std::vector<Picture> scaled;
    for (const Picture& p : frames) scaled.push_back(Scaled(p, 2));

    player_ = StartTool({"play", file, "--scale", "2"}, OnDisplay());
    const std::string window = FindWindow(15000);
    ASSERT_FALSE(window.empty()) << "no player window appeared";
    // Keys go to the window under the pointer (there is no window manager).
    RunProgram({"xdotool", "mousemove", "10", "10"}, OnDisplay());

    Key("space");
    Picture a, b;
    ASSERT_TRUE(Capture(window, &a));
    SleepMs(700);
    ASSERT_TRUE(Capture(window, &b));
    const int paused = FrameShown(a, scaled);
    ASSERT_GE(paused, 0);
    EXPECT_EQ(FrameShown(b, scaled), paused) << "still playing after space";

    const int n = (int)frames.size();
    Key("Right");
    ASSERT_TRUE(Capture(window, &a));
    EXPECT_EQ(FrameShown(a, scaled), (paused + 1) % n);
    // The title counts frames from 0, as --frames does.
    EXPECT_EQ(Title(), "yafa: " + file + " - frame " + std::to_string((paused + 1) % n) + " of 0-4 (paused)");
    Key("Left");
    Key("Left");
    ASSERT_TRUE(Capture(window, &a));
    EXPECT_EQ(FrameShown(a, scaled), (paused + n - 1) % n);

    Key("space");  // playing again
    SleepMs(500);
    ASSERT_TRUE(Capture(window, &b));
    EXPECT_NE(FrameShown(b, scaled), (paused + n - 1) % n) << "space did not resume";

    RunProgram({"xdotool", "key", "q"}, OnDisplay());
    int exitCode = -1;
    EXPECT_TRUE(WaitForExit(player_, 10000, &exitCode)) << "q did not quit";
    EXPECT_EQ(exitCode, 0);
    player_ = -1;
}

// A window larger than the screen (320 x 240 here) is made to fit it: a
// 40 x 30 picture at --scale 16 shows at 8.
TEST_F(PlayTest, TheWindowFitsTheScreen) {
    const auto frames = MovingSquare(40, 30, 2, 0);
    const std::string file = Put("a.yafa", Chunky24Animation(frames, {50, 50}));
    player_ = StartTool({"play", file, "--scale", "16"}, OnDisplay());
    const std::string window = FindWindow(15000);
    ASSERT_FALSE(window.empty()) << "no player window appeared";
    std::vector<Picture> scaled;
    for (const Picture& p : frames) scaled.push_back(Scaled(p, 8));
    Picture shot;
    ASSERT_TRUE(Capture(window, &shot));
    EXPECT_EQ(shot.width, 320);
    EXPECT_EQ(shot.height, 240);
    EXPECT_GE(FrameShown(shot, scaled), 0);
    kill(player_, SIGTERM);
    EXPECT_TRUE(WaitForExit(player_, 5000, nullptr));
    player_ = -1;
}

// A frame that cannot be decoded shows as a message for its time, and the
// player goes on.
TEST_F(PlayTest, AnUndecodableFrameShowsItsReasonAndPlayGoesOn) {
    if (!ProgramInPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    const auto frames = MovingSquare(40, 20, 3, 0);
    const std::string file = Put("a.yafa", Chunky24AnimationWithBadFrame(frames, {10, 10, 10}, 1));
    RunOptions o = OnDisplay();
    o.stderrPath = dir.File("err");
    player_ = StartTool({"play", file, "--scale", "4"}, o);
    const std::string window = FindWindow(15000);
    ASSERT_FALSE(window.empty()) << "no player window appeared";
    RunProgram({"xdotool", "mousemove", "10", "10"}, OnDisplay());
    bool message = false;
    for (int i = 0; i < 40 && !message; ++i) {
        Picture shot;
        if (!Capture(window, &shot)) continue;
        // Dark grey with white letters: no frame of the animation.
        size_t grey = 0, white = 0;
        for (uint32_t p : shot.pixels) grey += p == 0x303030, white += p == 0xFFFFFF;
        message = grey > shot.pixels.size() / 2 && white > 50;
        if (!message) SleepMs(50);
    }
    EXPECT_TRUE(message) << "no message in the window";
    EXPECT_EQ(waitpid(player_, nullptr, WNOHANG), 0) << "the player stopped";
    RunProgram({"xdotool", "key", "q"}, OnDisplay());
    int exitCode = -1;
    EXPECT_TRUE(WaitForExit(player_, 10000, &exitCode));
    player_ = -1;
    EXPECT_EQ(exitCode, 1);
    Bytes err;
    ASSERT_TRUE(testkit::ReadFile(dir.File("err"), &err));
    EXPECT_EQ(std::string(err.begin(), err.end()), "yafa: " + file + ": frame 1: unknown XPK packer 'ZZZZ'\n");
}

using PlayWithoutDisplayTest = CliTest;

TEST_F(PlayWithoutDisplayTest, IsAClearError) {
    SkipUnlessFull();
    if (IsSkipped()) return;
    const std::string file = Put("a.yafa", Chunky24Animation(MovingSquare(8, 8, 2, 0), {}));
    RunOptions none = WindowOptions();
    none.env.push_back({"DISPLAY", ":9999"});
    none.stderrPath = dir.File("err");
    const int pid = StartTool({"play", file}, none);
    int exitCode = -1;
    ASSERT_TRUE(WaitForExit(pid, 20000, &exitCode)) << "the player ran without a display";
    EXPECT_EQ(exitCode, 1);
    Bytes err;
    ASSERT_TRUE(testkit::ReadFile(dir.File("err"), &err));
    const std::string message(err.begin(), err.end());
    EXPECT_EQ(message.rfind("yafa: " + file + ": cannot open a window (", 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
}

// The player's clock over the delay table that convert and the browser
// viewer are held to: two loops from any moment, each frame due at its start
// time, the next loop at the end; after a pause it goes on from the frame
// shown, with the same times.
TEST(PlayClockTest, FramesAreDueAtTheTablesStartTimes) {
    const std::vector<StartTimesCase> cases = LoadStartTimes();
    ASSERT_GE(cases.size(), 5u) << "testkit/start_times.json";
    for (const StartTimesCase& c : cases) {
        const cli::Timeline timeline = cli::MakeTimeline(c.delaysMs);
        cli::PlayClock clock;
        clock.timeline = &timeline;
        constexpr int64_t kNow = 123456;
        clock.StartAt(0, kNow);
        const size_t n = c.startsMs.size();
        size_t at = 0;
        for (size_t k = 1; k <= 2 * n; ++k) {
            const int64_t loop = (int64_t)(k / n) * c.endMs;
            ASSERT_EQ(clock.NextDue(at), kNow + loop + c.startsMs[k % n]) << c.name << ", showing " << k;
            at = clock.Advance(at);
            ASSERT_EQ(at, k % n) << c.name;
        }
        // Paused on the last frame for 5 s: it shows its whole time again.
        at = n - 1;
        clock.StartAt(at, kNow + 5000);
        EXPECT_EQ(clock.NextDue(at), kNow + 5000 + c.endMs - c.startsMs[n - 1]) << c.name;
    }
}

}  // namespace
}  // namespace clitest
