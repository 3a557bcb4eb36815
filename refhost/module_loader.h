// Loads a module file the way the host application does: map it, find its
// 16-byte header ("CORVELLA", 1, LookupEntry) by scanning the loaded
// segments, and ask LookupEntry for every entry point by name. The module's
// symbols are never consulted.
#pragma once

#include <stdint.h>

#include <string>

#include "host/host_api.h"
#include "plugin/plugin.h"

struct YafaAnim;  // opaque to the host
struct AnimFormat;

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

struct LoadedModule {
    void* handle = nullptr;
    const ModuleHeader* header = nullptr;
    ModuleEntries entries;
};

// Finds the module header inside the object loaded as `dlHandle`, or null.
const ModuleHeader* FindModuleHeader(void* dlHandle);

// Looks up all seven entries through the header's LookupEntry. False when
// any is missing.
bool LookupAllEntries(const ModuleHeader* header, ModuleEntries* entries);

// Loads `path`. On failure returns false with a reason in `error`.
bool LoadModule(const std::string& path, LoadedModule* module, std::string* error);
void UnloadModule(LoadedModule* module);

}  // namespace refhost
