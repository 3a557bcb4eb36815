// The module's entry points as linked from the static library, in the same
// record the reference host fills from a loaded module file. Tests use it to
// run entry-level checks under the sanitizers, which the module file (built
// without any runtime) cannot carry.
#pragma once

#include <string>

#include "frames/frames.h"
#include "plugin/plugin.h"
#include "refhost/module_loader.h"
#include "yafa/anim.h"

namespace testkit {

inline refhost::ModuleEntries LinkedModule() {
    refhost::ModuleEntries e;
    e.InitPlugin = &InitPlugin;
    e.ClosePlugin = &ClosePlugin;
    e.OpenAnim = &OpenAnim;
    e.LoadFrame = &LoadFrame;
    e.FreeFrame = &FreeFrame;
    e.GetFrameDelay = &GetFrameDelay;
    e.CloseAnim = &CloseAnim;
    return e;
}

// The module file at `path`, loaded once per program as the host loads it.
// When it cannot be loaded the entries are all null and `error` (if given)
// says why.
inline const refhost::ModuleEntries& LoadedModuleOnce(const char* path, std::string* error) {
    static refhost::LoadedModule module;
    static std::string reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (!refhost::LoadModule(path, &module, &reason)) module = refhost::LoadedModule{};
    }
    if (error) *error = reason;
    return module.entries;
}

}  // namespace testkit
