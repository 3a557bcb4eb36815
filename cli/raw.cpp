// yafa raw: the frames as a raw rgb24 video stream (3 bytes a pixel: red,
// green, blue; rows from the top; frames back to back), as video tools read
// it with "-f rawvideo -pixel_format rgb24 -video_size WxH".
//
// Each frame goes out from the module's own pixel buffer through a block of
// rgb24 of about 64 KB, rows at a time: the command never holds a copy of
// the frame, and the output gets writes of a size that the C library hands
// straight to the system.
//
// At scale 1 the frame's rows lie back to back in the module's buffer as
// they do in the output, so the frame is one run of pixels, packed into
// whole words (PackRgb24); at larger scales each pixel is repeated along
// its row and each row repeated below itself.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "cli/atomic_file.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "host/bytes.h"

namespace cli {
namespace {

// Output bytes a write takes at most, for one row or a run of them.
constexpr size_t kBlockBytes = 64 * 1024;

// `count` pixels 0x00RRGGBB as rgb24 bytes at `to`, in whole words of the
// machine: four pixels as the three big-endian 32-bit words RGBR GBRG BRGB,
// or on a 64-bit machine eight pixels as three 64-bit words; the same bytes
// on either byte order. Byte stores took 24 instructions a pixel; the
// 32-bit words take 6.8 on x86-64, the 64-bit ones 4.3 (planar8-scroll-nuke:
// 59.7 million instructions for the whole `yafa raw`, 54.7 so).
void PackRgb24(const uint32_t* from, size_t count, uint8_t* to) {
    size_t x = 0;
    if constexpr (kMachineWordBits == 64) {
        for (; x + 8 <= count; x += 8) {
            uint64_t p[8];
            for (int k = 0; k < 8; ++k) p[k] = from[x + (size_t)k] & 0xFFFFFFu;
            StoreBE64(to, p[0] << 40 | p[1] << 16 | p[2] >> 8);
            StoreBE64(to + 8, p[2] << 56 | p[3] << 32 | p[4] << 8 | p[5] >> 16);
            StoreBE64(to + 16, p[5] << 48 | p[6] << 24 | p[7]);
            to += 24;
        }
    }
    for (; x + 4 <= count; x += 4) {
        const uint32_t p0 = from[x], p1 = from[x + 1], p2 = from[x + 2], p3 = from[x + 3];
        StoreBE32(to, p0 << 8 | (p1 >> 16 & 0xFFu));
        StoreBE32(to + 4, p1 << 16 | (p2 >> 8 & 0xFFFFu));
        StoreBE32(to + 8, p2 << 24 | (p3 & 0xFFFFFFu));
        to += 12;
    }
    for (; x < count; ++x) {
        const uint32_t p = from[x];
        to[0] = (uint8_t)(p >> 16);
        to[1] = (uint8_t)(p >> 8);
        to[2] = (uint8_t)p;
        to += 3;
    }
}

// One row of `width` pixels, each `scale` times, as rgb24 bytes at `to`.
void PackScaledRow(const uint32_t* from, size_t width, int scale, uint8_t* to) {
    for (size_t x = 0; x < width; ++x) {
        const uint32_t p = from[x];
        for (int k = 0; k < scale; ++k) {
            *to++ = (uint8_t)(p >> 16);
            *to++ = (uint8_t)(p >> 8);
            *to++ = (uint8_t)p;
        }
    }
}

constexpr const char* kHelp =
    "usage: yafa raw FILE [--frames LIST] [--scale N] [-o OUT] [options]\n"
    "\n"
    "Writes the frames of FILE as raw rgb24 video: 3 bytes a pixel (red, green,\n"
    "blue), rows from the top, frames back to back, with no header. FILE may be\n"
    "- for standard input. Without -o (or with -o -) the frames go to standard\n"
    "output, which must not be a terminal. OUT appears only when it is complete.\n"
    "When a frame cannot be decoded, the exit status is 1 and OUT holds the\n"
    "frames before it (OUT is not made when the first frame fails).\n"
    "\n"
    "  --frames LIST  the frames to write, in this order: numbers and ranges\n"
    "                 separated by commas, counting from 0; A-B counts down when\n"
    "                 A > B; A- runs to the last frame (default: every frame in\n"
    "                 playing order)\n"
    "  --scale N      every pixel as N x N pixels (1 to 16, default 1)\n"
    "  -o, --output OUT  write to the file OUT\n"
    "  --keep-going   skip a frame that cannot be decoded (it is reported, and\n"
    "                 the exit status is 1 at the end) instead of stopping\n"
    "  -y             replace OUT if it exists\n"
    "  -n, --no-clobber  never replace an existing OUT\n"
    "  -q, --quiet    no progress bar and no warnings\n"
    "  --progress     the progress bar even when standard error is no terminal\n"
    "  --module PATH  the module file to use\n"
    "  -h, --help     this text\n"
    "\n"
    "Examples:\n"
    "  yafa raw anim.yafa -o anim.rgb\n"
    "  yafa raw anim.yafa --frames 0-9,5,3,12- -o some.rgb\n"
    "  yafa raw -q anim.yafa | ffmpeg -f rawvideo -pixel_format rgb24 \\\n"
    "      -video_size WxH -framerate R -i - anim.mp4\n"
    "    (yafa info prints the size WxH and the delays; raw video has no\n"
    "    timestamps, so R = 1000 / the delay in ms, 12.5 for frames of 80 ms,\n"
    "    fits only when every delay is the same. yafa convert anim.yafa\n"
    "    anim.mp4 keeps each frame's own delay.)\n";

}  // namespace

int RunRaw(const std::vector<std::string>& argv) {
    ParsedArgs args;
    std::vector<OptionSpec> specs = {{"frames", 0, true}, {"output", 'o', true}, {"scale", 0, true},
                                     {"keep-going", 0, false}};
    AddProgressOptions(&specs);
    AddOverwriteOptions(&specs);
    if (int status = ParseCommandArgs(argv, "raw", specs, kHelp, &args); status != kGoOn) return status;
    if (int status = CheckOneFile(args, "raw")) return status;
    if (int status = CheckFrameListSyntax(args, "raw")) return status;
    int scale = 1;
    if (int status = ParseScale(args, "raw", &scale)) return status;
    const std::string* output = OptionValue(args, "output");
    const bool toStdout = output == nullptr || *output == "-";
    if (toStdout && IsTerminal(STDOUT_FILENO))
        return ReportUsage("raw", "will not write binary frames to a terminal; give -o OUT or a pipe");

    CommandInput input;
    if (!StartAndOpen(args, args.positional[0], &input)) return kExitFailure;
    CommandAnimation& opened = input.opened;
    const refhost::Animation& animation = opened.animation;
    std::vector<int32_t> frames;
    std::string error;
    AtomicFile file;
    FILE* out = stdout;
    const std::string outName = toStdout ? std::string("standard output") : *output;
    int status = ChooseFrames(args, opened, &frames);
    if (status == kExitOk && !toStdout) status = CheckOverwrite(args, "raw", *output, opened);
    if (status == kExitOk && !toStdout && !AtomicCreate(*output, &file, &error))
        status = ReportCannotWrite(*output, error);
    if (status != kExitOk) {
        CloseAndStop(&input);
        return status;
    }
    if (!toStdout) out = file.stream;

    const size_t width = (size_t)animation.width;
    const size_t height = (size_t)animation.height;
    const size_t outRowBytes = width * (size_t)scale * 3;
    // At scale 1 whole runs of pixels, at least one row, fill the block;
    // otherwise one row, written `scale` times.
    const size_t runPixels = scale == 1 ? std::max(width, kBlockBytes / 3 / 8 * 8) : width;
    std::vector<uint8_t> block(scale == 1 ? runPixels * 3 : outRowBytes);
    bool writeFailed = false;
    int writeErrno = 0;
    auto write = [&](const uint8_t* bytes, size_t size) {
        errno = 0;
        if (WriteAll(out, bytes, size, &error)) return true;
        writeErrno = errno;
        writeFailed = true;
        return false;
    };
    const DecodeOutcome outcome =
        DecodeFrames(&opened, "raw", frames, [&](size_t, int32_t, const uint32_t* pixels) {
            if (scale == 1) {
                const size_t total = width * height;
                for (size_t at = 0; at < total; at += runPixels) {
                    const size_t count = std::min(runPixels, total - at);
                    PackRgb24(pixels + at, count, block.data());
                    if (!write(block.data(), count * 3)) return false;
                }
                return true;
            }
            for (size_t y = 0; y < height; ++y) {
                PackScaledRow(pixels + y * width, width, scale, block.data());
                for (int k = 0; k < scale; ++k)
                    if (!write(block.data(), outRowBytes)) return false;
            }
            return true;
        });
    if (outcome.failed > 0) status = kExitFailure;
    if (!writeFailed && toStdout && fflush(stdout) != 0) {
        writeErrno = errno;
        writeFailed = true;
        error = strerror(errno);
    }
    // A run that wrote no frame leaves no output file behind: it would hold
    // nothing.
    if (writeFailed || (!toStdout && outcome.decoded == 0)) {
        // A reader that stopped early (a closed pipe) is no error to report.
        if (writeFailed && !(toStdout && writeErrno == EPIPE))
            ReportError(outName, "cannot write (" + error + ")");
        status = kExitFailure;
        if (!toStdout) AtomicDiscard(&file);
    } else if (!toStdout && !AtomicCommit(&file, &error)) {
        status = ReportCannotWrite(*output, error);
    }
    CloseAndStop(&input);
    return status;
}

}  // namespace cli
