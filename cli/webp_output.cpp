// The animated WebP output of yafa convert, written with libwebp: each
// frame encoded by its encoder, decoded again by its decoder, and the frames
// put together with its muxer. Lossy at --quality (default 90), or exact
// with --lossless.
//
// An animated WebP frame is a rectangle laid on the canvas the frames
// before left: either replacing what lies under it, or blended, so that
// its transparent pixels leave the canvas as it is. libwebp's own animation
// encoder compares each frame with the previous frame as given, not as a
// viewer shows it, and in lossy mode takes small differences for none:
// over a slow fade the differences never add up to enough, and a 60-frame
// fade fell from 35 dB to 10.8 dB PSNR. Here every frame is encoded against
// the canvas a viewer holds (the decoded result of the frames before), from
// these candidates:
//
//   - the whole frame, lossy: exactly the frame encoded on its own;
//   - the rectangle around the pixels the canvas shows wrong, lossy,
//     replacing; and the same with the pixels that are right transparent;
//   - that rectangle lossless, replacing or blended.
//
// Each lossy candidate is decoded and laid on the canvas; it qualifies when
// the frame it leaves is within half a decibel of the whole frame's PSNR
// (so errors cannot add up from frame to frame), and the smallest
// qualifying candidate is kept. Beside this runs the lossless animation
// (lossless candidates against exact canvases); a lossy file that ends up
// larger than it is replaced by it, so lossy output is never the larger.
//
// Timing: every frame keeps its start time; a frame that shows the same
// picture as the one before adds its time to that one. A frame's duration
// is a 24-bit count of milliseconds; longer times (never one frame, but a
// picture held over several frames) are carried on by frames of a single
// transparent pixel, which change nothing.
#include <errno.h>
#include <math.h>
#include <string.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "cli/animation_writer.h"
#include "cli/worker_pool.h"

namespace cli {
namespace {

// The longest duration an animation frame can hold: 24 bits of ms.
constexpr int64_t kMaxFrameMs = 0xFFFFFF;
// A lossy candidate may lose this much against the whole frame encoded
// alone.
constexpr double kAllowedLossDb = 0.5;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// One frame as stored: its bitstream and where it goes.
struct StoredFrame {
    std::vector<uint8_t> bytes;
    Rect rect;
    bool blend = false;
};

struct Chain {
    std::vector<uint32_t> canvas;  // 0xAARRGGBB, what a viewer shows now
    std::vector<StoredFrame> frames;
    size_t totalBytes = 0;
};

// Encodes a width x height picture of 0xAARRGGBB pixels.
bool Encode(const uint32_t* argb, int width, int height, const WebPConfig& config, std::vector<uint8_t>* out) {
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return false;
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    if (!WebPPictureAlloc(&picture)) return false;
    for (int y = 0; y < height; ++y)
        memcpy(picture.argb + (size_t)y * (size_t)picture.argb_stride, argb + (size_t)y * (size_t)width,
               (size_t)width * 4);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool ok = WebPEncode(&config, &picture) != 0;
    WebPPictureFree(&picture);
    if (ok) out->assign(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return ok;
}

class WebpWriter : public AnimationWriter {
public:

    bool Begin(FILE* stream, bool, const WriterSettings& settings, std::string* error) override {
        stream_ = stream;
        width_ = settings.width;
        height_ = settings.height;
        scale_ = settings.scale;
        loop_ = settings.loop;
        lossless_ = settings.lossless;
        outWidth_ = width_ * scale_;
        outHeight_ = height_ * scale_;
        if (!WebPConfigInit(&lossyConfig_) || !WebPConfigInit(&losslessConfig_)) {
            *error = "libwebp does not match its headers";
            return false;
        }
        lossyConfig_.quality = (float)settings.quality;
        losslessConfig_.lossless = 1;
        losslessConfig_.quality = 75;
        // libwebp's own thread level gained nothing when measured (640x480,
        // 60 frames: 1.74 s without, 1.95 s with it); the threads go to the
        // encodings of a frame instead (AddFrame).
        pool_ = std::make_unique<WorkerPool>(settings.threads > 1 ? settings.threads : 0);
        if (!WebPValidateConfig(&lossyConfig_) || !WebPValidateConfig(&losslessConfig_)) {
            *error = "libwebp refuses its settings";
            return false;
        }
        if (outWidth_ > WEBP_MAX_DIMENSION || outHeight_ > WEBP_MAX_DIMENSION) {
            *error = "WebP takes pictures of at most 16383 x 16383 pixels";
            return false;
        }
        const size_t count = (size_t)outWidth_ * (size_t)outHeight_;
        // Nothing shown yet: a value no frame's pixel has (frames are
        // opaque), so the first frame is drawn whole.
        exact_.canvas.assign(count, 0);
        lossy_.canvas.assign(count, 0);
        target_.assign(count, 0);
        return true;
    }

    bool AddFrame(const uint32_t* pixels, int64_t startMs, std::string* error) override {
        // The first frame shows from 0, whatever start it was given.
        if (starts_.empty()) startMs = 0;
        previous_.swap(target_);
        target_.resize((size_t)outWidth_ * (size_t)outHeight_);
        for (int y = 0; y < height_; ++y) {
            const uint32_t* from = pixels + (size_t)y * (size_t)width_;
            uint32_t* row = target_.data() + (size_t)y * (size_t)scale_ * (size_t)outWidth_;
            for (int x = 0; x < width_; ++x)
                for (int k = 0; k < scale_; ++k) row[(size_t)x * (size_t)scale_ + (size_t)k] = 0xFF000000u | from[x];
            for (int k = 1; k < scale_; ++k)
                memcpy(row + (size_t)k * (size_t)outWidth_, row, (size_t)outWidth_ * 4);
        }
        // The same picture again: the frame before lasts longer.
        if (!starts_.empty() && target_ == previous_) return true;
        starts_.push_back(startMs);
        return Encodings(error);
    }

    bool Finish(int64_t endMs, std::string* error) override {
        const Chain& chosen = lossless_ || exact_.totalBytes <= lossy_.totalBytes ? exact_ : lossy_;
        WebPMux* mux = WebPMuxNew();
        bool ok = mux != nullptr && WebPMuxSetCanvasSize(mux, outWidth_, outHeight_) == WEBP_MUX_OK;
        WebPMuxAnimParams params;
        params.bgcolor = 0xFF000000u;
        params.loop_count = loop_;
        ok = ok && WebPMuxSetAnimationParams(mux, &params) == WEBP_MUX_OK;
        for (size_t i = 0; ok && i < chosen.frames.size(); ++i) {
            int64_t left = (i + 1 < starts_.size() ? starts_[i + 1] : endMs) - starts_[i];
            const StoredFrame* frame = &chosen.frames[i];
            while (ok && left > 0) {
                const int64_t now = left < kMaxFrameMs ? left : kMaxFrameMs;
                ok = Push(mux, *frame, (int)now);
                left -= now;
                if (left > 0 && frame != &nothing_) {
                    ok = ok && MakeNothing();
                    frame = &nothing_;
                }
            }
        }
        WebPData data;
        WebPDataInit(&data);
        ok = ok && WebPMuxAssemble(mux, &data) == WEBP_MUX_OK;
        if (!ok) {
            *error = "WebP assembly failed";
        } else if (fwrite(data.bytes, 1, data.size, stream_) != data.size) {
            *error = strerror(errno ? errno : EIO);
            ok = false;
        }
        WebPDataClear(&data);
        WebPMuxDelete(mux);
        Abandon();
        return ok;
    }

    void Abandon() override {
        exact_ = Chain();
        lossy_ = Chain();
    }

    ~WebpWriter() override { pool_.reset(); }

private:
    bool Push(WebPMux* mux, const StoredFrame& frame, int durationMs) {
        WebPMuxFrameInfo info;
        memset(&info, 0, sizeof info);
        info.bitstream.bytes = frame.bytes.data();
        info.bitstream.size = frame.bytes.size();
        info.x_offset = frame.rect.x;
        info.y_offset = frame.rect.y;
        info.duration = durationMs;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        info.blend_method = frame.blend ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
        return WebPMuxPushFrame(mux, &info, 1) == WEBP_MUX_OK;
    }

    // The frame that carries time: one transparent pixel, blended.
    bool MakeNothing() {
        if (!nothing_.bytes.empty()) return true;
        const uint32_t clear = 0;
        nothing_.rect = Rect{0, 0, 1, 1};
        nothing_.blend = true;
        return Encode(&clear, 1, 1, losslessConfig_, &nothing_.bytes);
    }

    // The rectangle around the pixels where `canvas` differs from the
    // target, widened to even offsets (the format stores them halved).
    Rect Changed(const std::vector<uint32_t>& canvas) const {
        int minX = outWidth_, minY = outHeight_, maxX = -1, maxY = -1;
        for (int y = 0; y < outHeight_; ++y) {
            const uint32_t* a = canvas.data() + (size_t)y * (size_t)outWidth_;
            const uint32_t* b = target_.data() + (size_t)y * (size_t)outWidth_;
            for (int x = 0; x < outWidth_; ++x) {
                if (a[x] == b[x]) continue;
                if (x < minX) minX = x;
                if (x > maxX) maxX = x;
                if (y < minY) minY = y;
                if (y > maxY) maxY = y;
            }
        }
        if (maxX < 0) return Rect{0, 0, 1, 1};  // nothing: cannot happen, frames differ
        minX &= ~1;
        minY &= ~1;
        return Rect{minX, minY, maxX - minX + 1, maxY - minY + 1};
    }

    // The rectangle's pixels of the target; with `blend`, those the canvas
    // already shows right are transparent. False when blending would leave
    // no pixel transparent (the frame would be the replacing one).
    bool Cut(const Rect& r, const std::vector<uint32_t>& canvas, bool blend, std::vector<uint32_t>* cut) const {
        cut->resize((size_t)r.width * (size_t)r.height);
        bool anyClear = false;
        for (int y = 0; y < r.height; ++y) {
            const size_t from = (size_t)(r.y + y) * (size_t)outWidth_ + (size_t)r.x;
            for (int x = 0; x < r.width; ++x) {
                const uint32_t want = target_[from + (size_t)x];
                const bool clear = blend && canvas[from + (size_t)x] == want;
                anyClear = anyClear || clear;
                (*cut)[(size_t)y * (size_t)r.width + (size_t)x] = clear ? 0 : want;
            }
        }
        return !blend || anyClear;
    }

    // Lays a decoded frame (RGBA bytes) on `canvas`, as a viewer does.
    void Lay(const uint8_t* rgba, const Rect& r, bool blend, std::vector<uint32_t>* canvas) const {
        for (int y = 0; y < r.height; ++y) {
            uint32_t* row = canvas->data() + (size_t)(r.y + y) * (size_t)outWidth_ + (size_t)r.x;
            const uint8_t* p = rgba + (size_t)y * (size_t)r.width * 4;
            for (int x = 0; x < r.width; ++x, p += 4) {
                if (blend && p[3] < 128) continue;
                row[x] = 0xFF000000u | ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
            }
        }
    }

    // The summed squared error of `canvas` against the target, over the
    // three channels.
    double SquaredError(const std::vector<uint32_t>& canvas) const {
        double sum = 0;
        for (size_t i = 0; i < canvas.size(); ++i) {
            const uint32_t a = canvas[i], b = target_[i];
            for (int shift = 0; shift < 24; shift += 8) {
                const int d = (int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF);
                sum += (double)(d * d);
            }
        }
        return sum;
    }

    // One lossy candidate of a frame: the frame, what it leaves on the
    // canvas and that canvas's error; `made` false when it does not apply.
    struct Candidate {
        bool made = false;
        bool ok = true;
        StoredFrame frame;
        std::vector<uint32_t> canvas;
        double squaredError = 0;
    };

    // Encodes `cut` (the rectangle `r`, blended or not) lossy and looks at
    // what it leaves on the lossy canvas.
    void MakeCandidate(const Rect& r, bool blend, Candidate* c) const {
        std::vector<uint32_t> cut;
        if (!Cut(r, lossy_.canvas, blend, &cut)) return;
        c->made = true;
        c->frame.rect = r;
        c->frame.blend = blend;
        c->ok = Encode(cut.data(), r.width, r.height, lossyConfig_, &c->frame.bytes) &&
                Shown(c->frame, lossy_.canvas, &c->canvas, &c->squaredError);
    }

    // The two lossless frames that turn `canvas` into the target (the
    // changed rectangle replacing, and blended unless `first`), each made by
    // a task of its own; the smaller of them is the frame (the replacing one
    // when both are the same size).
    struct LosslessPair {
        bool made[2] = {false, false};
        bool ok[2] = {true, true};
        StoredFrame frame[2];
    };
    void AddLosslessTasks(const std::vector<uint32_t>& canvas, bool first, LosslessPair* pair,
                          std::vector<std::function<void()>>* tasks) const {
        const Rect r = Changed(canvas);
        for (int k = 0; k < 2; ++k) {
            const bool blend = k == 1;
            if (blend && first) continue;
            tasks->push_back([this, &canvas, pair, r, k, blend] {
                std::vector<uint32_t> cut;
                if (!Cut(r, canvas, blend, &cut)) return;
                pair->made[k] = true;
                pair->frame[k].rect = r;
                pair->frame[k].blend = blend;
                pair->ok[k] = Encode(cut.data(), r.width, r.height, losslessConfig_, &pair->frame[k].bytes);
            });
        }
    }
    bool Smaller(LosslessPair* pair, StoredFrame* best, std::string* error) {
        bool have = false;
        for (int k = 0; k < 2; ++k) {
            if (!pair->made[k]) continue;
            if (!pair->ok[k]) return Failed(error);
            if (!have || pair->frame[k].bytes.size() < best->bytes.size()) *best = std::move(pair->frame[k]);
            have = true;
        }
        return true;
    }

    // Runs `tasks` on the workers (or here, without workers) and waits for
    // them all.
    void RunAll(std::vector<std::function<void()>>& tasks) {
        std::mutex mutex;
        std::condition_variable done;
        size_t left = tasks.size();
        for (std::function<void()>& task : tasks) {
            pool_->Submit([&] {
                task();
                std::lock_guard<std::mutex> lock(mutex);
                if (--left == 0) done.notify_all();
            });
        }
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return left == 0; });
    }

    // The frame's encodings: the lossless animation's frame against its
    // exact canvas and, unless lossless, the lossy candidates against the
    // lossy canvas (the whole frame alone, the changed rectangle replacing
    // and blended, and the lossless frame from that canvas). Each depends
    // only on the canvases as they stand before the frame, so all run at
    // once on the workers; the choice among them follows, in the order of
    // the candidates, so the file does not depend on the thread count.
    bool Encodings(std::string* error) {
        const bool first = exact_.frames.empty();
        LosslessPair exactPair, fromLossyPair;
        Candidate whole, replacing, blended;
        // While the lossy animation's canvas is exact, the lossless frame
        // from it is the lossless animation's own.
        const bool lossyIsExact = first || lossy_.canvas == previous_;
        std::vector<std::function<void()>> tasks;
        AddLosslessTasks(exact_.canvas, first, &exactPair, &tasks);
        if (!lossless_) {
            tasks.push_back([&] {
                whole.made = true;
                whole.frame.rect = Rect{0, 0, outWidth_, outHeight_};
                whole.ok = Encode(target_.data(), outWidth_, outHeight_, lossyConfig_, &whole.frame.bytes) &&
                           Shown(whole.frame, lossy_.canvas, &whole.canvas, &whole.squaredError);
            });
            if (!first) {
                const Rect r = Changed(lossy_.canvas);
                // The whole frame replacing is the first candidate already.
                if (r.width != outWidth_ || r.height != outHeight_)
                    tasks.push_back([&, r] { MakeCandidate(r, false, &replacing); });
                tasks.push_back([&, r] { MakeCandidate(r, true, &blended); });
            }
            if (!lossyIsExact) AddLosslessTasks(lossy_.canvas, false, &fromLossyPair, &tasks);
        }
        RunAll(tasks);
        StoredFrame exactFrame;
        if (!Smaller(&exactPair, &exactFrame, error)) return false;
        exact_.canvas = target_;
        exact_.totalBytes += exactFrame.bytes.size();
        exact_.frames.push_back(std::move(exactFrame));
        if (lossless_) return true;

        if (!whole.ok || !replacing.ok || !blended.ok) return Failed(error);
        StoredFrame fromLossy;
        if (!lossyIsExact && !Smaller(&fromLossyPair, &fromLossy, error)) return false;
        StoredFrame best = whole.frame;
        std::vector<uint32_t> bestCanvas = whole.canvas;
        const double aloneError = whole.squaredError;
        auto consider = [&](StoredFrame&& f, std::vector<uint32_t>&& canvas, double squaredError) {
            if (f.bytes.size() >= best.bytes.size()) return;
            // Within kAllowedLossDb of the frame alone: an error at most
            // 10^(dB / 10) times its error (none where it has none).
            const bool good = squaredError == 0 ||
                              (aloneError > 0 && squaredError <= aloneError * pow(10.0, kAllowedLossDb / 10.0));
            if (!good) return;
            best = std::move(f);
            bestCanvas = std::move(canvas);
        };
        for (Candidate* c : {&replacing, &blended})
            if (c->made) consider(std::move(c->frame), std::move(c->canvas), c->squaredError);
        consider(lossyIsExact ? StoredFrame(exact_.frames.back()) : std::move(fromLossy),
                 std::vector<uint32_t>(target_), 0);

        lossy_.canvas = std::move(bestCanvas);
        lossy_.totalBytes += best.bytes.size();
        lossy_.frames.push_back(std::move(best));
        return true;
    }

    // What `canvas` shows with `frame` decoded and laid on it, and its
    // squared error against the target.
    bool Shown(const StoredFrame& frame, const std::vector<uint32_t>& canvas, std::vector<uint32_t>* shown,
               double* squaredError) const {
        int w = 0, h = 0;
        uint8_t* rgba = WebPDecodeRGBA(frame.bytes.data(), frame.bytes.size(), &w, &h);
        if (rgba == nullptr || w != frame.rect.width || h != frame.rect.height) {
            WebPFree(rgba);
            return false;
        }
        *shown = canvas;
        Lay(rgba, frame.rect, frame.blend, shown);
        WebPFree(rgba);
        *squaredError = SquaredError(*shown);
        return true;
    }

    bool Failed(std::string* error) {
        *error = "WebP encoding failed";
        return false;
    }

    FILE* stream_ = nullptr;
    int width_ = 0, height_ = 0, scale_ = 1, outWidth_ = 0, outHeight_ = 0, loop_ = 0;
    bool lossless_ = false;
    WebPConfig lossyConfig_, losslessConfig_;
    std::vector<uint32_t> target_, previous_;  // this frame's picture and the last one's
    std::vector<int64_t> starts_;              // each stored frame's start
    Chain exact_, lossy_;
    StoredFrame nothing_;
    std::unique_ptr<WorkerPool> pool_;  // last: gone before what its tasks use
};

}  // namespace

std::unique_ptr<AnimationWriter> MakeWebpWriter() { return std::make_unique<WebpWriter>(); }

}  // namespace cli
