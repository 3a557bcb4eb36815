// The gdk-pixbuf loader on a hostile file, through the loader's own entries
// as gdk-pixbuf calls them (fill_vtable): the progressive load (begin_load,
// load_increment in pieces whose size the input's first byte chooses,
// stop_load), then the animation's iterator over 24 of its frames at their
// own times (a step back in time now and then), and the still picture. Either the load fails
// with a GError that has a message, or every picture has the animation's
// size. With the module's memory bound of the fuzz build (16 MB) and the
// loader's own bound on the pixels it checks at load, each input is quick;
// the sanitizers and LeakSanitizer catch the rest.
// First: it asks gdk-pixbuf for the loaders' side of its headers.
#include "pixbuf/io_yafa.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GTimeVal: the iterator API of gdk-pixbuf 2.42

namespace {

void Require(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
}

struct Loaded {
    GdkPixbuf* pixbuf = nullptr;
    GdkPixbufAnimation* animation = nullptr;
    int prepared = 0;
    int sizeAsked = 0;
    int width = 0, height = 0;
};

void SizeFunc(gint* width, gint* height, gpointer data) {
    Loaded* l = static_cast<Loaded*>(data);
    ++l->sizeAsked;
    l->width = *width;
    l->height = *height;
}

void PreparedFunc(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer data) {
    Loaded* l = static_cast<Loaded*>(data);
    ++l->prepared;
    l->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
    l->animation = GDK_PIXBUF_ANIMATION(g_object_ref(animation));
}

void UpdatedFunc(GdkPixbuf*, int, int, int, int, gpointer) {}

void CheckPicture(GdkPixbuf* p, const Loaded& l) {
    Require(p != nullptr, "a picture");
    Require(gdk_pixbuf_get_width(p) == l.width && gdk_pixbuf_get_height(p) == l.height,
            "every picture has the animation's size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Frames past the first 1 MB of pictures are decoded again when the
    // iterator reaches them, as in an animation too large to keep, and the
    // process stays small.
    static const bool bounded = setenv("YAFA_PIXBUF_KEPT_FRAME_BYTES", "1048576", 1) == 0;
    Require(bounded, "the loader's bound is set");
    GdkPixbufModule module{};
    fill_vtable(&module);
    const size_t piece = size > 0 ? (size_t)data[0] * 37 + 1 : 1;
    Loaded l;
    GError* error = nullptr;
    gpointer context = module.begin_load(SizeFunc, PreparedFunc, UpdatedFunc, &l, &error);
    Require(context != nullptr, "begin_load gives a context");
    bool ok = true;
    for (size_t at = 0; ok && at < size; at += piece)
        ok = module.load_increment(context, data + at, (guint)(size - at < piece ? size - at : piece), &error);
    Require(ok, "load_increment takes any bytes");
    ok = module.stop_load(context, &error);
    if (!ok) {
        Require(error != nullptr && error->message != nullptr && error->message[0] != '\0',
                "a refusal says why");
        Require(l.prepared == 0, "a refused file prepares nothing");
        g_error_free(error);
        return 0;
    }
    Require(error == nullptr, "no error with success");
    Require(l.prepared == 1 && l.sizeAsked == 1, "size asked and prepared once");
    CheckPicture(l.pixbuf, l);
    CheckPicture(gdk_pixbuf_animation_get_static_image(l.animation), l);
    GTimeVal t = {1000, 0};
    GdkPixbufAnimationIter* it = gdk_pixbuf_animation_get_iter(l.animation, &t);
    for (int step = 0; step < 24; ++step) {
        CheckPicture(gdk_pixbuf_animation_iter_get_pixbuf(it), l);
        const int delay = gdk_pixbuf_animation_iter_get_delay_time(it);
        if (delay < 0) break;  // a still picture
        Require(delay > 0, "a frame shows for a while");
        // Now on to the next frame, now a step back in time (the clock
        // going back starts the loop again).
        const int64_t ms = (int64_t)t.tv_sec * 1000 + t.tv_usec / 1000 + (step % 7 == 6 ? -3 : delay);
        t.tv_sec = (glong)(ms / 1000);
        t.tv_usec = (glong)(ms % 1000) * 1000;
        gdk_pixbuf_animation_iter_advance(it, &t);
    }
    g_object_unref(it);
    g_object_unref(l.animation);
    g_object_unref(l.pixbuf);
    return 0;
}

G_GNUC_END_IGNORE_DEPRECATIONS
