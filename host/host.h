// The module's view of the host: the HostApi stored by InitPlugin and thin
// wrappers over its tables, so that callers read as plain operations.
#pragma once

#include "host/host_api.h"

// Written once by InitPlugin, read by every later call.
extern const HostApi* gHostApi;

inline void* HostAlloc(uint32_t size) { return gHostApi->Memory->Alloc(size); }
inline void* HostAllocZeroed(uint32_t size) {
    return gHostApi->Memory->AllocWithFlags(size, AllocZeroed);
}
// On failure returns null and `block` stays allocated (see MemoryOps).
inline void* HostRealloc(void* block, uint32_t size) {
    return gHostApi->Memory->Realloc(block, size);
}
inline void HostFree(void* block) { gHostApi->Memory->Free(block); }

// With a host newer than version 5 and a non-zero open parameter the file is
// opened through the tag list (1, openParam), (0, 0).
inline HostFile HostOpen(const char* name, uintptr_t openParam) {
    if (gHostApi->Version > 5 && openParam != 0) {
        const uintptr_t tags[4] = {1u, openParam, 0u, 0u};
        return gHostApi->File->OpenTags(name, 0, tags);
    }
    return gHostApi->File->Open(name, 0);
}
inline void HostClose(HostFile file) { gHostApi->File->Close(file); }
inline int32_t HostSeek(HostFile file, int32_t offset, int32_t mode) {
    return gHostApi->File->Seek(file, offset, mode);
}
inline int32_t HostRead(HostFile file, void* buffer, int32_t length) {
    return gHostApi->File->Read(file, buffer, length);
}
inline int32_t HostReadByte(HostFile file) { return gHostApi->File->ReadByte(file); }

// Reads up to `length` bytes of `file` into a new block, in pieces that grow
// with what the file delivers (64 KB, then doubling), so that a length far
// beyond what the file holds costs what it holds. Stops at the first short
// read. Returns the block, of `*room` bytes (`length` when the file delivered
// them all), with the count read in `*got`; null when a block is refused.
constexpr uint32_t kHostFirstPiece = 65536;
inline uint8_t* HostReadNewBlock(HostFile file, uint32_t length, uint32_t* got, uint32_t* room) {
    uint32_t size = length <= kHostFirstPiece ? length : kHostFirstPiece;
    uint8_t* block = (uint8_t*)HostAlloc(size);
    if (!block) return nullptr;
    uint32_t have = 0;
    for (;;) {
        int32_t n = HostRead(file, block + have, (int32_t)(size - have));
        if (n < 0) n = 0;
        have += (uint32_t)n;
        if (have < size || size == length) break;
        size = length - size > size ? 2 * size : length;
        uint8_t* grown = (uint8_t*)HostRealloc(block, size);
        if (!grown) {
            HostFree(block);
            return nullptr;
        }
        block = grown;
    }
    *got = have;
    *room = size;
    return block;
}
