// yafa convert: an animated GIF (giflib and libimagequant), video and APNG
// through FFmpeg's libraries (MP4, WebM, APNG; .png is a plain PNG for one
// frame), or animated WebP through libwebp. The type follows the output's
// name, or --format.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "cli/animation_writer.h"
#include "cli/atomic_file.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/output_libraries.h"
#include "cli/timeline.h"

namespace cli {
namespace {

// Printed by ParseCommandArgs for --help. The ranges given here are written out by hand and
// checked in RunConvert, so the two change together; the upper limit of --threads comes from
// kMostThreads.
constexpr const char* kHelp =
    "usage: yafa convert FILE OUT [--frames LIST] [--scale N] [options]\n"
    "       yafa convert FILE -o OUT [options]\n"
    "\n"
    "Writes FILE (- for standard input) as an animation of the type OUT's name\n"
    "ends in:\n"
    "  .gif   animated GIF: each frame has its own colour table, exact when it\n"
    "         has at most --colors colours, otherwise chosen by libimagequant;\n"
    "         frames store only what changed\n"
    "  .mp4   H.264 video (libx264, yuv420p, yuv444p for odd sizes; with\n"
    "         --lossless exact RGB)\n"
    "  .webm  VP9 video (libvpx, yuv420p; with --lossless exact RGB)\n"
    "  .apng  animated PNG, exact\n"
    "  .png   the same; a single frame is a plain PNG\n"
    "  .webp  animated WebP (lossy; with --lossless exact)\n"
    "Every frame starts exactly when it does in the animation: video frames keep\n"
    "their own start times (variable frame rate), and a GIF, whose clock counts\n"
    "hundredths of a second, rounds each start time, so that the total is never\n"
    "more than half a hundredth off. A frame of 0 ms shows for 20 ms, taken back\n"
    "from the frames after it; a GIF frame longer than 655.35 s is carried on\n"
    "by transparent frames. Every output has the animation's own size: H.264\n"
    "crops only by 2 pixels in yuv420p, so an MP4 of an odd width or height is\n"
    "yuv444p (the High 4:4:4 profile, which some hardware players cannot play;\n"
    "--scale 2 makes the size even).\n"
    "OUT appears only when it is complete; - writes to standard output, for the\n"
    "types that can be streamed (GIF, WebM, WebP), with --format. When a frame\n"
    "cannot be decoded, the exit status is 1 and OUT holds the frames before it\n"
    "(it is not made when the first frame fails).\n"
    "\n"
    "  -o, --output OUT  the output, instead of the second name\n"
    "  --frames LIST  the frames to use, in this order: numbers and ranges\n"
    "                 separated by commas, counting from 0 (A-B, A- up to the\n"
    "                 last frame); default: every frame in playing order\n"
    "  -f, --format TYPE  gif, mp4, webm, apng, png or webp, whatever OUT's name\n"
    "  --scale N      every pixel as N x N pixels (1 to 16, default 1)\n"
    "  --loop N       GIF, APNG, WebP: play N times (default 0: forever)\n"
    "  --quality Q    MP4, WebM, WebP: 0 (smallest) to 100 (best), default 90;\n"
    "                 H.264 CRF 51 - 33 Q / 90 (Q 90: CRF 18, 100: 14, 0: 51),\n"
    "                 VP9 CRF 63 - 39 Q / 90 (Q 90: CRF 24, 100: 20, 0: 63),\n"
    "                 WebP quality Q (every WebP frame stays within 1 dB PSNR of\n"
    "                 the frame encoded alone at Q; lossless when that is smaller)\n"
    "  --colors N     GIF: N colours a frame at most (2 to 256, default 256),\n"
    "                 exact when a frame has no more; the transparent entry that\n"
    "                 leaves unchanged pixels alone comes on top, except at 256:\n"
    "                 a frame whose changes have all 256 colours is then stored\n"
    "                 without transparency (exact while its rectangle has 256\n"
    "                 colours at most)\n"
    "  --dither D     GIF: dithering of quantised frames, 0 to 1 (default 1)\n"
    "  --lossless     MP4, WebM, WebP: exact pixels (APNG always is)\n"
    "  --threads N    work on N threads (1 to 256; default: every core). GIF\n"
    "                 frames are quantised and coded on them, the same bytes\n"
    "                 whatever N; the video codecs take N threads of their\n"
    "                 own (MP4 and WebM bytes depend on N); a WebP frame's\n"
    "                 encodings run at once on them, the same bytes whatever N\n"
    "  --keep-going   skip a frame that cannot be decoded (it is reported, the\n"
    "                 frame before it shows for its time too, and the exit\n"
    "                 status is 1 at the end) instead of stopping\n"
    "  -y             replace OUT if it exists\n"
    "  -n, --no-clobber  never replace an existing OUT\n"
    "  -q, --quiet    no progress bar and no warnings\n"
    "  --progress     the progress bar even when standard error is no terminal\n"
    "  --module PATH  the module file to use\n"
    "  -h, --help     this text\n"
    "\n"
    "Examples:\n"
    "  yafa convert anim.yafa anim.gif\n"
    "  yafa convert anim.yafa anim.mp4 --scale 2 --quality 95\n"
    "  yafa convert anim.yafa exact.webp --lossless --loop 1\n"
    "  yafa convert anim.yafa loop.gif --frames 0-9,8-1 --colors 64\n"
    "  yafa convert anim.yafa -o still.png --frames 3\n"
    "  cat anim.yafa | yafa convert - - --format webm > anim.webm\n";

// One output type as the user names it. RunConvert consults the streams flag twice, for standard
// output and for a named pipe or device.
struct TypeName {
    const char* name;
    OutputType type;
    bool streams;  // can be written to a pipe
};
// The names serve both --format and file endings. The usage messages in RunConvert list them
// again, so a new type has to be added there too.
constexpr TypeName kTypes[] = {
    {"gif", OutputType::Gif, true},   {"mp4", OutputType::Mp4, false},  {"webm", OutputType::WebM, true},
    {"apng", OutputType::Apng, false}, {"png", OutputType::Png, false}, {"webp", OutputType::WebP, true},
};

// Ignores case, so "GIF" and "gif" match alike. The result points into kTypes and stays valid;
// null means no such type.
const TypeName* TypeByName(const std::string& name) {
    for (const TypeName& t : kTypes)
        if (strcasecmp(name.c_str(), t.name) == 0) return &t;
    return nullptr;
}

// Goes by the text after the last dot, provided the dot lies in the file name itself:
// "out.v2/anim" has its dot at 3 and its slash at 6 and gives null, while "a/b.tar.GIF" gives gif.
// A name ending in a dot leaves an empty text, which matches nothing.
const TypeName* TypeOfFile(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    return TypeByName(path.substr(dot + 1));
}

}  // namespace

// Works in three stages. All options are checked first, so that a wrong command ends before the
// module is loaded. Then the input is opened, the frames chosen and the output created, with the
// first failure kept in status. Last, the writer is fed frame by frame and the output is either
// committed or discarded. From StartAndOpen on, each way out must pass through CloseAndStop.
int RunConvert(const std::vector<std::string>& argv) {
    ParsedArgs args;
    std::vector<OptionSpec> specs = {{"frames", 0, true},   {"format", 'f', true},  {"scale", 0, true},
                                     {"loop", 0, true},     {"colors", 0, true},    {"dither", 0, true},
                                     {"lossless", 0, false}, {"keep-going", 0, false}, {"quality", 0, true},
                                     {"output", 'o', true},  {"threads", 0, true}};
    AddProgressOptions(&specs);
    AddOverwriteOptions(&specs);
    if (int status = ParseCommandArgs(argv, "convert", specs, kHelp, &args); status != kGoOn)
        return status;
    // OUT is the second name or -o's value, not both.
    const std::string* outOption = OptionValue(args, "output");
    // The number of plain names expected, which is also the index of the first one too many: with
    // -o, "a b" is refused naming 'b'.
    const size_t names = outOption ? 1 : 2;
    if (outOption && outOption->empty()) return ReportUsage("convert", "-o takes a name (- for standard output)");
    if (args.positional.size() < names) return ReportUsage("convert", outOption ? "give FILE" : "give FILE and OUT");
    if (args.positional.size() > names)
        return ReportUsage("convert", std::string(outOption ? "one FILE with -o OUT" : "one FILE and one OUT") +
                                          " only ('" + args.positional[names] + "' is one too many)");
    // A reference into args, which lives until the function returns.
    const std::string& outPath = outOption ? *outOption : args.positional[1];
    const bool toStdout = outPath == "-";
    const TypeName* type = nullptr;
    // An explicit format wins over the name: -f webp with out.gif writes WebP.
    if (const std::string* format = OptionValue(args, "format")) {
        type = TypeByName(*format);
        if (type == nullptr)
            return ReportUsage("convert", "--format takes gif, mp4, webm, apng, png or webp, not '" + *format + "'");
    } else if (toStdout) {
        // The name "-" has no ending to tell the type from.
        return ReportUsage("convert", "writing to standard output needs --format");
    } else {
        type = TypeOfFile(outPath);
        if (type == nullptr)
            return ReportUsage("convert", "cannot tell the type of '" + outPath +
                                              "': name it .gif, .mp4, .webm, .apng, .png or .webp, or give --format");
    }
    // type cannot be null from here on, since each branch above has set it or returned.
    if (toStdout && !type->streams)
        return ReportUsage("convert", std::string(type->name) + " cannot be written to standard output (it is finished by seeking back); give a file name");
    if (toStdout && IsTerminal(STDOUT_FILENO))
        return ReportUsage("convert", "will not write an animation to a terminal");
    // Syntax alone; whether the file has these frames is settled by ChooseFrames.
    if (int status = CheckFrameListSyntax(args, "convert")) return status;

    WriterSettings settings;
    if (int status = ParseScale(args, "convert", &settings.scale)) return status;
    const bool gif = type->type == OutputType::Gif;
    // Shared by the option checks below and read just after a ParseWhole that succeeded.
    int64_t number = 0;
    if (const std::string* text = OptionValue(args, "loop")) {
        // An option that does not apply to the chosen type is refused rather than ignored, here
        // and in the checks that follow.
        if (type->type == OutputType::Mp4 || type->type == OutputType::WebM)
            return ReportUsage("convert", "--loop applies to GIF, APNG and WebP only");
        if (!ParseWhole(*text, 0, 65535, &number))
            return ReportUsage("convert", "--loop takes a whole number from 0 to 65535, not '" + *text + "'");
        settings.loop = (int)number;
    }
    if (const std::string* text = OptionValue(args, "colors")) {
        if (!gif) return ReportUsage("convert", "--colors applies to GIF only");
        if (!ParseWhole(*text, 2, 256, &number))
            return ReportUsage("convert", "--colors takes a whole number from 2 to 256, not '" + *text + "'");
        settings.colors = (int)number;
    }
    if (const std::string* text = OptionValue(args, "dither")) {
        if (!gif) return ReportUsage("convert", "--dither applies to GIF only");
        if (!ParseFraction(*text, 0.0, 1.0, &settings.dither))
            return ReportUsage("convert", "--dither takes a number from 0 to 1, not '" + *text + "'");
    }
    // The default is set first and replaced when --threads is given. MachineThreads has the same
    // upper limit, so both ways stay within 1 and kMostThreads.
    settings.threads = MachineThreads();
    if (const std::string* text = OptionValue(args, "threads")) {
        if (!ParseWhole(*text, 1, kMostThreads, &number))
            return ReportUsage("convert", "--threads takes a whole number from 1 to " + std::to_string(kMostThreads) +
                                              ", not '" + *text + "'");
        settings.threads = (int)number;
    }
    // Read before --quality, whose check needs to know about it.
    settings.lossless = HasFlag(args, "lossless");
    if (settings.lossless && gif)
        return ReportUsage("convert", "--lossless does not apply to GIF (frames of at most 256 colours are exact)");
    if (const std::string* text = OptionValue(args, "quality")) {
        if (gif || type->type == OutputType::Apng || type->type == OutputType::Png)
            return ReportUsage("convert", "--quality applies to MP4, WebM and WebP only");
        if (settings.lossless) return ReportUsage("convert", "--quality applies to lossy output, not with --lossless");
        if (!ParseWhole(*text, 0, 100, &number))
            return ReportUsage("convert", "--quality takes a whole number from 0 to 100, not '" + *text + "'");
        settings.quality = (int)number;
    }

    CommandInput input;
    // StartAndOpen has already reported the cause and left nothing open, so this return needs no
    // clean-up.
    if (!StartAndOpen(args, args.positional[0], &input)) return kExitFailure;
    CommandAnimation& opened = input.opened;
    const refhost::Animation& animation = opened.animation;
    std::vector<int32_t> frames;
    std::string error;
    AtomicFile file;
    // Each step runs if the ones before it succeeded. The overwrite check precedes AtomicCreate,
    // so a refusal or a "no" at the prompt creates nothing.
    int status = ChooseFrames(args, opened, &frames);
    if (status == kExitOk) status = CheckOverwrite(args, "convert", outPath, opened);
    if (status == kExitOk && !toStdout && !AtomicCreate(outPath, &file, &error))
        status = ReportCannotWrite(outPath, error);
    // May be null when an earlier step failed, which the next line allows for.
    FILE* out = toStdout ? stdout : file.stream;
    // Moving by 0 bytes changes nothing but fails on a pipe. Standard output redirected to a
    // regular file therefore counts as seekable.
    const bool seekable = out != nullptr && lseek(fileno(out), 0, SEEK_CUR) >= 0;
    // Standard output was checked against the type above, so this catches a named output that
    // turns out to be a pipe or device, such as a FIFO given for an MP4.
    if (status == kExitOk && !seekable && !type->streams) {
        AtomicDiscard(&file);
        status = ReportUsage("convert", std::string(type->name) + " cannot be written to a pipe or device: '" + outPath + "'");
    }
    // The one exit for all the steps since StartAndOpen; beyond it the frame list is valid and out
    // can be written to.
    if (status != kExitOk) {
        CloseAndStop(&input);
        return status;
    }

    // The animation's own size, before scaling; the scale travels separately in settings.
    settings.width = animation.width;
    settings.height = animation.height;
    // Built for the chosen list rather than the whole animation, so startMs is indexed by place in
    // the list and a frame named twice gets two start times.
    const Timeline timeline = MakeTimeline(DelaysOf(opened, frames));
    // A .png keeps a single frame as a plain PNG itself and opens the APNG
    // writer's library only for a second frame.
    std::unique_ptr<AnimationWriter> writer =
        type->type == OutputType::Png ? MakePngWriter() : LoadAnimationWriter(type->type, &error);
    if (writer == nullptr) {
        // The output was created before the writer's library was loaded, so it has to be discarded
        // when loading fails.
        AtomicDiscard(&file);
        ReportError("convert", error);
        CloseAndStop(&input);
        return kExitFailure;
    }
    // When Begin fails, no frame is decoded and control falls through to the shared clean-up,
    // where error holds the reason.
    bool writeFailed = !writer->Begin(out, seekable, settings, &error);
    DecodeOutcome outcome;
    if (!writeFailed) {
        // The place i selects the start time, so a skipped frame leaves a gap instead of pulling
        // later ones forward. With 40 ms frames starting at 0, 40 and 80, losing the second leaves
        // the first on show until 80.
        outcome = DecodeFrames(&opened, "convert", frames, [&](size_t i, int32_t, const uint32_t* pixels) {
            writeFailed = !writer->AddFrame(pixels, timeline.startMs[i], &error);
            // False stops DecodeFrames, which prints nothing about it; the reason waits in error
            // and is reported once below.
            return !writeFailed;
        });
        // The exit code records the failed frame even when the frames that did decode are written
        // out and kept.
        if (outcome.failed > 0) status = kExitFailure;
    }
    // A file whose every frame failed holds no picture: better none at all.
    const bool empty = outcome.decoded == 0;
    // The writer has been given start times alone, so the end time is what gives the last frame
    // its length.
    if (!writeFailed && !empty) writeFailed = !writer->Finish(timeline.endMs, &error);
    // Output to a pipe or a full disk may fail only when the buffer is flushed; done here, the
    // failure still reaches the exit code.
    if (!writeFailed && toStdout && fflush(stdout) != 0) {
        writeFailed = true;
        error = strerror(errno);
    }
    if (writeFailed || empty) {
        // The writer lets go first, while the stream it was given in Begin still exists; the file
        // is discarded after it.
        writer->Abandon();
        AtomicDiscard(&file);
        // With no picture but no write error there is nothing to add: DecodeFrames has reported
        // the frames, and status was set after the loop.
        if (writeFailed) status = ReportCannotWrite(toStdout ? "standard output" : outPath, error);
    } else if (!toStdout && !AtomicCommit(&file, &error)) {
        // Replaces the earlier status, as a failed commit means that no output was delivered.
        status = ReportCannotWrite(outPath, error);
    }
    // Reached after success and failure alike, once the output has been committed or discarded.
    CloseAndStop(&input);
    return status;
}

}  // namespace cli
