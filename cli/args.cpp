/*
 * Turns command-line text into options, numbers and frame lists. ParseArgs() sorts the arguments
 * into positional ones, values and counted flags by looking them up in the caller's OptionSpec
 * table, and HasFlag() and OptionValue() read the result. Frame lists take two steps:
 * ParseFrameList() checks only the syntax, and ExpandFrameList() applies the ranges once the
 * number of frames is known. The number parsers accept bare digits, without signs or spaces, and
 * write their result only on success.
 */
#include "cli/args.h"

#include <string.h>

namespace cli {
namespace {

// Matches whole names only; a shortened option is not found. The result points into `specs`.
const OptionSpec* FindLong(const std::vector<OptionSpec>& specs, const std::string& name) {
    for (const OptionSpec& s : specs)
        if (name == s.longName) return &s;
    return nullptr;
}

const OptionSpec* FindShort(const std::vector<OptionSpec>& specs, char name) {
    for (const OptionSpec& s : specs)
        if (s.shortName != 0 && s.shortName == name) return &s;
    return nullptr;
}

// A repeated option with a value keeps the last one, while a repeated flag is counted.
void Store(ParsedArgs* out, const OptionSpec& spec, const std::string& value) {
    if (spec.takesValue)
        out->values[spec.longName] = value;
    else
        out->flags[spec.longName] += 1;
}

// Frame numbers are at most 65535 in a YAFA file; anything with more than
// nine digits is certainly a mistake and would not fit the arithmetic.
bool ParseFrameNumber(const std::string& text, int64_t* value) {
    if (text.empty() || text.size() > 9) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

// An expanded list longer than this is refused: it could only come from a
// list that repeats huge ranges, and would take gigabytes to hold.
constexpr size_t kMaxExpandedFrames = 16u << 20;

}  // namespace

// Looks at flags only. An option that takes a value is never found here; ask OptionValue() for it.
bool HasFlag(const ParsedArgs& args, const char* name) { return args.flags.count(name) != 0; }

// The pointer leads into `args` and is good only as long as that entry exists.
const std::string* OptionValue(const ParsedArgs& args, const char* name) {
    auto found = args.values.find(name);
    return found == args.values.end() ? nullptr : &found->second;
}

bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
               ParsedArgs* out, std::string* error) {
    *out = ParsedArgs{};
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument are too short to be options and count as positional, as
        // does everything after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            out->positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] == '-') {
            const size_t eq = arg.find('=');
            // The name starts after the two dashes, hence eq - 2: in "--scale=3" the '=' is at 7,
            // which leaves the 5 letters of "scale".
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionSpec* spec = FindLong(specs, name);
            if (spec == nullptr) {
                *error = "unknown option '--" + name + "'";
                return false;
            }
            if (!spec->takesValue) {
                if (eq != std::string::npos && spec->optionalValue) {
                    // Recorded twice on purpose: the text goes to `values` and Store() counts the
                    // flag, so HasFlag() and OptionValue() both see "--json=array".
                    out->values[spec->longName] = arg.substr(eq + 1);
                    Store(out, *spec, std::string());
                    continue;
                }
                if (eq != std::string::npos) {
                    *error = "option '--" + name + "' takes no value";
                    return false;
                }
                Store(out, *spec, std::string());
                continue;
            }
            if (eq != std::string::npos) {
                Store(out, *spec, arg.substr(eq + 1));
            } else if (i + 1 < args.size()) {
                // The next argument is taken as it is, even if it starts with a dash, and ++i
                // keeps the outer loop from reading it again. With '=' an empty value is allowed.
                Store(out, *spec, args[++i]);
            } else {
                *error = "option '--" + name + "' needs a value";
                return false;
            }
            continue;
        }
        // One or more short options: "-h", "-oOUT", "-o OUT".
        for (size_t k = 1; k < arg.size(); ++k) {
            const OptionSpec* spec = FindShort(specs, arg[k]);
            if (spec == nullptr) {
                *error = std::string("unknown option '-") + arg[k] + "'";
                return false;
            }
            if (!spec->takesValue) {
                Store(out, *spec, std::string());
                continue;
            }
            // The rest of the argument is the value, so with a flag q and an option o, "-qoOUT"
            // sets q and gives o "OUT". An '=' here would become part of the value.
            if (k + 1 < arg.size()) {
                Store(out, *spec, arg.substr(k + 1));
            } else if (i + 1 < args.size()) {
                Store(out, *spec, args[++i]);
            } else {
                *error = std::string("option '-") + arg[k] + "' needs a value";
                return false;
            }
            // The value has used up the rest of this argument, so no more letters may be read from
            // it.
            break;
        }
    }
    return true;
}

bool ParseFrameList(const std::string& text, FrameList* list, std::string* error) {
    *list = FrameList{};
    list->text = text;
    if (text.empty()) {
        *error = "empty frame list";
        return false;
    }
    size_t start = 0;
    while (true) {
        // Splits at commas. A trailing or doubled comma gives an empty item, which
        // ParseFrameNumber() refuses, so "5," is an error.
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        FrameRange range;
        // Splits at the first dash only. "-5" fails on its empty left part, and "1-2-3" fails
        // because the tail "2-3" is not a number.
        const size_t dash = item.find('-');
        bool ok;
        if (dash == std::string::npos) {
            ok = ParseFrameNumber(item, &range.first);
            range.last = range.first;
        } else {
            ok = ParseFrameNumber(item.substr(0, dash), &range.first);
            const std::string tail = item.substr(dash + 1);
            // -1 can't clash with a written number, because ParseFrameNumber() never yields a
            // negative one.
            if (ok && tail.empty())
                range.last = -1;
            else
                ok = ok && ParseFrameNumber(tail, &range.last);
        }
        if (!ok) {
            *error = "bad frame list '" + text + "': '" + item +
                     "' is not a frame number N, a range A-B or an open range A-";
            return false;
        }
        list->ranges.push_back(range);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

bool ExpandFrameList(const FrameList& list, int32_t numFrames, std::vector<int32_t>* frames,
                     std::string* error) {
    frames->clear();
    auto outOfRange = [&](int64_t frame) {
        *error = "frame " + std::to_string(frame) + " is out of range: the animation has " +
                 std::to_string(numFrames) + (numFrames == 1 ? " frame" : " frames");
        if (numFrames > 0) *error += " (0-" + std::to_string(numFrames - 1) + ")";
        return false;
    };
    for (const FrameRange& r : list.ranges) {
        // With 48 frames, "12-" ends at 47. With no frames this gives -1, but the next check then
        // refuses any first frame.
        const int64_t last = r.last < 0 ? (int64_t)numFrames - 1 : r.last;
        // Checked before the direction is chosen; otherwise an open range starting past the end,
        // such as "50-" of 48 frames, would count down to 47.
        if (r.first >= numFrames) return outOfRange(r.first);
        if (last >= numFrames) return outOfRange(last);
        // Both ends count: "9-5" gives 4 + 1 = 5 frames. The limit is tested before any frame of
        // the range is added, but frames of earlier ranges stay in `frames` on failure.
        const int64_t count = (last >= r.first ? last - r.first : r.first - last) + 1;
        if (frames->size() + (size_t)count > kMaxExpandedFrames) {
            *error = "frame list '" + list.text + "' asks for too many frames";
            return false;
        }
        const int64_t step = last >= r.first ? 1 : -1;
        // Ends on equality, after the push, so one loop serves both directions and a single frame
        // "5" is added once.
        for (int64_t f = r.first;; f += step) {
            frames->push_back((int32_t)f);
            if (f == last) break;
        }
    }
    return true;
}

std::vector<int32_t> AllFrames(int32_t numFrames) {
    std::vector<int32_t> frames;
    for (int32_t i = 0; i < numFrames; ++i) frames.push_back(i);
    return frames;
}

bool ParseCount(const std::string& text, int64_t max, int64_t* value) {
    return ParseWhole(text, 1, max, value);
}

bool ParseWhole(const std::string& text, int64_t min, int64_t max, int64_t* value) {
    // Nine digits at most keep the sum far inside int64_t. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < min || v > max) return false;
    *value = v;
    return true;
}

// Reads the digits itself, so the decimal point is '.' in any locale. For ".25" the scale drops to
// 0.1 and then 0.01, adding 0.2 and 0.05.
bool ParseFraction(const std::string& text, double min, double max, double* value) {
    if (text.empty() || text.size() > 12) return false;
    double v = 0, scale = 1;
    bool point = false, digits = false;
    for (char c : text) {
        // A second point fails this test and the digit test, and so ends in the refusal below.
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (point) {
                scale /= 10;
                v += (c - '0') * scale;
            } else {
                v = v * 10 + (c - '0');
            }
        } else {
            return false;
        }
    }
    // `digits` rejects a lone "."; "1." and ".5" both pass.
    if (!digits || v < min || v > max) return false;
    *value = v;
    return true;
}

}  // namespace cli
