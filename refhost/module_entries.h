// What every host of ours does once a module is in memory, whatever placed
// it there: find the 16-byte header ("CORVELLA", 1, LookupEntry) by scanning
// the module's read-only data, and ask LookupEntry for the seven entry
// points by name. Header-only and free of the operating system, so that the
// reference host and the web host share it.
#pragma once

#include <stdint.h>
#include <string.h>

#include "host/host_api.h"

namespace refhost {

struct ModuleEntries {
    int32_t (*InitPlugin)(PluginInfo* info, const HostApi* api) = nullptr;
    void (*ClosePlugin)() = nullptr;
    YafaAnim* (*OpenAnim)(const char* fileName, AnimFormat* format) = nullptr;
    uint32_t* (*LoadFrame)(YafaAnim* anim, int32_t frame) = nullptr;
    void (*FreeFrame)(uint32_t* pixels) = nullptr;
    int32_t (*GetFrameDelay)(YafaAnim* anim, int32_t frame) = nullptr;
    void (*CloseAnim)(YafaAnim* anim) = nullptr;
};

// The first header at a 4-byte boundary in [start, end), or null.
inline const ModuleHeader* FindModuleHeaderIn(uintptr_t start, uintptr_t end) {
    for (uintptr_t at = (start + 3) & ~(uintptr_t)3; at + sizeof(ModuleHeader) <= end; at += 4) {
        const char* p = reinterpret_cast<const char*>(at);
        if (memcmp(p, "CORVELLA", 8) != 0) continue;
        uint32_t word;
        memcpy(&word, p + 8, 4);
        if (word == 1) return reinterpret_cast<const ModuleHeader*>(at);
    }
    return nullptr;
}

// All seven entries through `lookup` (the header's LookupEntry, or a host's
// way of calling it). False when any is missing.
template <typename Lookup>
bool LookupEntriesThrough(Lookup lookup, ModuleEntries* entries) {
    entries->InitPlugin = reinterpret_cast<decltype(entries->InitPlugin)>(lookup("InitPlugin"));
    entries->ClosePlugin = reinterpret_cast<decltype(entries->ClosePlugin)>(lookup("ClosePlugin"));
    entries->OpenAnim = reinterpret_cast<decltype(entries->OpenAnim)>(lookup("OpenAnim"));
    entries->LoadFrame = reinterpret_cast<decltype(entries->LoadFrame)>(lookup("LoadFrame"));
    entries->FreeFrame = reinterpret_cast<decltype(entries->FreeFrame)>(lookup("FreeFrame"));
    entries->GetFrameDelay =
        reinterpret_cast<decltype(entries->GetFrameDelay)>(lookup("GetFrameDelay"));
    entries->CloseAnim = reinterpret_cast<decltype(entries->CloseAnim)>(lookup("CloseAnim"));
    return entries->InitPlugin && entries->ClosePlugin && entries->OpenAnim &&
           entries->LoadFrame && entries->FreeFrame && entries->GetFrameDelay &&
           entries->CloseAnim;
}

}  // namespace refhost
