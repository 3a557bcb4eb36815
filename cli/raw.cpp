// yafa raw: the frames as a raw rgb24 video stream (3 bytes a pixel: red,
// green, blue; rows from the top; frames back to back), as video tools read
// it with "-f rawvideo -pixel_format rgb24 -video_size WxH".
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
    "usage: yafa raw FILE [--frames LIST] [-o OUT]\n"
    "\n"
    "Writes the frames of FILE as raw rgb24 video: 3 bytes a pixel (red, green,\n"
    "blue), rows from the top, frames back to back, with no header. Without -o\n"
    "(or with -o -) the frames go to standard output, which must not be a\n"
    "terminal. OUT appears only when it is complete. When a frame cannot be\n"
    "decoded, the exit status is 1 and OUT holds the frames before it (OUT is\n"
    "not made when the first frame fails).\n"
    "\n"
    "  --frames LIST  the frames to write, in this order: numbers and ranges\n"
    "                 separated by commas, counting from 0; A-B counts down when\n"
    "                 A > B; A- runs to the last frame (default: every frame in\n"
    "                 playing order)\n"
    "  -o, --output OUT  write to the file OUT\n"
    "  --module PATH  the module file to use\n"
    "  -h, --help     this text\n"
    "\n"
    "Examples:\n"
    "  yafa raw anim.yafa -o anim.rgb\n"
    "  yafa raw anim.yafa --frames 0-9,5,3,12- -o some.rgb\n"
    "  yafa raw anim.yafa | ffmpeg -f rawvideo -pixel_format rgb24 \\\n"
    "      -video_size 320x200 -framerate 25 -i - anim.mp4\n"
    "    (yafa info prints the size to give ffmpeg)\n";

}  // namespace

int RunRaw(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (int status =
            ParseCommandArgs(argv, "raw", {{"frames", 0, true}, {"output", 'o', true}}, kHelp, &args);
        status != kGoOn)
        return status;
    if (int status = CheckOneFile(args, "raw")) return status;
    if (int status = CheckFrameListSyntax(args, "raw")) return status;
    const std::string* output = OptionValue(args, "output");
    const bool toStdout = output == nullptr || *output == "-";
    if (toStdout && IsTerminal(STDOUT_FILENO))
        return ReportUsage("raw", "will not write binary frames to a terminal; give -o OUT or a pipe");

    CommandAnimation opened;
    if (!StartAndOpen(args, args.positional[0], &opened)) return kExitFailure;
    const refhost::Animation& animation = opened.animation;
    std::vector<int32_t> frames;
    std::string error;
    AtomicFile file;
    FILE* out = stdout;
    const std::string outName = toStdout ? std::string("standard output") : *output;
    int status = ChooseFrames(args, "raw", opened, true, &frames);
    if (status == kExitOk && !toStdout && !AtomicCreate(*output, &file, &error))
        status = ReportCannotWrite(*output, error);
    if (status != kExitOk) {
        CloseAndStop(&opened);
        return status;
    }
    if (!toStdout) out = file.stream;

    const size_t pixelCount = (size_t)animation.width * (size_t)animation.height;
    std::vector<uint8_t> rgb(pixelCount * 3);
    bool writeFailed = false;
    int writeErrno = 0;
    size_t framesWritten = 0;
    if (!DecodeFrames(&opened, "raw", frames, [&](size_t, const std::vector<uint32_t>& pixels) {
            refhost::PixelsToRgb24(pixels.data(), pixelCount, rgb.data());
            errno = 0;
            if (!WriteAll(out, rgb.data(), rgb.size(), &error)) {
                writeErrno = errno;
                writeFailed = true;
                return false;
            }
            ++framesWritten;
            return true;
        }))
        status = kExitFailure;
    if (!writeFailed && toStdout && fflush(stdout) != 0) {
        writeErrno = errno;
        writeFailed = true;
        error = strerror(errno);
    }
    // A failure at the first frame leaves no output file behind: it would
    // hold nothing.
    const bool nothingWritten = status != kExitOk && framesWritten == 0;
    if (writeFailed || (!toStdout && nothingWritten)) {
        // A reader that stopped early (a closed pipe) is no error to report.
        if (writeFailed && !(toStdout && writeErrno == EPIPE))
            ReportError(outName, "cannot write (" + error + ")");
        status = kExitFailure;
        if (!toStdout) AtomicDiscard(&file);
    } else if (!toStdout && !AtomicCommit(&file, &error)) {
        status = ReportCannotWrite(*output, error);
    }
    CloseAndStop(&opened);
    return status;
}

}  // namespace cli
