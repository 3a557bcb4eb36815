// Every record the host and the module exchange: the host's service tables
// as the module sees them, and the records of the entry points (the module
// header, PluginInfo, AnimFormat).
//
// The host hands InitPlugin one HostApi record; every file and memory
// operation of the module goes through it. The records are plain words: on
// the 32-bit target every int and pointer is 4 bytes and the offsets are the
// host's (checked below); on 64-bit builds the same declarations take their
// natural layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct YafaAnim;  // the module's animation handle, opaque to the host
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

// ---- The records of the entry points ----

// Any entry point, as the entry table and LookupEntry hand it out; the
// caller casts it to the entry's own type.
typedef void (*EntryFunction)(void);

// 16 bytes in the module's read-only data, by which the host finds it.
struct ModuleHeader {
    char Magic[8];                                // "CORVELLA", no terminator
    uint32_t One;                                 // the word 1
    EntryFunction (*LookupEntry)(const char* name);
};

// The host's description record. InitPlugin reads the host's numbers from
// it and writes bytes 0 to 55.
struct PluginInfo {
    int32_t Kind;                 // 0x00
    int32_t Version;              // 0x04
    int32_t Revision;             // 0x08
    int32_t HostVersion;          // 0x0c
    int32_t HostRevision;         // 0x10
    const char* Name;             // 0x14
    const char* BaseName;         // 0x18
    const char* Author;           // 0x1c
    const char* Description;      // 0x20
    uintptr_t Reserved24;         // 0x24, not written
    const char* WebAddress;       // 0x28
    const char* Date;             // 0x2c
    uintptr_t Reserved30;         // 0x30, written 0
    uintptr_t Reserved34;         // 0x34, written 0
};

// The host's record for OpenAnim's results.
struct AnimFormat {
    int32_t Width;         // 0x00 out
    int32_t Height;        // 0x04 out
    int32_t Reserved08;    // 0x08 not touched
    int32_t NumFrames;     // 0x0c out
    int32_t Reserved10;    // 0x10 out, 0
    int32_t Reserved14;    // 0x14 out, 0
    uintptr_t OpenParam;   // 0x18 in, read only when the host's Version is above 5
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ModuleHeader) == 16, "ModuleHeader layout");
static_assert(offsetof(ModuleHeader, One) == 8, "ModuleHeader layout");
static_assert(offsetof(ModuleHeader, LookupEntry) == 12, "ModuleHeader layout");
static_assert(offsetof(PluginInfo, HostVersion) == 0x0c, "PluginInfo layout");
static_assert(offsetof(PluginInfo, HostRevision) == 0x10, "PluginInfo layout");
static_assert(offsetof(PluginInfo, Name) == 0x14, "PluginInfo layout");
static_assert(offsetof(PluginInfo, Description) == 0x20, "PluginInfo layout");
static_assert(offsetof(PluginInfo, WebAddress) == 0x28, "PluginInfo layout");
static_assert(offsetof(PluginInfo, Date) == 0x2c, "PluginInfo layout");
static_assert(sizeof(PluginInfo) == 0x38, "PluginInfo layout");
static_assert(offsetof(AnimFormat, NumFrames) == 0x0c, "AnimFormat layout");
static_assert(offsetof(AnimFormat, Reserved14) == 0x14, "AnimFormat layout");
static_assert(offsetof(AnimFormat, OpenParam) == 0x18, "AnimFormat layout");
#endif
