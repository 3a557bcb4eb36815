// yafa info: what an animation holds, as text or as one JSON object a file.
#include <stdio.h>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/second_look.h"

namespace cli {
namespace {

// Opens the files given on the command line one after another through a single module session,
// gathers what is known of each into a Report and prints it as text or JSON. RunInfo drives the
// loop; with --verify it lets Verify decode the frames first, so that the broken ones are in the
// Report before PrintText or Json reads it. A Report only points at the open animation, so
// printing must come before the file is closed. Reports go to standard output, failures to
// standard error, and a bad file sets the exit status without ending the loop.
constexpr const char* kHelp =
    "usage: yafa info [--json[=array]] [--verify] FILE...\n"
    "\n"
    "Prints, for every FILE (- for standard input), its width and height in\n"
    "pixels, the number of frames, the total duration and the delay of each\n"
    "frame in milliseconds as the file stores them, and what its frames are:\n"
    "the pixel kind (planar with its bit-planes, HAM6, HAM8, chunky 8-, 15- or\n"
    "24-bit), full pictures or deltas, and how the frames are stored (raw, XPK\n"
    "with each packer used, S404), with the number of frames of each. Frames\n"
    "that the end of the file cuts short are listed.\n"
    "\n"
    "  --verify       decode every frame and list the ones that fail; each is\n"
    "                 reported with its reason, and the exit status is 1\n"
    "  --json         one JSON object a line and file, with the keys file,\n"
    "                 width, height, frames, delays_ms (an array), duration_ms,\n"
    "                 pixels, mode, delta, first_delta, frame_palettes, storage\n"
    "                 (an object: frames by storage), cut_short (an array), and\n"
    "                 with --verify broken_frames (an array)\n"
    "  --json=array   the same objects as one JSON array\n"
    "  --module PATH  the module file to use (default: $YAFA_MODULE, else\n"
    "                 yafa.cvl next to this program)\n"
    "  -h, --help     this text\n"
    "\n"
    "Examples:\n"
    "  yafa info samples/*.yafa\n"
    "  yafa info --verify damaged.yafa\n"
    "  yafa info --json anim.yafa | jq .duration_ms\n"
    "  yafa info --json=array samples/*.yafa > samples.json\n"
    "\n"
    "Exit status: 0 when every file could be read (and, with --verify, every\n"
    "frame decoded), 1 when one could not, 2 on wrong usage.\n";

// A JSON string. Bytes that are not valid UTF-8 become U+FFFD, so that the
// output stays valid JSON whatever a file name holds.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // Unsigned, because the range checks below would fail for bytes from 0x80 up where plain char
    // is signed.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
            ++i;
        } else if (c < 0x20) {
            char escaped[8];
            switch (c) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
            }
            ++i;
        } else if (c < 0x80) {
            out += (char)c;
            ++i;
        } else {
            // Length and validity of one UTF-8 sequence (no overlongs, no
            // surrogates, nothing above U+10FFFF).
            size_t len = 0;
            // min is the smallest code point that needs a sequence of this length; a smaller cp
            // was encoded overlong.
            uint32_t min = 0, cp = 0;
            if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
            else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
            else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
            // A stray continuation byte or an impossible lead byte leaves len at 0. The bound on i
            // + len keeps the loop below from reading past the end when the text stops inside a
            // sequence.
            bool valid = len != 0 && i + len <= n;
            for (size_t k = 1; valid && k < len; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) valid = false;
                cp = (cp << 6) | (s[i + k] & 0x3F);
            }
            // The lead byte alone does not settle these cases: E0 80 80 gives 0, below 0x800; ED
            // A0 80 gives 0xD800, a surrogate; F4 90 80 80 gives 0x110000, above the last code
            // point.
            if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
            if (valid) {
                out.append(text, i, len);
                i += len;
            } else {
                out += "\\ufffd";
                // Only one byte is skipped, so decoding picks up again at the next possible lead
                // byte. A text ending in E2 82 thus yields two replacement characters.
                ++i;
            }
        }
    }
    out += '"';
    return out;
}

// What the two printers need about one file. The animation is borrowed from the CommandAnimation
// and must stay open while the report is used. details counts only when hasDetails is set, and
// verified tells an empty broken list (all frames decoded) from frames that were never checked.
struct Report {
    std::string name;
    const refhost::Animation* animation = nullptr;
    bool hasDetails = false;
    facts::AnimFacts details;
    bool verified = false;
    std::vector<int32_t> broken;
};

// firstDelta is read only when delta is set; Json writes null for it otherwise.
std::string Pictures(const facts::AnimFacts& d) {
    if (!d.delta) return "full";
    return "delta from frame " + std::to_string(d.firstDelta);
}

// Entries keep their order: raw with 3 frames and S404 with 2 become "raw (3), S404 (2)".
std::string StorageText(const facts::AnimFacts& d) {
    std::string text;
    for (const auto& entry : d.storage) {
        if (!text.empty()) text += ", ";
        text += entry.storage + " (" + std::to_string(entry.frames) + ")";
    }
    return text;
}

// The separator goes only between numbers, so an empty list gives an empty text, which Json can
// wrap into a valid empty array.
std::string NumberList(const std::vector<int32_t>& numbers, const char* separator) {
    std::string text;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i) text += separator;
        text += std::to_string(numbers[i]);
    }
    return text;
}

// first leaves out the blank line that otherwise parts this report from the one before.
void PrintText(const Report& r, bool first) {
    const refhost::Animation& a = *r.animation;
    std::string text = first ? "" : "\n";
    text += "file: " + r.name + "\n";
    text += "width: " + std::to_string(a.width) + "\n";
    text += "height: " + std::to_string(a.height) + "\n";
    text += "frames: " + std::to_string(a.numFrames) + "\n";
    text += "duration_ms: " + std::to_string(a.durationMs) + "\n";
    text += "delays_ms:";
    for (int32_t d : a.delaysMs) {
        text += ' ';  // (not " " + ...: GCC 12 sees a false overlap in that)
        text += std::to_string(d);
    }
    text += "\n";
    if (r.hasDetails) {
        const facts::AnimFacts& d = r.details;
        text += "pixels: " + d.pixelKind + "\n";
        text += "pictures: " + Pictures(d) + (d.framePalettes ? ", a palette each" : "") + "\n";
        if (!d.storage.empty()) text += "storage: " + StorageText(d) + "\n";
        if (!d.cutShort.empty()) text += "cut_short: " + NumberList(d.cutShort, " ") + "\n";
    }
    // An empty list is spelled out as "none", so that a clean check cannot be mistaken for one
    // that was not made.
    if (r.verified) text += "broken_frames:" + std::string(r.broken.empty() ? " none" : " " + NumberList(r.broken, " ")) + "\n";
    fputs(text.c_str(), stdout);
}

// Returns the object without a line end, since the caller places the newlines and commas
// differently for the two JSON forms. Strings go through JsonString; numbers are written bare. The
// detail keys are missing altogether when there are no details, while an empty cut_short still
// appears as an empty array.
std::string Json(const Report& r) {
    const refhost::Animation& a = *r.animation;
    std::string line = "{\"file\":" + JsonString(r.name) + ",\"width\":" + std::to_string(a.width) +
                       ",\"height\":" + std::to_string(a.height) +
                       ",\"frames\":" + std::to_string(a.numFrames) + ",\"delays_ms\":[" +
                       NumberList(a.delaysMs, ",") + "],\"duration_ms\":" + std::to_string(a.durationMs);
    if (r.hasDetails) {
        const facts::AnimFacts& d = r.details;
        line += ",\"pixels\":" + JsonString(d.pixelKind) + ",\"mode\":" + JsonString(d.mode) +
                ",\"delta\":" + (d.delta ? "true" : "false") +
                ",\"first_delta\":" + (d.delta ? std::to_string(d.firstDelta) : "null") +
                ",\"frame_palettes\":" + (d.framePalettes ? "true" : "false") + ",\"storage\":{";
        for (size_t i = 0; i < d.storage.size(); ++i) {
            if (i) line += ',';
            line += JsonString(d.storage[i].storage) + ":" + std::to_string(d.storage[i].frames);
        }
        line += "},\"cut_short\":[" + NumberList(d.cutShort, ",") + "]";
    }
    if (r.verified) line += ",\"broken_frames\":[" + NumberList(r.broken, ",") + "]";
    return line + "}";
}

// Decodes every frame through the module; reports each broken one on
// standard error. In a delta animation every frame after a broken one
// fails with it: those are reported in one line.
void Verify(CommandAnimation* opened, Report* report) {
    // Set before the early return below, so that the report carries broken_frames in that case
    // too.
    report->verified = true;
    std::vector<int32_t> frames = AllFrames(opened->animation.numFrames);
    // With no usable frame size no decoding is tried: all frames count as broken under one
    // message. An animation without frames stays without broken ones.
    if (refhost::FramePixelBytes(opened->animation) == 0) {
        report->broken = frames;
        if (!frames.empty()) ReportError(opened->name, "no frame can be decoded: the picture is empty or too large");
        return;
    }
    CommandAnimation& o = *opened;
    refhost::Animation& a = o.animation;
    int32_t runCause = -1;  // the frame a run of "builds on frame K" rests on
    int32_t runFirst = -1, runLast = -1;
    // Prints the pending run, if there is one, and clears it so that it is not printed twice. With
    // frame 3 damaged and 4 to 9 resting on it, frame 3 gets its own reason and the run becomes
    // "frames 4-9: builds on frame 3".
    auto flush = [&]() {
        if (runFirst < 0) return;
        const std::string range = runFirst == runLast ? "frame " + std::to_string(runFirst)
                                                      : "frames " + std::to_string(runFirst) + "-" + std::to_string(runLast);
        ReportError(o.name, range + ": builds on frame " + std::to_string(runCause));
        runFirst = runLast = -1;
    };
    for (int32_t frame : frames) {
        // The handle is read anew for each frame, because looking into a failure can leave it
        // null; the remaining frames then count as broken.
        uint32_t* pixels = a.anim != nullptr ? a.entries->LoadFrame(a.anim, frame) : nullptr;
        if (pixels != nullptr) {
            // Only the success of decoding matters here, so the pixels go straight back to the
            // module.
            a.entries->FreeFrame(pixels);
            flush();
            continue;
        }
        report->broken.push_back(frame);
        const facts::FrameFailure why = WhyFrameFailed(&o, frame);
        // Frames that build on a broken one join one line.
        if (why.failingFrame >= 0 && why.failingFrame < frame) {
            // A run grows only while the cause stays the same and the frame numbers have no gap.
            if (runFirst >= 0 && runCause == why.failingFrame && runLast == frame - 1) {
                runLast = frame;
                continue;
            }
            flush();
            runCause = why.failingFrame;
            runFirst = runLast = frame;
            continue;
        }
        // Printing the pending run first keeps the messages in frame order.
        flush();
        ReportError(o.name, facts::FrameFailureText(why));
    }
    // A run that reaches the last frame has nothing after it to flush it.
    flush();
}

}  // namespace

int RunInfo(const std::vector<std::string>& argv) {
    ParsedArgs args;
    std::vector<OptionSpec> specs = {{"json", 0, false, true}, {"verify", 0, false}};
    if (int status = ParseCommandArgs(argv, "info", specs, kHelp, &args); status != kGoOn) return status;
    if (args.positional.empty()) return ReportUsage("info", "no FILE given");
    const bool json = HasFlag(args, "json");
    const std::string* jsonForm = OptionValue(args, "json");
    if (jsonForm != nullptr && *jsonForm != "array")
        return ReportUsage("info", "--json takes no value or 'array', not '" + *jsonForm + "'");
    // A plain --json has no value, so only --json=array gets this far with one.
    const bool array = jsonForm != nullptr;
    const bool verify = HasFlag(args, "verify");

    refhost::PluginSession session;
    // Started before the opening bracket is written, so a module that fails to start leaves
    // standard output empty.
    if (!StartModule(args, &session)) return kExitFailure;
    int status = kExitOk;
    // Stays true until a report has been printed, not merely until a file was tried; if the first
    // file cannot be opened, the array still begins without a comma.
    bool first = true;
    if (array) fputs("[", stdout);
    for (const std::string& path : args.positional) {
        CommandAnimation opened;
        if (!OpenAnimationFile(&session, path, &opened)) {
            status = kExitFailure;
            continue;
        }
        Report report;
        report.name = opened.path;
        report.animation = &opened.animation;
        // (The facts come from the second look's handle, taken before the
        // module opened the file: one handle at a time.)
        report.hasDetails = opened.hasFacts;
        report.details = opened.facts;
        if (verify) {
            Verify(&opened, &report);
            if (!report.broken.empty()) status = kExitFailure;
        }
        if (array)
            fputs(((first ? "\n" : ",\n") + Json(report)).c_str(), stdout);
        else if (json)
            fputs((Json(report) + "\n").c_str(), stdout);
        else
            PrintText(report, first);
        first = false;
        // Sends this report out before messages about the next file reach standard error.
        fflush(stdout);
        CloseAnimationFile(&opened);
    }
    // With two reports the array is "[", newline, object, comma, newline, object, newline, "]";
    // with none it is "[]".
    if (array) fputs(first ? "]\n" : "\n]\n", stdout);
    refhost::StopPlugin(&session);
    // ferror also catches a write that failed in an earlier flush. Since main ignores SIGPIPE, a
    // closed pipe shows up here as well, and it overrides the status gathered so far.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        ReportError("standard output", "cannot write");
        return kExitFailure;
    }
    return status;
}

}  // namespace cli
