// What the desktop's loaders are tested on, and what the yafa command says
// of each file: every sample, a table of damaged files made here with the
// test kit (bad magic, a truncated chunk, an unknown packer, a broken delta
// chain, files cut short), a few small animations that pin the timing rule,
// and a file too large for the loaders' memory bound.
//
// The command is the reference: a loader must give `yafa raw`'s pixels and,
// for a file the command refuses, the command's reason word for word.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace desktoptest {

using Bytes = std::vector<uint8_t>;

struct Case {
    std::string name;
    std::string path;
    // Frame durations by the timing rule written out by hand, for the files
    // made to pin it; empty for the others.
    std::vector<int64_t> durationsMs;
    // For the file beyond the loaders' memory bound, which the command
    // (without one) would decode: the start of the loaders' own reason.
    std::string loaderReasonPrefix;
};

// What `yafa info --json` and `yafa raw -q` say of a file. A file refused
// at open gets info's refusal line (which raw must print too); a frame that
// fails, raw's line.
struct CommandView {
    bool decodes = false;
    std::string reason;  // the line after "yafa: FILE: ", when it fails
    int32_t width = 0, height = 0, frames = 0;
    std::vector<int32_t> delaysMs;
    Bytes rgb;  // every frame, rgb24, back to back
};

// A fresh folder of this process below the build folder's
// tests/desktop/work/; RemoveWorkFolders removes them all at the end.
std::string MakeWorkFolder(const std::string& name);
void RemoveWorkFolders();

// Writes the damaged files and the timing animations into `folder` and
// returns them after the samples.
std::vector<Case> AllCases(const std::string& folder);
// The samples only.
std::vector<Case> Samples();

// Runs the command on `path` (cached per path within the program).
const CommandView& AskCommand(const std::string& path);

// The frame durations of the command's timing rule for `delaysMs`.
std::vector<int64_t> RuleDurations(const std::vector<int32_t>& delaysMs);

// The bytes of `path`.
Bytes ReadBytes(const std::string& path);

}  // namespace desktoptest
