// yafa extract: one PNG file a frame, written with libpng.
#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "cli/atomic_file.h"
#include "cli/commands.h"
#include "cli/common.h"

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
    ParsedArgs args;
    if (int status = ParseCommandArgs(argv, "extract", {{"frames", 0, true}, {"output", 'o', true}},
                                      kHelp, &args);
        status != kGoOn)
        return status;
    if (int status = CheckOneFile(args, "extract")) return status;
    const std::string* folderOption = OptionValue(args, "output");
    if (folderOption == nullptr || folderOption->empty())
        return ReportUsage("extract", "no output folder given (-o DIR)");
    if (int status = CheckFrameListSyntax(args, "extract")) return status;
    std::string folder = *folderOption;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

    CommandAnimation opened;
    if (!StartAndOpen(args, args.positional[0], &opened)) return kExitFailure;
    const refhost::Animation& animation = opened.animation;
    std::vector<int32_t> frames;
    std::string error;
    int status = ChooseFrames(args, "extract", opened, false, &frames);
    if (status == kExitOk && !MakeFolders(folder, &error)) {
        ReportError(folder, "cannot make the folder (" + error + ")");
        status = kExitFailure;
    }
    if (status != kExitOk) {
        CloseAndStop(&opened);
        return status;
    }

    // Four digits, more when the frame numbers need them, so that the names
    // sort in frame order.
    int digits = 4;
    for (int32_t n = animation.numFrames - 1; n >= 10000; n /= 10) ++digits;
    const size_t pixelCount = (size_t)animation.width * (size_t)animation.height;
    std::vector<uint8_t> rgb(pixelCount * 3);
    std::string failedName;  // the file that could not be written
    const bool decoded = DecodeFrames(
        &opened, "extract", frames, [&](size_t i, const std::vector<uint32_t>& pixels) {
            refhost::PixelsToRgb24(pixels.data(), pixelCount, rgb.data());
            const std::string name = folder + "/" + FrameFileName(frames[i], digits);
            AtomicFile file;
            bool written = AtomicCreate(name, &file, &error);
            if (written && !WritePng(file.stream, rgb.data(), animation.width, animation.height, &error)) {
                AtomicDiscard(&file);
                written = false;
            }
            if (written && !AtomicCommit(&file, &error)) written = false;
            if (!written) failedName = name;
            return written;
        });
    if (!decoded) {
        status = kExitFailure;
    } else if (!failedName.empty()) {
        status = ReportCannotWrite(failedName, error);
    }
    CloseAndStop(&opened);
    return status;
}

}  // namespace cli
