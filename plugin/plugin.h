// What the host sees of the module before any animation is opened: the
// module header, the entry table, InitPlugin and ClosePlugin.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/host_api.h"

// Any entry point, as the entry table and LookupEntry hand it out; the
// caller casts it to the entry's own type.
typedef void (*EntryFunction)(void);

struct ModuleHeader {
    char Magic[8];                                // "CORVELLA", no terminator
    uint32_t One;                                 // the word 1
    EntryFunction (*LookupEntry)(const char* name);
};

struct YafaAnim;
struct AnimFormat;

// One entry's function address. Each member keeps its entry point's own
// type, so that the table below is a constant expression: a cast between
// function types would not be, and would leave the table to a constructor,
// which the system's loader never runs.
union EntryAddress {
    int32_t (*InitPlugin)(PluginInfo* info, const HostApi* api);
    void (*ClosePlugin)();
    YafaAnim* (*OpenAnim)(const char* fileName, AnimFormat* format);
    uint32_t* (*LoadFrame)(YafaAnim* anim, int32_t frame);
    void (*FreeFrame)(uint32_t* pixels);
    int32_t (*GetFrameDelay)(YafaAnim* anim, int32_t frame);
    void (*CloseAnim)(YafaAnim* anim);
};
static_assert(sizeof(EntryAddress) == sizeof(EntryFunction), "one word an entry");

// A pair of words (name address, function address); a pair of zeros ends
// the table.
struct EntryTableEntry {
    const char* Name;
    EntryAddress Function;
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

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(EntryTableEntry) == 8, "EntryTable layout");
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
#endif

extern const ModuleHeader gModuleHeader;

EntryFunction LookupEntry(const char* name);
int32_t InitPlugin(PluginInfo* info, const HostApi* api);
void ClosePlugin();
