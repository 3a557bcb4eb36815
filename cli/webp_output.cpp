// The animated WebP output of yafa convert, written with libwebp's
// animation encoder (the library FFmpeg's own WebP encoder wraps; used
// directly because FFmpeg's wrapper guesses the last frame's duration from
// the average of the others). Lossy at quality 90, or exact with
// --lossless.
//
// libwebp takes each frame with the time it starts and the end with the
// time the last frame ends, in milliseconds: exactly the timeline's times.
// Frames that show the same picture as the frame before are joined into
// one frame of their summed duration by the encoder; what a viewer sees
// does not change.
#include <errno.h>
#include <string.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "cli/animation_writer.h"

namespace cli {
namespace {

class WebpWriter : public AnimationWriter {
public:
    ~WebpWriter() override { Abandon(); }

    bool Begin(FILE* stream, bool, const WriterSettings& settings, std::string* error) override {
        stream_ = stream;
        width_ = settings.width;
        height_ = settings.height;
        scale_ = settings.scale;
        WebPAnimEncoderOptions options;
        if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config_) ||
            !WebPPictureInit(&picture_)) {
            *error = "libwebp does not match its headers";
            return false;
        }
        options.anim_params.loop_count = settings.loop;
        options.anim_params.bgcolor = 0xFF000000u;
        config_.lossless = settings.lossless ? 1 : 0;
        config_.quality = settings.lossless ? 75 : 90;
        if (settings.lossless) config_.exact = 1;
        // No threads: libwebp's animation encoder takes the frames one after
        // the other (each is coded against the one before), and its thread
        // level gained nothing here (640x480, 60 frames: 1.74 s without,
        // 1.95 s with it; lossless 3.90 s and 3.84 s).
        config_.thread_level = 0;
        if (!WebPValidateConfig(&config_)) {
            *error = "libwebp refuses its settings";
            return false;
        }
        picture_.use_argb = 1;
        picture_.width = width_ * scale_;
        picture_.height = height_ * scale_;
        if (!WebPPictureAlloc(&picture_)) {
            *error = "out of memory";
            return false;
        }
        encoder_ = WebPAnimEncoderNew(picture_.width, picture_.height, &options);
        if (encoder_ == nullptr) {
            *error = "libwebp cannot start an animation of this size";
            return false;
        }
        return true;
    }

    bool AddFrame(const uint32_t* pixels, int64_t startMs, std::string* error) override {
        // The first frame shows from 0, whatever start it was given.
        if (!started_) startMs = 0;
        started_ = true;
        const size_t outWidth = (size_t)picture_.width;
        for (int y = 0; y < height_; ++y) {
            const uint32_t* from = pixels + (size_t)y * (size_t)width_;
            uint32_t* row = picture_.argb + (size_t)y * (size_t)scale_ * (size_t)picture_.argb_stride;
            for (int x = 0; x < width_; ++x)
                for (int k = 0; k < scale_; ++k) row[(size_t)x * (size_t)scale_ + (size_t)k] = 0xFF000000u | from[x];
            for (int k = 1; k < scale_; ++k)
                memcpy(row + (size_t)k * (size_t)picture_.argb_stride, row, outWidth * 4);
        }
        if (startMs > 0x7FFFFFFF || !WebPAnimEncoderAdd(encoder_, &picture_, (int)startMs, &config_)) {
            *error = std::string("WebP encoding failed (") + WebPAnimEncoderGetError(encoder_) + ")";
            return false;
        }
        return true;
    }

    bool Finish(int64_t endMs, std::string* error) override {
        WebPData data;
        WebPDataInit(&data);
        bool ok = endMs <= 0x7FFFFFFF && WebPAnimEncoderAdd(encoder_, nullptr, (int)endMs, nullptr) &&
                  WebPAnimEncoderAssemble(encoder_, &data);
        if (!ok) {
            *error = std::string("WebP encoding failed (") + WebPAnimEncoderGetError(encoder_) + ")";
        } else if (fwrite(data.bytes, 1, data.size, stream_) != data.size) {
            *error = strerror(errno ? errno : EIO);
            ok = false;
        }
        WebPDataClear(&data);
        Abandon();
        return ok;
    }

    void Abandon() override {
        if (encoder_) WebPAnimEncoderDelete(encoder_);
        encoder_ = nullptr;
        WebPPictureFree(&picture_);
    }

private:
    FILE* stream_ = nullptr;
    int width_ = 0, height_ = 0, scale_ = 1;
    bool started_ = false;
    WebPConfig config_;
    WebPPicture picture_;
    WebPAnimEncoder* encoder_ = nullptr;
};

}  // namespace

std::unique_ptr<AnimationWriter> MakeWebpWriter() { return std::make_unique<WebpWriter>(); }

}  // namespace cli
