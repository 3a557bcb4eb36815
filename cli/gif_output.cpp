// The GIF output of yafa convert, written with giflib.
//
// Every frame gets its own colour table, exact when the frame's new pixels
// have few enough colours and quantised otherwise. Frames are differenced: a
// frame stores only the rectangle around the pixels that changed, with the
// unchanged ones inside it transparent, and is laid over what the previous
// frame left (disposal "do not dispose"). The animation loops forever
// (NETSCAPE2.0 extension), or as often as --loop says.
//
// Timing: a GIF delay counts hundredths of a second, at most 65535 (655.35
// s). Each frame's delay is the difference of its rounded start time and the
// next frame's (cli/timeline.h), so the error never adds up; a frame is put
// out only once the next frame's start is known. A frame longer than 655.35
// s is followed by transparent frames of a single pixel, which change
// nothing on the screen and carry the rest of its time.
#include <errno.h>
#include <gif_lib.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "cli/animation_writer.h"
#include "cli/gif_palette.h"
#include "cli/timeline.h"
#include "cli/worker_pool.h"

namespace cli {
namespace {

// The most a GIF delay field holds: 655.35 s.
constexpr int64_t kMaxGifDelay = 65535;

int WriteToStream(GifFileType* gif, const GifByteType* data, int length) {
    FILE* stream = static_cast<FILE*>(gif->UserData);
    return (int)fwrite(data, 1, (size_t)length, stream);
}

std::string GifMessage(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "GIF encoding failed";
}

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
};

// The rectangle around the pixels for which `differs` holds, or an empty one.
// A row is scanned from the left to its first such pixel and from the right
// down to the rectangle's right edge so far, so that a frame that differs
// everywhere (a quantised canvas against exact pixels) costs a few tests a
// row, not a test a pixel.
template <typename Differs>
Rect ChangedRect(int width, int height, Differs differs) {
    int minX = width, minY = -1, maxX = -1, maxY = -1;
    for (int y = 0; y < height; ++y) {
        const size_t row = (size_t)y * (size_t)width;
        int first = 0;
        while (first < width && !differs(row + (size_t)first)) ++first;
        if (first == width) continue;
        if (minY < 0) minY = y;
        maxY = y;
        if (first < minX) minX = first;
        int last = width - 1;
        while (last > maxX && last > first && !differs(row + (size_t)last)) --last;
        if (last > maxX) maxX = last;
    }
    Rect r;
    if (maxY >= 0) r = Rect{minX, minY, maxX - minX + 1, maxY - minY + 1};
    return r;
}

// The state of the encoder between frames: what the viewer shows after the
// frames so far (`canvas`). It is the one thing that ties a frame to the
// ones before it, and is kept on the thread that calls the writer.
struct GifEncoder {
    GifFileType* gif = nullptr;
    int width = 0, height = 0;
    int colors = 256;
    float dither = 1.0f;
    std::vector<uint32_t> canvas;
};

// Nothing on the canvas yet: a value no pixel has, so every pixel of the
// first frame counts as changed.
constexpr uint32_t kEmptyCanvas = 0xFF000000u;

// The pixels of `r` in a picture `width` pixels wide, and which of them are
// drawn.
template <typename Drawn>
void CutOut(const uint32_t* pixels, int width, const Rect& r, Drawn drawn, std::vector<uint32_t>* cut,
            std::vector<uint8_t>* draw) {
    cut->resize((size_t)r.width * (size_t)r.height);
    draw->resize(cut->size());
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            const size_t from = (size_t)(r.top + y) * (size_t)width + (size_t)(r.left + x);
            const size_t to = (size_t)y * (size_t)r.width + (size_t)x;
            (*cut)[to] = pixels[from];
            (*draw)[to] = drawn(from) ? 1 : 0;
        }
    }
}

// The picture for a frame with too many colours for an exact one: what
// changed since the previous frame (null for the first), quantised. Pixels
// that did not change keep the approximation they already have on the
// canvas; redrawing them would only cost bytes. It depends on the two
// frames alone, not on the canvas, so it can be made ahead on another
// thread. `built` is false when nothing changed.
struct Quantised {
    bool done = false;   // made (or found to be unneeded)
    bool failed = false;
    bool built = false;
    Rect rect;
    GifFramePicture picture;
};

void QuantiseChanged(const uint32_t* pixels, const uint32_t* previous, int w, int h, int colors, float dither,
                     Quantised* q) {
    auto changed = [&](size_t i) { return previous == nullptr || pixels[i] != previous[i]; };
    q->rect = ChangedRect(w, h, changed);
    q->built = false;
    q->failed = false;
    if (q->rect.width > 0) {
        std::vector<uint32_t> cut;
        std::vector<uint8_t> draw;
        CutOut(pixels, w, q->rect, changed, &cut, &draw);
        q->failed = !BuildQuantisedPicture(cut.data(), draw.data(), q->rect.width, q->rect.height, colors, dither,
                                           &q->picture);
        q->built = !q->failed;
    }
    q->done = true;
}

// The frame that carries time and changes nothing: one transparent pixel.
void NothingToDraw(GifFramePicture* picture, Rect* rect) {
    *rect = Rect{0, 0, 1, 1};
    *picture = GifFramePicture{};
    picture->colors = {0, 0};
    picture->indices = {0};
    picture->transparentIndex = 0;
}

// Whether the picture has at most `limit` colours; then any part of it
// makes an exact frame, and no quantised one is ever needed.
bool HasAtMostColours(const uint32_t* pixels, size_t count, size_t limit) {
    std::unordered_set<uint32_t> seen;
    seen.reserve(limit * 2);
    for (size_t i = 0; i < count; ++i)
        if (seen.insert(pixels[i]).second && seen.size() > limit) return false;
    return true;
}

// Decides frame `pixels` (the whole picture) against the canvas, into
// `picture` and `rect`, and lays it on the canvas. First an exact frame is
// tried: every pixel that the canvas does not show right is drawn. With too
// many colours for that, `quantised` gives the quantised frame, made here
// unless it was made ahead.
bool DecideFrame(GifEncoder* e, const uint32_t* pixels, const uint32_t* previous, Quantised* quantised,
                 GifFramePicture* picture, Rect* rect, std::string* error) {
    const int w = e->width, h = e->height;
    const std::vector<uint32_t>& canvas = e->canvas;
    auto differs = [&](size_t i) { return pixels[i] != canvas[i]; };
    *rect = ChangedRect(w, h, differs);
    bool built = false;
    if (rect->width > 0) {
        std::vector<uint32_t> cut;
        std::vector<uint8_t> draw;
        CutOut(pixels, w, *rect, differs, &cut, &draw);
        built = BuildExactPicture(cut.data(), draw.data(), rect->width, rect->height, e->colors, picture);
        // 256 colours leave no room for the transparent entry: the whole
        // rectangle drawn may still fit.
        if (!built && e->colors == 256) {
            CutOut(pixels, w, *rect, [](size_t) { return true; }, &cut, &draw);
            built = BuildExactPicture(cut.data(), draw.data(), rect->width, rect->height, e->colors, picture);
        }
        if (!built) {
            if (!quantised->done) QuantiseChanged(pixels, previous, w, h, e->colors, e->dither, quantised);
            if (quantised->failed) {
                *error = "colour quantisation failed";
                return false;
            }
            built = quantised->built;
            if (built) {
                *rect = quantised->rect;
                *picture = std::move(quantised->picture);
            }
        }
    }
    // Nothing to draw: a single transparent pixel carries the delay.
    if (!built) NothingToDraw(picture, rect);
    for (int y = 0; built && y < rect->height; ++y) {
        for (int x = 0; x < rect->width; ++x) {
            const uint8_t index = picture->indices[(size_t)y * (size_t)rect->width + (size_t)x];
            if ((int)index == picture->transparentIndex) continue;
            e->canvas[(size_t)(rect->top + y) * (size_t)w + (size_t)(rect->left + x)] = picture->colors[index];
        }
    }
    return true;
}

// giflib's output into memory.
int WriteToMemory(GifFileType* gif, const GifByteType* data, int length) {
    std::string* bytes = static_cast<std::string*>(gif->UserData);
    bytes->append(reinterpret_cast<const char*>(data), (size_t)length);
    return length;
}

// The image of a frame as the file holds it: the image descriptor, the
// colour table and the LZW-coded indices, which depend on the picture
// alone. giflib writes them for a GIF of the screen's size of its own in
// memory (its header before them and its trailer after are dropped), so
// that frames are coded on any thread and put out in order, the same bytes
// as giflib writing them into the file.
bool CodeImage(const GifFramePicture& picture, const Rect& rect, int screenWidth, int screenHeight,
               std::string* image, std::string* error) {
    int code = 0;
    std::string bytes;
    GifFileType* gif = EGifOpen(&bytes, &WriteToMemory, &code);
    if (gif == nullptr) {
        *error = GifMessage(code);
        return false;
    }
    bool ok = EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, nullptr) != GIF_ERROR;
    const size_t start = bytes.size();
    std::vector<GifColorType> colors(picture.colors.size());
    for (size_t k = 0; k < colors.size(); ++k) {
        colors[k].Red = (GifByteType)(picture.colors[k] >> 16);
        colors[k].Green = (GifByteType)(picture.colors[k] >> 8);
        colors[k].Blue = (GifByteType)picture.colors[k];
    }
    ColorMapObject* map = ok ? GifMakeMapObject((int)colors.size(), colors.data()) : nullptr;
    ok = ok && map != nullptr &&
         EGifPutImageDesc(gif, rect.left, rect.top, rect.width, rect.height, false, map) != GIF_ERROR;
    if (map) GifFreeMapObject(map);
    std::vector<GifPixelType> row((size_t)rect.width);
    for (int y = 0; ok && y < rect.height; ++y) {
        memcpy(row.data(), picture.indices.data() + (size_t)y * (size_t)rect.width, (size_t)rect.width);
        ok = EGifPutLine(gif, row.data(), rect.width) != GIF_ERROR;
    }
    if (!ok) *error = GifMessage(gif->Error);
    const size_t end = bytes.size();
    EGifCloseFile(gif, nullptr);
    if (ok) image->assign(bytes, start, end - start);
    return ok;
}

// Puts out one frame: its graphics control block with `delay` through
// giflib, then its coded image as is.
bool PutFrame(GifEncoder* e, const std::string& image, int transparentIndex, int delay, std::string* error) {
    GraphicsControlBlock gcb;
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = delay;
    gcb.TransparentColor = transparentIndex < 0 ? NO_TRANSPARENT_COLOR : transparentIndex;
    GifByteType extension[4];
    EGifGCBToExtension(&gcb, extension);
    if (EGifPutExtension(e->gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR) {
        *error = GifMessage(e->gif->Error);
        return false;
    }
    FILE* stream = static_cast<FILE*>(e->gif->UserData);
    if (fwrite(image.data(), 1, image.size(), stream) != image.size()) {
        *error = strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

// Puts out a frame shown for `delay` hundredths of a second, followed by
// as many transparent single-pixel frames as a delay above 655.35 s needs
// (`nothing`: the coded image of such a frame).
bool PutTimedFrame(GifEncoder* e, const std::string& image, int transparentIndex, const std::string& nothing,
                   int64_t delay, std::string* error) {
    int64_t left = delay;
    int64_t now = left < kMaxGifDelay ? left : kMaxGifDelay;
    if (!PutFrame(e, image, transparentIndex, (int)now, error)) return false;
    left -= now;
    while (left > 0) {
        now = left < kMaxGifDelay ? left : kMaxGifDelay;
        if (!PutFrame(e, nothing, 0, (int)now, error)) return false;
        left -= now;
    }
    return true;
}

bool BeginGif(GifEncoder* e, FILE* stream, int width, int height, int loop, std::string* error) {
    int code = 0;
    e->gif = EGifOpen(stream, &WriteToStream, &code);
    if (e->gif == nullptr) {
        *error = GifMessage(code);
        return false;
    }
    e->width = width;
    e->height = height;
    e->canvas.assign((size_t)width * (size_t)height, kEmptyCanvas);
    EGifSetGifVersion(e->gif, true);
    // The background colour index 0 of a missing global table: viewers show
    // their own background until the first frame covers it.
    bool ok = EGifPutScreenDesc(e->gif, width, height, 8, 0, nullptr) != GIF_ERROR;
    // NETSCAPE2.0, sub-block 1, the number of repeats after the first
    // play (0: forever). An animation that plays once has no such block.
    if (loop != 1) {
        const int repeats = loop == 0 ? 0 : loop - 1;
        const GifByteType block[3] = {1, (GifByteType)(repeats & 0xFF), (GifByteType)(repeats >> 8)};
        ok = ok && EGifPutExtensionLeader(e->gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
             EGifPutExtensionBlock(e->gif, 11, "NETSCAPE2.0") != GIF_ERROR &&
             EGifPutExtensionBlock(e->gif, 3, block) != GIF_ERROR &&
             EGifPutExtensionTrailer(e->gif) != GIF_ERROR;
    }
    if (!ok) *error = GifMessage(e->gif->Error);
    return ok;
}

bool EndGif(GifEncoder* e, std::string* error) {
    int code = 0;
    const bool ok = EGifCloseFile(e->gif, &code) != GIF_ERROR;
    e->gif = nullptr;
    if (!ok) *error = GifMessage(code);
    return ok;
}

void AbandonGif(GifEncoder* e) {
    if (e->gif) EGifCloseFile(e->gif, nullptr);
    e->gif = nullptr;
}

// One frame on its way through the writer: made ahead by a worker (whether
// it needs quantising at all, and its quantised picture), decided in order
// on the writer's thread, coded by a worker, put out in order.
struct FrameJob {
    std::vector<uint32_t> pixels;  // the whole picture, scaled
    int64_t startCs = 0;
    bool prepared = false;         // the worker's look ahead is done
    Quantised quantised;
    bool decided = false;
    GifFramePicture picture;
    Rect rect;
    bool coded = false;
    bool codeFailed = false;
    std::string image;
    std::string error;
};

// Frames go through three stages: a look ahead (may the frame need a
// quantised picture? then quantise what changed since the frame before),
// which needs the frame and the one before it only; the decision against
// the canvas, which must follow the frame order and stays on the writer's
// thread; and the LZW coding of the decided picture. The first and last
// run on the workers, any number of frames at once, and the frames are put
// out in order, so the file is byte for byte the one a single thread
// writes. With one thread nothing is made ahead: a frame is quantised only
// when its exact picture fails, as it always was.
class GifWriter : public AnimationWriter {
public:
    ~GifWriter() override { Abandon(); }

    bool Begin(FILE* stream, bool, const WriterSettings& settings, std::string* error) override {
        scale_ = settings.scale;
        width_ = settings.width;
        height_ = settings.height;
        encoder_.colors = settings.colors;
        encoder_.dither = (float)settings.dither;
        const int threads = settings.threads < 1 ? 1 : settings.threads;
        lookAhead_ = threads > 1;
        // Enough frames in flight to keep every worker busy while frames
        // wait for their turn to be decided and put out, but no more than
        // about 512 MB of them (a frame holds its picture, and its indices
        // and those of its quantised picture).
        const size_t frameBytes = (size_t)width_ * scale_ * (size_t)height_ * scale_ * 6 + 1;
        window_ = std::max<size_t>(3, std::min<size_t>((size_t)threads * 2 + 2, ((size_t)512 << 20) / frameBytes));
        pool_ = std::make_unique<WorkerPool>(threads > 1 ? threads : 0);
        GifFramePicture picture;
        Rect one;
        NothingToDraw(&picture, &one);
        return BeginGif(&encoder_, stream, width_ * scale_, height_ * scale_, settings.loop, error) &&
               CodeImage(picture, one, encoder_.width, encoder_.height, &nothing_, error);
    }

    bool AddFrame(const uint32_t* pixels, int64_t startMs, std::string* error) override {
        auto job = std::make_unique<FrameJob>();
        const size_t count = (size_t)encoder_.width * (size_t)encoder_.height;
        if (scale_ > 1) {
            job->pixels.resize(count);
            ScalePicture(pixels, width_, height_, scale_, job->pixels.data());
        } else {
            job->pixels.assign(pixels, pixels + count);
        }
        job->startCs = ToTicks(startMs, 100);
        FrameJob* previous = jobs_.empty() ? nullptr : jobs_.back().get();
        FrameJob* added = job.get();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        if (lookAhead_) {
            const uint32_t* before = previous ? previous->pixels.data() : nullptr;
            pool_->Submit([this, added, before] { LookAhead(added, before); });
        } else {
            added->prepared = true;
        }
        return Advance(false, error);
    }

    bool Finish(int64_t endMs, std::string* error) override {
        endCs_ = ToTicks(endMs, 100);
        finishing_ = true;
        if (!Advance(true, error)) return false;
        return EndGif(&encoder_, error);
    }

    void Abandon() override {
        pool_.reset();  // waits for the tasks under way, which use the jobs
        jobs_.clear();
        AbandonGif(&encoder_);
    }

private:
    void LookAhead(FrameJob* job, const uint32_t* previous) {
        const size_t count = job->pixels.size();
        // With at most `colors` colours any part of the frame is exact: the
        // transparent entry comes on top, or at 256 the whole rectangle is
        // drawn.
        if (HasAtMostColours(job->pixels.data(), count, (size_t)encoder_.colors)) {
            // Nothing to make: an exact picture never fails.
        } else {
            QuantiseChanged(job->pixels.data(), previous, encoder_.width, encoder_.height, encoder_.colors,
                            encoder_.dither, &job->quantised);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        job->prepared = true;
        ready_.notify_all();
    }

    void Code(FrameJob* job) {
        std::string image, error;
        const bool ok = CodeImage(job->picture, job->rect, encoder_.width, encoder_.height, &image, &error);
        std::lock_guard<std::mutex> lock(mutex_);
        job->image = std::move(image);
        job->error = std::move(error);
        job->codeFailed = !ok;
        job->coded = true;
        ready_.notify_all();
    }

    // Decides the frames whose look ahead is done, in order, and puts out
    // those that are coded and whose delay is known (the next frame's start
    // or the end). Waits when `all` is asked for, or while more frames are
    // in flight than the window holds.
    bool Advance(bool all, std::string* error) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            bool moved = false;
            while (decided_ < jobs_.size() && jobs_[decided_]->prepared) {
                FrameJob* job = jobs_[decided_].get();
                // The frame before is decided (that is the order) and its
                // pixels are still here: it is put out only after this one
                // is decided.
                const FrameJob* before = decided_ > 0 ? jobs_[decided_ - 1].get() : nullptr;
                lock.unlock();
                const bool ok = DecideFrame(&encoder_, job->pixels.data(), before ? before->pixels.data() : nullptr,
                                            &job->quantised, &job->picture, &job->rect, error);
                lock.lock();
                if (!ok) return false;
                job->decided = true;
                ++decided_;
                lock.unlock();
                pool_->Submit([this, job] { Code(job); });
                lock.lock();
                moved = true;
            }
            // The front frame's delay is known once the next frame is here
            // (or the end is), and its pixels are needed until that next
            // frame is decided.
            while (!jobs_.empty() && jobs_.front()->coded && (jobs_.size() > 1 ? decided_ >= 2 : finishing_)) {
                FrameJob* job = jobs_.front().get();
                if (job->codeFailed) {
                    *error = job->error;
                    return false;
                }
                const int64_t endCs = jobs_.size() > 1 ? jobs_[1]->startCs : endCs_;
                // The first frame shows from 0, whatever start it was given.
                const int64_t start = putAny_ ? job->startCs : 0;
                putAny_ = true;
                lock.unlock();
                const bool ok = PutTimedFrame(&encoder_, job->image, job->picture.transparentIndex, nothing_,
                                              endCs - start, error);
                lock.lock();
                if (!ok) return false;
                jobs_.pop_front();
                --decided_;
                moved = true;
            }
            const bool waitMore = all ? !jobs_.empty() : jobs_.size() > window_;
            if (!waitMore) return true;
            if (!moved) ready_.wait(lock);
        }
    }

    GifEncoder encoder_;
    int scale_ = 1, width_ = 0, height_ = 0;
    bool lookAhead_ = false;
    size_t window_ = 4;
    std::string nothing_;  // the coded image of a frame that changes nothing
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::unique_ptr<FrameJob>> jobs_;  // not yet put out, in frame order
    size_t decided_ = 0;   // of jobs_, the first ones
    bool putAny_ = false;
    bool finishing_ = false;
    int64_t endCs_ = 0;
    std::unique_ptr<WorkerPool> pool_;  // last: gone before the jobs its tasks use
};

}  // namespace

std::unique_ptr<AnimationWriter> MakeGifWriter() { return std::make_unique<GifWriter>(); }

void ScalePicture(const uint32_t* pixels, int width, int height, int scale, uint32_t* out) {
    const size_t outWidth = (size_t)width * (size_t)scale;
    for (int y = 0; y < height; ++y) {
        const uint32_t* from = pixels + (size_t)y * (size_t)width;
        uint32_t* row = out + (size_t)y * (size_t)scale * outWidth;
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < scale; ++k) row[(size_t)x * (size_t)scale + (size_t)k] = from[x];
        for (int k = 1; k < scale; ++k)
            memcpy(row + (size_t)k * outWidth, row, outWidth * sizeof(uint32_t));
    }
}

}  // namespace cli
