#include "webhost/services.h"

#include <stdlib.h>
#include <string.h>

#include "plugin/plugin.h"
#include "refhost/memory_file.h"

namespace webhost {

const char kFileName[] = "dropped.yafa";

namespace {

// ---- Files ----

const uint8_t* gBytes = nullptr;
uint32_t gSize = 0;
uint32_t gOpenFiles = 0;

HostFile OpenNamed(const char* name, int32_t mode) {
    if (name == nullptr || mode != 0 || strcmp(name, kFileName) != 0 || gBytes == nullptr)
        return nullptr;
    HostFile file = refhost::OpenMemoryBytes(gBytes, gSize);
    if (file != nullptr) ++gOpenFiles;
    return file;
}

HostFile FileOpen(const char* name, int32_t mode) { return OpenNamed(name, mode); }

// The module hands one tag, (1, OpenParam); this host gives tag 1 no meaning.
HostFile FileOpenTags(const char* name, int32_t mode, const uintptr_t*) {
    return OpenNamed(name, mode);
}

void FileClose(HostFile handle) {
    if (refhost::CloseMemoryFile(handle)) --gOpenFiles;
}

// ---- Memory ----

// Each block carries its size in front of it, so that the live total can be
// kept without a table. 16 bytes keep the module's block aligned as malloc's.
constexpr uint32_t kBlockHeader = 16;

uint32_t gLiveBlocks = 0;
uint64_t gLiveBytes = 0;

uint32_t SizeOf(void* block) {
    uint32_t size;
    memcpy(&size, static_cast<uint8_t*>(block) - kBlockHeader, sizeof size);
    return size;
}

bool Grant(uint32_t size, uint32_t oldSize) {
    return (uint64_t)size <= kMemoryLimit && gLiveBytes - oldSize + size <= kMemoryLimit;
}

void* Finish(void* raw, uint32_t size) {
    memcpy(raw, &size, sizeof size);
    return static_cast<uint8_t*>(raw) + kBlockHeader;
}

void* MemAlloc(uint32_t size) {
    if (!Grant(size, 0)) return nullptr;
    void* raw = malloc((size_t)size + kBlockHeader);
    if (raw == nullptr) return nullptr;
    ++gLiveBlocks;
    gLiveBytes += size;
    return Finish(raw, size);
}

// Every block from here is zero-filled, whatever the flags.
void* MemAllocWithFlags(uint32_t size, uint32_t) {
    if (!Grant(size, 0)) return nullptr;
    void* raw = calloc(1, (size_t)size + kBlockHeader);
    if (raw == nullptr) return nullptr;
    ++gLiveBlocks;
    gLiveBytes += size;
    return Finish(raw, size);
}

// As C's realloc: on failure the old block stays allocated and unchanged.
void* MemRealloc(void* block, uint32_t size) {
    if (block == nullptr) return MemAlloc(size);
    const uint32_t oldSize = SizeOf(block);
    if (!Grant(size, oldSize)) return nullptr;
    void* raw = realloc(static_cast<uint8_t*>(block) - kBlockHeader, (size_t)size + kBlockHeader);
    if (raw == nullptr) return nullptr;
    gLiveBytes = gLiveBytes - oldSize + size;
    return Finish(raw, size);
}

void MemFree(void* block) {
    if (block == nullptr) return;
    --gLiveBlocks;
    gLiveBytes -= SizeOf(block);
    free(static_cast<uint8_t*>(block) - kBlockHeader);
}

// ---- System ----

// The browser has no list of file types to add to: the registration is
// answered as done and changes nothing.
int32_t RegisterFileType(PluginInfo*, int32_t, const char*, int32_t, const char*, int32_t,
                         int32_t) {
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
const HostApi kApi = {5, 0, &kMemoryOps, &kSystemOps, &kFileOps};

}  // namespace

const HostApi* Api() { return &kApi; }

void SetFileBytes(const uint8_t* bytes, uint32_t size) {
    gBytes = bytes;
    gSize = size;
}

uint32_t OpenFiles() { return gOpenFiles; }
uint32_t LiveBlocks() { return gLiveBlocks; }
uint64_t LiveBytes() { return gLiveBytes; }

}  // namespace webhost
