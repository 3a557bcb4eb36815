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
#include "cli/progress.h"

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
    std::vector<OptionSpec> specs = {{"frames", 0, true}, {"output", 'o', true}};
    AddCommonOptions(&specs);
    ParsedArgs args;
    std::string error;
    if (!ParseArgs(argv, specs, &args, &error)) return ReportUsage("raw", error);
    if (HasFlag(args, "help")) {
        fputs(kHelp, stdout);
        return kExitOk;
    }
    if (args.positional.empty()) return ReportUsage("raw", "no FILE given");
    if (args.positional.size() > 1)
        return ReportUsage("raw", "one FILE only ('" + args.positional[1] + "' is one too many)");
    if (int status = CheckFrameListSyntax(args, "raw")) return status;
    const std::string* output = OptionValue(args, "output");
    const bool toStdout = output == nullptr || *output == "-";
    if (toStdout && IsTerminal(STDOUT_FILENO))
        return ReportUsage("raw", "will not write binary frames to a terminal; give -o OUT or a pipe");
    const std::string& path = args.positional[0];

    refhost::PluginSession session;
    if (!StartModule(args, &session)) return kExitFailure;
    refhost::Animation animation;
    if (!OpenForCommand(session, path, &animation)) {
        refhost::StopPlugin(&session);
        return kExitFailure;
    }
    int status = kExitOk;
    std::vector<int32_t> frames;
    AtomicFile file;
    FILE* out = stdout;
    const std::string outName = toStdout ? std::string("standard output") : *output;
    if (!SelectFrames(args, "raw", animation, &frames)) {
        status = kExitUsage;
    } else if (!frames.empty() && !CheckHasPictures(animation, path)) {
        status = kExitFailure;
    } else if (!toStdout && !AtomicCreate(*output, &file, &error)) {
        ReportError(*output, "cannot write file (" + error + ")");
        status = kExitFailure;
    }
    if (status != kExitOk) {
        refhost::CloseAnimation(&animation);
        refhost::StopPlugin(&session);
        return status;
    }
    if (!toStdout) out = file.stream;

    const size_t pixelCount = (size_t)animation.width * (size_t)animation.height;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> rgb(pixelCount * 3);
    Progress progress;
    ProgressStart(&progress, "raw", (int64_t)frames.size(), IsTerminal(STDERR_FILENO));
    bool writeFailed = false;
    int writeErrno = 0;
    size_t framesWritten = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!refhost::LoadFramePixels(&animation, frames[i], &pixels)) {
            ProgressFinish(&progress);
            ReportError(path, FrameFailure(frames[i]));
            status = kExitFailure;
            break;
        }
        refhost::PixelsToRgb24(pixels.data(), pixelCount, rgb.data());
        errno = 0;
        if (!WriteAll(out, rgb.data(), rgb.size(), &error)) {
            writeErrno = errno;
            writeFailed = true;
            break;
        }
        ++framesWritten;
        ProgressUpdate(&progress, (int64_t)i + 1);
    }
    ProgressFinish(&progress);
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
        ReportError(*output, "cannot write file (" + error + ")");
        status = kExitFailure;
    }
    refhost::CloseAnimation(&animation);
    refhost::StopPlugin(&session);
    return status;
}

}  // namespace cli
