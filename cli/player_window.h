// The player window of `yafa play` (player.cpp, in yafa-player.so) and
// what the command hands it: the frames to show and how to report. The
// command decodes the frames and knows why one fails; the window knows
// only SDL, so the library needs nothing of the command but this.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace cli {

struct PlayerFrames {
    virtual ~PlayerFrames() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // The places in the list to play, each one of the animation's frames.
    virtual size_t Count() const = 0;
    virtual int32_t FrameNumber(size_t at) const = 0;  // as --frames counts
    virtual int32_t NumFrames() const = 0;             // of the whole animation
    virtual int32_t DelayMs(size_t at) const = 0;      // as stored, 0 included
    virtual const std::string& Name() const = 0;       // the file, in titles
    // The frame at place `at` as Width() x Height() pixels 0x00RRGGBB, valid
    // until Release; null when it cannot be decoded, with the reason in
    // `why` (reported on standard error the first time already).
    virtual const uint32_t* Load(size_t at, std::string* why) = 0;
    virtual void Release(const uint32_t* pixels) = 0;
    // "yafa: NAME: WHAT" on standard error.
    virtual void Report(const std::string& what) = 0;
};

// Plays `frames` until the window is closed; the exit code (kExitOk, or
// kExitFailure when a frame could not be decoded or no window opened).
int PlayInWindow(PlayerFrames* frames, int scale);

}  // namespace cli
