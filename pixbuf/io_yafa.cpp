// The gdk-pixbuf loader libpixbufloader-yafa.so: YAFA animations in every
// program that reads pictures through gdk-pixbuf (image viewers, file
// managers' thumbnailers, GTK's image widgets).
//
// A file is read whole into memory (progressive loading buffers it; the
// module needs to seek) and opened by the module's own code (imagehost/).
// At the end of the load the frames are decoded once, in playing order, as
// `yafa info --verify` decodes them (all of them, up to kCheckedPixels): a
// file with a frame that cannot be decoded is refused with that frame's
// reason, so a viewer does not stop in the middle of a damaged animation.
// Decoded frames are kept as pixbufs up to kKeptFrameBytes (the tests set
// another bound through YAFA_PIXBUF_KEPT_FRAME_BYTES); frames behind that
// are decoded again when an iterator reaches them. Frame times follow the
// command's timing rule (cli/timeline.h), and the animation loops for
// ever, as `convert` writes it by default.
//
// Thread safety: nothing is shared between two animations; one animation
// may be iterated from several threads (its frame store has a lock of its
// own, and the module's handle another). The format is marked thread-safe,
// so gdk-pixbuf takes no lock of its own around it.

#include "pixbuf/io_yafa.h"

#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imagehost/image_anim.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GTimeVal: the animation classes of gdk-pixbuf 2.42 take it

namespace {

// Decoded frames kept in memory at most; frame 0 is always kept (it is the
// still picture).
constexpr uint64_t kKeptFrameBytes = 256ull << 20;

// How many pixels the load decodes to look for a damaged frame: every frame
// of all but the longest animations (about 1,000 frames of 320 x 200), so
// that a thumbnail of a file of 65,535 frames costs a bounded time. A
// damaged frame behind them is found when an iterator reaches it, which then
// keeps the frame before it.
#ifndef YAFA_PIXBUF_CHECKED_PIXELS
#define YAFA_PIXBUF_CHECKED_PIXELS (64ull << 20)
#endif
constexpr uint64_t kCheckedPixels = YAFA_PIXBUF_CHECKED_PIXELS;

// ---- The frames of one animation ----

struct FrameStore {
    std::unique_ptr<imagehost::ImageAnim> anim;
    std::mutex lock;                  // guards `kept` and `keptBytes`
    std::vector<GdkPixbuf*> kept;     // a pixbuf for each frame kept, else null
    uint64_t keptBytes = 0;
    uint64_t keepBytes = 0;           // the most that `kept` may hold (frame 0 aside)

    ~FrameStore() {
        for (GdkPixbuf* p : kept)
            if (p) g_object_unref(p);
    }
};

// The frame's pixels 0x00RRGGBB as an RGB pixbuf, or null when no pixbuf of
// that size can be had.
GdkPixbuf* NewFramePixbuf(int width, int height, const uint32_t* pixels) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (pixbuf == nullptr) return nullptr;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* rows = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
        const uint32_t* in = pixels + (size_t)y * (size_t)width;
        guchar* out = rows + (size_t)y * (size_t)stride;
        for (int x = 0; x < width; ++x) {
            const uint32_t p = in[x];
            out[0] = (guchar)(p >> 16);
            out[1] = (guchar)(p >> 8);
            out[2] = (guchar)p;
            out += 3;
        }
    }
    return pixbuf;
}

// Decodes `frame` into a new pixbuf (a new reference), or null with why.
GdkPixbuf* DecodeFrame(FrameStore* store, int32_t frame, std::string* reason, bool* noMemory) {
    GdkPixbuf* pixbuf = nullptr;
    const int w = store->anim->Width(), h = store->anim->Height();
    const bool decoded = store->anim->Decode(
        frame, [&](const uint32_t* pixels) { pixbuf = NewFramePixbuf(w, h, pixels); }, reason, noMemory);
    if (decoded && pixbuf == nullptr) {
        *reason = "no memory for a picture of " + std::to_string(w) + " x " + std::to_string(h) + " pixels";
        *noMemory = true;
    }
    return pixbuf;
}

uint64_t PixbufBytes(GdkPixbuf* p) { return (uint64_t)gdk_pixbuf_get_byte_length(p); }

// Keeps `pixbuf` as frame `frame` when there is room (frame 0 always).
// Returns the one kept (which may be another thread's), a new reference.
GdkPixbuf* Keep(FrameStore* store, int32_t frame, GdkPixbuf* pixbuf) {
    std::lock_guard<std::mutex> hold(store->lock);
    GdkPixbuf*& slot = store->kept[(size_t)frame];
    if (slot != nullptr) {
        g_object_unref(pixbuf);
        return GDK_PIXBUF(g_object_ref(slot));
    }
    const uint64_t bytes = PixbufBytes(pixbuf);
    if (frame == 0 || store->keptBytes + bytes <= store->keepBytes) {
        slot = GDK_PIXBUF(g_object_ref(pixbuf));
        store->keptBytes += bytes;
    }
    return pixbuf;
}

// Frame `frame` (a new reference): kept, or decoded again. Null only when a
// frame that decoded at load fails now (memory).
GdkPixbuf* FramePixbuf(FrameStore* store, int32_t frame) {
    {
        std::lock_guard<std::mutex> hold(store->lock);
        if (GdkPixbuf* p = store->kept[(size_t)frame]) return GDK_PIXBUF(g_object_ref(p));
    }
    std::string reason;
    bool noMemory = false;
    GdkPixbuf* pixbuf = DecodeFrame(store, frame, &reason, &noMemory);
    return pixbuf ? Keep(store, frame, pixbuf) : nullptr;
}

int64_t Milliseconds(const GTimeVal* t) {
    if (t == nullptr) return g_get_real_time() / 1000;
    return (int64_t)t->tv_sec * 1000 + t->tv_usec / 1000;
}

}  // namespace

// ---- GObject types: the animation and its iterator ----

extern "C" {

struct YafaPixbufAnimation {
    GdkPixbufAnimation parent;
    FrameStore* store;
};
struct YafaPixbufAnimationClass {
    GdkPixbufAnimationClass parent;
};
struct YafaPixbufAnimationIter {
    GdkPixbufAnimationIter parent;
    YafaPixbufAnimation* animation;  // a reference
    int64_t startMs;                 // when the animation's time 0 was
    int64_t positionMs;              // time within the loop at the last advance
    int32_t frame;
    GdkPixbuf* pixbuf;               // what shows: frame `frame`, or the frame before
                                     // it that could be decoded; a reference
};
struct YafaPixbufAnimationIterClass {
    GdkPixbufAnimationIterClass parent;
};

}  // extern "C"

G_DEFINE_TYPE(YafaPixbufAnimation, yafa_pixbuf_animation, GDK_TYPE_PIXBUF_ANIMATION)
G_DEFINE_TYPE(YafaPixbufAnimationIter, yafa_pixbuf_animation_iter, GDK_TYPE_PIXBUF_ANIMATION_ITER)

namespace {

YafaPixbufAnimation* AsAnimation(gpointer p) {
    return G_TYPE_CHECK_INSTANCE_CAST(p, yafa_pixbuf_animation_get_type(), YafaPixbufAnimation);
}
YafaPixbufAnimationIter* AsIter(gpointer p) {
    return G_TYPE_CHECK_INSTANCE_CAST(p, yafa_pixbuf_animation_iter_get_type(), YafaPixbufAnimationIter);
}

void AnimationFinalize(GObject* object) {
    delete AsAnimation(object)->store;
    G_OBJECT_CLASS(yafa_pixbuf_animation_parent_class)->finalize(object);
}

gboolean IsStaticImage(GdkPixbufAnimation* animation) {
    return AsAnimation(animation)->store->anim->NumFrames() == 1;
}

GdkPixbuf* GetStaticImage(GdkPixbufAnimation* animation) {
    return AsAnimation(animation)->store->kept[0];  // kept for the animation's life
}

void GetSize(GdkPixbufAnimation* animation, int* width, int* height) {
    const imagehost::ImageAnim& a = *AsAnimation(animation)->store->anim;
    if (width) *width = a.Width();
    if (height) *height = a.Height();
}

// The frame showing `position` ms into a loop.
int32_t FrameAt(const cli::Timeline& t, int64_t position) {
    auto next = std::upper_bound(t.startMs.begin(), t.startMs.end(), position);
    return (int32_t)(next - t.startMs.begin()) - 1;
}

GdkPixbufAnimationIter* GetIter(GdkPixbufAnimation* animation, const GTimeVal* startTime) {
    YafaPixbufAnimationIter* iter =
        AsIter(g_object_new(yafa_pixbuf_animation_iter_get_type(), nullptr));
    YafaPixbufAnimation* a = AsAnimation(animation);
    iter->animation = AsAnimation(g_object_ref(a));
    iter->startMs = Milliseconds(startTime);
    iter->positionMs = 0;
    iter->frame = 0;
    iter->pixbuf = GDK_PIXBUF(g_object_ref(a->store->kept[0]));
    return GDK_PIXBUF_ANIMATION_ITER(iter);
}

void AnimationClassInit(YafaPixbufAnimationClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = AnimationFinalize;
    GdkPixbufAnimationClass* anim = GDK_PIXBUF_ANIMATION_CLASS(klass);
    anim->is_static_image = IsStaticImage;
    anim->get_static_image = GetStaticImage;
    anim->get_size = GetSize;
    anim->get_iter = GetIter;
}

void IterFinalize(GObject* object) {
    YafaPixbufAnimationIter* iter = AsIter(object);
    if (iter->pixbuf) g_object_unref(iter->pixbuf);
    if (iter->animation) g_object_unref(iter->animation);
    G_OBJECT_CLASS(yafa_pixbuf_animation_iter_parent_class)->finalize(object);
}

// How long the current frame stays from the last advance on; -1 (for ever)
// for a still picture.
int GetDelayTime(GdkPixbufAnimationIter* it) {
    YafaPixbufAnimationIter* iter = AsIter(it);
    const imagehost::ImageAnim& a = *iter->animation->store->anim;
    if (a.NumFrames() == 1) return -1;
    const cli::Timeline& t = a.Timeline();
    const size_t next = (size_t)iter->frame + 1;
    const int64_t end = next < t.startMs.size() ? t.startMs[next] : t.endMs;
    const int64_t left = end - iter->positionMs;
    return left > INT32_MAX ? INT32_MAX : (int)left;
}

GdkPixbuf* GetPixbuf(GdkPixbufAnimationIter* it) { return AsIter(it)->pixbuf; }

gboolean OnCurrentlyLoadingFrame(GdkPixbufAnimationIter*) { return FALSE; }

gboolean Advance(GdkPixbufAnimationIter* it, const GTimeVal* currentTime) {
    YafaPixbufAnimationIter* iter = AsIter(it);
    FrameStore* store = iter->animation->store;
    const imagehost::ImageAnim& a = *store->anim;
    const int64_t now = Milliseconds(currentTime);
    // A clock that went back starts the animation again from there.
    if (now < iter->startMs) iter->startMs = now;
    const cli::Timeline& t = a.Timeline();
    iter->positionMs = (now - iter->startMs) % t.endMs;
    const int32_t frame = FrameAt(t, iter->positionMs);
    if (frame == iter->frame) return FALSE;
    // The iterator moves to the frame's place in the loop whether or not
    // its picture can be had, so that the delay counts to the end of that
    // place: a frame that cannot be decoded leaves the picture before it on
    // screen for its time, and never a delay of 0 or less (which the
    // library would take for a still picture or a busy loop).
    iter->frame = frame;
    GdkPixbuf* pixbuf = FramePixbuf(store, frame);
    if (pixbuf == nullptr) return FALSE;
    g_object_unref(iter->pixbuf);
    iter->pixbuf = pixbuf;
    return TRUE;
}

void IterClassInit(YafaPixbufAnimationIterClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = IterFinalize;
    GdkPixbufAnimationIterClass* iter = GDK_PIXBUF_ANIMATION_ITER_CLASS(klass);
    iter->get_delay_time = GetDelayTime;
    iter->get_pixbuf = GetPixbuf;
    iter->on_currently_loading_frame = OnCurrentlyLoadingFrame;
    iter->advance = Advance;
}

}  // namespace

static void yafa_pixbuf_animation_class_init(YafaPixbufAnimationClass* klass) { AnimationClassInit(klass); }
static void yafa_pixbuf_animation_init(YafaPixbufAnimation* animation) { animation->store = nullptr; }
static void yafa_pixbuf_animation_iter_class_init(YafaPixbufAnimationIterClass* klass) { IterClassInit(klass); }
static void yafa_pixbuf_animation_iter_init(YafaPixbufAnimationIter* iter) {
    iter->animation = nullptr;
    iter->pixbuf = nullptr;
}

// ---- Loading ----

namespace {

void SetError(GError** error, GdkPixbufError code, const std::string& message) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
}

// Opens `bytes` and decodes every frame. With `sizeFunc`, asks it about the
// size first: a size of 0 means the caller wants no pixels, and *stopped
// is set instead of an animation made. Null with `error` set otherwise.
YafaPixbufAnimation* BuildAnimation(std::vector<uint8_t> bytes, GdkPixbufModuleSizeFunc sizeFunc,
                                    gpointer userData, bool* stopped, GError** error) {
    *stopped = false;
    std::string reason;
    bool noMemory = false;
    std::unique_ptr<imagehost::ImageAnim> anim = imagehost::ImageAnim::Open(std::move(bytes), &reason, &noMemory);
    if (!anim) {
        SetError(error, noMemory ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_CORRUPT_IMAGE, reason);
        return nullptr;
    }
    if (sizeFunc) {
        int w = anim->Width(), h = anim->Height();
        sizeFunc(&w, &h, userData);
        if (w == 0 || h == 0) {
            *stopped = true;
            return nullptr;
        }
    }
    std::unique_ptr<FrameStore> store(new FrameStore());
    // The tests set a smaller bound, to have frames decoded when an
    // iterator reaches them.
    store->keepBytes = kKeptFrameBytes;
    if (const char* bound = getenv("YAFA_PIXBUF_KEPT_FRAME_BYTES")) store->keepBytes = strtoull(bound, nullptr, 10);
    store->anim = std::move(anim);
    store->kept.assign((size_t)store->anim->NumFrames(), nullptr);
    const uint64_t framePixels = (uint64_t)store->anim->Width() * (uint64_t)store->anim->Height();
    for (int32_t frame = 0; frame < store->anim->NumFrames(); ++frame) {
        if (frame > 0 && framePixels * (uint64_t)(frame + 1) > kCheckedPixels) break;
        GdkPixbuf* pixbuf = DecodeFrame(store.get(), frame, &reason, &noMemory);
        if (pixbuf == nullptr) {
            SetError(error, noMemory ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                     reason);
            return nullptr;
        }
        g_object_unref(Keep(store.get(), frame, pixbuf));
    }
    YafaPixbufAnimation* animation =
        AsAnimation(g_object_new(yafa_pixbuf_animation_get_type(), nullptr));
    animation->store = store.release();
    return animation;
}

bool ReadWholeFile(FILE* f, std::vector<uint8_t>* bytes, GError** error) {
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (bytes->size() + n > imagehost::kMaxFileBytes) {
            SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the file is larger than 2 GB");
            return false;
        }
        bytes->insert(bytes->end(), buffer, buffer + n);
    }
    if (ferror(f)) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, "cannot read the file");
        return false;
    }
    return true;
}

GdkPixbufAnimation* LoadAnimation(FILE* f, GError** error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(f, &bytes, error)) return nullptr;
    bool stopped;
    YafaPixbufAnimation* animation = BuildAnimation(std::move(bytes), nullptr, nullptr, &stopped, error);
    return animation ? GDK_PIXBUF_ANIMATION(animation) : nullptr;
}

// The first frame of the animation, which keeps it for its whole life.
GdkPixbuf* LoadStill(FILE* f, GError** error) {
    GdkPixbufAnimation* animation = LoadAnimation(f, error);
    if (animation == nullptr) return nullptr;
    GdkPixbuf* still = GDK_PIXBUF(g_object_ref(AsAnimation(animation)->store->kept[0]));
    g_object_unref(animation);
    return still;
}

struct LoadContext {
    GdkPixbufModuleSizeFunc sizeFunc;
    GdkPixbufModulePreparedFunc preparedFunc;
    GdkPixbufModuleUpdatedFunc updatedFunc;
    gpointer userData;
    std::vector<uint8_t> bytes;
};

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError**) {
    return new LoadContext{sizeFunc, preparedFunc, updatedFunc, userData, {}};
}

gboolean LoadIncrement(gpointer data, const guchar* buffer, guint size, GError** error) {
    LoadContext* context = static_cast<LoadContext*>(data);
    if (context->bytes.size() + size > imagehost::kMaxFileBytes) {
        SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the file is larger than 2 GB");
        return FALSE;
    }
    context->bytes.insert(context->bytes.end(), buffer, buffer + size);
    return TRUE;
}

gboolean StopLoad(gpointer data, GError** error) {
    std::unique_ptr<LoadContext> context(static_cast<LoadContext*>(data));
    bool stopped;
    YafaPixbufAnimation* animation =
        BuildAnimation(std::move(context->bytes), context->sizeFunc, context->userData, &stopped, error);
    if (animation == nullptr) return stopped;
    GdkPixbuf* still = animation->store->kept[0];
    if (context->preparedFunc) context->preparedFunc(still, GDK_PIXBUF_ANIMATION(animation), context->userData);
    if (context->updatedFunc)
        context->updatedFunc(still, 0, 0, gdk_pixbuf_get_width(still), gdk_pixbuf_get_height(still),
                             context->userData);
    g_object_unref(animation);
    return TRUE;
}

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->load = LoadStill;
    module->load_animation = LoadAnimation;
    module->begin_load = BeginLoad;
    module->load_increment = LoadIncrement;
    module->stop_load = StopLoad;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    // "FORM" at 0 and "YAFA" at 8 (a blank in the mask: the byte must match);
    // the size word between them is any ("x").
    static GdkPixbufModulePattern signature[] = {
        {(char*)"FORM    YAFA", (char*)"    xxxx    ", 100},
        {nullptr, nullptr, 0},
    };
    static gchar* mimeTypes[] = {(gchar*)"image/x-yafa", nullptr};
    static gchar* extensions[] = {(gchar*)"yafa", nullptr};
    info->name = (gchar*)"yafa";
    info->signature = signature;
    info->description = (gchar*)"IFF YAFA animation";
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = (gchar*)"Other";
    info->disabled = FALSE;
}

}  // extern "C"

G_GNUC_END_IGNORE_DEPRECATIONS
