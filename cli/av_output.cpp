// The video and APNG outputs of yafa convert, through FFmpeg's libraries:
// H.264 in MP4 (libx264, yuv420p; with --lossless libx264rgb, exact RGB),
// VP9 in WebM (libvpx, yuv420p; with --lossless exact planar RGB), and APNG.
//
// Timing: the codec's and the container's clock is the millisecond (the
// muxer may rescale it to its own finer clock), and every frame gets its
// start time as its timestamp, so the frames keep their own delays however
// they vary. (APNG keeps each frame's delay as a fraction of two 16-bit
// numbers, which holds every whole number of 1/50 s exactly.) A packet is written only once its duration is known, that is
// once the encoder has been given the next frame (or the end), so the last
// frame lasts as long as it should too.
//
// Sizes: a codec that needs even sizes (4:2:0 chroma) gets the picture
// padded by a copy of its last column and row, never cropped.
//
// Pixels go to swscale one row at a time, each row copied into a buffer of
// its own: swscale's vector code may read a little past the end of a row,
// and past the module's pixel buffer there is no more memory of ours.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "cli/animation_writer.h"

namespace cli {
namespace {

constexpr AVRational kMilliseconds = {1, 1000};

struct Choice {
    const char* muxer;
    const char* codec;
    AVPixelFormat format;
    bool evenSize;
};

Choice ChooseCodec(OutputType type, bool lossless) {
    switch (type) {
        case OutputType::Mp4:
            return lossless ? Choice{"mp4", "libx264rgb", AV_PIX_FMT_BGR0, false}
                            : Choice{"mp4", "libx264", AV_PIX_FMT_YUV420P, true};
        case OutputType::WebM:
            return lossless ? Choice{"webm", "libvpx-vp9", AV_PIX_FMT_GBRP, false}
                            : Choice{"webm", "libvpx-vp9", AV_PIX_FMT_YUV420P, true};
        case OutputType::Apng:
        case OutputType::WebP:
        case OutputType::Gif:
            break;
    }
    return Choice{"apng", "apng", AV_PIX_FMT_RGB24, false};
}

// FFmpeg's own messages are kept, not printed: the last error becomes part
// of the one line the command reports.
char gLastMessage[256];
void KeepMessage(void*, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    vsnprintf(gLastMessage, sizeof gLastMessage, format, args);
    size_t n = strlen(gLastMessage);
    while (n > 0 && (gLastMessage[n - 1] == '\n' || gLastMessage[n - 1] == ' ')) gLastMessage[--n] = '\0';
}

std::string AvError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    std::string message = std::string(what) + ": " + text;
    if (gLastMessage[0]) message += std::string(" (") + gLastMessage + ")";
    return message;
}

int WriteToFile(void* opaque, uint8_t* data, int size) {
    FILE* stream = static_cast<FILE*>(opaque);
    if (size > 0 && fwrite(data, 1, (size_t)size, stream) != (size_t)size) return AVERROR(EIO);
    return size;
}

int64_t SeekInFile(void* opaque, int64_t offset, int whence) {
    FILE* stream = static_cast<FILE*>(opaque);
    if (whence == AVSEEK_SIZE) return -1;
    if (fseeko(stream, (off_t)offset, whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
    return ftello(stream);
}

class AvWriter : public AnimationWriter {
public:
    explicit AvWriter(OutputType type) : type_(type) {}
    ~AvWriter() override { Abandon(); }

    bool Begin(FILE* stream, bool seekable, const WriterSettings& settings, std::string* error) override {
        av_log_set_callback(&KeepMessage);
        gLastMessage[0] = '\0';
        const Choice choice = ChooseCodec(type_, settings.lossless);
        width_ = settings.width;
        height_ = settings.height;
        outWidth_ = settings.width * settings.scale;
        outHeight_ = settings.height * settings.scale;
        const int codedWidth = choice.evenSize ? (outWidth_ + 1) & ~1 : outWidth_;
        const int codedHeight = choice.evenSize ? (outHeight_ + 1) & ~1 : outHeight_;

        int code = avformat_alloc_output_context2(&format_, nullptr, choice.muxer, nullptr);
        if (code < 0 || format_ == nullptr) return Fail(error, AvError("no muxer", code));
        const AVCodec* codec = avcodec_find_encoder_by_name(choice.codec);
        if (codec == nullptr) {
            *error = std::string("FFmpeg's libavcodec has no encoder '") + choice.codec + "'";
            return false;
        }
        stream_ = avformat_new_stream(format_, nullptr);
        codec_ = avcodec_alloc_context3(codec);
        if (stream_ == nullptr || codec_ == nullptr) return Fail(error, "out of memory");
        codec_->width = codedWidth;
        codec_->height = codedHeight;
        codec_->pix_fmt = choice.format;
        codec_->time_base = kMilliseconds;
        codec_->sample_aspect_ratio = AVRational{1, 1};
        // The codec's own threads, as many as the command may use (libx264
        // codes frames in parallel, libvpx rows; their output depends on
        // the count).
        codec_->thread_count = settings.threads;
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        switch (type_) {
            case OutputType::Mp4:
                av_dict_set(&options, "preset", "medium", 0);
                av_dict_set(&options, settings.lossless ? "qp" : "crf", settings.lossless ? "0" : "18", 0);
                break;
            case OutputType::WebM:
                codec_->bit_rate = 0;
                av_dict_set(&options, "deadline", "good", 0);
                av_dict_set(&options, "cpu-used", "4", 0);
                av_dict_set(&options, "row-mt", "1", 0);
                if (settings.lossless)
                    av_dict_set(&options, "lossless", "1", 0);
                else
                    av_dict_set(&options, "crf", "24", 0);
                break;
            default:
                break;
        }
        code = avcodec_open2(codec_, codec, &options);
        av_dict_free(&options);
        if (code < 0) return Fail(error, AvError(choice.codec, code));
        code = avcodec_parameters_from_context(stream_->codecpar, codec_);
        if (code < 0) return Fail(error, AvError(choice.codec, code));
        stream_->time_base = kMilliseconds;

        constexpr int kBufferSize = 1 << 16;
        uint8_t* buffer = (uint8_t*)av_malloc(kBufferSize);
        io_ = buffer ? avio_alloc_context(buffer, kBufferSize, 1, stream, nullptr, &WriteToFile,
                                          seekable ? &SeekInFile : nullptr)
                     : nullptr;
        if (io_ == nullptr) {
            av_free(buffer);
            return Fail(error, "out of memory");
        }
        io_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
        format_->pb = io_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;

        AVDictionary* muxing = nullptr;
        const std::string loop = std::to_string(settings.loop);
        if (type_ == OutputType::Apng) av_dict_set(&muxing, "plays", loop.c_str(), 0);
        code = avformat_write_header(format_, &muxing);
        av_dict_free(&muxing);
        if (code < 0) return Fail(error, AvError("cannot start the file", code));
        headerWritten_ = true;

        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (frame_ == nullptr || packet_ == nullptr) return Fail(error, "out of memory");
        frame_->format = codec_->pix_fmt;
        frame_->width = codedWidth;
        frame_->height = codedHeight;
        code = av_frame_get_buffer(frame_, 0);
        if (code < 0) return Fail(error, AvError("out of memory", code));
        scaler_ = sws_getContext(width_, height_, AV_PIX_FMT_0RGB32, outWidth_, outHeight_, choice.format,
                                 SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                 nullptr);
        if (scaler_ == nullptr) return Fail(error, "no conversion to the codec's pixel format");
        row_.assign((size_t)width_ + 16, 0);
        return true;
    }

    bool AddFrame(const uint32_t* pixels, int64_t startMs, std::string* error) override {
        // The first frame shows from 0, whatever start it was given.
        if (starts_.empty()) startMs = 0;
        int code = av_frame_make_writable(frame_);
        if (code < 0) return Fail(error, AvError("out of memory", code));
        const uint8_t* source[1] = {reinterpret_cast<const uint8_t*>(row_.data())};
        const int sourceStride[1] = {width_ * 4};
        for (int y = 0; y < height_; ++y) {
            memcpy(row_.data(), pixels + (size_t)y * (size_t)width_, (size_t)width_ * 4);
            sws_scale(scaler_, source, sourceStride, y, 1, frame_->data, frame_->linesize);
        }
        Pad();
        frame_->pts = startMs;
        starts_.push_back(startMs);
        code = avcodec_send_frame(codec_, frame_);
        if (code < 0) return Fail(error, AvError("encoding failed", code));
        return Drain(error) && WriteReady(false, error);
    }

    bool Finish(int64_t endMs, std::string* error) override {
        end_ = endMs;
        int code = avcodec_send_frame(codec_, nullptr);
        if (code < 0) return Fail(error, AvError("encoding failed", code));
        if (!Drain(error) || !WriteReady(true, error)) return false;
        // APNG stores delays, not start times, and its muxer writes the
        // last frame's delay only at the end: without being told, it would
        // repeat the delay of the frame before.
        if (type_ == OutputType::Apng && !starts_.empty()) {
            AVRational last;
            av_reduce(&last.num, &last.den, endMs - starts_.back(), 1000, 65535);
            av_opt_set_q(format_->priv_data, "final_delay", last, 0);
        }
        code = av_write_trailer(format_);
        headerWritten_ = false;
        if (code < 0) return Fail(error, AvError("cannot finish the file", code));
        avio_flush(io_);
        if (io_->error < 0) return Fail(error, AvError("cannot write", io_->error));
        Release();
        return true;
    }

    void Abandon() override { Release(); }

private:
    bool Fail(std::string* error, const std::string& what) {
        *error = what;
        return false;
    }

    // Fills the rows and columns that padding added with copies of the
    // picture's last ones, plane by plane.
    void Pad() {
        if (frame_->width == outWidth_ && frame_->height == outHeight_) return;
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((AVPixelFormat)frame_->format);
        for (int plane = 0; plane < 4 && frame_->data[plane]; ++plane) {
            const int shiftW = plane == 1 || plane == 2 ? d->log2_chroma_w : 0;
            const int shiftH = plane == 1 || plane == 2 ? d->log2_chroma_h : 0;
            const int realW = -((-outWidth_) >> shiftW), paddedW = frame_->width >> shiftW;
            const int realH = -((-outHeight_) >> shiftH), paddedH = frame_->height >> shiftH;
            uint8_t* base = frame_->data[plane];
            const int stride = frame_->linesize[plane];
            for (int y = 0; y < realH; ++y)
                for (int x = realW; x < paddedW; ++x) base[y * stride + x] = base[y * stride + realW - 1];
            for (int y = realH; y < paddedH; ++y) memcpy(base + y * stride, base + (realH - 1) * stride, (size_t)paddedW);
        }
    }

    bool Drain(std::string* error) {
        for (;;) {
            const int code = avcodec_receive_packet(codec_, packet_);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
            if (code < 0) return Fail(error, AvError("encoding failed", code));
            AVPacket* kept = av_packet_alloc();
            if (kept == nullptr) return Fail(error, "out of memory");
            av_packet_move_ref(kept, packet_);
            queue_.push_back(kept);
        }
    }

    // Writes the packets whose duration is known: the encoder has the frame
    // after theirs, or all frames are in (`atEnd`).
    bool WriteReady(bool atEnd, std::string* error) {
        while (!queue_.empty()) {
            AVPacket* p = queue_.front();
            const int64_t pts = p->pts == AV_NOPTS_VALUE ? starts_.front() : p->pts;
            const auto next = std::upper_bound(starts_.begin(), starts_.end(), pts);
            if (next == starts_.end() && !atEnd) return true;
            // The last frame lasts to the end.
            const int64_t until = next == starts_.end() ? end_ : *next;
            p->duration = until - pts;
            p->stream_index = stream_->index;
            av_packet_rescale_ts(p, codec_->time_base, stream_->time_base);
            const int code = av_write_frame(format_, p);
            queue_.pop_front();
            av_packet_free(&p);
            if (code < 0) return Fail(error, AvError("cannot write", code));
        }
        return true;
    }

    void Release() {
        for (AVPacket* p : queue_) av_packet_free(&p);
        queue_.clear();
        if (scaler_) sws_freeContext(scaler_);
        scaler_ = nullptr;
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        if (format_) {
            avformat_free_context(format_);
            format_ = nullptr;
        }
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        headerWritten_ = false;
    }

    OutputType type_;
    int width_ = 0, height_ = 0, outWidth_ = 0, outHeight_ = 0;
    AVFormatContext* format_ = nullptr;
    AVStream* stream_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    bool headerWritten_ = false;
    std::vector<uint32_t> row_;  // one row of the picture, with room behind it
    std::vector<int64_t> starts_;
    std::deque<AVPacket*> queue_;
    int64_t end_ = 0;
};

}  // namespace

std::unique_ptr<AnimationWriter> MakeAvWriter(OutputType type) { return std::make_unique<AvWriter>(type); }

}  // namespace cli
