// yafa extract: one PNG file a frame, written with libpng.
#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/atomic_file.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/progress.h"

namespace cli {
namespace {

constexpr const char* kHelp =
    "usage: yafa extract FILE -o DIR [--frames LIST]\n"
    "\n"
    "Writes every frame of FILE as a PNG picture (8-bit RGB) into the folder DIR,\n"
    "which is made when it does not exist. The files are named by frame number:\n"
    "frame-0000.png, frame-0001.png, ... Each file appears only when it is\n"
    "complete; when a frame cannot be decoded, the frames before it stay\n"
    "written and the exit status is 1.\n"
    "\n"
    "  -o, --output DIR  the folder for the pictures (required)\n"
    "  --frames LIST  the frames to write: numbers and ranges separated by\n"
    "                 commas, counting from 0 (A-B, A- up to the last frame);\n"
    "                 default: every frame\n"
    "  --module PATH  the module file to use\n"
    "  -h, --help     this text\n"
    "\n"
    "Examples:\n"
    "  yafa extract anim.yafa -o frames\n"
    "  yafa extract anim.yafa -o stills --frames 0,10,20-\n";

// Creates `path` and its missing parents.
bool MakeFolders(const std::string& path, std::string* error) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        *error = "it exists and is not a folder";
        return false;
    }
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), error))
        return false;
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = strerror(errno);
        return false;
    }
    return true;
}

std::string FrameFileName(int32_t frame, int digits) {
    char name[32];
    snprintf(name, sizeof name, "frame-%0*d.png", digits, frame);
    return name;
}

// Writes rgb24 pixels as a PNG picture through libpng's simplified API
// (which reports errors by its return value, without long jumps).
bool WritePng(FILE* stream, const uint8_t* rgb, int32_t width, int32_t height, std::string* error) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)width;
    image.height = (png_uint_32)height;
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_stdio(&image, stream, 0, rgb, 0, nullptr)) {
        *error = image.message[0] ? image.message : "PNG encoding failed";
        png_image_free(&image);
        return false;
    }
    png_image_free(&image);
    return true;
}

}  // namespace

int RunExtract(const std::vector<std::string>& argv) {
    std::vector<OptionSpec> specs = {{"frames", 0, true}, {"output", 'o', true}};
    AddCommonOptions(&specs);
    ParsedArgs args;
    std::string error;
    if (!ParseArgs(argv, specs, &args, &error)) return ReportUsage("extract", error);
    if (HasFlag(args, "help")) {
        fputs(kHelp, stdout);
        return kExitOk;
    }
    if (args.positional.empty()) return ReportUsage("extract", "no FILE given");
    if (args.positional.size() > 1)
        return ReportUsage("extract", "one FILE only ('" + args.positional[1] + "' is one too many)");
    const std::string* folderOption = OptionValue(args, "output");
    if (folderOption == nullptr || folderOption->empty())
        return ReportUsage("extract", "no output folder given (-o DIR)");
    if (int status = CheckFrameListSyntax(args, "extract")) return status;
    const std::string& path = args.positional[0];
    std::string folder = *folderOption;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

    refhost::PluginSession session;
    if (!StartModule(args, &session)) return kExitFailure;
    refhost::Animation animation;
    if (!OpenForCommand(session, path, &animation)) {
        refhost::StopPlugin(&session);
        return kExitFailure;
    }
    int status = kExitOk;
    std::vector<int32_t> frames;
    if (!SelectFrames(args, "extract", animation, &frames)) {
        status = kExitUsage;
    } else if (!CheckHasPictures(animation, path)) {
        status = kExitFailure;
    } else if (!MakeFolders(folder, &error)) {
        ReportError(folder, "cannot make the folder (" + error + ")");
        status = kExitFailure;
    }
    if (status != kExitOk) {
        refhost::CloseAnimation(&animation);
        refhost::StopPlugin(&session);
        return status;
    }

    // Four digits, more when the frame numbers need them, so that the names
    // sort in frame order.
    int digits = 4;
    for (int32_t n = animation.numFrames - 1; n >= 10000; n /= 10) ++digits;
    const size_t pixelCount = (size_t)animation.width * (size_t)animation.height;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> rgb(pixelCount * 3);
    Progress progress;
    ProgressStart(&progress, "extract", (int64_t)frames.size(), IsTerminal(STDERR_FILENO));
    for (size_t i = 0; i < frames.size() && status == kExitOk; ++i) {
        if (!refhost::LoadFramePixels(&animation, frames[i], &pixels)) {
            ProgressFinish(&progress);
            ReportError(path, FrameFailure(frames[i]));
            status = kExitFailure;
            break;
        }
        refhost::PixelsToRgb24(pixels.data(), pixelCount, rgb.data());
        const std::string name = folder + "/" + FrameFileName(frames[i], digits);
        AtomicFile file;
        if (!AtomicCreate(name, &file, &error)) {
            ProgressFinish(&progress);
            ReportError(name, "cannot write file (" + error + ")");
            status = kExitFailure;
            break;
        }
        if (!WritePng(file.stream, rgb.data(), animation.width, animation.height, &error)) {
            AtomicDiscard(&file);
            ProgressFinish(&progress);
            ReportError(name, "cannot write file (" + error + ")");
            status = kExitFailure;
            break;
        }
        if (!AtomicCommit(&file, &error)) {
            ProgressFinish(&progress);
            ReportError(name, "cannot write file (" + error + ")");
            status = kExitFailure;
            break;
        }
        ProgressUpdate(&progress, (int64_t)i + 1);
    }
    ProgressFinish(&progress);
    refhost::CloseAnimation(&animation);
    refhost::StopPlugin(&session);
    return status;
}

}  // namespace cli
