// Facts and reasons: what a YAFA file holds, and why the module refused it
// or failed one of its frames, for every program that shows a file to a
// person (the yafa command, the browser viewer, image-library plug-ins).
//
// The module answers a refusal with null and says nothing more. This
// library runs a second copy of the module's own code, built with its
// failing checks naming themselves (host/failure.h), and, once the module
// has refused something, makes the same call there and reads the reason.
// Nothing here parses a file on its own: the facts come from the handle
// that the module's OpenAnim fills in and from the tag at each frame's
// start, where the module's fetch looks for it.
//
// Memory: a question opens one handle of the copy and closes it before it
// returns, so a caller that releases its own handle of the module before it
// asks (as the yafa command does) never holds two. A delta animation's first
// broken frame is remembered as a record, so the frames after it are
// answered without a handle at all.
//
// The copy's functions are one per program and so are the host tables it
// runs on (plain function pointers without a context): one SecondLook is
// asked at a time.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/host_api.h"

namespace facts {

// Frames by the way they are stored: "raw", "XPK FAST", "XPK NUKE",
// "XPK RAKE", "XPK ????" (another packer, its id as text), "XPK (cut
// short)", "S404", "none" (a frame too short to hold a tag).
struct StorageCount {
    std::string storage;
    int32_t frames = 0;
};

// Where a frame's stored bytes lie in the file, as the frame table (PROF)
// or the fixed frame size gives it.
struct FrameExtent {
    int64_t start = 0;  // from the start of the file
    int64_t size = 0;   // stored bytes
};

struct AnimFacts {
    int32_t width = 0, height = 0, numFrames = 0;
    std::string pixelKind;  // "planar, 5 bit-planes", "HAM8", "chunky 24-bit", ...
    std::string mode;       // "planar" or "chunky"
    bool delta = false;     // frames from firstDelta on are deltas
    int32_t firstDelta = 0;
    bool framePalettes = false;
    std::vector<StorageCount> storage;  // in the order of first use
    std::vector<FrameExtent> extents;   // one a frame
    // Frames whose stored bytes run past the end of the file: the module
    // reads their missing bytes as zeros.
    std::vector<int32_t> cutShort;
};

// Why a frame could not be decoded. In a delta animation a frame builds on
// every frame before it, and the cause may be an earlier one.
struct FrameFailure {
    int32_t frame = -1;         // the frame asked for
    int32_t failingFrame = -1;  // whose check failed: `frame`, an earlier frame, or -1 when none did here
    std::string reason;         // why failingFrame fails: "unknown XPK packer 'SQSH'"
};

// The one line for a failure: "frame 12: unknown XPK packer 'SQSH'",
// "frame 14: builds on frame 12, which fails: ...".
std::string FrameFailureText(const FrameFailure& failure);

// The reason the module's copy noted for its last failing check, as a
// person reads it: a truncation says where the file of `fileSize` bytes
// ends ("chunk INFO truncated at byte 31", "the file is empty"); "" when
// no check noted one (a refused allocation, for instance).
std::string NotedReason(uint64_t fileSize);

class SecondLook {
public:
    // `host`: the file and memory services the copy runs on (the caller's
    // own, so that it opens the same files); `hostVersion`/`hostRevision`:
    // what InitPlugin is told. `host` must outlive this object.
    SecondLook(const HostApi* host, int32_t hostVersion, int32_t hostRevision);
    ~SecondLook();
    SecondLook(const SecondLook&) = delete;
    SecondLook& operator=(const SecondLook&) = delete;

    // Why OpenAnim refused the file the host opens as `name`, of
    // `fileSize` bytes: "bad magic 'GIF8': not an IFF FORM",
    // "chunk INFO truncated at byte 31".
    std::string WhyRefused(const char* name, uint64_t fileSize);

    // The facts of `name`; false when the copy refuses it too.
    bool Facts(const char* name, uint64_t fileSize, AnimFacts* facts);

    // Why LoadFrame(frame) of `name` failed. Answers for the same file are
    // remembered (a new name, or Forget, starts afresh).
    FrameFailure WhyFrameFailed(const char* name, uint64_t fileSize, int32_t frame);
    // Whether that question needs a handle of the copy; false when the
    // answer is known already (a frame after a known break).
    bool NeedsHandle(const char* name, uint64_t fileSize, int32_t frame) const;
    void Forget();

private:
    void Start();
    std::string Reason(const char* fallback) const;

    const HostApi* host_;
    int32_t hostVersion_, hostRevision_;
    bool started_ = false;
    uint64_t fileSize_ = 0;
    // What is known of the file last asked about: the first frame of its
    // delta chain that fails (-1 while none is known) and why.
    std::string knownName_;
    int32_t brokenFrame_ = -1;
    std::string brokenReason_;
};

}  // namespace facts
