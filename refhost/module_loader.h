// Loads a module file the way the host application does on the target
// system: read the file through the host's file services, place and
// relocate it (refhost/elf_module.h), find its 16-byte header ("CORVELLA",
// 1, LookupEntry) by scanning the placed read-only data, and ask
// LookupEntry for every entry point by name. The module's symbols are never
// consulted and none of its code runs before LookupEntry.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "host/host_api.h"
#include "refhost/elf_module.h"
#include "refhost/module_entries.h"

namespace refhost {

struct LoadedModule {
    ModuleImage image;
    const ModuleHeader* header = nullptr;
    ModuleEntries entries;  // for calls by the host (see refhost/exec_emulation.h)
    ModuleEntries raw;      // the addresses as LookupEntry gave them
    bool Loaded() const { return image.block != nullptr; }
};

// Finds the module header in the placed read-only data of `image`, or null.
const ModuleHeader* FindModuleHeader(const ModuleImage& image);

// Looks up all seven entries through the header's LookupEntry (run as module
// code). False when any is missing.
bool LookupAllEntries(const ModuleHeader* header, ModuleEntries* entries);

// Reads the whole file `path` through the reference host's file services
// (so an in-memory file of the host serves as well as one on disk). The
// reason of a failure does not name the path.
bool ReadModuleFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// The entries in a form the host calls: each runs as module code, with the
// emulated system's r2 on PowerPC; the same addresses elsewhere.
ModuleEntries AsModuleEntries(const ModuleEntries& raw);

// Loads `path`. On failure returns false with a one-line reason in `error`
// and nothing left mapped or open. The reason does not repeat the path:
// the caller names the file.
bool LoadModule(const std::string& path, LoadedModule* module, std::string* error);
void UnloadModule(LoadedModule* module);

}  // namespace refhost
