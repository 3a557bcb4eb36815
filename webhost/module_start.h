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
#include "refhost/module_entries.h"

namespace webhost {

using refhost::ModuleEntries;

// The header in the instance's static data, or null.
const ModuleHeader* FindModuleHeader();

// All seven entries through the header's LookupEntry. False when any is
// missing.
bool LookupAllEntries(const ModuleHeader* header, ModuleEntries* entries);

}  // namespace webhost
