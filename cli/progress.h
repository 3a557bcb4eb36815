// A progress bar on standard error for work that takes longer than about a
// second. It shows when standard error is a terminal (or when --progress
// asks for it, never with --quiet), and appears only once the work has run
// for a second (YAFA_PROGRESS_DELAY_MS, if set), so quick jobs print
// nothing.
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>

namespace cli {

struct Progress {
    bool enabled = false;
    bool shown = false;
    std::string label;
    int64_t total = 0;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDraw;
    std::chrono::milliseconds delay{1000};  // before the bar appears
};

// `enabled`: whether the bar may show at all.
void ProgressStart(Progress* progress, const std::string& label, int64_t total, bool enabled);
// `done` items of `total` are finished.
void ProgressUpdate(Progress* progress, int64_t done);
// Clears the bar's line if one was drawn.
void ProgressFinish(Progress* progress);
// Clears the bar's line for a message; the next update draws it again.
void ProgressInterrupt(Progress* progress);

}  // namespace cli
