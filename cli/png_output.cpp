// yafa extract: one PNG file a frame, written with libpng row by row from
// the module's own pixel buffer (one row of rgb24 at a time); and the .png
// output of yafa convert, which is such a picture for one frame and an
// APNG for more.
#include <errno.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "cli/animation_writer.h"
#include "cli/atomic_file.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/output_libraries.h"

namespace cli {
namespace {

// Two users share WritePng, which turns one buffer of pixels into one PNG picture on an open
// stream. RunExtract checks the options, opens the animation, settles overwriting and the folder,
// then lets DecodeFrames hand over one frame at a time, each written to a file of its own.
// PngWriter takes its frames through Begin, AddFrame and Finish, and decides between WritePng and
// the APNG writer by whether a second frame arrives. Errors travel back as text in `error`, and
// from libpng through PngWrite and a long jump.
constexpr const char* kHelp =
    "usage: yafa extract FILE -o DIR [--frames LIST] [--scale N] [options]\n"
    "\n"
    "Writes every frame of FILE (- for standard input) as a PNG picture (8-bit\n"
    "RGB) into the folder DIR, which is made when it does not exist. The files\n"
    "are named by frame number, frame-%0Nd.png, with N digits: 4, or as many as\n"
    "the animation's last frame number has when that is more (frame-0000.png ...\n"
    "frame-9999.png; frame-00000.png ... for 10,000 frames or more), so that the\n"
    "names sort in frame order. Each file appears only when it is complete; when\n"
    "a frame cannot be decoded, the frames before it stay written and the exit\n"
    "status is 1.\n"
    "\n"
    "  -o, --output DIR  the folder for the pictures (required)\n"
    "  --frames LIST  the frames to write: numbers and ranges separated by\n"
    "                 commas, counting from 0 (A-B, A- up to the last frame);\n"
    "                 default: every frame\n"
    "  --scale N      every pixel as N x N pixels (1 to 16, default 1)\n"
    "  --keep-going   skip a frame that cannot be decoded (it is reported, and\n"
    "                 the exit status is 1 at the end) instead of stopping\n"
    "  -y             replace pictures that exist already\n"
    "  -n, --no-clobber  never replace an existing picture\n"
    "  -q, --quiet    no progress bar and no warnings\n"
    "  --progress     the progress bar even when standard error is no terminal\n"
    "  --module PATH  the module file to use\n"
    "  -h, --help     this text\n"
    "\n"
    "Examples:\n"
    "  yafa extract anim.yafa -o frames\n"
    "  yafa extract anim.yafa -o stills --frames 0,10,20- --scale 2\n";

// Creates `path` and its missing parents.
bool MakeFolders(const std::string& path, std::string* error) {
    // Works from the far end of the path and calls itself for the parent only while something is
    // missing: for a/b/c with nothing there, the calls descend to a, then mkdir runs for a, a/b
    // and a/b/c in turn. The text in `error` comes from the level that failed.
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        *error = "it exists and is not a folder";
        return false;
    }
    const size_t slash = path.find_last_of('/');
    // A slash at position 0 is the root, which needs no making; without this test the parent of /x
    // would be an empty path.
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), error))
        return false;
    // EEXIST counts as success because the folder can appear between stat and mkdir, and because
    // a//b leads to mkdir for "a/" just after "a" was made.
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = strerror(errno);
        return false;
    }
    return true;
}

std::string FrameFileName(int32_t frame, int digits) {
    // 32 bytes are enough for the widths RunExtract computes: at most 10 digits for an int32_t, so
    // 6 + 10 + 4 characters and the final zero make 21.
    char name[32];
    snprintf(name, sizeof name, "frame-%0*d.png", digits, frame);
    return name;
}

// Lives in WritePng's own stack frame, with its address given to libpng as the error pointer, so
// the message set in OnPngError is still there after the jump.
struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string message;
};

void OnPngError(png_structp png, png_const_charp message) {
    PngWrite* w = static_cast<PngWrite*>(png_get_error_ptr(png));
    w->message = message ? message : "PNG encoding failed";
    // libpng requires that an error handler does not return; the message has to be stored before
    // this jump.
    longjmp(png_jmpbuf(png), 1);
}

// Given to libpng so that its default handler does not print warnings on standard error.
void OnPngWarning(png_structp, png_const_charp) {}

// Writes `pixels` (width x height, 0x00RRGGBB) as an 8-bit RGB PNG, each
// pixel `scale` x `scale` times, one row at a time. libpng reports errors by
// a long jump back here; nothing with a destructor lives between the jump
// and its target.
bool WritePng(FILE* stream, const uint32_t* pixels, int32_t width, int32_t height, int scale,
              std::vector<png_byte>* row, std::string* error) {
    PngWrite w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, &OnPngError, &OnPngWarning);
    if (w.png == nullptr) {
        *error = "out of memory";
        return false;
    }
    w.info = png_create_info_struct(w.png);
    // The order matters: setjmp runs only once `info` exists, and before the first call that
    // writes. A later libpng error, a failed stream write included, lands here a second time with
    // a nonzero value. An empty message means that the info struct could not be made. `png` and
    // `info` do not change after setjmp, so both are still valid for the cleanup.
    if (w.info == nullptr || setjmp(png_jmpbuf(w.png))) {
        *error = w.message.empty() ? std::string("out of memory") : w.message;
        png_destroy_write_struct(&w.png, &w.info);
        return false;
    }
    const size_t outWidth = (size_t)width * (size_t)scale;
    png_init_io(w.png, stream);
    png_set_IHDR(w.png, w.info, (png_uint_32)outWidth, (png_uint_32)height * (png_uint_32)scale, 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    // The caller provides the row, which must hold width * scale * 3 bytes; nothing here checks or
    // enlarges it.
    png_byte* out = row->data();
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* from = pixels + (size_t)y * (size_t)width;
        png_byte* to = out;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t p = from[x];
            for (int k = 0; k < scale; ++k) {
                *to++ = (png_byte)(p >> 16);
                *to++ = (png_byte)(p >> 8);
                *to++ = (png_byte)p;
            }
        }
        // The same packed row goes out `scale` times. At scale 2, pixels A B become A A B B,
        // written twice.
        for (int k = 0; k < scale; ++k) png_write_row(w.png, out);
    }
    png_write_end(w.png, nullptr);
    png_destroy_write_struct(&w.png, &w.info);
    return true;
}

// Keeps the first frame until the second comes: an animation of one frame
// is a plain PNG, which every viewer shows; more frames go on to the APNG
// writer.
class PngWriter : public AnimationWriter {
public:
    bool Begin(FILE* stream, bool seekable, const WriterSettings& settings, std::string* error) override {
        // Nothing is written yet, since the kind of file is still open; the stream and settings
        // are kept for whichever writer is chosen.
        stream_ = stream;
        seekable_ = seekable;
        settings_ = settings;
        (void)error;
        return true;
    }

    bool AddFrame(const uint32_t* pixels, int64_t startMs, std::string* error) override {
        const size_t count = (size_t)settings_.width * (size_t)settings_.height;
        // Both tests are needed: `first_` is emptied again once the APNG writer has taken over, so
        // an empty `first_` alone does not mean that this is the first frame.
        if (!apng_ && first_.empty()) {
            first_.assign(pixels, pixels + count);
            firstStart_ = startMs;
            return true;
        }
        if (!apng_) {
            // The second frame starts the APNG writer, which first gets the kept frame with its
            // own start time, then the current one below. The kept copy is freed after that.
            apng_ = LoadAnimationWriter(OutputType::Apng, error);
            if (apng_ == nullptr || !apng_->Begin(stream_, seekable_, settings_, error) ||
                !apng_->AddFrame(first_.data(), firstStart_, error))
                return false;
            first_.clear();
            first_.shrink_to_fit();
        }
        return apng_->AddFrame(pixels, startMs, error);
    }

    bool Finish(int64_t endMs, std::string* error) override {
        if (apng_) return apng_->Finish(endMs, error);
        // With a single frame the end time goes unused, as a plain PNG has no timing.
        std::vector<png_byte> row((size_t)settings_.width * (size_t)settings_.scale * 3);
        return WritePng(stream_, first_.data(), settings_.width, settings_.height, settings_.scale, &row, error);
    }

    void Abandon() override {
        if (apng_) apng_->Abandon();
    }

private:
    FILE* stream_ = nullptr;
    bool seekable_ = false;
    WriterSettings settings_;
    std::vector<uint32_t> first_;
    int64_t firstStart_ = 0;
    std::unique_ptr<AnimationWriter> apng_;
};

}  // namespace

std::unique_ptr<AnimationWriter> MakePngWriter() { return std::make_unique<PngWriter>(); }

int RunExtract(const std::vector<std::string>& argv) {
    ParsedArgs args;
    std::vector<OptionSpec> specs = {{"frames", 0, true}, {"output", 'o', true}, {"scale", 0, true},
                                     {"keep-going", 0, false}};
    AddProgressOptions(&specs);
    AddOverwriteOptions(&specs);
    if (int status = ParseCommandArgs(argv, "extract", specs, kHelp, &args); status != kGoOn)
        return status;
    if (int status = CheckOneFile(args, "extract")) return status;
    const std::string* folderOption = OptionValue(args, "output");
    if (folderOption == nullptr || folderOption->empty())
        return ReportUsage("extract", "no output folder given (-o DIR)");
    if (int status = CheckFrameListSyntax(args, "extract")) return status;
    int scale = 1;
    if (int status = ParseScale(args, "extract", &scale)) return status;
    // Trailing slashes are dropped, so "out//" becomes "out"; a lone "/" stays.
    std::string folder = *folderOption;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

    CommandInput input;
    // From here on `input` is open, and each way out has to pass CloseAndStop. `opened` and
    // `animation` refer into it, so they must not be used afterwards.
    if (!StartAndOpen(args, args.positional[0], &input)) return kExitFailure;
    CommandAnimation& opened = input.opened;
    const refhost::Animation& animation = opened.animation;
    std::vector<int32_t> frames;
    std::string error;
    int status = ChooseFrames(args, opened, &frames);
    // Four digits, more when the frame numbers need them, so that the names
    // sort in frame order.
    int digits = 4;
    // Starts from the last frame number, not the count: 10,000 frames end at 9999 and keep 4
    // digits, 10,001 give 5, and a last number of 123456 gives 6.
    for (int32_t n = animation.numFrames - 1; n >= 10000; n /= 10) ++digits;
    // Existing pictures: asked about (or refused) before anything is written.
    for (size_t i = 0; status == kExitOk && i < frames.size(); ++i) {
        // Skips a number repeated directly after itself, so 5,5 is checked once.
        if (i > 0 && frames[i] == frames[i - 1]) continue;
        status = CheckOverwrite(args, "extract", folder + "/" + FrameFileName(frames[i], digits), opened);
        if (status == kExitOk && !HasFlag(args, "yes")) {
            // One answer at the prompt stands for every picture.
            struct stat st;
            // The flag is set only when an accepted picture really exists. Names that are still
            // free leave it unset, so the first existing one still goes through the full check.
            if (stat((folder + "/" + FrameFileName(frames[i], digits)).c_str(), &st) == 0) args.flags["yes"] = 1;
        }
    }
    // Made only after the overwrite checks, so a refusal leaves no new folder behind.
    if (status == kExitOk && !MakeFolders(folder, &error)) {
        ReportError(folder, "cannot make the folder (" + error + ")");
        status = kExitFailure;
    }
    if (status != kExitOk) {
        CloseAndStop(&input);
        return status;
    }

    // One row buffer serves all frames; 320 pixels at scale 2 take 1920 bytes.
    std::vector<png_byte> row((size_t)animation.width * (size_t)scale * 3);
    std::string failedName;  // the file that could not be written
    const DecodeOutcome outcome =
        DecodeFrames(&opened, "extract", frames, [&](size_t, int32_t frame, const uint32_t* pixels) {
            const std::string name = folder + "/" + FrameFileName(frame, digits);
            AtomicFile file;
            bool written = AtomicCreate(name, &file, &error);
            // WritePng runs only on a file that was created, and its failure discards that file,
            // so no partial picture gets the final name. The result returned tells DecodeFrames
            // whether the frame was written.
            if (written &&
                !WritePng(file.stream, pixels, animation.width, animation.height, scale, &row, &error)) {
                AtomicDiscard(&file);
                written = false;
            }
            if (written && !AtomicCommit(&file, &error)) written = false;
            if (!written) failedName = name;
            return written;
        });
    // A write failure is reported ahead of decode failures. `failedName` can serve as the test
    // because a name built here is never empty.
    if (!failedName.empty())
        status = ReportCannotWrite(failedName, error);
    else if (outcome.failed > 0)
        status = kExitFailure;
    CloseAndStop(&input);
    return status;
}

}  // namespace cli
