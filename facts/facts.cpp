/*
 * Answers questions about an animation by opening it again in this program's own copy of the
 * decoder and reading what its checks noted. Start points that copy at host tables whose
 * allocation calls are watched. ClearAll then wipes the noted reason and the refused allocation,
 * the call under question runs, and Reason turns what was noted into text, so nothing else may run
 * in between. WhyFrameFailed also keeps the first broken frame of a delta chain and answers later
 * frames from it. The watched tables and notes are globals, shared by every SecondLook.
 */
#include "facts/facts.h"

#include <string.h>

#include "frames/frames.h"
#include "host/failure.h"
#include "plugin/plugin.h"
#include "yafa/anim.h"

namespace facts {
namespace {

// The copy's memory services: the host's, watched, so that a refusal for
// want of memory (which no check names) can be told too.
const MemoryOps* gHostMemory = nullptr;
// Both tables are static because InitPlugin is given gApi's address, and gApi in turn points at
// gWatchedMemory.
MemoryOps gWatchedMemory;
HostApi gApi;
uint64_t gRefusedBytes = 0;
bool gAllocationRefused = false;

// Only the first refusal since ClearAll is kept, so the size told is that of the request that
// failed first, not of a smaller one tried after it.
void NoteRefused(void* block, uint32_t size) {
    if (block != nullptr || gAllocationRefused) return;
    gAllocationRefused = true;
    gRefusedBytes = size;
}
void* WatchedAlloc(uint32_t size) {
    void* block = gHostMemory->Alloc(size);
    NoteRefused(block, size);
    return block;
}
void* WatchedAllocWithFlags(uint32_t size, uint32_t flags) {
    void* block = gHostMemory->AllocWithFlags(size, flags);
    NoteRefused(block, size);
    return block;
}
void* WatchedRealloc(void* old, uint32_t size) {
    void* block = gHostMemory->Realloc(old, size);
    NoteRefused(block, size);
    return block;
}

void ClearAll() {
    ClearFailureReason();
    gAllocationRefused = false;
    gRefusedBytes = 0;
}

// The storage a frame's first bytes name: the tags FetchPayload looks for.
std::string StorageOf(const uint8_t head[12], size_t got) {
    // The packer's id is bytes 8 to 11, so an XPKF head needs all 12. Fewer than 4 bytes count as
    // raw, as in FetchPayload, where a tag cut off by the file's end reads as zeros.
    if (got >= 4 && memcmp(head, "XPKF", 4) == 0) {
        if (got < 12) return "XPK (cut short)";
        return std::string("XPK ") + FailureId(head + 8);
    }
    if (got >= 4 && memcmp(head, "S404", 4) == 0) return "S404";
    return "raw";
}

// HAM is looked at before the plain depths, since it is shown at depths 6 and 8 only: planar depth
// 5 gives "planar, 5 bit-planes", but with FlagHam "HAM of 5 bit-planes (not shown)".
std::string PixelKind(const YafaAnim& a) {
    const bool planar = IsPlanarMode(a.Mode);
    const bool ham = (a.Flags & FlagHam) != 0;
    const std::string depth = std::to_string(a.Depth);
    if (planar && ham)
        return a.Depth == 6 || a.Depth == 8 ? "HAM" + depth : "HAM of " + depth + " bit-planes (not shown)";
    if (planar)
        return "planar, " + depth + (a.Depth == 1 ? " bit-plane" : " bit-planes") + (a.Depth > 8 ? " (not shown)" : "");
    if (ham)
        return a.Depth == 6 || a.Depth == 8 ? "chunky HAM" + depth : "chunky HAM of depth " + depth + " (not shown)";
    if (a.Depth <= 8) return "chunky 8-bit";
    if (a.Depth == 15 || a.Depth == 24) return "chunky " + depth + "-bit";
    return "chunky of depth " + depth + " (not shown)";
}

}  // namespace

// A negative failingFrame means no check is to blame; the reason, if there is one, then only goes
// in brackets.
std::string FrameFailureText(const FrameFailure& f) {
    const std::string prefix = "frame " + std::to_string(f.frame) + ": ";
    if (f.failingFrame < 0)
        return prefix + "could not be decoded" + (f.reason.empty() ? "" : " (" + f.reason + ")");
    if (f.failingFrame == f.frame) return prefix + f.reason;
    return prefix + "builds on frame " + std::to_string(f.failingFrame) + ", which fails: " + f.reason;
}

SecondLook::SecondLook(const HostApi* host, int32_t hostVersion, int32_t hostRevision)
    : host_(host), hostVersion_(hostVersion), hostRevision_(hostRevision) {}

SecondLook::~SecondLook() {
    if (started_) ::ClosePlugin();
}

// Runs before every OpenAnim here. The tables are filled again each time, because another
// SecondLook may have pointed the globals at its own host; InitPlugin runs once per object, and
// the destructor pairs it with ClosePlugin.
void SecondLook::Start() {
    gHostMemory = host_->Memory;
    gWatchedMemory = *host_->Memory;
    gWatchedMemory.Alloc = &WatchedAlloc;
    gWatchedMemory.AllocWithFlags = &WatchedAllocWithFlags;
    gWatchedMemory.Realloc = &WatchedRealloc;
    gApi = *host_;
    gApi.Memory = &gWatchedMemory;
    if (started_) return;
    PluginInfo info{};
    info.HostVersion = hostVersion_;
    info.HostRevision = hostRevision_;
    ::InitPlugin(&info, &gApi);
    started_ = true;
}

std::string NotedReason(uint64_t fileSize) {
    std::string reason = FailureReason();
    if (FailureIsTruncation() && fileSize == 0) return "the file is empty";
    if (FailureIsTruncation()) reason += " truncated at byte " + std::to_string(fileSize);
    return reason;
}

// A reason noted by a check wins over a refused allocation, and the fallback is used only when
// neither was noted.
std::string SecondLook::Reason(const char* fallback) const {
    std::string reason = NotedReason(fileSize_);
    if (!reason.empty()) return reason;
    if (gAllocationRefused) return "out of memory (" + std::to_string(gRefusedBytes) + " bytes asked for)";
    return fallback;
}

std::string SecondLook::WhyRefused(const char* name, uint64_t fileSize) {
    Start();
    fileSize_ = fileSize;
    ClearAll();
    AnimFormat format{};
    YafaAnim* anim = ::OpenAnim(name, &format);
    if (anim != nullptr) {
        ::CloseAnim(anim);
        return "not opened by the module file, though its code opens it here";
    }
    return Reason("not a YAFA animation or damaged");
}

// The facts are gathered in a local and moved out at the end, so `out` is left as it was when the
// file is refused.
bool SecondLook::Facts(const char* name, uint64_t fileSize, AnimFacts* out) {
    Start();
    fileSize_ = fileSize;
    AnimFormat format{};
    YafaAnim* anim = ::OpenAnim(name, &format);
    if (anim == nullptr) return false;
    const YafaAnim& a = *anim;
    AnimFacts d;
    d.width = format.Width;
    d.height = format.Height;
    d.numFrames = format.NumFrames;
    d.mode = IsPlanarMode(a.Mode) ? "planar" : "chunky";
    d.pixelKind = PixelKind(a);
    d.delta = (a.Flags & FlagDelta) != 0;
    d.firstDelta = a.FirstDelta;
    d.framePalettes = (a.Flags & FlagFramePalette) != 0;

    // Where each frame lies, as the handle's tables say (PROF, or FrameSize
    // a frame), and the tag at its start. The decoder seeks to each frame
    // itself, so the reads leave it nothing to undo.
    const FileOps* file = host_->File;
    d.extents.reserve((size_t)(a.NumFrames > 0 ? a.NumFrames : 0));
    for (int32_t frame = 0; frame < a.NumFrames; ++frame) {
        int64_t start, stored;
        // With FrameEnds of 100 and 250, frame 1 starts at 100 and takes 150 bytes; without a
        // table and with a FrameSize of 100 it starts at 100 and takes 100.
        if (a.FrameEnds) {
            start = frame > 0 ? (int64_t)a.FrameEnds[frame - 1] : 0;
            stored = (int64_t)a.FrameEnds[frame] - start;
        } else {
            start = (int64_t)frame * a.FrameSize;
            stored = a.FrameSize;
        }
        const int64_t position = (int64_t)a.BodyStart + start;
        d.extents.push_back(FrameExtent{position, stored});
        std::string storage = "none";
        // Seek takes a signed 32-bit offset, so a frame starting beyond that stays "none", like
        // one too short for a tag.
        if (stored >= 4 && position >= 0 && position <= 0x7FFFFFFF) {
            uint8_t head[12] = {0};
            size_t got = 0;
            if ((uint64_t)position < fileSize && file->Seek(a.File, (int32_t)position, SeekStart) >= 0) {
                // Never reads past the frame's own bytes, so the next frame's cannot pass for a
                // packer id.
                const int32_t n = file->Read(a.File, head, (int32_t)(stored < 12 ? stored : 12));
                got = n > 0 ? (size_t)n : 0;
            }
            storage = StorageOf(head, got);
            // 200 bytes at position 900 of a 1000-byte file end at 1100, so the frame is listed.
            if ((uint64_t)(position + stored) > fileSize) d.cutShort.push_back(frame);
        }
        bool counted = false;
        for (StorageCount& entry : d.storage)
            if (entry.storage == storage) ++entry.frames, counted = true;
        if (!counted) d.storage.push_back(StorageCount{storage, 1});
    }
    ::CloseAnim(anim);
    *out = std::move(d);
    return true;
}

void SecondLook::Forget() {
    knownName_.clear();
    brokenFrame_ = -1;
    brokenReason_.clear();
}

// Mirrors the early return in WhyFrameFailed and must change with it: with frame 12 known broken,
// frame 14 needs no handle but frame 5 does.
bool SecondLook::NeedsHandle(const char* name, uint64_t fileSize, int32_t frame) const {
    return knownName_ != name || fileSize_ != fileSize || brokenFrame_ < 0 || brokenFrame_ > frame;
}

FrameFailure SecondLook::WhyFrameFailed(const char* name, uint64_t fileSize, int32_t frame) {
    FrameFailure f;
    f.frame = frame;
    // Compared before fileSize_ is overwritten below; otherwise a changed size would go unseen and
    // the old break would be kept.
    if (knownName_ != name || fileSize_ != fileSize) {
        Forget();
        knownName_ = name;
    }
    fileSize_ = fileSize;
    // A frame at or after the known break of a delta chain: no handle needed.
    if (brokenFrame_ >= 0 && brokenFrame_ <= frame) {
        f.failingFrame = brokenFrame_;
        f.reason = brokenReason_;
        return f;
    }
    Start();
    ClearAll();
    AnimFormat format{};
    YafaAnim* anim = ::OpenAnim(name, &format);
    if (anim == nullptr) {
        f.reason = "the file cannot be opened again: " + Reason("not a YAFA animation or damaged");
        return f;
    }
    // No such frame: failingFrame stays -1 and the reason empty, which reads as "could not be
    // decoded".
    if (frame < 0 || frame >= anim->NumFrames) {
        ::CloseAnim(anim);
        return f;
    }
    // Nothing is remembered here, since a broken frame says nothing about the others when each
    // stands alone.
    if ((anim->Flags & FlagDelta) == 0) {
        // Every frame on its own: ask for it.
        ClearAll();
        uint32_t* pixels = ::LoadFrame(anim, frame);
        if (pixels != nullptr) {
            ::FreeFrame(pixels);
            f.reason = "its code decodes it here";
        } else {
            f.failingFrame = frame;
            f.reason = Reason("could not be decoded");
        }
        ::CloseAnim(anim);
        return f;
    }
    // A delta frame rests on every frame before it: decode them in order
    // (as the module does when it replays) and find the first that fails.
    // A break is remembered unless it is for want of memory, which is no
    // fact of the file.
    for (int32_t k = 0; k <= frame; ++k) {
        // Cleared for each frame, so that the reason read below belongs to frame k and not to an
        // earlier one that decoded after all.
        ClearAll();
        uint32_t* pixels = ::LoadFrame(anim, k);
        if (pixels == nullptr) {
            f.failingFrame = k;
            f.reason = Reason("could not be decoded");
            // Skipped only when no check named a reason and an allocation was refused; the next
            // question then decodes again.
            if (FailureReason()[0] != '\0' || !gAllocationRefused) {
                brokenFrame_ = k;
                brokenReason_ = f.reason;
            }
            break;
        }
        ::FreeFrame(pixels);
    }
    ::CloseAnim(anim);
    if (f.failingFrame < 0) f.reason = "its code decodes it here";
    return f;
}

}  // namespace facts
