#include "cli/timeline.h"

#include <algorithm>

namespace cli {

Timeline MakeTimeline(const std::vector<int32_t>& delaysMs, int32_t shortestMs) {
    Timeline t;
    const size_t n = delaysMs.size();
    if (n == 0) return t;
    // Exact start times, then each start moved on as far as the frame before
    // it needs to show for the shortest time.
    std::vector<int64_t> exact(n + 1, 0);
    for (size_t i = 0; i < n; ++i) exact[i + 1] = exact[i] + std::max<int32_t>(delaysMs[i], 0);
    t.startMs.assign(n, 0);
    for (size_t i = 1; i < n; ++i) t.startMs[i] = std::max(exact[i], t.startMs[i - 1] + shortestMs);
    const int64_t total = exact[n];
    if (t.startMs[n - 1] + shortestMs <= total) {
        t.endMs = total;
        return t;
    }
    // The last frames cannot give the time back: keep the end at the total
    // (or at the shortest time for every frame, when the total is less) and
    // move starts back from there instead.
    t.endMs = std::max<int64_t>(total, (int64_t)n * shortestMs);
    int64_t next = t.endMs;
    for (size_t i = n; i-- > 1;) {
        t.startMs[i] = std::min(t.startMs[i], next - shortestMs);
        next = t.startMs[i];
    }
    return t;
}

int64_t ToTicks(int64_t ms, int64_t ticksPerSecond) {
    return (ms * ticksPerSecond * 2 + 1000) / 2000;
}

}  // namespace cli
