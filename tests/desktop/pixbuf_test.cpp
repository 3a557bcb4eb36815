// The gdk-pixbuf loader as GTK programs meet it: installed into a scratch
// prefix, found through that prefix's loader cache, and driven through
// gdk-pixbuf's own API (files, animations and their iterators, the
// progressive loader fed from memory). Every sample and damaged file gives
// what the yafa command gives: `yafa raw`'s pixels, the timing rule's frame
// times, the command's reason for a refusal.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/desktop_cases.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GTimeVal: the iterator API of gdk-pixbuf 2.42

namespace desktoptest {
namespace {

// The pixbuf's pixels as rgb24 rows without padding.
Bytes RgbOf(GdkPixbuf* p) {
    Bytes out;
    const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
    const int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
    const guchar* rows = gdk_pixbuf_read_pixels(p);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) out.push_back(rows[(size_t)y * stride + (size_t)x * n + c]);
    return out;
}

Bytes FrameOf(const CommandView& v, int32_t frame) {
    const size_t bytes = (size_t)v.width * (size_t)v.height * 3;
    if (v.rgb.size() < bytes * (size_t)(frame + 1)) return {};
    return Bytes(v.rgb.begin() + (ptrdiff_t)(bytes * (size_t)frame), v.rgb.begin() + (ptrdiff_t)(bytes * (size_t)(frame + 1)));
}

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool HasYafaMagic(const Bytes& b) {
    return b.size() >= 12 && memcmp(b.data(), "FORM", 4) == 0 && memcmp(b.data() + 8, "YAFA", 4) == 0;
}

GTimeVal At(int64_t ms) {
    GTimeVal t;
    t.tv_sec = (glong)(ms / 1000);
    t.tv_usec = (glong)(ms % 1000) * 1000;
    return t;
}

// The progressive loader, fed `bytes` in pieces of `piece`. Null with the
// error's message in `error` when the loader refuses them.
GdkPixbufAnimation* LoadFromMemory(const Bytes& bytes, size_t piece, std::string* error) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("yafa", nullptr);
    GError* e = nullptr;
    bool ok = loader != nullptr;
    for (size_t at = 0; ok && at < bytes.size(); at += piece)
        ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(piece, bytes.size() - at), &e);
    const bool closed = gdk_pixbuf_loader_close(loader, ok ? &e : nullptr);
    GdkPixbufAnimation* a = nullptr;
    if (ok && closed) {
        a = gdk_pixbuf_loader_get_animation(loader);
        if (a) g_object_ref(a);
    }
    if (e) {
        *error = e->message;
        g_error_free(e);
    }
    g_object_unref(loader);
    return a;
}

// Walks the animation through its frames at the rule's start times, as a
// viewer's clock would: each frame shows the command's pixels for its
// duration, then the loop starts again.
void CheckAnimation(const std::string& name, GdkPixbufAnimation* a, const CommandView& v) {
    ASSERT_EQ(gdk_pixbuf_animation_get_width(a), v.width) << name;
    ASSERT_EQ(gdk_pixbuf_animation_get_height(a), v.height) << name;
    EXPECT_EQ(gdk_pixbuf_animation_is_static_image(a), v.frames == 1) << name;
    EXPECT_EQ(RgbOf(gdk_pixbuf_animation_get_static_image(a)), FrameOf(v, 0)) << name;
    const std::vector<int64_t> durations = RuleDurations(v.delaysMs);
    const int64_t t0 = 1700000000000;
    GTimeVal start = At(t0);
    GdkPixbufAnimationIter* it = gdk_pixbuf_animation_get_iter(a, &start);
    int64_t at = 0;
    for (int32_t frame = 0; frame < v.frames; ++frame) {
        GTimeVal now = At(t0 + at);
        gdk_pixbuf_animation_iter_advance(it, &now);
        EXPECT_EQ(RgbOf(gdk_pixbuf_animation_iter_get_pixbuf(it)), FrameOf(v, frame)) << name << " frame " << frame;
        if (v.frames == 1) {
            EXPECT_EQ(gdk_pixbuf_animation_iter_get_delay_time(it), -1) << name;
            break;
        }
        EXPECT_EQ(gdk_pixbuf_animation_iter_get_delay_time(it), durations[(size_t)frame]) << name << " frame " << frame;
        if (durations[(size_t)frame] > 1) {
            // Still this frame 1 ms before the next, with 1 ms left.
            GdkPixbuf* shown = gdk_pixbuf_animation_iter_get_pixbuf(it);
            now = At(t0 + at + durations[(size_t)frame] - 1);
            EXPECT_FALSE(gdk_pixbuf_animation_iter_advance(it, &now)) << name << " frame " << frame;
            EXPECT_EQ(gdk_pixbuf_animation_iter_get_pixbuf(it), shown);
            EXPECT_EQ(gdk_pixbuf_animation_iter_get_delay_time(it), 1) << name << " frame " << frame;
        }
        at += durations[(size_t)frame];
    }
    if (v.frames > 1) {
        GTimeVal again = At(t0 + at);
        EXPECT_TRUE(gdk_pixbuf_animation_iter_advance(it, &again)) << name << ": loops";
        EXPECT_EQ(RgbOf(gdk_pixbuf_animation_iter_get_pixbuf(it)), FrameOf(v, 0)) << name;
    }
    g_object_unref(it);
}

class PixbufTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cases_ = AllCases(MakeWorkFolder("pixbuf")); }
    static std::vector<Case> cases_;
};
std::vector<Case> PixbufTest::cases_;

TEST_F(PixbufTest, TheInstalledLoaderTakesTheType) {
    GSList* formats = gdk_pixbuf_get_formats();
    bool found = false;
    for (GSList* f = formats; f; f = f->next) {
        GdkPixbufFormat* format = static_cast<GdkPixbufFormat*>(f->data);
        gchar* name = gdk_pixbuf_format_get_name(format);
        if (std::string(name) == "yafa") {
            found = true;
            gchar** types = gdk_pixbuf_format_get_mime_types(format);
            ASSERT_TRUE(types && types[0]);
            EXPECT_STREQ(types[0], "image/x-yafa");
            g_strfreev(types);
            EXPECT_FALSE(gdk_pixbuf_format_is_writable(format));
        }
        g_free(name);
    }
    g_slist_free(formats);
    EXPECT_TRUE(found) << "GDK_PIXBUF_MODULE_FILE=" << getenv("GDK_PIXBUF_MODULE_FILE");
}

// From a file, as a still picture and as an animation; and from memory
// through the progressive loader, fed whole and in small pieces.
TEST_F(PixbufTest, EveryFileGivesTheCommandsPixelsTimesAndReasons) {
    for (const Case& c : cases_) {
        GError* e = nullptr;
        if (!c.loaderReasonPrefix.empty()) {
            EXPECT_EQ(gdk_pixbuf_new_from_file(c.path.c_str(), &e), nullptr) << c.name;
            ASSERT_NE(e, nullptr) << c.name;
            EXPECT_NE(std::string(e->message).find("”: frame 0: " + c.loaderReasonPrefix), std::string::npos)
                << e->message;
            EXPECT_TRUE(g_error_matches(e, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY)) << e->message;
            g_clear_error(&e);
            continue;
        }
        const CommandView& v = AskCommand(c.path);
        if (!c.durationsMs.empty()) {
            EXPECT_EQ(RuleDurations(v.delaysMs), c.durationsMs) << c.name;
        }
        const Bytes bytes = ReadBytes(c.path);
        GdkPixbuf* still = gdk_pixbuf_new_from_file(c.path.c_str(), &e);
        GdkPixbufAnimation* a = gdk_pixbuf_animation_new_from_file(c.path.c_str(), nullptr);
        std::string memoryError, pieceError;
        GdkPixbufAnimation* whole = LoadFromMemory(bytes, bytes.size() + 1, &memoryError);
        GdkPixbufAnimation* pieces = LoadFromMemory(bytes, 7, &pieceError);
        if (!v.decodes) {
            EXPECT_EQ(still, nullptr) << c.name;
            EXPECT_EQ(a, nullptr) << c.name;
            EXPECT_EQ(whole, nullptr) << c.name;
            EXPECT_EQ(pieces, nullptr) << c.name;
            // From a file gdk-pixbuf chooses the loader by the file type: a
            // file without YAFA's magic is not handed to this loader at all,
            // and an empty one is refused by gdk-pixbuf itself. It puts the
            // loader's reason after "Failed to load image “FILE”: ".
            ASSERT_NE(e, nullptr) << c.name;
            if (HasYafaMagic(bytes)) {
                EXPECT_TRUE(EndsWith(e->message, "”: " + v.reason)) << e->message;
            }
            EXPECT_EQ(memoryError, v.reason) << c.name;
            EXPECT_EQ(pieceError, v.reason) << c.name;
            g_clear_error(&e);
            continue;
        }
        ASSERT_NE(still, nullptr) << c.name << ": " << (e ? e->message : "");
        // The size alone, as file choosers ask for it (the loader stops
        // when told the caller wants no pixels).
        int infoWidth = 0, infoHeight = 0;
        GdkPixbufFormat* format = gdk_pixbuf_get_file_info(c.path.c_str(), &infoWidth, &infoHeight);
        ASSERT_NE(format, nullptr) << c.name;
        gchar* formatName = gdk_pixbuf_format_get_name(format);
        EXPECT_STREQ(formatName, "yafa");
        g_free(formatName);
        EXPECT_EQ(infoWidth, v.width);
        EXPECT_EQ(infoHeight, v.height);
        EXPECT_EQ(RgbOf(still), FrameOf(v, 0)) << c.name;
        g_object_unref(still);
        for (GdkPixbufAnimation* each : {a, whole, pieces}) {
            ASSERT_NE(each, nullptr) << c.name << ": " << memoryError << pieceError;
            CheckAnimation(c.name, each, v);
            g_object_unref(each);
        }
    }
}

// Frames decoded when an iterator reaches them (none kept but frame 0, as
// for an animation too large to keep): two threads walk one delta animation
// forwards and backwards at once, while others load every file on their
// own; each sees its own frames and its own reasons.
TEST_F(PixbufTest, AnimationsShareNothingAcrossThreads) {
    setenv("YAFA_PIXBUF_KEPT_FRAME_BYTES", "0", 1);
    const Case& delta = cases_[0];  // planar-delta-nuke: every frame rests on the ones before
    const CommandView& v = AskCommand(delta.path);
    GdkPixbufAnimation* shared = gdk_pixbuf_animation_new_from_file(delta.path.c_str(), nullptr);
    unsetenv("YAFA_PIXBUF_KEPT_FRAME_BYTES");
    ASSERT_NE(shared, nullptr);
    const std::vector<int64_t> durations = RuleDurations(v.delaysMs);
    std::vector<int64_t> starts{0};
    for (int64_t d : durations) starts.push_back(starts.back() + d);

    std::vector<const Case*> files;
    for (const Case& c : cases_)
        if (c.loaderReasonPrefix.empty()) files.push_back(&c), AskCommand(c.path);
    std::vector<int> failures(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            if (t < 2) {
                GTimeVal start = At(0);
                GdkPixbufAnimationIter* it = gdk_pixbuf_animation_get_iter(shared, &start);
                for (int round = 0; round < 3; ++round)
                    for (int32_t i = 0; i < v.frames; ++i) {
                        const int32_t frame = t == 0 ? i : v.frames - 1 - i;
                        GTimeVal now = At(starts[(size_t)frame] + (int64_t)(round + 1) * starts.back());
                        gdk_pixbuf_animation_iter_advance(it, &now);
                        failures[(size_t)t] += RgbOf(gdk_pixbuf_animation_iter_get_pixbuf(it)) != FrameOf(v, frame);
                    }
                g_object_unref(it);
                return;
            }
            for (int round = 0; round < 2; ++round)
                for (const Case* c : files) {
                    const CommandView& view = AskCommand(c->path);
                    std::string error;
                    GdkPixbufAnimation* a = LoadFromMemory(ReadBytes(c->path), 4096, &error);
                    if (!view.decodes) {
                        failures[(size_t)t] += a != nullptr || error != view.reason;
                    } else {
                        failures[(size_t)t] += a == nullptr ||
                                               RgbOf(gdk_pixbuf_animation_get_static_image(a)) != FrameOf(view, 0);
                    }
                    if (a) g_object_unref(a);
                }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[(size_t)t], 0) << "thread " << t;
    g_object_unref(shared);
}

}  // namespace
}  // namespace desktoptest

G_GNUC_END_IGNORE_DEPRECATIONS

int main(int argc, char** argv) {
    // What the scratch prefix installed, as a desktop session that has it
    // installed sees it: its loader cache (the system's loaders and ours)
    // and its MIME database, by which gdk-pixbuf picks the loader of a file.
    setenv("GDK_PIXBUF_MODULE_FILE", YAFA_DESKTOP_PREFIX "/" YAFA_DESKTOP_PIXBUF_CACHE, 1);
    setenv("XDG_DATA_DIRS", YAFA_DESKTOP_PREFIX "/share:/usr/share", 1);
    setenv("XDG_DATA_HOME", YAFA_DESKTOP_PREFIX "/no-user-data", 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    desktoptest::RemoveWorkFolders();
    return result;
}
