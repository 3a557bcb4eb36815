// yafa info: what an animation holds, as text or as one JSON object a file.
#include <stdio.h>

#include "cli/commands.h"
#include "cli/common.h"

namespace cli {
namespace {

constexpr const char* kHelp =
    "usage: yafa info [--json] FILE...\n"
    "\n"
    "Prints, for every FILE, its width and height in pixels, the number of\n"
    "frames, the total duration and the delay of each frame in milliseconds.\n"
    "\n"
    "  --json         one JSON object a line and file, with the keys file, width,\n"
    "                 height, frames, delays_ms (an array) and duration_ms\n"
    "  --module PATH  the module file to use (default: $YAFA_MODULE, else\n"
    "                 yafa.cvl next to this program)\n"
    "  -h, --help     this text\n"
    "\n"
    "Examples:\n"
    "  yafa info samples/*.yafa\n"
    "  yafa info --json anim.yafa | jq .duration_ms\n"
    "\n"
    "Exit status: 0 when every file could be read, 1 when one could not,\n"
    "2 on wrong usage.\n";

// A JSON string. Bytes that are not valid UTF-8 become U+FFFD, so that the
// output stays valid JSON whatever a file name holds.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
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
            uint32_t min = 0, cp = 0;
            if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
            else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
            else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
            bool valid = len != 0 && i + len <= n;
            for (size_t k = 1; valid && k < len; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) valid = false;
                cp = (cp << 6) | (s[i + k] & 0x3F);
            }
            if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
            if (valid) {
                out.append(text, i, len);
                i += len;
            } else {
                out += "\\ufffd";
                ++i;
            }
        }
    }
    out += '"';
    return out;
}

void PrintText(const std::string& path, const refhost::Animation& a, bool first) {
    if (!first) printf("\n");
    printf("file: %s\n", path.c_str());
    printf("width: %d\n", a.width);
    printf("height: %d\n", a.height);
    printf("frames: %d\n", a.numFrames);
    printf("duration_ms: %lld\n", (long long)a.durationMs);
    printf("delays_ms:");
    for (int32_t d : a.delaysMs) printf(" %d", d);
    printf("\n");
}

void PrintJson(const std::string& path, const refhost::Animation& a) {
    std::string line = "{\"file\":" + JsonString(path) + ",\"width\":" + std::to_string(a.width) +
                       ",\"height\":" + std::to_string(a.height) +
                       ",\"frames\":" + std::to_string(a.numFrames) + ",\"delays_ms\":[";
    for (size_t i = 0; i < a.delaysMs.size(); ++i) {
        if (i) line += ',';
        line += std::to_string(a.delaysMs[i]);
    }
    line += "],\"duration_ms\":" + std::to_string(a.durationMs) + "}\n";
    fputs(line.c_str(), stdout);
}

}  // namespace

int RunInfo(const std::vector<std::string>& argv) {
    ParsedArgs args;
    if (int status = ParseCommandArgs(argv, "info", {{"json", 0, false}}, kHelp, &args);
        status != kGoOn)
        return status;
    if (args.positional.empty()) return ReportUsage("info", "no FILE given");

    refhost::PluginSession session;
    if (!StartModule(args, &session)) return kExitFailure;
    const bool json = HasFlag(args, "json");
    int status = kExitOk;
    bool first = true;
    for (const std::string& path : args.positional) {
        refhost::Animation animation;
        if (!OpenForCommand(session, path, &animation)) {
            status = kExitFailure;
            continue;
        }
        if (json)
            PrintJson(path, animation);
        else
            PrintText(path, animation, first);
        first = false;
        fflush(stdout);
        refhost::CloseAnimation(&animation);
    }
    refhost::StopPlugin(&session);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        ReportError("standard output", "cannot write");
        return kExitFailure;
    }
    return status;
}

}  // namespace cli
