#include "imagehost/image_anim.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "facts/facts.h"
#include "host/failure.h"
#include "imagehost/reasons.h"
#include "plugin/plugin.h"
#include "refhost/memory_file.h"
#include "refhost/module_entries.h"
#include "yafa/anim.h"

namespace imagehost {
namespace {

// ---- Files: the bytes of a MemoryBytes, found through the name ----

constexpr char kNamePrefix[] = "yafa-memory:";

std::string NameOf(const MemoryBytes* file) {
    char name[64];
    snprintf(name, sizeof name, "%s%" PRIxPTR, kNamePrefix, (uintptr_t)file);
    return name;
}

// Only names this host made are opened: the module never makes up one.
HostFile FileOpen(const char* name, int32_t mode) {
    const size_t prefix = sizeof kNamePrefix - 1;
    if (name == nullptr || mode != 0 || strncmp(name, kNamePrefix, prefix) != 0) return nullptr;
    char* end = nullptr;
    const uintptr_t address = (uintptr_t)strtoull(name + prefix, &end, 16);
    if (end == name + prefix || *end != '\0' || address == 0) return nullptr;
    const MemoryBytes* source = reinterpret_cast<const MemoryBytes*>(address);
    return refhost::OpenMemoryBytes(source->bytes.data(), (uint32_t)source->bytes.size());
}

HostFile FileOpenTags(const char* name, int32_t mode, const uintptr_t*) { return FileOpen(name, mode); }

void FileClose(HostFile handle) { refhost::CloseMemoryFile(handle); }

// ---- Memory: malloc, each block charged to its animation's budget ----

// The budget of the animation whose call runs on this thread, set for the
// length of each call into the module (calls of one animation never
// overlap). A block keeps its budget in front of it, so that it is given
// back to the right one whenever it is freed.
thread_local Budget* tBudget = nullptr;

struct BlockHeader {
    Budget* budget;
    uint64_t size;
};
static_assert(sizeof(BlockHeader) == 16, "blocks stay aligned as malloc's");

struct CallScope {
    explicit CallScope(Budget* budget) : saved(tBudget) {
        tBudget = budget;
        budget->refused = false;
        budget->overLimit = false;
        budget->refusedBytes = 0;
        ClearFailureReason();
    }
    ~CallScope() { tBudget = saved; }
    Budget* saved;
};

BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

bool Grant(Budget* budget, uint64_t size, uint64_t oldSize) {
    if (budget == nullptr) return false;
    if (size > budget->limit || budget->live - oldSize + size > budget->limit) {
        if (!budget->refused) {
            budget->refused = true;
            budget->overLimit = true;
            budget->refusedBytes = size;
        }
        return false;
    }
    return true;
}

void NoteMallocFailure(Budget* budget, uint64_t size) {
    if (budget->refused) return;
    budget->refused = true;
    budget->refusedBytes = size;
}

void* Finish(void* raw, Budget* budget, uint64_t size) {
    BlockHeader* header = static_cast<BlockHeader*>(raw);
    *header = BlockHeader{budget, size};
    budget->live += size;
    return header + 1;
}

void* MemAlloc(uint32_t size) {
    Budget* budget = tBudget;
    if (!Grant(budget, size, 0)) return nullptr;
    void* raw = malloc((size_t)size + sizeof(BlockHeader));
    if (raw == nullptr) {
        NoteMallocFailure(budget, size);
        return nullptr;
    }
    return Finish(raw, budget, size);
}

// Every block from here is zero-filled, whatever the flags.
void* MemAllocWithFlags(uint32_t size, uint32_t) {
    Budget* budget = tBudget;
    if (!Grant(budget, size, 0)) return nullptr;
    void* raw = calloc(1, (size_t)size + sizeof(BlockHeader));
    if (raw == nullptr) {
        NoteMallocFailure(budget, size);
        return nullptr;
    }
    return Finish(raw, budget, size);
}

// As C's realloc: on failure the old block stays allocated and unchanged.
void* MemRealloc(void* block, uint32_t size) {
    if (block == nullptr) return MemAlloc(size);
    BlockHeader* header = HeaderOf(block);
    Budget* budget = header->budget;
    const uint64_t oldSize = header->size;
    if (!Grant(budget, size, oldSize)) return nullptr;
    void* raw = realloc(header, (size_t)size + sizeof(BlockHeader));
    if (raw == nullptr) {
        NoteMallocFailure(budget, size);
        return nullptr;
    }
    budget->live -= oldSize;
    return Finish(raw, budget, size);
}

void MemFree(void* block) {
    if (block == nullptr) return;
    BlockHeader* header = HeaderOf(block);
    header->budget->live -= header->size;
    free(header);
}

// ---- System ----

// The desktop's file types are shared-mime-info's: the registration is
// answered as done and changes nothing.
int32_t RegisterFileType(PluginInfo*, int32_t, const char*, int32_t, const char*, int32_t, int32_t) {
    return 1;
}

SystemOps MakeSystemOps() {
    SystemOps ops{};
    ops.RegisterFileType = RegisterFileType;
    return ops;
}

const FileOps kFileOps = refhost::MemoryFileOps(FileOpen, FileOpenTags, FileClose);
const MemoryOps kMemoryOps = {MemAlloc, MemAllocWithFlags, MemRealloc, MemFree};
const SystemOps kSystemOps = MakeSystemOps();
// Version 5: files open with Open, and OpenParam is not read.
const HostApi kApi = {5, 0, &kMemoryOps, &kSystemOps, &kFileOps};

// The module, found by its header and started once with the constant tables
// above (InitPlugin only stores them). Its entries keep no state of their
// own beyond that.
const refhost::ModuleEntries* Module() {
    static const refhost::ModuleEntries* entries = [] {
        static refhost::ModuleEntries found;
        if (!refhost::LookupEntriesThrough(gModuleHeader.LookupEntry, &found)) return (refhost::ModuleEntries*)nullptr;
        PluginInfo info{};
        info.HostVersion = 5;
        found.InitPlugin(&info, &kApi);
        return &found;
    }();
    return entries;
}

}  // namespace

bool HasYafaMagic(const uint8_t* bytes, size_t size) {
    return size >= 12 && memcmp(bytes, "FORM", 4) == 0 && memcmp(bytes + 8, "YAFA", 4) == 0;
}

ImageAnim::~ImageAnim() {
    if (anim_ != nullptr) {
        CallScope scope(&budget_);
        Module()->CloseAnim(anim_);
    }
}

std::string ImageAnim::Reason(const std::string& fallback) const {
    return ReasonText(budget_, file_.bytes.size(), fallback);
}

// Opens the handle again, with the decoding state of a fresh open.
bool ImageAnim::Reopen() {
    const refhost::ModuleEntries* m = Module();
    if (anim_ != nullptr) m->CloseAnim(anim_);
    AnimFormat format{};
    anim_ = m->OpenAnim(file_.hostName.c_str(), &format);
    return anim_ != nullptr;
}

std::unique_ptr<ImageAnim> ImageAnim::Open(std::vector<uint8_t> bytes, std::string* reason, bool* outOfMemory) {
    const refhost::ModuleEntries* m = Module();
    if (outOfMemory) *outOfMemory = false;
    if (m == nullptr) {
        *reason = "the module's entries are missing";
        return nullptr;
    }
    if (bytes.size() > kMaxFileBytes) {
        *reason = "the file is larger than 2 GB";
        return nullptr;
    }
    std::unique_ptr<ImageAnim> a(new ImageAnim());
    a->file_.bytes = std::move(bytes);
    a->file_.hostName = NameOf(&a->file_);
    CallScope scope(&a->budget_);
    AnimFormat format{};
    a->anim_ = m->OpenAnim(a->file_.hostName.c_str(), &format);
    if (a->anim_ == nullptr) {
        if (outOfMemory) *outOfMemory = a->budget_.refused && FailureReason()[0] == '\0';
        *reason = a->Reason("not a YAFA animation or damaged");
        return nullptr;
    }
    a->width_ = format.Width;
    a->height_ = format.Height;
    a->numFrames_ = format.NumFrames;
    a->delta_ = (a->anim_->Flags & FlagDelta) != 0;
    // What the command refuses before it decodes a frame, in its words.
    if (a->numFrames_ <= 0) {
        *reason = "the animation has no frames";
        return nullptr;
    }
    if (a->width_ <= 0 || a->height_ <= 0) {
        *reason = "the animation has an empty picture (" + std::to_string(a->width_) + " x " +
                  std::to_string(a->height_) + ")";
        return nullptr;
    }
    a->delaysMs_.resize((size_t)a->numFrames_);
    for (int32_t i = 0; i < a->numFrames_; ++i) a->delaysMs_[(size_t)i] = m->GetFrameDelay(a->anim_, i);
    a->timeline_ = cli::MakeTimeline(a->delaysMs_);
    return a;
}

int64_t ImageAnim::DurationMs(int32_t frame) const {
    if (frame < 0 || frame >= numFrames_) return 0;
    const size_t i = (size_t)frame;
    const int64_t end = i + 1 < timeline_.startMs.size() ? timeline_.startMs[i + 1] : timeline_.endMs;
    return end - timeline_.startMs[i];
}

bool ImageAnim::Decode(int32_t frame, const PixelVisitor& visit, std::string* reason, bool* outOfMemory) {
    std::lock_guard<std::mutex> hold(lock_);
    if (outOfMemory) *outOfMemory = false;
    if (frame < 0 || frame >= numFrames_) {
        *reason = "frame " + std::to_string(frame) + ": no such frame (the animation has " +
                  std::to_string(numFrames_) + ")";
        return false;
    }
    const refhost::ModuleEntries* m = Module();
    CallScope scope(&budget_);
    uint32_t* pixels = anim_ != nullptr ? m->LoadFrame(anim_, frame) : nullptr;
    if (pixels == nullptr) {
        // Whether this call was refused memory, before the second look
        // below makes calls of its own.
        if (outOfMemory) *outOfMemory = budget_.refused && FailureReason()[0] == '\0';
        *reason = WhyFrameFailed(frame);
        return false;
    }
    if (delta_ && frame >= goodUpTo_) goodUpTo_ = frame + 1;
    visit(pixels);
    m->FreeFrame(pixels);
    return true;
}

// Called within a call's scope, right after LoadFrame(frame) failed. In a
// delta animation the cause may lie in a frame before: the handle is opened
// afresh and the frames not yet known to decode are decoded in order until
// the first that fails, as the command's second look does. The line is the
// command's own (facts::FrameFailureText).
std::string ImageAnim::WhyFrameFailed(int32_t frame) {
    facts::FrameFailure failure;
    failure.frame = frame;
    failure.failingFrame = frame;
    failure.reason = Reason("could not be decoded");
    if (anim_ == nullptr || !delta_ || frame <= goodUpTo_ || !Reopen()) return facts::FrameFailureText(failure);
    const refhost::ModuleEntries* m = Module();
    for (int32_t f = 0; f < frame; ++f) {
        CallScope step(&budget_);
        uint32_t* pixels = m->LoadFrame(anim_, f);
        if (pixels == nullptr) {
            failure.failingFrame = f;
            failure.reason = Reason("could not be decoded");
            break;
        }
        m->FreeFrame(pixels);
        if (f >= goodUpTo_) goodUpTo_ = f + 1;
    }
    // The handle is left as a fresh one would be after those frames; the
    // next call replays from wherever the module needs to.
    return facts::FrameFailureText(failure);
}

}  // namespace imagehost
