// A file whose bytes are already in memory, as the hosts that take their
// input from memory (the browser viewer's and the desktop image loaders')
// serve it through the host's file table: open, seek, read, read a byte,
// close. Header-only and free of the operating system, so that both share
// it; each host decides which names open which bytes.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "host/host_api.h"

namespace refhost {

struct MemoryFile {
    const uint8_t* bytes;
    uint32_t size;
    uint32_t position;  // may lie past the end after a seek; reads there give nothing
    uint32_t magic;     // kMemoryFileMagic while open, so a stale handle is noticed
};

constexpr uint32_t kMemoryFileMagic = 0x59414641u;  // "YAFA"

inline MemoryFile* AsMemoryFile(HostFile handle) {
    MemoryFile* file = static_cast<MemoryFile*>(handle);
    return file != nullptr && file->magic == kMemoryFileMagic ? file : nullptr;
}

// A handle reading `size` bytes from `bytes` (which must outlive it), or
// null when memory is short.
inline HostFile OpenMemoryBytes(const uint8_t* bytes, uint32_t size) {
    MemoryFile* file = static_cast<MemoryFile*>(malloc(sizeof(MemoryFile)));
    if (file == nullptr) return nullptr;
    *file = MemoryFile{bytes, size, 0, kMemoryFileMagic};
    return file;
}

// False for a handle that is not an open memory file.
inline bool CloseMemoryFile(HostFile handle) {
    MemoryFile* file = AsMemoryFile(handle);
    if (file == nullptr) return false;
    file->magic = 0;
    free(file);
    return true;
}

// Positions stay within 0..INT32_MAX, the range of the result; a move
// outside it fails with -1 and leaves the position as it was.
inline int32_t MemoryFileSeek(HostFile handle, int32_t offset, int32_t mode) {
    MemoryFile* file = AsMemoryFile(handle);
    if (file == nullptr || (mode != SeekCurrent && mode != SeekStart)) return -1;
    const int64_t base = mode == SeekStart ? 0 : (int64_t)file->position;
    const int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX) return -1;
    file->position = (uint32_t)target;
    return (int32_t)target;
}

inline int32_t MemoryFileRead(HostFile handle, void* buffer, int32_t length) {
    MemoryFile* file = AsMemoryFile(handle);
    if (file == nullptr) return -1;
    if (length <= 0 || buffer == nullptr || file->position >= file->size) return 0;
    uint32_t n = file->size - file->position;
    if (n > (uint32_t)length) n = (uint32_t)length;
    memcpy(buffer, file->bytes + file->position, n);
    file->position += n;
    return (int32_t)n;
}

// -1 past the end, as the reference host answers.
inline int32_t MemoryFileReadByte(HostFile handle) {
    MemoryFile* file = AsMemoryFile(handle);
    if (file == nullptr || file->position >= file->size) return -1;
    return file->bytes[file->position++];
}

// The host's file table over memory files: `open` and `openTags` decide
// which names open which bytes, `close` may count; seek and reads are the
// ones above.
inline FileOps MemoryFileOps(HostFile (*open)(const char*, int32_t),
                             HostFile (*openTags)(const char*, int32_t, const uintptr_t*),
                             void (*close)(HostFile)) {
    FileOps ops{};
    ops.Open = open;
    ops.Close = close;
    ops.Seek = MemoryFileSeek;
    ops.Read = MemoryFileRead;
    ops.ReadByte = MemoryFileReadByte;
    ops.OpenTags = openTags;
    return ops;
}

}  // namespace refhost
