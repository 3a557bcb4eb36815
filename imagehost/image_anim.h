// The in-process host of the desktop's image loaders (the gdk-pixbuf loader
// and the Qt image plug-in): the module's own code linked into the loader,
// as the web build links it, with its failing checks naming themselves
// (host/failure.h), so that a refusal carries the same reason the yafa
// command prints. Files come from memory; the module's memory comes from
// malloc, counted against a budget of each animation's own.
//
// No state is shared between animations: the host tables are constants, the
// module is initialised once with them, a file is found through its name
// (which holds the address of its bytes) and every block carries the budget
// it was charged to. An ImageAnim may be used from any thread; its calls are
// serialised by a lock of its own, and two animations never wait for each
// other.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/timeline.h"

struct YafaAnim;

namespace imagehost {

// The most memory the module may hold for one animation at once (its
// handle, work planes, payloads and one frame). A file whose frames need
// more, whatever it declares, is refused with a reason instead of making a
// thumbnailer that runs on every downloaded file take gigabytes.
// (The fuzz build sets a smaller one, to keep each input quick.)
#ifndef YAFA_IMAGE_MEMORY_LIMIT
#define YAFA_IMAGE_MEMORY_LIMIT (512ull << 20)
#endif
constexpr uint64_t kMemoryLimit = YAFA_IMAGE_MEMORY_LIMIT;

// The most bytes a file may have: the host's seek offsets are 32-bit.
constexpr uint64_t kMaxFileBytes = 0x7FFFFFFFu;

// What the module may hold for one animation, and the request it refused.
struct Budget {
    uint64_t live = 0;
    uint64_t limit = kMemoryLimit;
    bool refused = false;      // a request was refused since the last call began
    bool overLimit = false;    // ... because of `limit` (else malloc failed)
    uint64_t refusedBytes = 0;
};

// The bytes of a file as the module opens it: its name holds the address of
// this record.
struct MemoryBytes {
    std::vector<uint8_t> bytes;
    std::string hostName;  // "yafa-memory:<address>"
};

// Called with a decoded frame: Width x Height pixels 0x00RRGGBB, rows from
// the top, valid during the call.
using PixelVisitor = std::function<void(const uint32_t* pixels)>;

class ImageAnim {
public:
    ~ImageAnim();
    ImageAnim(const ImageAnim&) = delete;
    ImageAnim& operator=(const ImageAnim&) = delete;

    // Opens the YAFA file `bytes`. Null with the command's reason for the
    // refusal in `reason` ("bad magic 'GIF8': not an IFF FORM", "chunk INFO
    // truncated at byte 31", "the animation has no frames", ...);
    // `outOfMemory` (if given) as for Decode.
    static std::unique_ptr<ImageAnim> Open(std::vector<uint8_t> bytes, std::string* reason,
                                           bool* outOfMemory = nullptr);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t NumFrames() const { return numFrames_; }
    // GetFrameDelay of every frame, as `yafa info` prints them.
    const std::vector<int32_t>& DelaysMs() const { return delaysMs_; }
    // When each frame shows, by the command's one timing rule.
    const cli::Timeline& Timeline() const { return timeline_; }
    // How long frame `frame` shows: the difference of two start times.
    int64_t DurationMs(int32_t frame) const;

    // Decodes `frame` and hands its pixels to `visit`. False with the
    // command's reason ("frame 12: unknown XPK packer 'SQSH'", "frame 14:
    // builds on frame 12, which fails: ...") otherwise; `outOfMemory` (if
    // given) tells whether the cause was memory refused (the budget's or
    // malloc's) rather than the file's bytes.
    bool Decode(int32_t frame, const PixelVisitor& visit, std::string* reason, bool* outOfMemory = nullptr);

private:
    ImageAnim() = default;
    bool Reopen();
    std::string Reason(const std::string& fallback) const;
    std::string WhyFrameFailed(int32_t frame);

    std::mutex lock_;
    Budget budget_;
    MemoryBytes file_;
    YafaAnim* anim_ = nullptr;
    int32_t width_ = 0, height_ = 0, numFrames_ = 0;
    bool delta_ = false;
    // In a delta animation the frames below goodUpTo_ are known to decode
    // (every frame rests on all before it).
    int32_t goodUpTo_ = 0;
    std::vector<int32_t> delaysMs_;
    cli::Timeline timeline_;
};

// Whether `bytes` (at least 12 of them) start like a YAFA file: "FORM" at
// 0 and "YAFA" at 8.
bool HasYafaMagic(const uint8_t* bytes, size_t size);

}  // namespace imagehost
