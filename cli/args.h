// Command-line parsing for the yafa tool: options of the GNU kind
// (--name VALUE, --name=VALUE, -x VALUE, -xVALUE, "--" ends the options)
// and frame lists such as "0-9,5,3,12-".
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace cli {

struct OptionSpec {
    const char* longName;  // without the dashes
    char shortName;        // 0 when there is none
    bool takesValue;
    // A flag that may also be given a value as --name=VALUE (such as
    // --json=array); it counts as given either way.
    bool optionalValue = false;
};

struct ParsedArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // long name -> value (the last one given)
    std::map<std::string, int> flags;           // long name -> times given
};

bool HasFlag(const ParsedArgs& args, const char* name);
// The value of an option, or null when it was not given.
const std::string* OptionValue(const ParsedArgs& args, const char* name);

// Parses `args` against `specs`. On a mistake returns false with a message
// that names the offending argument.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
               ParsedArgs* out, std::string* error);

// A frame list as written: comma-separated items "N", "A-B" (A to B, counting
// down when A > B) and "A-" (A to the last frame).
struct FrameRange {
    int64_t first = 0;
    int64_t last = 0;  // -1 in an "A-" item: up to the last frame
};
struct FrameList {
    std::vector<FrameRange> ranges;
    std::string text;
};

bool ParseFrameList(const std::string& text, FrameList* list, std::string* error);
// The frames of `list` for an animation of `numFrames` frames, in list order.
// Fails when a frame number is not below `numFrames`.
bool ExpandFrameList(const FrameList& list, int32_t numFrames, std::vector<int32_t>* frames,
                     std::string* error);
// Every frame in playing order.
std::vector<int32_t> AllFrames(int32_t numFrames);

// A positive whole number no greater than `max`.
bool ParseCount(const std::string& text, int64_t max, int64_t* value);
// A whole number from `min` to `max`.
bool ParseWhole(const std::string& text, int64_t min, int64_t max, int64_t* value);
// A decimal number from `min` to `max` ("0.5", "1", ".25").
bool ParseFraction(const std::string& text, double min, double max, double* value);

}  // namespace cli
