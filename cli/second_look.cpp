/*
 * Repeats a failed open or frame load in the linked copy of the module and turns what that copy
 * records into a readable reason. Start gives the copy a host table whose allocations pass through
 * watching wrappers; ClearAll wipes the records before a call, and Reason reads them after it.
 * WhyRefused uses a handle of its own, while WhyFrameFailed and Details work on the one that Open
 * keeps. The host tables and refusal notes are globals, shared by all SecondLook objects.
 */
#include "cli/second_look.h"

#include <string.h>

#include "frames/frames.h"
#include "host/failure.h"
#include "plugin/plugin.h"
#include "refhost/host_services.h"
#include "yafa/anim.h"

namespace cli {
namespace {

// The host tables of the linked copy: the reference host's, with the
// allocations watched, so that a refusal for want of memory (which no check
// names) can be told too.
uint64_t gRefusedBytes = 0;
bool gAllocationRefused = false;
MemoryOps gMemory;
HostApi gApi;

// Keeps the first refusal only, so requests that fail later in the same call do not overwrite its
// size.
void NoteRefused(void* block, uint32_t size) {
    if (block != nullptr || gAllocationRefused) return;
    gAllocationRefused = true;
    gRefusedBytes = size;
}
void* WatchedAlloc(uint32_t size) {
    // The call goes to the reference host's own table; going through gMemory would lead back to
    // this wrapper and recurse without end.
    void* block = refhost::Api()->Memory->Alloc(size);
    NoteRefused(block, size);
    return block;
}
void* WatchedAllocWithFlags(uint32_t size, uint32_t flags) {
    void* block = refhost::Api()->Memory->AllocWithFlags(size, flags);
    NoteRefused(block, size);
    return block;
}
void* WatchedRealloc(void* old, uint32_t size) {
    void* block = refhost::Api()->Memory->Realloc(old, size);
    NoteRefused(block, size);
    return block;
}

// The records last until cleared, so this runs before a call whose failure is to be explained;
// otherwise Reason could name the cause of an earlier one.
void ClearAll() {
    ClearFailureReason();
    gAllocationRefused = false;
    gRefusedBytes = 0;
}

std::string StorageOf(const uint8_t head[12], size_t got) {
    if (got >= 4 && memcmp(head, "XPKF", 4) == 0) {
        // The packer's name is read from byte 8 on, so fewer than 12 bytes cannot give it.
        if (got < 12) return "XPK (cut short)";
        return std::string("XPK ") + FailureId(head + 8);
    }
    if (got >= 4 && memcmp(head, "S404", 4) == 0) return "S404";
    return "raw";
}

}  // namespace

SecondLook::~SecondLook() {
    // The handle is closed first, while the plugin it came from is still initialised.
    if (anim_) ::CloseAnim(anim_);
    if (started_) ::ClosePlugin();
}

bool SecondLook::Start() {
    if (started_) return true;
    const HostApi* api = refhost::Api();
    // The whole table is copied before three entries are replaced, so the other functions stay the
    // host's. The copies are globals because the module calls through them after Start has
    // returned.
    gMemory = *api->Memory;
    gMemory.Alloc = &WatchedAlloc;
    gMemory.AllocWithFlags = &WatchedAllocWithFlags;
    gMemory.Realloc = &WatchedRealloc;
    gApi = *api;
    gApi.Memory = &gMemory;
    PluginInfo info = refhost::MakePluginInfo();
    ::InitPlugin(&info, &gApi);
    started_ = true;
    return true;
}

std::string SecondLook::Reason(const std::string& fallback) const {
    std::string reason = FailureReason();
    // A check that names itself is the most exact answer and goes first; a refused allocation
    // counts only when no check spoke, and the fallback when neither did. For a file of 100 bytes,
    // a truncation reason ends in "truncated at byte 100".
    if (!reason.empty()) {
        if (FailureIsTruncation() && fileSize_ == 0) return "the file is empty";
        if (FailureIsTruncation()) reason += " truncated at byte " + std::to_string(fileSize_);
        return reason;
    }
    if (gAllocationRefused)
        return "out of memory (" + std::to_string(gRefusedBytes) + " bytes asked for)";
    return fallback;
}

std::string SecondLook::WhyRefused(const std::string& hostName, uint64_t fileSize) {
    Start();
    fileSize_ = fileSize;
    ClearAll();
    AnimFormat format{};
    YafaAnim* anim = ::OpenAnim(hostName.c_str(), &format);
    if (anim != nullptr) {
        ::CloseAnim(anim);
        return "not opened by the module file, though its code opens it here";
    }
    return Reason("not a YAFA animation or damaged");
}

bool SecondLook::Open(const std::string& hostName, uint64_t fileSize) {
    // A handle already open is kept whatever name is passed; another file needs Close first.
    if (anim_) return true;
    Start();
    hostName_ = hostName;
    fileSize_ = fileSize;
    AnimFormat format{};
    anim_ = ::OpenAnim(hostName.c_str(), &format);
    // The replay state belongs to one handle, so a fresh one starts at frame 0 with no known
    // failure.
    goodUpTo_ = 0;
    brokenFrame_ = -1;
    return anim_ != nullptr;
}

void SecondLook::Close() {
    if (anim_) ::CloseAnim(anim_);
    anim_ = nullptr;
}

std::string SecondLook::WhyFrameFailed(int32_t frame) {
    const std::string prefix = "frame " + std::to_string(frame) + ": ";
    const std::string unknown = prefix + "could not be decoded";
    if (anim_ == nullptr || frame < 0 || frame >= anim_->NumFrames) return unknown;
    const bool delta = (anim_->Flags & FlagDelta) != 0;
    if (!delta || frame < goodUpTo_) {
        // Every frame on its own (or one seen decoding before): ask for it.
        ClearAll();
        uint32_t* pixels = ::LoadFrame(anim_, frame);
        if (pixels != nullptr) {
            ::FreeFrame(pixels);
            return unknown + " (its code decodes it here)";
        }
        return prefix + Reason("could not be decoded");
    }
    // A delta frame rests on every frame before it: decode them in order
    // (as the module does when it replays) and find the first that fails.
    while (brokenFrame_ < 0 && goodUpTo_ <= frame) {
        ClearAll();
        uint32_t* pixels = ::LoadFrame(anim_, goodUpTo_);
        if (pixels == nullptr) {
            brokenFrame_ = goodUpTo_;
            brokenReason_ = Reason("could not be decoded");
            break;
        }
        ::FreeFrame(pixels);
        ++goodUpTo_;
    }
    if (brokenFrame_ < 0 || brokenFrame_ > frame) return unknown + " (its code decodes it here)";
    if (brokenFrame_ == frame) return prefix + brokenReason_;
    // If frame 14 is asked for and frame 12 fails, goodUpTo_ stops at 12 and this line names frame
    // 12. Asking for frame 20 later skips the loop, as brokenFrame_ is set, and gives the same
    // cause.
    return prefix + "builds on frame " + std::to_string(brokenFrame_) + ", which fails: " + brokenReason_;
}

AnimDetails SecondLook::Details() {
    AnimDetails d;
    if (anim_ == nullptr) return d;
    const YafaAnim& a = *anim_;
    const bool planar = IsPlanarMode(a.Mode);
    const bool ham = (a.Flags & FlagHam) != 0;
    const std::string depth = std::to_string(a.Depth);
    d.mode = planar ? "planar" : "chunky";
    if (planar && ham)
        d.pixelKind = a.Depth == 6 || a.Depth == 8 ? "HAM" + depth : "HAM of " + depth + " bit-planes (not shown)";
    else if (planar)
        d.pixelKind = "planar, " + depth + (a.Depth == 1 ? " bit-plane" : " bit-planes") +
                      (a.Depth > 8 ? " (not shown)" : "");
    else if (ham)
        d.pixelKind = a.Depth == 6 || a.Depth == 8 ? "chunky HAM" + depth : "chunky HAM of depth " + depth + " (not shown)";
    else if (a.Depth <= 8)
        d.pixelKind = "chunky 8-bit";
    else if (a.Depth == 15 || a.Depth == 24)
        d.pixelKind = "chunky " + depth + "-bit";
    else
        d.pixelKind = "chunky of depth " + depth + " (not shown)";
    d.delta = (a.Flags & FlagDelta) != 0;
    d.firstDelta = a.FirstDelta;
    d.framePalettes = (a.Flags & FlagFramePalette) != 0;

    // Where each frame lies, as the handle's tables say (PROF, or FrameSize
    // a frame), and the tag at its start.
    const FileOps* file = refhost::Api()->File;
    for (int32_t frame = 0; frame < a.NumFrames; ++frame) {
        int64_t start, stored;
        if (a.FrameEnds) {
            // FrameEnds holds running ends counted from BodyStart: ends of 100 and 250 put frame 1
            // at 100 with 150 bytes.
            start = frame > 0 ? (int64_t)a.FrameEnds[frame - 1] : 0;
            stored = (int64_t)a.FrameEnds[frame] - start;
        } else {
            start = (int64_t)frame * a.FrameSize;
            stored = a.FrameSize;
        }
        const int64_t position = (int64_t)a.BodyStart + start;
        std::string storage = "none";
        // Seek takes a 32-bit position, which sets the upper limit here.
        if (stored >= 4 && position >= 0 && position <= 0x7FFFFFFF) {
            uint8_t head[12] = {0};
            size_t got = 0;
            if ((uint64_t)position < fileSize_ && file->Seek(a.File, (int32_t)position, SeekStart) >= 0) {
                // The read stops at the frame's own end, so a short frame does not pick up bytes
                // of the next one.
                const int32_t n = file->Read(a.File, head, (int32_t)(stored < 12 ? stored : 12));
                got = n > 0 ? (size_t)n : 0;
            }
            storage = StorageOf(head, got);
            if ((uint64_t)(position + stored) > fileSize_) d.cutShort.push_back(frame);
        }
        bool counted = false;
        for (auto& entry : d.storage)
            if (entry.first == storage) ++entry.second, counted = true;
        if (!counted) d.storage.push_back({storage, 1});
    }
    // The decoder seeks to each frame itself; the walk above leaves it
    // nothing to undo. The delta state is untouched.
    return d;
}

}  // namespace cli
