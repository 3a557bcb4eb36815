// yafa convert: an animated GIF written with giflib.
//
// Every frame keeps its own delay (rounded to the GIF's 1/100 s) and its own
// colour table, exact when the frame's new pixels have few enough colours
// and quantised otherwise. Frames are differenced: a frame stores only the
// rectangle around the pixels that changed, with the unchanged ones inside
// it transparent, and is laid over what the previous frame left (disposal
// "do not dispose"). The animation loops forever (NETSCAPE2.0 extension).
#include <gif_lib.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "cli/atomic_file.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/gif_palette.h"

namespace cli {
namespace {

constexpr const char* kHelp =
    "usage: yafa convert FILE OUT.gif [--frames LIST]\n"
    "\n"
    "Writes FILE as an animated GIF that loops forever. Each frame keeps its own\n"
    "delay, rounded to 1/100 s, and gets its own colour table: exact when the\n"
    "frame has at most 256 colours, otherwise chosen by libimagequant. Frames\n"
    "store only what changed since the frame before, so files stay small.\n"
    "OUT.gif appears only when it is complete. When a frame cannot be decoded,\n"
    "the exit status is 1 and OUT.gif holds the frames before it (it is not\n"
    "made when the first frame fails).\n"
    "\n"
    "  --frames LIST  the frames to use, in this order: numbers and ranges\n"
    "                 separated by commas, counting from 0 (A-B, A- up to the\n"
    "                 last frame); default: every frame in playing order\n"
    "  --module PATH  the module file to use\n"
    "  -h, --help     this text\n"
    "\n"
    "Examples:\n"
    "  yafa convert anim.yafa anim.gif\n"
    "  yafa convert anim.yafa loop.gif --frames 0-9,8-1\n";

// The most a GIF delay field holds: 655.35 s.
constexpr int kMaxGifDelay = 65535;

int GifDelay(int32_t milliseconds) {
    if (milliseconds <= 0) return 0;
    const int64_t centiseconds = ((int64_t)milliseconds + 5) / 10;
    return centiseconds > kMaxGifDelay ? kMaxGifDelay : (int)centiseconds;
}

int WriteToStream(GifFileType* gif, const GifByteType* data, int length) {
    FILE* stream = static_cast<FILE*>(gif->UserData);
    return (int)fwrite(data, 1, (size_t)length, stream);
}

std::string GifMessage(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "GIF encoding failed";
}

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
};

// The rectangle around the pixels for which `differs` holds, or an empty one.
template <typename Differs>
Rect ChangedRect(int width, int height, Differs differs) {
    int minX = width, minY = height, maxX = -1, maxY = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!differs((size_t)y * (size_t)width + (size_t)x)) continue;
            if (x < minX) minX = x;
            if (x > maxX) maxX = x;
            if (y < minY) minY = y;
            if (y > maxY) maxY = y;
        }
    }
    Rect r;
    if (maxX >= 0) r = Rect{minX, minY, maxX - minX + 1, maxY - minY + 1};
    return r;
}

// The state of the encoder between frames: what the viewer shows after the
// frames so far (`canvas`), and the decoded pixels of the previous frame.
struct GifEncoder {
    GifFileType* gif = nullptr;
    int width = 0, height = 0;
    std::vector<uint32_t> canvas;
    std::vector<uint32_t> previous;
    bool first = true;
};

// Nothing on the canvas yet: a value no pixel has, so every pixel of the
// first frame counts as changed.
constexpr uint32_t kEmptyCanvas = 0xFF000000u;

bool PutFrame(GifEncoder* e, const GifFramePicture& picture, const Rect& rect, int delay,
              std::string* error) {
    GraphicsControlBlock gcb;
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = delay;
    gcb.TransparentColor = picture.transparentIndex < 0 ? NO_TRANSPARENT_COLOR : picture.transparentIndex;
    GifByteType extension[4];
    EGifGCBToExtension(&gcb, extension);
    if (EGifPutExtension(e->gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR) {
        *error = GifMessage(e->gif->Error);
        return false;
    }
    std::vector<GifColorType> colors(picture.colors.size());
    for (size_t k = 0; k < colors.size(); ++k) {
        colors[k].Red = (GifByteType)(picture.colors[k] >> 16);
        colors[k].Green = (GifByteType)(picture.colors[k] >> 8);
        colors[k].Blue = (GifByteType)picture.colors[k];
    }
    ColorMapObject* map = GifMakeMapObject((int)colors.size(), colors.data());
    if (map == nullptr) {
        *error = "out of memory";
        return false;
    }
    bool ok = EGifPutImageDesc(e->gif, rect.left, rect.top, rect.width, rect.height, false, map) !=
              GIF_ERROR;
    GifFreeMapObject(map);
    std::vector<GifPixelType> row((size_t)rect.width);
    for (int y = 0; ok && y < rect.height; ++y) {
        memcpy(row.data(), picture.indices.data() + (size_t)y * (size_t)rect.width, (size_t)rect.width);
        ok = EGifPutLine(e->gif, row.data(), rect.width) != GIF_ERROR;
    }
    if (!ok) *error = GifMessage(e->gif->Error);
    return ok;
}

// Encodes one frame of `pixels` (the whole picture) shown for `delay`
// hundredths of a second.
bool EncodeFrame(GifEncoder* e, const std::vector<uint32_t>& pixels, int delay, std::string* error) {
    const int w = e->width, h = e->height;
    const std::vector<uint32_t>& canvas = e->canvas;
    // First try an exact frame: draw every pixel that the canvas does not
    // show right.
    Rect rect = ChangedRect(w, h, [&](size_t i) { return pixels[i] != canvas[i]; });
    GifFramePicture picture;
    std::vector<uint32_t> cut;
    std::vector<uint8_t> draw;
    auto cutOut = [&](const Rect& r, auto drawn) {
        cut.resize((size_t)r.width * (size_t)r.height);
        draw.resize(cut.size());
        for (int y = 0; y < r.height; ++y) {
            for (int x = 0; x < r.width; ++x) {
                const size_t from = (size_t)(r.top + y) * (size_t)w + (size_t)(r.left + x);
                const size_t to = (size_t)y * (size_t)r.width + (size_t)x;
                cut[to] = pixels[from];
                draw[to] = drawn(from) ? 1 : 0;
            }
        }
    };
    bool built = false;
    if (rect.width > 0) {
        cutOut(rect, [&](size_t i) { return pixels[i] != canvas[i]; });
        built = BuildExactPicture(cut.data(), draw.data(), rect.width, rect.height, &picture);
    }
    if (rect.width > 0 && !built) {
        // Too many colours: quantise what changed since the previous frame.
        // Pixels that did not change keep the approximation they already
        // have on the canvas; redrawing them would only cost bytes.
        auto changed = [&](size_t i) {
            return e->first || pixels[i] != e->previous[i];
        };
        rect = ChangedRect(w, h, changed);
        if (rect.width > 0) {
            cutOut(rect, changed);
            if (!BuildQuantisedPicture(cut.data(), draw.data(), rect.width, rect.height, &picture)) {
                *error = "colour quantisation failed";
                return false;
            }
            built = true;
        }
    }
    if (!built) {
        // Nothing to draw: a single transparent pixel carries the delay.
        rect = Rect{0, 0, 1, 1};
        picture = GifFramePicture{};
        picture.colors = {0, 0};
        picture.indices = {0};
        picture.transparentIndex = 0;
    }
    if (!PutFrame(e, picture, rect, delay, error)) return false;
    for (int y = 0; built && y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
            const uint8_t index = picture.indices[(size_t)y * (size_t)rect.width + (size_t)x];
            if ((int)index == picture.transparentIndex) continue;
            e->canvas[(size_t)(rect.top + y) * (size_t)w + (size_t)(rect.left + x)] = picture.colors[index];
        }
    }
    e->previous = pixels;
    e->first = false;
    return true;
}

bool BeginGif(GifEncoder* e, FILE* stream, int width, int height, std::string* error) {
    int code = 0;
    e->gif = EGifOpen(stream, &WriteToStream, &code);
    if (e->gif == nullptr) {
        *error = GifMessage(code);
        return false;
    }
    e->width = width;
    e->height = height;
    e->canvas.assign((size_t)width * (size_t)height, kEmptyCanvas);
    EGifSetGifVersion(e->gif, true);
    // The background colour index 0 of a missing global table: viewers show
    // their own background until the first frame covers it.
    bool ok = EGifPutScreenDesc(e->gif, width, height, 8, 0, nullptr) != GIF_ERROR;
    // Loop forever: NETSCAPE2.0, sub-block 1, loop count 0.
    const GifByteType loop[3] = {1, 0, 0};
    ok = ok && EGifPutExtensionLeader(e->gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
         EGifPutExtensionBlock(e->gif, 11, "NETSCAPE2.0") != GIF_ERROR &&
         EGifPutExtensionBlock(e->gif, 3, loop) != GIF_ERROR &&
         EGifPutExtensionTrailer(e->gif) != GIF_ERROR;
    if (!ok) *error = GifMessage(e->gif->Error);
    return ok;
}

bool EndGif(GifEncoder* e, std::string* error) {
    int code = 0;
    const bool ok = EGifCloseFile(e->gif, &code) != GIF_ERROR;
    e->gif = nullptr;
    if (!ok) *error = GifMessage(code);
    return ok;
}

void AbandonGif(GifEncoder* e) {
    if (e->gif) EGifCloseFile(e->gif, nullptr);
    e->gif = nullptr;
}

bool EndsWithGif(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".gif") == 0;
}

}  // namespace

int RunConvert(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (int status = ParseCommandArgs(argv, "convert", {{"frames", 0, true}}, kHelp, &args);
        status != kGoOn)
        return status;
    if (args.positional.size() < 2) return ReportUsage("convert", "give FILE and OUT.gif");
    if (args.positional.size() > 2)
        return ReportUsage("convert", "one FILE and one OUT.gif only ('" + args.positional[2] +
                                          "' is one too many)");
    const std::string& outPath = args.positional[1];
    if (!EndsWithGif(outPath))
        return ReportUsage("convert", "the output '" + outPath + "' must be a .gif file name");
    if (int status = CheckFrameListSyntax(args, "convert")) return status;

    CommandAnimation opened;
    if (!StartAndOpen(args, args.positional[0], &opened)) return kExitFailure;
    const refhost::Animation& animation = opened.animation;
    std::vector<int32_t> frames;
    std::string error;
    AtomicFile file;
    int status = ChooseFrames(args, "convert", opened, false, &frames);
    if (status == kExitOk && !AtomicCreate(outPath, &file, &error))
        status = ReportCannotWrite(outPath, error);
    if (status != kExitOk) {
        CloseAndStop(&opened);
        return status;
    }

    GifEncoder encoder;
    bool writeFailed = !BeginGif(&encoder, file.stream, animation.width, animation.height, &error);
    if (!writeFailed &&
        !DecodeFrames(&opened, "convert", frames, [&](size_t i, const std::vector<uint32_t>& pixels) {
            const int delay = GifDelay(animation.delaysMs[(size_t)frames[i]]);
            writeFailed = !EncodeFrame(&encoder, pixels, delay, &error);
            return !writeFailed;
        }))
        status = kExitFailure;
    // A file whose first frame failed holds no picture: better none at all.
    const bool empty = encoder.first;
    if (!writeFailed && !empty) writeFailed = !EndGif(&encoder, &error);
    if (writeFailed || empty) {
        AbandonGif(&encoder);
        AtomicDiscard(&file);
        if (writeFailed) status = ReportCannotWrite(outPath, error);
    } else if (!AtomicCommit(&file, &error)) {
        status = ReportCannotWrite(outPath, error);
    }
    CloseAndStop(&opened);
    return status;
}

}  // namespace cli
