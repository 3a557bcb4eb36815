// The Qt image plug-in as Qt programs meet it: installed into a scratch
// prefix and found there by Qt's plug-in loader, driven through
// QImageReader. Every sample and damaged file gives what the yafa command
// gives: `yafa raw`'s pixels frame by frame, the timing rule's times, the
// command's reason for a refusal (as the image text "Error" and a warning
// of the category yafa.imageio).
#include <QBuffer>
#include <QGuiApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLibraryInfo>
#include <QMovie>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/desktop_cases.h"

namespace desktoptest {
namespace {

std::mutex gWarningsLock;
std::vector<std::string> gWarnings;

void CatchWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && context.category && std::string(context.category) == "yafa.imageio") {
        std::lock_guard<std::mutex> hold(gWarningsLock);
        gWarnings.push_back(message.toStdString());
    }
}

std::vector<std::string> TakeWarnings() {
    std::lock_guard<std::mutex> hold(gWarningsLock);
    std::vector<std::string> w;
    w.swap(gWarnings);
    return w;
}

Bytes RgbOf(const QImage& image) {
    Bytes out;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            out.push_back((uint8_t)qRed(row[x]));
            out.push_back((uint8_t)qGreen(row[x]));
            out.push_back((uint8_t)qBlue(row[x]));
        }
    }
    return out;
}

Bytes FrameOf(const CommandView& v, int32_t frame) {
    const size_t bytes = (size_t)v.width * (size_t)v.height * 3;
    if (v.rgb.size() < bytes * (size_t)(frame + 1)) return {};
    return Bytes(v.rgb.begin() + (ptrdiff_t)(bytes * (size_t)frame), v.rgb.begin() + (ptrdiff_t)(bytes * (size_t)(frame + 1)));
}

class QtImageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cases_ = AllCases(MakeWorkFolder("qtimage")); }
    static std::vector<Case> cases_;
};
std::vector<Case> QtImageTest::cases_;

TEST_F(QtImageTest, TheInstalledPluginTakesTheFormat) {
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("yafa"));
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-yafa"));
    // By the magic alone: a sample's bytes under no name.
    QFile file(QString::fromStdString(Samples()[0].path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QBuffer buffer;
    buffer.setData(file.readAll());
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), QByteArray("yafa"));
    EXPECT_TRUE(reader.canRead());
    EXPECT_TRUE(reader.supportsAnimation());
}

// Every frame in playing order, with its time; a damaged file fails with
// the command's reason at the frame where the command fails.
TEST_F(QtImageTest, EveryFileGivesTheCommandsPixelsTimesAndReasons) {
    for (const Case& c : cases_) {
        QImageReader reader(QString::fromStdString(c.path), "yafa");
        TakeWarnings();
        if (!c.loaderReasonPrefix.empty()) {
            QImage image;
            EXPECT_FALSE(reader.read(&image)) << c.name;
            const std::string why = reader.text("Error").toStdString();
            EXPECT_EQ(why.rfind("frame 0: " + c.loaderReasonPrefix, 0), 0u) << why;
            EXPECT_EQ(TakeWarnings(), std::vector<std::string>{why}) << c.name;
            continue;
        }
        const CommandView& v = AskCommand(c.path);
        if (!c.durationsMs.empty()) {
            EXPECT_EQ(RuleDurations(v.delaysMs), c.durationsMs) << c.name;
        }
        if (!v.decodes) {
            // The command stops at the first frame that fails; so do the
            // reads, each frame before it as the command gave it.
            QImage image;
            int32_t frame = 0;
            while (reader.read(&image)) ++frame;
            const std::string why = reader.text("Error").toStdString();
            EXPECT_EQ(why, v.reason) << c.name << " (failed at frame " << frame << ")";
            EXPECT_EQ(TakeWarnings(), std::vector<std::string>{v.reason}) << c.name;
            continue;
        }
        const std::vector<int64_t> durations = RuleDurations(v.delaysMs);
        EXPECT_EQ(reader.imageCount(), v.frames) << c.name;
        EXPECT_EQ(reader.size(), QSize(v.width, v.height)) << c.name;
        EXPECT_EQ(reader.loopCount(), v.frames > 1 ? -1 : 0) << c.name;
        EXPECT_EQ(reader.supportsAnimation(), v.frames > 1) << c.name;
        for (int32_t frame = 0; frame < v.frames; ++frame) {
            QImage image;
            ASSERT_TRUE(reader.read(&image)) << c.name << " frame " << frame << ": " << reader.errorString().toStdString();
            EXPECT_EQ(reader.currentImageNumber(), frame);
            EXPECT_EQ(RgbOf(image), FrameOf(v, frame)) << c.name << " frame " << frame;
            EXPECT_EQ(reader.nextImageDelay(), durations[(size_t)frame]) << c.name << " frame " << frame;
        }
        QImage past;
        EXPECT_FALSE(reader.canRead()) << c.name << ": after the last frame";
        EXPECT_FALSE(reader.read(&past)) << c.name;
        EXPECT_TRUE(TakeWarnings().empty()) << c.name;
    }
}

// Frames in any order: backwards through a delta animation (the module
// replays), and jumps that land on a frame behind a broken one give that
// frame's reason in the command's words.
TEST_F(QtImageTest, JumpsGiveTheFrameJumpedTo) {
    const Case& delta = cases_[0];  // planar-delta-nuke
    const CommandView& v = AskCommand(delta.path);
    QImageReader reader(QString::fromStdString(delta.path));
    for (int32_t frame = v.frames - 1; frame >= 0; frame -= 3) {
        ASSERT_TRUE(reader.jumpToImage(frame));
        QImage image;
        ASSERT_TRUE(reader.read(&image)) << frame;
        EXPECT_EQ(RgbOf(image), FrameOf(v, frame)) << "frame " << frame;
        EXPECT_EQ(reader.currentImageNumber(), frame);
    }
    EXPECT_FALSE(reader.jumpToImage(v.frames));
    EXPECT_FALSE(reader.jumpToImage(-1));

    for (const Case& c : cases_) {
        if (c.name != "broken delta chain") continue;
        QImageReader broken(QString::fromStdString(c.path));
        ASSERT_TRUE(broken.jumpToImage(4));
        QImage image;
        EXPECT_FALSE(broken.read(&image));
        EXPECT_EQ(broken.text("Error").toStdString(),
                  "frame 4: builds on frame 2, which fails: delta of 10 bytes is shorter than its 64-byte header");
        ASSERT_TRUE(broken.jumpToImage(1));
        EXPECT_TRUE(broken.read(&image)) << "frame 1 does not rest on frame 2";
        TakeWarnings();
    }
}

// QMovie, by which Qt programs play animations: every frame at the frame
// number it jumps to, looping for ever.
TEST_F(QtImageTest, QMoviePlaysEverySample) {
    for (const Case& c : Samples()) {
        const CommandView& v = AskCommand(c.path);
        const std::vector<int64_t> durations = RuleDurations(v.delaysMs);
        QMovie movie(QString::fromStdString(c.path));
        ASSERT_TRUE(movie.isValid()) << c.name;
        EXPECT_EQ(movie.frameCount(), v.frames) << c.name;
        EXPECT_EQ(movie.loopCount(), -1) << c.name;
        for (int32_t frame = 0; frame < v.frames; ++frame) {
            ASSERT_TRUE(movie.jumpToFrame(frame)) << c.name << " frame " << frame;
            EXPECT_EQ(movie.currentFrameNumber(), frame);
            EXPECT_EQ(RgbOf(movie.currentImage()), FrameOf(v, frame)) << c.name << " frame " << frame;
            // QMovie takes the time it spent reading off the frame's time
            // (the exact times are QImageReader's, above).
            EXPECT_LE(movie.nextFrameDelay(), durations[(size_t)frame]) << c.name << " frame " << frame;
            EXPECT_GE(movie.nextFrameDelay(), 0) << c.name << " frame " << frame;
        }
    }
}

// Readers on several threads at once, each on its own files, each with its
// own pixels and reasons.
TEST_F(QtImageTest, ReadersShareNothingAcrossThreads) {
    std::vector<const Case*> files;
    for (const Case& c : cases_)
        if (c.loaderReasonPrefix.empty()) files.push_back(&c), AskCommand(c.path);
    std::vector<int> failures(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round)
                for (size_t i = 0; i < files.size(); ++i) {
                    const Case& c = *files[(i + (size_t)t) % files.size()];
                    const CommandView& v = AskCommand(c.path);
                    QImageReader reader(QString::fromStdString(c.path), "yafa");
                    QImage image;
                    int32_t frame = 0;
                    // (A file the command refuses has no pixels to compare.)
                    for (; reader.read(&image); ++frame)
                        if (v.decodes) failures[(size_t)t] += RgbOf(image) != FrameOf(v, frame);
                    if (v.decodes) failures[(size_t)t] += frame != v.frames;
                    else failures[(size_t)t] += reader.text("Error").toStdString() != v.reason;
                }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(failures[(size_t)t], 0) << "thread " << t;
    TakeWarnings();
}

}  // namespace
}  // namespace desktoptest

// Qt 5's offscreen platform never deletes its screen at exit (the program
// would fail LeakSanitizer's check for that alone); nothing of ours is
// suppressed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

int main(int argc, char** argv) {
    // The plug-in installed in the scratch prefix, and no other copy.
    setenv("QT_PLUGIN_PATH", YAFA_DESKTOP_QT_PLUGINS, 1);
    QCoreApplication::setLibraryPaths({QStringLiteral(YAFA_DESKTOP_QT_PLUGINS)});
    // QMovie wants a GUI application; the offscreen platform needs no
    // display, and comes from Qt's own plug-in folder.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QString qtPlugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
#else
    const QString qtPlugins = QLibraryInfo::location(QLibraryInfo::PluginsPath);
#endif
    setenv("QT_QPA_PLATFORM_PLUGIN_PATH", qUtf8Printable(qtPlugins + QStringLiteral("/platforms")), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    QCoreApplication::setLibraryPaths({QStringLiteral(YAFA_DESKTOP_QT_PLUGINS)});
    qInstallMessageHandler(desktoptest::CatchWarnings);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    desktoptest::RemoveWorkFolders();
    return result;
}
