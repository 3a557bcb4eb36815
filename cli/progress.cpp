/*
 * Draws a one-line progress bar that is redrawn in place with a carriage return. ProgressStart
 * resets the state and must come first; ProgressUpdate decides whether enough time has passed to
 * call Draw; ProgressFinish and ProgressInterrupt wipe the line. The `shown` flag ties them
 * together: Draw sets it, and the wiping functions print only when it is set.
 */
#include "cli/progress.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace cli {
namespace {

constexpr int kDefaultDelayMs = 1000;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// YAFA_PROGRESS_DELAY_MS changes how long work runs before the bar appears
// (for instance 0 to see it at once).
std::chrono::milliseconds DelayBeforeShowing() {
    const char* text = getenv("YAFA_PROGRESS_DELAY_MS");
    if (text == nullptr || text[0] == '\0') return std::chrono::milliseconds(kDefaultDelayMs);
    char* end = nullptr;
    const long ms = strtol(text, &end, 10);
    // Trailing text or a negative number falls back to the default, so 5s and -1 both mean 1000
    // ms.
    if (*end != '\0' || ms < 0) return std::chrono::milliseconds(kDefaultDelayMs);
    return std::chrono::milliseconds(ms);
}

int TerminalColumns() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

// The line stays short of the full width so that it does not wrap. With 80 columns, a 7-character
// label and 5 of 10 done, the counts take 10 characters and the bar 80 - 1 - 7 - 3 - 10 = 59, of
// which 29 are filled. `done` must lie between 0 and `total`.
void Draw(Progress* p, int64_t done) {
    const int columns = TerminalColumns();
    char counts[64];
    const int percent = p->total > 0 ? (int)(done * 100 / p->total) : 100;
    snprintf(counts, sizeof counts, " %3d%% %lld/%lld", percent, (long long)done,
             (long long)p->total);
    std::string label = p->label;
    // Label, space, [bar], counts; the bar takes what is left, at least 10.
    int barWidth = columns - 1 - (int)label.size() - 3 - (int)std::string(counts).size();
    if (barWidth < 10) {
        label.clear();
        barWidth = columns - 1 - 3 - (int)std::string(counts).size();
    }
    if (barWidth < 1) barWidth = 1;
    const int filled = p->total > 0 ? (int)((int64_t)barWidth * done / p->total) : barWidth;
    std::string line = "\r" + label + (label.empty() ? "[" : " [");
    line.append((size_t)filled, '#');
    line.append((size_t)(barWidth - filled), '-');
    line += "]";
    line += counts;
    fputs(line.c_str(), stderr);
    fflush(stderr);
    p->shown = true;
}

}  // namespace

void ProgressStart(Progress* progress, const std::string& label, int64_t total, bool enabled) {
    *progress = Progress{};
    progress->enabled = enabled;
    progress->label = label;
    progress->total = total;
    progress->start = std::chrono::steady_clock::now();
    progress->lastDraw = progress->start;
    progress->delay = DelayBeforeShowing();
}

void ProgressUpdate(Progress* progress, int64_t done) {
    if (!progress->enabled) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - progress->start < progress->delay) return;
    // The final update ignores the redraw interval, so a bar already on screen reaches 100%.
    if (progress->shown && now - progress->lastDraw < kRedrawInterval && done < progress->total)
        return;
    progress->lastDraw = now;
    Draw(progress, done);
}

void ProgressFinish(Progress* progress) {
    if (progress->shown) {
        fprintf(stderr, "\r%*s\r", TerminalColumns() - 1, "");
        fflush(stderr);
    }
    progress->shown = false;
    progress->enabled = false;
}

void ProgressInterrupt(Progress* progress) {
    if (progress->shown) {
        fprintf(stderr, "\r%*s\r", TerminalColumns() - 1, "");
        fflush(stderr);
    }
    // `enabled` stays set, unlike in ProgressFinish, and a cleared `shown` bypasses the redraw
    // interval, so the next update draws at once.
    progress->shown = false;
}

}  // namespace cli
