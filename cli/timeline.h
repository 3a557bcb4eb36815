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

// A time in milliseconds on a clock of `ticksPerSecond`, rounded to the
// nearest tick (halves up).
int64_t ToTicks(int64_t ms, int64_t ticksPerSecond);

}  // namespace cli
