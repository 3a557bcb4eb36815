// Reading back the video and animated-image outputs of `yafa convert` with
// the libraries that wrote them: libavformat and libavcodec for MP4, WebM
// and APNG, libwebp's animation decoder for WebP.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "cli_harness.h"

namespace clitest {

struct MediaFrame {
    double startMs = 0;     // the frame's timestamp
    double durationMs = 0;  // how long it shows
    Picture picture;        // its pixels as 0x00RRGGBB
};

struct MediaFile {
    std::string codec;    // "h264", "vp9", "apng", "webp"
    std::string pixelFormat;  // as decoded ("yuv420p", "gbrp", "rgb24", ...)
    int width = 0, height = 0;
    std::vector<MediaFrame> frames;
    double containerDurationMs = -1;  // what the container says, -1 when nothing
    double streamDurationMs = -1;     // the video stream's own length (Matroska: its DURATION tag), -1 when none
    double formatDurationMs = -1;     // the file's, -1 when none
    double lastPacketDurationMs = -1; // the duration the container gives the last packet, -1 when none
    int loop = -1;                    // WebP: loop count
};

// Whether this test program can read media files back.
bool CanReadMedia();
// Decodes every frame of `path`. False with the reason on failure.
bool ReadMedia(const std::string& path, MediaFile* media, std::string* error);

}  // namespace clitest
