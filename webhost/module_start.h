// Finds the module inside this WebAssembly instance the way the host
// application finds it in a loaded module: by its 16-byte header
// ("CORVELLA", 1, LookupEntry) in the static data, then every entry point
// through LookupEntry by name. The module's symbols are never used: its
// sources are linked into the instance unchanged, and the header is all the
// host knows of them.
#pragma once

#include <stdint.h>

#include "host/host_api.h"
#include "plugin/plugin.h"

struct YafaAnim;  // opaque to the host
struct AnimFormat;

namespace webhost {

struct ModuleEntries {
    int32_t (*InitPlugin)(PluginInfo* info, const HostApi* api) = nullptr;
    void (*ClosePlugin)() = nullptr;
    YafaAnim* (*OpenAnim)(const char* fileName, AnimFormat* format) = nullptr;
    uint32_t* (*LoadFrame)(YafaAnim* anim, int32_t frame) = nullptr;
    void (*FreeFrame)(uint32_t* pixels) = nullptr;
    int32_t (*GetFrameDelay)(YafaAnim* anim, int32_t frame) = nullptr;
    void (*CloseAnim)(YafaAnim* anim) = nullptr;
};

// The header in the instance's static data, or null.
const ModuleHeader* FindModuleHeader();

// All seven entries through the header's LookupEntry. False when any is
// missing.
bool LookupAllEntries(const ModuleHeader* header, ModuleEntries* entries);

}  // namespace webhost
