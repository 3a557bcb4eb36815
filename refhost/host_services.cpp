/*
 * Implements the file, memory and system services that a module calls through the host API, and
 * the switches and queries with which tests steer and inspect them. Services share one HostState:
 * a call is counted, carried out, and noted in the call record while recording is on. An
 * allocation passes through Grant, then RawAlloc or RawRealloc, then Track and CountGrant, so a
 * refused request never reaches the memory system. The service tables are filled during static
 * initialisation and reach the module through Api(). ResetHost brings the state back to its
 * defaults between tests.
 */
#include "refhost/host_services.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "refhost/exec_emulation.h"

namespace refhost {
namespace {

// Contents of a fresh Alloc block and of the new part of a grown Realloc
// block while `freshFill` is on: not zero, so that a module relying on
// zeroed memory from them shows it in tests.
constexpr unsigned char kFreshFill = 0xCD;

// Either `stream` or `bytes` is set, never both, and every file service branches on `stream`. The
// shared pointer keeps a memory file's contents alive while it is open, even if the file is
// removed or replaced by name.
struct OpenFile {
    FILE* stream = nullptr;                              // disk file
    std::shared_ptr<const std::vector<uint8_t>> bytes;  // memory file
    // Used for memory files only; a disk file keeps its position in the stream. It may lie past
    // the end after a seek.
    size_t position = 0;
};

// A block placed against a guard page: the mapping it lies in.
struct GuardedMapping {
    // The start and full length, guard page included, as munmap needs them; the block itself
    // usually starts later than `base`.
    void* base;
    size_t length;
};

struct HostState {
    // These defaults must agree with the first value in gApi and with the SetHostVersion call in
    // ResetHost.
    int32_t version = 5;
    int32_t revision = 3;
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> memoryFiles;
    // A handle is the OpenFile's address, and it is valid exactly while it is in this set.
    std::unordered_set<OpenFile*> openFiles;
    uint64_t badCloses = 0;
    // Most bytes one FileRead returns; 0 means no limit.
    int32_t readLimit = 0;
    std::vector<uintptr_t> lastOpenTags;

    // Sizes as the module asked for them, keyed by the address it was given. Realloc and Free
    // accept only addresses found here.
    std::unordered_map<void*, size_t> blocks;
    MemoryStats memory;
    uint64_t requests = 0;
    uint64_t failAt = 0;  // absolute request number that fails, 0 none
    bool failAll = false;
    // For both caps 0 means no cap.
    uint64_t singleMax = 0;
    uint64_t totalMax = 0;

    bool guardPages = false;
    bool freshFill = true;
    std::unordered_map<void*, GuardedMapping> guarded;

    bool recording = false;
    std::vector<CallRecordEntry> record;
    CallCounts counts;
    std::vector<RegisteredFileType> registered;
};

// Built on first use, so it works during static initialisation of other files too, and never
// destroyed, so late calls at program exit still find it.
HostState& State() {
    static HostState* state = new HostState();
    return *state;
}

// The counters in `counts` are raised by the services themselves, whether or not recording is on.
void Note(Op op, int64_t a, int64_t b, int64_t result) {
    HostState& s = State();
    if (s.recording) s.record.push_back(CallRecordEntry{op, a, b, result});
}

// Decides whether an allocation request of `size` bytes (replacing a block
// of `oldSize`) is granted.
bool Grant(uint64_t size, uint64_t oldSize) {
    HostState& s = State();
    // Refused requests are numbered too, so failAt names a position in the sequence of all
    // requests.
    ++s.requests;
    bool refuse = s.failAll || (s.failAt != 0 && s.requests == s.failAt);
    if (s.singleMax != 0 && size > s.singleMax) refuse = true;
    // The block being replaced is taken off first, since liveBytes still includes it. With 100
    // bytes live, growing a block from 40 to 60 gives 100 - 40 + 60 = 120, which a cap of 110
    // refuses.
    if (s.totalMax != 0 && s.memory.liveBytes - oldSize + size > s.totalMax) refuse = true;
    if (refuse) ++s.memory.refused;
    return !refuse;
}

// A granted block of `size` bytes that adds `added` bytes to what the
// module holds.
void CountGrant(uint64_t size, uint64_t added) {
    // allocatedBytes is a running total that freeing does not lower.
    MemoryStats& m = State().memory;
    if (size > m.largestBlock) m.largestBlock = size;
    m.allocatedBytes += added;
}

void Track(void* block, size_t size) {
    HostState& s = State();
    s.blocks[block] = size;
    s.memory.liveBlocks += 1;
    s.memory.liveBytes += size;
    if (s.memory.liveBytes > s.memory.peakBytes) s.memory.peakBytes = s.memory.liveBytes;
}

// `size` must be the size given to Track, or liveBytes drifts. The memory itself is released
// separately.
void Untrack(void* block, size_t size) {
    HostState& s = State();
    s.blocks.erase(block);
    s.memory.liveBlocks -= 1;
    s.memory.liveBytes -= size;
}

// ---- FileOps ----

HostFile OpenNamed(const char* name) {
    HostState& s = State();
    if (name == nullptr) return nullptr;
    // A memory file hides a disk file of the same name.
    auto found = s.memoryFiles.find(name);
    OpenFile* file = nullptr;
    if (found != s.memoryFiles.end()) {
        file = new OpenFile();
        file->bytes = found->second;
    } else {
        FILE* stream = fopen(name, "rb");
        if (stream == nullptr) return nullptr;
        file = new OpenFile();
        file->stream = stream;
    }
    s.openFiles.insert(file);
    return file;
}

// The pointer is only compared, not followed, until it is found in the set, so a null or already
// closed handle yields null instead of a bad access.
OpenFile* Lookup(HostFile handle) {
    HostState& s = State();
    OpenFile* file = static_cast<OpenFile*>(handle);
    return s.openFiles.count(file) ? file : nullptr;
}

HostFile FileOpen(const char* name, int32_t mode) {
    ++State().counts.open;
    HostFile file = mode == 0 ? OpenNamed(name) : nullptr;
    // The record holds 1 or 0 rather than the handle, so it does not depend on addresses.
    Note(Op::Open, 0, mode, file != nullptr);
    return file;
}

HostFile FileOpenTags(const char* name, int32_t mode, const uintptr_t* tags) {
    HostState& s = State();
    ++s.counts.openTags;
    s.lastOpenTags.clear();
    // Tags come in pairs of tag and value, ended by a tag of 0 whose value is not read: {7, 1, 0}
    // is kept as 7, 1, 0. A null list leaves lastOpenTags empty.
    for (const uintptr_t* tag = tags; tag != nullptr; tag += 2) {
        s.lastOpenTags.push_back(tag[0]);
        if (tag[0] == 0) break;
        s.lastOpenTags.push_back(tag[1]);
    }
    HostFile file = mode == 0 ? OpenNamed(name) : nullptr;
    Note(Op::OpenTags, 0, mode, file != nullptr);
    return file;
}

void FileClose(HostFile handle) {
    HostState& s = State();
    ++s.counts.close;
    Note(Op::Close, 0, 0, 0);
    OpenFile* file = Lookup(handle);
    if (file == nullptr) {
        ++s.badCloses;
        return;
    }
    if (file->stream) fclose(file->stream);
    // Taken out of the set while the pointer is still valid; from here on Lookup rejects the
    // handle, and a second close counts as a bad one.
    s.openFiles.erase(file);
    delete file;
}

// Returns the new position from the start of the file, or -1 for an unknown handle, another mode
// or a target that is out of range.
int32_t FileSeek(HostFile handle, int32_t offset, int32_t mode) {
    HostState& s = State();
    ++s.counts.seek;
    OpenFile* file = Lookup(handle);
    int32_t result = -1;
    if (file != nullptr && (mode == SeekCurrent || mode == SeekStart)) {
        if (file->stream) {
            if (fseek(file->stream, offset, mode == SeekStart ? SEEK_SET : SEEK_CUR) == 0) {
                const long position = ftell(file->stream);
                result = position > INT32_MAX ? -1 : (int32_t)position;
            }
        } else {
            // Computed in 64 bits so that position plus offset cannot overflow. A target past the
            // end is accepted: in a 10-byte file at position 8, moving by 5 gives 13, and the next
            // read returns 0 bytes. A refused target leaves the position unchanged.
            const int64_t base = mode == SeekStart ? 0 : (int64_t)file->position;
            const int64_t target = base + offset;
            if (target >= 0 && target <= INT32_MAX) {
                file->position = (size_t)target;
                result = (int32_t)target;
            }
        }
    }
    Note(Op::Seek, offset, mode, result);
    return result;
}

// Returns -1 only for an unknown handle; a null buffer, a length of 0 or less and the end of the
// file all give 0.
int32_t FileRead(HostFile handle, void* buffer, int32_t length) {
    HostState& s = State();
    ++s.counts.read;
    OpenFile* file = Lookup(handle);
    int32_t result = 0;
    if (file != nullptr && length > 0 && buffer != nullptr) {
        int32_t want = length;
        // Forces short reads: with a limit of 16, a request for 100 bytes gets at most 16, and the
        // module has to ask again. The record still shows the length it asked for.
        if (s.readLimit > 0 && want > s.readLimit) want = s.readLimit;
        if (file->stream) {
            result = (int32_t)fread(buffer, 1, (size_t)want, file->stream);
        } else {
            const size_t size = file->bytes->size();
            // The position can lie past the end after a seek; without this check the unsigned
            // subtraction would wrap to a huge count.
            const size_t available = file->position < size ? size - file->position : 0;
            const size_t n = available < (size_t)want ? available : (size_t)want;
            // An empty vector's data() may be null, which memcpy must not be given even for 0
            // bytes.
            if (n) memcpy(buffer, file->bytes->data() + file->position, n);
            file->position += n;
            result = (int32_t)n;
        }
    } else if (file == nullptr) {
        result = -1;
    }
    if (result > 0) s.counts.bytesRead += (uint64_t)result;
    Note(Op::Read, length, 0, result);
    return result;
}

int32_t FileReadByte(HostFile handle) {
    HostState& s = State();
    ++s.counts.readByte;
    OpenFile* file = Lookup(handle);
    int32_t result = -1;
    if (file != nullptr) {
        if (file->stream) {
            const int c = fgetc(file->stream);
            result = c == EOF ? -1 : c;
        } else if (file->position < file->bytes->size()) {
            result = (*file->bytes)[file->position++];
        }
    }
    // A byte of value 0 is a successful read, hence >= here. The read limit plays no part in
    // single-byte reads.
    if (result >= 0) ++s.counts.bytesRead;
    Note(Op::ReadByte, 0, 0, result);
    return result;
}

// ---- MemoryOps ----

// The block memory itself: malloc's, or with guard pages on, the end of a
// fresh mapping whose last page is made inaccessible.
void* RawAlloc(size_t size) {
    HostState& s = State();
    // malloc(0) may return null, which callers would take for a failure, so at least one byte is
    // requested.
    if (!s.guardPages) return malloc(size ? size : 1);
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    // Rounds up to whole pages. With 4096-byte pages, 5000 bytes need 2 data pages, the mapping is
    // 12288 bytes long, and the block starts at 8192 - 5000 = 3192. Size 0 needs no data page, and
    // the block is the guard page's own address.
    const size_t dataPages = (size + page - 1) / page;
    const size_t length = (dataPages + 1) * page;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    uint8_t* guard = static_cast<uint8_t*>(base) + dataPages * page;
    if (mprotect(guard, page, PROT_NONE) != 0) {
        munmap(base, length);
        return nullptr;
    }
    // The block ends exactly where the guard page begins, so touching even one byte past its end
    // faults.
    void* block = guard - size;
    s.guarded[block] = GuardedMapping{base, length};
    return block;
}

// Looks the block up instead of asking whether guard pages are on, because the setting may have
// changed since the block was allocated.
void RawFree(void* block) {
    HostState& s = State();
    auto found = s.guarded.find(block);
    if (found == s.guarded.end()) {
        free(block);
        return;
    }
    munmap(found->second.base, found->second.length);
    s.guarded.erase(found);
}

void* RawRealloc(void* block, size_t oldSize, size_t size) {
    HostState& s = State();
    // realloc may only see blocks that came from malloc. Blocks in a guarded mapping, and all
    // blocks while guard pages are on, take the path below, which moves the block even when it
    // shrinks.
    if (!s.guardPages && (block == nullptr || s.guarded.count(block) == 0))
        return realloc(block, size ? size : 1);
    void* grown = RawAlloc(size);
    if (grown == nullptr) return nullptr;
    if (block != nullptr) {
        // Copies the smaller of the two sizes, and frees the old block only afterwards; if
        // RawAlloc fails, the old block is still intact.
        memcpy(grown, block, oldSize < size ? oldSize : size);
        RawFree(block);
    }
    return grown;
}

// A request for 0 bytes that is granted yields a non-null block, tracked with size 0.
void* MemAlloc(uint32_t size) {
    HostState& s = State();
    ++s.counts.alloc;
    void* block = nullptr;
    if (Grant(size, 0)) {
        block = RawAlloc(size);
        if (block) {
            if (s.freshFill) memset(block, kFreshFill, size);
            Track(block, size);
            CountGrant(size, size);
        }
    }
    Note(Op::Alloc, size, 0, block != nullptr);
    return block;
}

void* MemAllocWithFlags(uint32_t size, uint32_t flags) {
    HostState& s = State();
    ++s.counts.allocWithFlags;
    void* block = nullptr;
    if (Grant(size, 0)) {
        block = RawAlloc(size);
        if (block) {
            // Zeroing wins over the fresh fill. With neither, the block keeps whatever RawAlloc
            // delivered.
            if (flags & AllocZeroed)
                memset(block, 0, size);
            else if (s.freshFill)
                memset(block, kFreshFill, size);
            Track(block, size);
            CountGrant(size, size);
            if (flags & AllocZeroed) s.memory.clearedBytes += size;
        }
    }
    Note(Op::AllocWithFlags, size, flags, block != nullptr);
    return block;
}

// Like C's realloc: on failure the old block stays allocated and unchanged.
void* MemRealloc(void* block, uint32_t size) {
    HostState& s = State();
    ++s.counts.realloc;
    size_t oldSize = 0;
    if (block != nullptr) {
        // An unknown block is turned away before Grant, so it does not use up a request number
        // that FailAllocationNumber may be waiting for. A null block skips this check and is
        // handled like a plain allocation.
        auto found = s.blocks.find(block);
        if (found == s.blocks.end()) {
            ++s.memory.badFrees;
            Note(Op::Realloc, size, 0, 0);
            return nullptr;
        }
        oldSize = found->second;
    }
    void* grown = nullptr;
    if (Grant(size, oldSize)) {
        grown = RawRealloc(block, oldSize, size);
        if (grown) {
            // Must come before Track: realloc may return the same address, and untracking
            // afterwards would erase the new entry. It also keeps the old and new sizes from both
            // counting towards the peak.
            if (block) Untrack(block, oldSize);
            // Only the part beyond the old size is filled; the bytes before it are the module's
            // own data.
            if (size > oldSize && s.freshFill)
                memset(static_cast<char*>(grown) + oldSize, kFreshFill, size - oldSize);
            Track(grown, size);
            // Only growth counts as newly allocated: from 100 to 150 bytes adds 50, and shrinking
            // adds 0.
            CountGrant(size, size > oldSize ? size - oldSize : 0);
        }
    }
    Note(Op::Realloc, size, 0, grown != nullptr);
    return grown;
}

void MemFree(void* block) {
    HostState& s = State();
    ++s.counts.free;
    Note(Op::Free, 0, 0, 0);
    // Freeing null is allowed and counted apart from bad frees.
    if (block == nullptr) {
        ++s.memory.nullFrees;
        return;
    }
    auto found = s.blocks.find(block);
    if (found == s.blocks.end()) {
        ++s.memory.badFrees;
        return;
    }
    // Untrack erases the entry `found` points to; the size is passed by value, so it stays valid
    // inside, but `found` must not be used afterwards.
    Untrack(block, found->second);
    RawFree(block);
}

// ---- SystemOps ----

int32_t SysRegisterFileType(PluginInfo* info, int32_t kind, const char* displayName,
                            int32_t reserved1, const char* extension, int32_t reserved2,
                            int32_t reserved3) {
    HostState& s = State();
    ++s.counts.registerFileType;
    // Null strings are stored as empty ones. The call reports success whatever the arguments.
    s.registered.push_back(RegisteredFileType{info, kind, displayName ? displayName : "",
                                              reserved1, extension ? extension : "", reserved2,
                                              reserved3});
    Note(Op::RegisterFileType, kind, 0, 1);
    return 1;
}

// The tables hold each service as the module calls it: on the PowerPC
// build through a stub that gives the service the host's r2 back.
FileOps MakeFileOps() {
    FileOps ops{};
    ops.Open = AsHostService(&FileOpen);
    ops.Close = AsHostService(&FileClose);
    ops.Seek = AsHostService(&FileSeek);
    ops.Read = AsHostService(&FileRead);
    ops.ReadByte = AsHostService(&FileReadByte);
    ops.OpenTags = AsHostService(&FileOpenTags);
    return ops;
}

MemoryOps MakeMemoryOps() {
    MemoryOps ops{};
    ops.Alloc = AsHostService(&MemAlloc);
    ops.AllocWithFlags = AsHostService(&MemAllocWithFlags);
    ops.Realloc = AsHostService(&MemRealloc);
    ops.Free = AsHostService(&MemFree);
    return ops;
}

SystemOps MakeSystemOps() {
    SystemOps ops{};
    ops.RegisterFileType = AsHostService(&SysRegisterFileType);
    return ops;
}

// Filled at run time, since AsHostService may have to build stubs. Code that runs in another
// file's static initialisation may still find these tables zeroed.
const FileOps kFileOps = MakeFileOps();
const MemoryOps kMemoryOps = MakeMemoryOps();
const SystemOps kSystemOps = MakeSystemOps();
// Not const, because SetHostVersion rewrites Version in place; a module holding the pointer from
// Api() sees the change.
HostApi gApi = {5, 0, &kMemoryOps, &kSystemOps, &kFileOps};

}  // namespace

// Open handles become invalid here, and a forgotten block that is freed or reallocated later
// counts as a bad free. The exec emulation setting is not touched.
void ResetHost() {
    HostState& s = State();
    for (OpenFile* file : s.openFiles) {
        if (file->stream) fclose(file->stream);
        delete file;
    }
    s.openFiles.clear();
    s.memoryFiles.clear();
    s.badCloses = 0;
    s.readLimit = 0;
    s.lastOpenTags.clear();
    // Blocks still live belong to someone; forget them without freeing, so
    // the next test starts from zero.
    s.blocks.clear();
    s.memory = MemoryStats{};
    s.requests = 0;
    s.failAt = 0;
    s.failAll = false;
    s.guardPages = false;
    s.freshFill = true;
    s.singleMax = s.totalMax = 0;
    s.recording = false;
    s.record.clear();
    s.counts = CallCounts{};
    s.registered.clear();
    SetHostVersion(5, 3);
}

const HostApi* Api() { return &gApi; }

// The version reaches the module both through the API table and through PluginInfo, the revision
// only through PluginInfo. A PluginInfo made earlier keeps its old values.
void SetHostVersion(int32_t version, int32_t revision) {
    State().version = version;
    State().revision = revision;
    gApi.Version = version;
}

PluginInfo MakePluginInfo() {
    PluginInfo info{};
    info.HostVersion = State().version;
    info.HostRevision = State().revision;
    return info;
}

void AddMemoryFile(const std::string& name, std::vector<uint8_t> bytes) {
    State().memoryFiles[name] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}
void RemoveMemoryFile(const std::string& name) { State().memoryFiles.erase(name); }
void SetReadLimit(int32_t maxBytes) { State().readLimit = maxBytes; }
size_t OpenFileCount() { return State().openFiles.size(); }
uint64_t BadCloses() { return State().badCloses; }
std::vector<uintptr_t> LastOpenTags() { return State().lastOpenTags; }

// Counts from now: after 7 requests, n = 1 sets failAt to 8, so the very next request fails. Later
// ones are unaffected, as the request number only rises until ResetHost. Passing 0 cancels a
// pending failure.
void FailAllocationNumber(uint64_t n) {
    HostState& s = State();
    s.failAt = n == 0 ? 0 : s.requests + n;
}
void FailAllAllocations(bool on) { State().failAll = on; }
void SetGuardPages(bool on) { State().guardPages = on; }
void SetFreshFill(bool on) { State().freshFill = on; }
void SetAllocationCaps(uint64_t singleMax, uint64_t totalMax) {
    State().singleMax = singleMax;
    State().totalMax = totalMax;
}
uint64_t AllocationRequests() { return State().requests; }
MemoryStats Memory() { return State().memory; }
// Finds a block only by its start address, not by a pointer into its middle. `size` may be null.
bool IsLiveBlock(const void* block, size_t* size) {
    auto found = State().blocks.find(const_cast<void*>(block));
    if (found == State().blocks.end()) return false;
    if (size) *size = found->second;
    return true;
}

void SetRecording(bool on) { State().recording = on; }
// Refers to the live record, which later calls extend and ClearRecord empties; copy it to keep a
// snapshot.
const std::vector<CallRecordEntry>& Record() { return State().record; }
CallCounts Counts() { return State().counts; }
// Leaves the recording switch and the memory statistics as they are.
void ClearRecord() {
    State().record.clear();
    State().counts = CallCounts{};
}
const std::vector<RegisteredFileType>& RegisteredFileTypes() { return State().registered; }

// Called by the emulated exec just before it copies. It adds its entry directly, since Note has no
// place for the two addresses.
void RecordCopyMem(uintptr_t source, uintptr_t destination, uint32_t length) {
    HostState& s = State();
    ++s.counts.copyMem;
    if (s.recording) s.record.push_back(CallRecordEntry{Op::CopyMem, length, 0, 0, source, destination});
}

}  // namespace refhost
