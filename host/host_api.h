// The host's service tables as the module sees them.
//
// The host hands InitPlugin one HostApi record; every file and memory
// operation of the module goes through it. The records are plain words: on
// the 32-bit target every int and pointer is 4 bytes and the offsets are the
// host's (checked below); on 64-bit builds the same declarations take their
// natural layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct PluginInfo;

// An open file of the host. The module never looks inside it.
typedef void* HostFile;

// Seek modes.
enum : int32_t { SeekCurrent = 0, SeekStart = 1 };

// What ReadByte returns is a byte 0..255; any other value means the end of
// the file (the reference host returns -1). The module's readers test for it.
inline bool IsByte(int32_t value) { return (uint32_t)value <= 255u; }

struct FileOps {
    HostFile (*Open)(const char* name, int32_t mode);                        // 0x00
    void (*Close)(HostFile file);                                            // 0x04
    int32_t (*Seek)(HostFile file, int32_t offset, int32_t mode);            // 0x08
    int32_t (*Read)(HostFile file, void* buffer, int32_t length);            // 0x0c
    void* Reserved10;                                                        // 0x10
    int32_t (*ReadByte)(HostFile file);                                      // 0x14
    void* Reserved18[26];                                                    // 0x18..0x7f
    HostFile (*OpenTags)(const char* name, int32_t mode, const uintptr_t* tags);  // 0x80
};

// Memory contract (the module relies on every point):
//  - Alloc returns at least `size` bytes of undefined contents, or null.
//  - AllocWithFlags is called with flags 1 only, which asks for zero-filled
//    memory.
//  - Realloc(null, size) allocates. Realloc(block, size) keeps the contents
//    up to the smaller size. On failure it returns null and the old block
//    stays allocated and owned by the caller, exactly as C's realloc; so a
//    caller that gives up after a failed Realloc must still Free the old
//    block.
//  - Free takes only blocks from these operations (never null).
struct MemoryOps {
    void* (*Alloc)(uint32_t size);                                           // 0x00
    void* (*AllocWithFlags)(uint32_t size, uint32_t flags);                  // 0x04
    void* (*Realloc)(void* block, uint32_t size);                            // 0x08
    void (*Free)(void* block);                                               // 0x0c
};

enum : uint32_t { AllocZeroed = 1 };

struct SystemOps {
    void* Reserved[19];                                                      // 0x00..0x4b
    int32_t (*RegisterFileType)(PluginInfo* info, int32_t kind, const char* displayName,
                                int32_t reserved1, const char* extension, int32_t reserved2,
                                int32_t reserved3);                          // 0x4c
};

struct HostApi {
    int32_t Version;                 // 0x00
    int32_t Reserved04;              // 0x04
    const MemoryOps* Memory;         // 0x08
    const SystemOps* System;         // 0x0c
    const FileOps* File;             // 0x10
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(FileOps, Open) == 0x00, "FileOps layout");
static_assert(offsetof(FileOps, Close) == 0x04, "FileOps layout");
static_assert(offsetof(FileOps, Seek) == 0x08, "FileOps layout");
static_assert(offsetof(FileOps, Read) == 0x0c, "FileOps layout");
static_assert(offsetof(FileOps, ReadByte) == 0x14, "FileOps layout");
static_assert(offsetof(FileOps, OpenTags) == 0x80, "FileOps layout");
static_assert(offsetof(MemoryOps, Alloc) == 0x00, "MemoryOps layout");
static_assert(offsetof(MemoryOps, AllocWithFlags) == 0x04, "MemoryOps layout");
static_assert(offsetof(MemoryOps, Realloc) == 0x08, "MemoryOps layout");
static_assert(offsetof(MemoryOps, Free) == 0x0c, "MemoryOps layout");
static_assert(offsetof(SystemOps, RegisterFileType) == 0x4c, "SystemOps layout");
static_assert(offsetof(HostApi, Version) == 0x00, "HostApi layout");
static_assert(offsetof(HostApi, Memory) == 0x08, "HostApi layout");
static_assert(offsetof(HostApi, System) == 0x0c, "HostApi layout");
static_assert(offsetof(HostApi, File) == 0x10, "HostApi layout");
#endif
