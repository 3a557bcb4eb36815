// The second look: why the module file refused a file or failed a frame,
// and what kind of animation a file holds.
//
// The module answers a refusal with null and nothing more. The command
// links the module's own code a second time (the static library, whose
// failing checks name themselves, host/failure.h) and, once the module file
// has refused, makes the same calls there and reads the reason. Nothing
// here parses a file: every answer comes from the same code that refused.
// The linked copy also opens the file beside the module file for `info`,
// whose handle tells the pixel kind, the frame layout and where each frame
// lies.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct YafaAnim;

namespace cli {

// What a file's frames are, from the linked copy's handle and the tags at
// each frame's start.
struct AnimDetails {
    std::string pixelKind;  // "planar, 5 bit-planes", "HAM6", "chunky 24-bit", ...
    std::string mode;       // "planar" or "chunky"
    bool delta = false;     // frames from firstDelta on are deltas
    int32_t firstDelta = 0;
    bool framePalettes = false;
    // Frames by storage: "raw", "XPK FAST", "XPK NUKE", "XPK RAKE", "XPK ????", "S404",
    // "none" (too short to hold a tag), in order of first use.
    std::vector<std::pair<std::string, int32_t>> storage;
    // Frames whose stored bytes run past the end of the file.
    std::vector<int32_t> cutShort;
};

class SecondLook {
public:
    SecondLook() = default;
    ~SecondLook();
    SecondLook(const SecondLook&) = delete;
    SecondLook& operator=(const SecondLook&) = delete;

    // Why OpenAnim refused `hostName`, a file of `fileSize` bytes.
    std::string WhyRefused(const std::string& hostName, uint64_t fileSize);

    // Opens `hostName` in the linked copy for the questions below; false
    // when even the linked copy refuses it.
    bool Open(const std::string& hostName, uint64_t fileSize);
    // Closes what Open opened (its memory is the module's again).
    void Close();
    // Why LoadFrame(frame) failed: "frame 12: unknown XPK packer 'SQSH'". In
    // a delta animation the cause may be an earlier frame the frame builds on
    // ("frame 14: builds on frame 12, which fails: ...").
    std::string WhyFrameFailed(int32_t frame);
    AnimDetails Details();

private:
    bool Start();
    std::string Reason(const std::string& fallback) const;

    bool started_ = false;
    YafaAnim* anim_ = nullptr;
    std::string hostName_;
    uint64_t fileSize_ = 0;
    // In a delta animation, the frames below goodUpTo_ decoded in order; a
    // failure at brokenFrame_ stops every later frame.
    int32_t goodUpTo_ = 0;
    int32_t brokenFrame_ = -1;
    std::string brokenReason_;
};

}  // namespace cli
