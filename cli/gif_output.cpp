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
#include <gif_lib.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "cli/animation_writer.h"
#include "cli/gif_palette.h"
#include "cli/timeline.h"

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
template <typename Differs>
Rect ChangedRect(int width, int height, Differs differs) {
    int minX = width, minY = height, maxX = -1, maxY = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!differs((size_t)y * (size_t)width + (size_t)x)) continue;
            if (x < minX) minX = x;
            if (x > maxX) maxX = x;
            if (y < minY) minY = y;
            if (y > maxY) maxY = y;
        }
    }
    Rect r;
    if (maxX >= 0) r = Rect{minX, minY, maxX - minX + 1, maxY - minY + 1};
    return r;
}

// The state of the encoder between frames: what the viewer shows after the
// frames so far (`canvas`), and the decoded pixels of the previous frame.
struct GifEncoder {
    GifFileType* gif = nullptr;
    int width = 0, height = 0;
    int colors = 256;
    float dither = 1.0f;
    std::vector<uint32_t> canvas;
    std::vector<uint32_t> previous;
    bool first = true;
};

// A frame encoded but not yet put out: its delay waits for the next
// frame's start.
struct PendingFrame {
    GifFramePicture picture;
    Rect rect;
    int64_t startCs = 0;
};

// Nothing on the canvas yet: a value no pixel has, so every pixel of the
// first frame counts as changed.
constexpr uint32_t kEmptyCanvas = 0xFF000000u;

bool PutFrame(GifEncoder* e, const GifFramePicture& picture, const Rect& rect, int delay,
              std::string* error) {
    // Extra frames carry what a delay field cannot hold.
    GraphicsControlBlock gcb;
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = delay;
    gcb.TransparentColor = picture.transparentIndex < 0 ? NO_TRANSPARENT_COLOR : picture.transparentIndex;
    GifByteType extension[4];
    EGifGCBToExtension(&gcb, extension);
    if (EGifPutExtension(e->gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR) {
        *error = GifMessage(e->gif->Error);
        return false;
    }
    std::vector<GifColorType> colors(picture.colors.size());
    for (size_t k = 0; k < colors.size(); ++k) {
        colors[k].Red = (GifByteType)(picture.colors[k] >> 16);
        colors[k].Green = (GifByteType)(picture.colors[k] >> 8);
        colors[k].Blue = (GifByteType)picture.colors[k];
    }
    ColorMapObject* map = GifMakeMapObject((int)colors.size(), colors.data());
    if (map == nullptr) {
        *error = "out of memory";
        return false;
    }
    bool ok = EGifPutImageDesc(e->gif, rect.left, rect.top, rect.width, rect.height, false, map) !=
              GIF_ERROR;
    GifFreeMapObject(map);
    std::vector<GifPixelType> row((size_t)rect.width);
    for (int y = 0; ok && y < rect.height; ++y) {
        memcpy(row.data(), picture.indices.data() + (size_t)y * (size_t)rect.width, (size_t)rect.width);
        ok = EGifPutLine(e->gif, row.data(), rect.width) != GIF_ERROR;
    }
    if (!ok) *error = GifMessage(e->gif->Error);
    return ok;
}

// The frame that carries time and changes nothing: one transparent pixel.
void NothingToDraw(GifFramePicture* picture, Rect* rect) {
    *rect = Rect{0, 0, 1, 1};
    *picture = GifFramePicture{};
    picture->colors = {0, 0};
    picture->indices = {0};
    picture->transparentIndex = 0;
}

// Puts out a frame shown for `delay` hundredths of a second, followed by
// as many transparent single-pixel frames as a delay above 655.35 s needs.
bool PutTimedFrame(GifEncoder* e, const GifFramePicture& picture, const Rect& rect, int64_t delay,
                   std::string* error) {
    int64_t left = delay;
    int64_t now = left < kMaxGifDelay ? left : kMaxGifDelay;
    if (!PutFrame(e, picture, rect, (int)now, error)) return false;
    left -= now;
    GifFramePicture nothing;
    Rect one;
    NothingToDraw(&nothing, &one);
    while (left > 0) {
        now = left < kMaxGifDelay ? left : kMaxGifDelay;
        if (!PutFrame(e, nothing, one, (int)now, error)) return false;
        left -= now;
    }
    return true;
}

// Encodes one frame of `pixels` (the whole picture) into `out`, and lays it
// on the canvas.
bool EncodeFrame(GifEncoder* e, const uint32_t* pixels, PendingFrame* out, std::string* error) {
    const int w = e->width, h = e->height;
    const std::vector<uint32_t>& canvas = e->canvas;
    // First try an exact frame: draw every pixel that the canvas does not
    // show right.
    Rect rect = ChangedRect(w, h, [&](size_t i) { return pixels[i] != canvas[i]; });
    GifFramePicture picture;
    std::vector<uint32_t> cut;
    std::vector<uint8_t> draw;
    auto cutOut = [&](const Rect& r, auto drawn) {
        cut.resize((size_t)r.width * (size_t)r.height);
        draw.resize(cut.size());
        for (int y = 0; y < r.height; ++y) {
            for (int x = 0; x < r.width; ++x) {
                const size_t from = (size_t)(r.top + y) * (size_t)w + (size_t)(r.left + x);
                const size_t to = (size_t)y * (size_t)r.width + (size_t)x;
                cut[to] = pixels[from];
                draw[to] = drawn(from) ? 1 : 0;
            }
        }
    };
    bool built = false;
    if (rect.width > 0) {
        cutOut(rect, [&](size_t i) { return pixels[i] != canvas[i]; });
        built = BuildExactPicture(cut.data(), draw.data(), rect.width, rect.height, e->colors, &picture);
        // 256 colours leave no room for the transparent entry: the whole
        // rectangle drawn may still fit.
        if (!built && e->colors == 256) {
            cutOut(rect, [](size_t) { return true; });
            built = BuildExactPicture(cut.data(), draw.data(), rect.width, rect.height, e->colors, &picture);
        }
    }
    if (rect.width > 0 && !built) {
        // Too many colours: quantise what changed since the previous frame.
        // Pixels that did not change keep the approximation they already
        // have on the canvas; redrawing them would only cost bytes.
        auto changed = [&](size_t i) {
            return e->first || pixels[i] != e->previous[i];
        };
        rect = ChangedRect(w, h, changed);
        if (rect.width > 0) {
            cutOut(rect, changed);
            if (!BuildQuantisedPicture(cut.data(), draw.data(), rect.width, rect.height, e->colors,
                                       e->dither, &picture)) {
                *error = "colour quantisation failed";
                return false;
            }
            built = true;
        }
    }
    // Nothing to draw: a single transparent pixel carries the delay.
    if (!built) NothingToDraw(&picture, &rect);
    for (int y = 0; built && y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
            const uint8_t index = picture.indices[(size_t)y * (size_t)rect.width + (size_t)x];
            if ((int)index == picture.transparentIndex) continue;
            e->canvas[(size_t)(rect.top + y) * (size_t)w + (size_t)(rect.left + x)] = picture.colors[index];
        }
    }
    e->previous.assign(pixels, pixels + (size_t)w * (size_t)h);
    e->first = false;
    out->picture = std::move(picture);
    out->rect = rect;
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

class GifWriter : public AnimationWriter {
public:
    ~GifWriter() override { Abandon(); }

    bool Begin(FILE* stream, bool, const WriterSettings& settings, std::string* error) override {
        scale_ = settings.scale;
        width_ = settings.width;
        height_ = settings.height;
        encoder_.colors = settings.colors;
        encoder_.dither = (float)settings.dither;
        if (scale_ > 1) scaled_.resize((size_t)width_ * scale_ * (size_t)height_ * scale_);
        return BeginGif(&encoder_, stream, width_ * scale_, height_ * scale_, settings.loop, error);
    }

    bool AddFrame(const uint32_t* pixels, int64_t startMs, std::string* error) override {
        const uint32_t* picture = pixels;
        if (scale_ > 1) {
            ScalePicture(pixels, width_, height_, scale_, scaled_.data());
            picture = scaled_.data();
        }
        PendingFrame next;
        next.startCs = ToTicks(startMs, 100);
        if (!EncodeFrame(&encoder_, picture, &next, error)) return false;
        if (hasPending_ && !PutPending(next.startCs, error)) return false;
        pending_ = std::move(next);
        hasPending_ = true;
        return true;
    }

    bool Finish(int64_t endMs, std::string* error) override {
        if (hasPending_ && !PutPending(ToTicks(endMs, 100), error)) return false;
        hasPending_ = false;
        return EndGif(&encoder_, error);
    }

    void Abandon() override { AbandonGif(&encoder_); }

private:
    bool PutPending(int64_t endCs, std::string* error) {
        // The first frame shows from 0, whatever start it was given.
        const int64_t start = putAny_ ? pending_.startCs : 0;
        putAny_ = true;
        return PutTimedFrame(&encoder_, pending_.picture, pending_.rect, endCs - start, error);
    }

    GifEncoder encoder_;
    PendingFrame pending_;
    bool hasPending_ = false;
    bool putAny_ = false;
    int scale_ = 1, width_ = 0, height_ = 0;
    std::vector<uint32_t> scaled_;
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
