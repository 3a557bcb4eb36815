// When each output frame shows, by one rule for every output.
//
// The animation's own clock is its frames' start times in milliseconds: the
// sum of the delays before each frame. An output keeps those start times;
// one with a coarser clock (GIF counts hundredths of a second) rounds each
// start time to its tick and gives every frame the difference of two
// rounded start times, so that no frame's start, and not the total, is ever
// more than half a tick off, however many frames there are.
//
// A frame with a delay of 0 would not be shown at all by most players (and
// browsers slow a GIF delay of 0 to a tenth of a second). It shows for the
// shortest time instead, 20 ms (one tick of the format, as `yafa play`
// shows it), and that time is taken back from the frames after it, so the
// total stays exact. Only where the frames after it are too short to give
// the time back (an animation that ends in frames of 0 ms) is it taken from
// the frames before; an animation shorter than 20 ms a frame lasts 20 ms a
// frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace cli {

constexpr int32_t kShortestFrameMs = 20;

struct Timeline {
    std::vector<int64_t> startMs;  // a start time for each frame, from 0, rising
    int64_t endMs = 0;             // when the last frame ends
};

// The start times of frames that last `delaysMs` each, with every frame
// shown for at least `shortestMs`.
Timeline MakeTimeline(const std::vector<int32_t>& delaysMs, int32_t shortestMs = kShortestFrameMs);

// The clock of a player that loops over the frames of a timeline: the frame
// at place `at` is due at loopStartMs + startMs[at], the first of the next
// loop at loopStartMs + endMs. Frames are due by these deadlines, not one
// delay after the frame before, so a late frame does not make the ones
// after it late, and every loop lasts endMs.
struct PlayClock {
    const Timeline* timeline = nullptr;
    int64_t loopStartMs = 0;

    // Places the loop so that the frame at `at` is due at `nowMs` (on
    // starting, after a pause, after falling far behind).
    void StartAt(size_t at, int64_t nowMs) { loopStartMs = nowMs - timeline->startMs[at]; }
    // When the frame after the one at `at` is due.
    int64_t NextDue(size_t at) const {
        return loopStartMs + (at + 1 < timeline->startMs.size() ? timeline->startMs[at + 1] : timeline->endMs);
    }
    // The place after `at`, wrapping round to 0 into the next loop.
    size_t Advance(size_t at) {
        if (at + 1 < timeline->startMs.size()) return at + 1;
        loopStartMs += timeline->endMs;
        return 0;
    }
};

// A time in milliseconds on a clock of `ticksPerSecond`, rounded to the
// nearest tick (halves up).
int64_t ToTicks(int64_t ms, int64_t ticksPerSecond);

}  // namespace cli
