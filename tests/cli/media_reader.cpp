/*
 * Decodes a whole media file into RGB pictures with start times and durations in milliseconds, for
 * tests to compare with the source frames. Paths ending in .webp go to libwebp's animation
 * decoder, others through libavformat, libavcodec and libswscale. On that second path the
 * container's lengths are read first, then packets are decoded and converted one by one, and frame
 * durations are settled last because they depend on the following frame. Without
 * YAFA_CLI_TEST_MEDIA only stubs are built, and CanReadMedia tells the caller which case holds.
 */
#include "media_reader.h"

#ifdef YAFA_CLI_TEST_MEDIA
#include <stdio.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
#include <webp/demux.h>
#endif

namespace clitest {

#ifdef YAFA_CLI_TEST_MEDIA
namespace {

std::string AvText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

bool ReadWebp(const std::string& path, MediaFile* media, std::string* error) {
    Bytes bytes;
    if (!testkit::ReadFile(path, &bytes)) {
        *error = "cannot read " + path;
        return false;
    }
    // This only points at the file's bytes, and the decoder reads from them until it is deleted,
    // so they must stay alive and unchanged that long.
    WebPData data = {bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (decoder == nullptr) {
        *error = "not an animated WebP";
        return false;
    }
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    media->codec = "webp";
    media->width = (int)info.canvas_width;
    media->height = (int)info.canvas_height;
    media->loop = (int)info.loop_count;
    // Turns end times into starts and durations: ends of 60, 120 and 4139 ms give starts 0, 60 and
    // 120 and durations 60, 60 and 4019.
    int previousEnd = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        uint8_t* rgba = nullptr;
        int end = 0;  // libwebp gives the time each frame ends
        // On success rgba points into the decoder's own buffer, which the next call reuses, so the
        // pixels are copied out within this round.
        if (!WebPAnimDecoderGetNext(decoder, &rgba, &end)) {
            *error = "a frame cannot be decoded";
            WebPAnimDecoderDelete(decoder);
            return false;
        }
        MediaFrame f;
        f.startMs = previousEnd;
        f.durationMs = end - previousEnd;
        previousEnd = end;
        f.picture.width = media->width;
        f.picture.height = media->height;
        f.picture.pixels.resize((size_t)media->width * (size_t)media->height);
        // The bytes come as R, G, B, A: 12 34 56 FF becomes 0x123456, and alpha is dropped.
        for (size_t i = 0; i < f.picture.pixels.size(); ++i)
            f.picture.pixels[i] = ((uint32_t)rgba[4 * i] << 16) | ((uint32_t)rgba[4 * i + 1] << 8) | rgba[4 * i + 2];
        media->frames.push_back(std::move(f));
    }
    media->containerDurationMs = media->formatDurationMs = previousEnd;
    WebPAnimDecoderDelete(decoder);
    return true;
}

}  // namespace

bool CanReadMedia() { return true; }

bool ReadMedia(const std::string& path, MediaFile* media, std::string* error) {
    *media = MediaFile{};
    // The length test keeps size() - 5 from wrapping round on short paths. The match is
    // case-sensitive.
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".webp") == 0) return ReadWebp(path, media, error);
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    int code = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (code < 0) {
        *error = "cannot open: " + AvText(code);
        return false;
    }
    // From here on each step runs only if the one before it worked and otherwise leaves a null
    // pointer, so a single branch below can clean up after any of them.
    bool ok = avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1;
    AVStream* stream = ok ? format->streams[0] : nullptr;
    const AVCodec* codec = ok ? avcodec_find_decoder(stream->codecpar->codec_id) : nullptr;
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    ok = ctx != nullptr && avcodec_parameters_to_context(ctx, stream->codecpar) >= 0 &&
         avcodec_open2(ctx, codec, nullptr) >= 0;
    if (!ok) {
        *error = "no single decodable stream";
        avcodec_free_context(&ctx);
        avformat_close_input(&format);
        return false;
    }
    media->codec = codec->name;
    media->width = ctx->width;
    media->height = ctx->height;
    const AVRational tb = stream->time_base;
    // Time stamps count units of the stream's time base: with 1/50, 3 units are 60 ms.
    auto ms = [&](int64_t t) { return (double)t * 1000.0 * tb.num / tb.den; };
    // The length a player goes by: the file's (an MP4's edit list and movie
    // header), else the stream's. Both are kept: an MP4 whose stream
    // length disagrees with the file's plays wrong in some players.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) media->streamDurationMs = ms(stream->duration);
    // Matroska keeps a track's length as a tag, "HH:MM:SS.nnnnnnnnn".
    const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "DURATION", nullptr, 0);
    int hours = 0, minutes = 0;
    double seconds = 0;
    // A negative length means the stream gave none. The tag 00:00:04.139000000 yields 4139 ms.
    if (media->streamDurationMs < 0 && tag != nullptr && sscanf(tag->value, "%d:%d:%lf", &hours, &minutes, &seconds) == 3)
        media->streamDurationMs = ((hours * 60.0 + minutes) * 60.0 + seconds) * 1000.0;
    // The file's length is in microseconds whatever the stream's time base, hence the plain
    // division.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        media->formatDurationMs = (double)format->duration / 1000.0;
    media->containerDurationMs = media->formatDurationMs >= 0 ? media->formatDurationMs : media->streamDurationMs;

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    // Empties the decoder of finished frames; one packet may give none or several. Returns true
    // when the decoder wants more input or has ended, and false on a real error. It has to run
    // after each packet, since a decoder with frames waiting may refuse the next one.
    auto take = [&]() {
        for (;;) {
            const int r = avcodec_receive_frame(ctx, frame);
            if (r < 0) return r == AVERROR(EAGAIN) || r == AVERROR_EOF;
            MediaFrame f;
            const int64_t pts = frame->best_effort_timestamp;
            f.startMs = ms(pts == AV_NOPTS_VALUE ? 0 : pts);
            // Provisional: the loop after decoding replaces it, except for the last frame of an
            // APNG or of a file without a known length.
            f.durationMs = ms(frame->pkt_duration);
            media->pixelFormat = av_get_pix_fmt_name((AVPixelFormat)frame->format);
            f.picture.width = frame->width;
            f.picture.height = frame->height;
            sws = sws_getCachedContext(sws, frame->width, frame->height, (AVPixelFormat)frame->format,
                                       frame->width, frame->height, AV_PIX_FMT_0RGB32, SWS_POINT, nullptr,
                                       nullptr, nullptr);
            // swscale may write a little past each row: it gets a padded
            // buffer of its own.
            const int stride = (frame->width * 4 + 63) & ~63;
            // Rows are rounded up to 64 bytes: a width of 23 needs 92 and gets 128, which is 32
            // pixels. One spare row follows the last.
            std::vector<uint32_t> padded((size_t)stride / 4 * (size_t)(frame->height + 1));
            uint8_t* out[1] = {reinterpret_cast<uint8_t*>(padded.data())};
            const int strides[1] = {stride};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, out, strides);
            f.picture.pixels.resize((size_t)frame->width * (size_t)frame->height);
            // Leaves out the padding; the stride is a multiple of 64, so dividing by 4 is exact.
            // The mask clears the top byte, which carries no colour in this format.
            for (int y = 0; y < frame->height; ++y)
                for (int x = 0; x < frame->width; ++x)
                    f.picture.pixels[(size_t)y * frame->width + x] = padded[(size_t)y * stride / 4 + x] & 0xFFFFFF;
            media->frames.push_back(std::move(f));
        }
    };
    while (ok && av_read_frame(format, packet) >= 0) {
        media->lastPacketDurationMs = packet->duration > 0 ? ms(packet->duration) : -1;
        ok = avcodec_send_packet(ctx, packet) >= 0 && take();
        av_packet_unref(packet);
    }
    // A null packet tells the decoder that the input has ended. Frames it still holds back, for
    // reordering for instance, come out only then.
    if (ok) ok = avcodec_send_packet(ctx, nullptr) >= 0 && take();
    if (!ok) *error = "decoding failed";
    // A frame lasts until the next one starts; the last one until the end
    // the container gives (demuxers pass on no packet durations of their
    // own for MP4 and WebM), or in APNG for its own delay.
    for (size_t i = 0; i < media->frames.size(); ++i) {
        // With starts 0, 40 and 100 and a container length of 180, the durations become 40, 60 and
        // 80.
        MediaFrame& f = media->frames[i];
        if (i + 1 < media->frames.size())
            f.durationMs = media->frames[i + 1].startMs - f.startMs;
        else if (media->containerDurationMs >= 0 && media->codec != "apng")
            f.durationMs = media->containerDurationMs - f.startMs;
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&format);
    return ok;
}

#else

bool CanReadMedia() { return false; }
bool ReadMedia(const std::string&, MediaFile*, std::string* error) {
    *error = "built without the media libraries";
    return false;
}

#endif

}  // namespace clitest
