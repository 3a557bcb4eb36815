// The animated outputs of `yafa convert`: each writer takes the frames one
// by one, each with the time it starts showing, and the time the last one
// ends (cli/timeline.h gives them).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>

namespace cli {

// Png: APNG, or a plain PNG when the animation has one frame.
enum class OutputType { Gif, Mp4, WebM, Apng, WebP, Png };

// --quality: one scale for the lossy outputs, 0 (smallest) to 100 (best).
constexpr int kDefaultQuality = 90;

struct WriterSettings {
    int width = 0;   // the animation's picture, before scaling
    int height = 0;
    int scale = 1;   // every pixel as scale x scale pixels (nearest neighbour)
    int loop = 0;    // how often the animation plays; 0: forever
    bool lossless = false;
    int quality = kDefaultQuality;  // MP4, WebM, WebP when not lossless
    int colors = 256;     // GIF: colours a frame at most
    double dither = 1.0;  // GIF: dithering of quantised frames, 0 to 1
    int threads = 1;      // threads the writer may work on (--threads)
};

class AnimationWriter {
public:
    virtual ~AnimationWriter() = default;
    // `stream` is the output; `seekable` whether it can be sought in (a
    // file, not a pipe).
    virtual bool Begin(FILE* stream, bool seekable, const WriterSettings& settings, std::string* error) = 0;
    // A frame of width x height pixels 0x00RRGGBB that shows from `startMs`
    // (the first at 0, each later one after the one before).
    virtual bool AddFrame(const uint32_t* pixels, int64_t startMs, std::string* error) = 0;
    // The last frame ends at `endMs`; writes what is left.
    virtual bool Finish(int64_t endMs, std::string* error) = 0;
    // Gives up: releases everything, writes nothing more.
    virtual void Abandon() = 0;
};

// The writers, each made inside its output library (output_libraries.h
// loads them; the command itself links none of them).
std::unique_ptr<AnimationWriter> MakeGifWriter();
// MP4 (H.264), WebM (VP9) and APNG through FFmpeg's libraries.
std::unique_ptr<AnimationWriter> MakeAvWriter(OutputType type);
// Animated WebP through libwebp.
std::unique_ptr<AnimationWriter> MakeWebpWriter();
// A plain PNG for a single frame, APNG (the MP4 library's writer, loaded on
// the second frame) for more; part of the command itself, which writes
// PNG pictures for `extract` too.
std::unique_ptr<AnimationWriter> MakePngWriter();

// What --quality Q means for each codec: H.264 CRF 51 - 33 Q / 90, VP9 CRF
// 63 - 39 Q / 90 (both rounded; Q 90 gives CRF 18 and 24), WebP quality Q.
int H264Crf(int quality);
int Vp9Crf(int quality);

// Nearest-neighbour scaling of a width x height picture into `out`.
void ScalePicture(const uint32_t* pixels, int width, int height, int scale, uint32_t* out);

}  // namespace cli
