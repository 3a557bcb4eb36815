// The module's side of what the host sees before any animation is opened:
// the module header (its record is in host/host_api.h), the entry table,
// InitPlugin and ClosePlugin.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/host_api.h"

struct YafaAnim;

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

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(EntryTableEntry) == 8, "EntryTable layout");
#endif

extern const ModuleHeader gModuleHeader;

EntryFunction LookupEntry(const char* name);
int32_t InitPlugin(PluginInfo* info, const HostApi* api);
void ClosePlugin();
