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
// WebM: FFmpeg's muxer (5.1) writes video frames as SimpleBlocks, which
// have no duration, and keeps a packet's duration only in the file's and
// the track's lengths. A player then guesses how long the last frame shows
// (Chromium: the average of the frames before, so a file of 200, 200, 200
// and 1000 ms ended after 0.8 s of its 1.6 s). So the last frame goes in a
// cluster of its own, written here behind the muxer's, as a BlockGroup
// with its BlockDuration (Matroska's field for a block's display time);
// the frame before it, the last the muxer is given, carries the time to
// the end, so that the file's and the track's lengths come out right.
//
// Decode order is presentation order: H.264 is written without B-frames
// (VP9 has none). MP4 takes each sample's duration from the difference of
// two decoding times, and a track's length from the last sample in decode
// order; with B-frames and delays that vary, both come out wrong (an
// 8-frame file of 4.6 s read 0.76 s as a stream). Without them every
// packet's decoding time is its start and its duration its own delay, so
// stream, container and player agree; the cost is a few per cent of size.
//
// Sizes: every output has the animation's own size. VP9 codes any size in
// 4:2:0 (its chroma planes round up); H.264 crops only in steps of 2 in
// 4:2:0, so an odd-sized MP4 is coded in 4:4:4 (the High 4:4:4 profile).
//
// Pixels go to swscale one row at a time, each row copied into a buffer of
// its own: swscale's vector code may read a little past the end of a row,
// and past the module's pixel buffer there is no more memory of ours.
#include <math.h>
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
};

Choice ChooseCodec(OutputType type, bool lossless, int width, int height) {
    const bool odd = (width | height) & 1;
    switch (type) {
        case OutputType::Mp4:
            if (lossless) return Choice{"mp4", "libx264rgb", AV_PIX_FMT_BGR0};
            return Choice{"mp4", "libx264", odd ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P};
        case OutputType::WebM:
            return lossless ? Choice{"webm", "libvpx-vp9", AV_PIX_FMT_GBRP}
                            : Choice{"webm", "libvpx-vp9", AV_PIX_FMT_YUV420P};
        case OutputType::Apng:
        case OutputType::Png:
        case OutputType::WebP:
        case OutputType::Gif:
            break;
    }
    return Choice{"apng", "apng", AV_PIX_FMT_RGB24};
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

// EBML, the element syntax of Matroska and WebM: an element is its ID (the
// ID's bytes carry its own length), its size as a variable-length number
// (a leading 1 bit marks how many bytes it takes) and its data.
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kClusterTimecode = 0xE7;  // the cluster's time, ms
constexpr uint32_t kBlockGroup = 0xA0;
constexpr uint32_t kBlock = 0xA1;
constexpr uint32_t kBlockDuration = 0x9B;    // ms
constexpr uint32_t kReferenceBlock = 0xFB;   // the frame this one builds on, ms before it

void PutElement(std::vector<uint8_t>* out, uint32_t id, const std::vector<uint8_t>& data) {
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) != 0) out->push_back((uint8_t)(id >> shift));
    int length = 1;
    while (length < 8 && data.size() >= (1ull << (7 * length)) - 1) ++length;
    const uint64_t size = data.size() | (1ull << (7 * length));
    for (int i = length - 1; i >= 0; --i) out->push_back((uint8_t)(size >> (8 * i)));
    out->insert(out->end(), data.begin(), data.end());
}

std::vector<uint8_t> UintBytes(uint64_t value) {
    std::vector<uint8_t> bytes;
    do {
        bytes.insert(bytes.begin(), (uint8_t)value);
        value >>= 8;
    } while (value != 0);
    return bytes;
}

std::vector<uint8_t> SintBytes(int64_t value) {
    std::vector<uint8_t> bytes;
    for (;;) {
        bytes.insert(bytes.begin(), (uint8_t)value);
        const int64_t rest = value >> 8;  // arithmetic: the sign stays
        if ((rest == 0 && !(bytes[0] & 0x80)) || (rest == -1 && (bytes[0] & 0x80))) return bytes;
        value = rest;
    }
}

class AvWriter : public AnimationWriter {
public:
    explicit AvWriter(OutputType type) : type_(type) {}
    ~AvWriter() override { Abandon(); }

    bool Begin(FILE* stream, bool seekable, const WriterSettings& settings, std::string* error) override {
        av_log_set_callback(&KeepMessage);
        gLastMessage[0] = '\0';
        width_ = settings.width;
        height_ = settings.height;
        outWidth_ = settings.width * settings.scale;
        outHeight_ = settings.height * settings.scale;
        const Choice choice = ChooseCodec(type_, settings.lossless, outWidth_, outHeight_);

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
        codec_->width = outWidth_;
        codec_->height = outHeight_;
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
                codec_->max_b_frames = 0;
                av_dict_set(&options, "preset", "medium", 0);
                av_dict_set(&options, settings.lossless ? "qp" : "crf",
                            settings.lossless ? "0" : std::to_string(H264Crf(settings.quality)).c_str(), 0);
                break;
            case OutputType::WebM:
                codec_->bit_rate = 0;
                av_dict_set(&options, "deadline", "good", 0);
                av_dict_set(&options, "cpu-used", "4", 0);
                av_dict_set(&options, "row-mt", "1", 0);
                if (settings.lossless)
                    av_dict_set(&options, "lossless", "1", 0);
                else
                    av_dict_set(&options, "crf", std::to_string(Vp9Crf(settings.quality)).c_str(), 0);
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
        frame_->width = outWidth_;
        frame_->height = outHeight_;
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
    // after theirs, or all frames are in (`atEnd`). WebM holds one more
    // back, the frame before the last, whose duration written to the muxer
    // depends on which frame is last.
    bool WriteReady(bool atEnd, std::string* error) {
        const bool webm = type_ == OutputType::WebM;
        while (!queue_.empty()) {
            AVPacket* p = queue_.front();
            const int64_t pts = p->pts == AV_NOPTS_VALUE ? starts_.front() : p->pts;
            const auto next = std::upper_bound(starts_.begin(), starts_.end(), pts);
            if (next == starts_.end() && !atEnd) return true;
            if (webm && !atEnd && next + 1 == starts_.end()) return true;
            // The last frame lasts to the end.
            const int64_t until = next == starts_.end() ? end_ : *next;
            p->duration = until - pts;
            p->stream_index = stream_->index;
            av_packet_rescale_ts(p, codec_->time_base, stream_->time_base);
            int code;
            if (webm && atEnd && queue_.size() == 1 && packetsWritten_ > 0) {
                code = WriteLastBlock(p);
            } else {
                if (webm && atEnd && queue_.size() == 2) p->duration = end_ - p->pts;
                code = av_write_frame(format_, p);
            }
            lastPts_ = p->pts;
            ++packetsWritten_;
            queue_.pop_front();
            av_packet_free(&p);
            if (code < 0) return Fail(error, AvError("cannot write", code));
        }
        return true;
    }

    // The last frame of a WebM, in a cluster of its own behind the muxer's:
    // a BlockGroup of the Block (track 1, at the cluster's time, no flags),
    // its BlockDuration, and unless it is a key frame the ReferenceBlock of
    // the frame before.
    int WriteLastBlock(const AVPacket* p) {
        const int code = av_write_frame(format_, nullptr);  // the muxer ends its cluster
        if (code < 0) return code;
        std::vector<uint8_t> block = {0x81, 0, 0, 0};
        block.insert(block.end(), p->data, p->data + p->size);
        std::vector<uint8_t> group;
        PutElement(&group, kBlock, block);
        PutElement(&group, kBlockDuration, UintBytes((uint64_t)p->duration));
        if (!(p->flags & AV_PKT_FLAG_KEY)) PutElement(&group, kReferenceBlock, SintBytes(lastPts_ - p->pts));
        std::vector<uint8_t> cluster;
        PutElement(&cluster, kClusterTimecode, UintBytes((uint64_t)p->pts));
        PutElement(&cluster, kBlockGroup, group);
        std::vector<uint8_t> out;
        PutElement(&out, kCluster, cluster);
        avio_write(format_->pb, out.data(), (int)out.size());
        return format_->pb->error;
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
    int64_t lastPts_ = 0;         // of the packet written last
    size_t packetsWritten_ = 0;
};

}  // namespace

std::unique_ptr<AnimationWriter> MakeAvWriter(OutputType type) { return std::make_unique<AvWriter>(type); }

// One line from 0 to the codec's worst CRF through today's defaults at
// quality 90 (H.264 CRF 18, VP9 CRF 24).
int H264Crf(int quality) { return (int)lround(51.0 - 33.0 * quality / 90.0); }
int Vp9Crf(int quality) { return (int)lround(63.0 - 39.0 * quality / 90.0); }

}  // namespace cli
