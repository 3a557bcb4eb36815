// yafa raw: the frames as a raw rgb24 video stream (3 bytes a pixel: red,
// green, blue; rows from the top; frames back to back), as video tools read
// it with "-f rawvideo -pixel_format rgb24 -video_size WxH".
//
// Each frame goes out row by row from the module's own pixel buffer: the
// command holds one row of rgb24, never a copy of the frame.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "cli/atomic_file.h"
#include "cli/commands.h"
#include "cli/common.h"

namespace cli {
namespace {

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
    "      -video_size 320x200 -framerate 50 -i - anim.mp4\n"
    "    (yafa info prints the size to give ffmpeg; yafa convert anim.yafa\n"
    "    anim.mp4 keeps each frame's own delay)\n";

}  // namespace

// Both destinations share one write loop through `out`; only a file goes through AtomicCreate and
// then AtomicCommit or AtomicDiscard. Once StartAndOpen has succeeded, each way out passes through
// CloseAndStop, so later failures are collected in `status`.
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
    // Leaving out -o and giving -o - mean the same. The terminal test comes before the input is
    // opened, so a refusal costs no decoding work.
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
    // The status tests chain these steps: the output is created only once the frame list and the
    // overwrite question are settled, so a refusal there creates no file.
    if (status == kExitOk && !toStdout) status = CheckOverwrite(args, "raw", *output, opened);
    if (status == kExitOk && !toStdout && !AtomicCreate(*output, &file, &error))
        status = ReportCannotWrite(*output, error);
    if (status != kExitOk) {
        CloseAndStop(&input);
        return status;
    }
    if (!toStdout) out = file.stream;

    const size_t width = (size_t)animation.width;
    const size_t outWidth = width * (size_t)scale;
    // One row buffer serves all frames; 320 pixels at scale 2 take 1920 bytes.
    std::vector<uint8_t> row(outWidth * 3);
    bool writeFailed = false;
    int writeErrno = 0;
    const DecodeOutcome outcome =
        DecodeFrames(&opened, "raw", frames, [&](size_t, int32_t, const uint32_t* pixels) {
            // Each pixel is unpacked from 0x00RRGGBB into `scale` triples: at scale 2, 0x00FF8000
            // becomes FF 80 00 FF 80 00. The finished row is then sent `scale` times, so the pixel
            // grows equally in both directions.
            for (int32_t y = 0; y < animation.height; ++y) {
                const uint32_t* from = pixels + (size_t)y * width;
                uint8_t* to = row.data();
                for (size_t x = 0; x < width; ++x) {
                    const uint32_t p = from[x];
                    for (int k = 0; k < scale; ++k) {
                        *to++ = (uint8_t)(p >> 16);
                        *to++ = (uint8_t)(p >> 8);
                        *to++ = (uint8_t)p;
                    }
                }
                for (int k = 0; k < scale; ++k) {
                    // errno is cleared first so that a value left by an earlier call cannot pass
                    // for the cause; a stale EPIPE would silence the message below. It is saved
                    // right after the failure because later calls may change it.
                    errno = 0;
                    if (!WriteAll(out, row.data(), row.size(), &error)) {
                        writeErrno = errno;
                        writeFailed = true;
                        // The rest of the frame stays unwritten. writeFailed is what tells this
                        // case from a decoding failure once DecodeFrames has returned.
                        return false;
                    }
                }
            }
            return true;
        });
    // Frames that failed to decode set the exit status but do not prevent the commit below, so the
    // frames that did decode are kept.
    if (outcome.failed > 0) status = kExitFailure;
    // Bytes may still wait in stdio's buffer, so a full disk or a closed pipe can show up only
    // here. After a failed write the flush is skipped, which keeps the first error.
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
        // A closed pipe still gives the failure status, only without a message.
        status = kExitFailure;
        if (!toStdout) AtomicDiscard(&file);
    } else if (!toStdout && !AtomicCommit(&file, &error)) {
        // The commit is tried only when no write failed and at least one frame was decoded; if it
        // fails, its status replaces the one from decoding.
        status = ReportCannotWrite(*output, error);
    }
    CloseAndStop(&input);
    return status;
}

}  // namespace cli
