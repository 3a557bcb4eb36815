#include "refhost/module_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <string.h>

namespace refhost {
namespace {

struct ScanRequest {
    uintptr_t base;  // load address of the object to scan
    const ModuleHeader* found;
};

const ModuleHeader* ScanRange(uintptr_t start, uintptr_t end) {
    start = (start + 3) & ~(uintptr_t)3;
    for (uintptr_t at = start; at + sizeof(ModuleHeader) <= end; at += 4) {
        const char* p = reinterpret_cast<const char*>(at);
        if (memcmp(p, "CORVELLA", 8) != 0) continue;
        uint32_t word;
        memcpy(&word, p + 8, 4);
        if (word == 1) return reinterpret_cast<const ModuleHeader*>(at);
    }
    return nullptr;
}

int ScanObject(struct dl_phdr_info* info, size_t, void* data) {
    ScanRequest* request = static_cast<ScanRequest*>(data);
    if (info->dlpi_addr != request->base) return 0;
    for (int i = 0; i < info->dlpi_phnum && request->found == nullptr; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_R)) continue;
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        request->found = ScanRange(start, start + segment.p_filesz);
    }
    return request->found != nullptr;
}

}  // namespace

const ModuleHeader* FindModuleHeader(void* dlHandle) {
    struct link_map* map = nullptr;
    if (dlHandle == nullptr || dlinfo(dlHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr)
        return nullptr;
    ScanRequest request{(uintptr_t)map->l_addr, nullptr};
    dl_iterate_phdr(&ScanObject, &request);
    return request.found;
}

bool LookupAllEntries(const ModuleHeader* header, ModuleEntries* entries) {
    if (header == nullptr || header->LookupEntry == nullptr) return false;
    auto find = [&](const char* name) { return header->LookupEntry(name); };
    entries->InitPlugin = reinterpret_cast<decltype(entries->InitPlugin)>(find("InitPlugin"));
    entries->ClosePlugin = reinterpret_cast<decltype(entries->ClosePlugin)>(find("ClosePlugin"));
    entries->OpenAnim = reinterpret_cast<decltype(entries->OpenAnim)>(find("OpenAnim"));
    entries->LoadFrame = reinterpret_cast<decltype(entries->LoadFrame)>(find("LoadFrame"));
    entries->FreeFrame = reinterpret_cast<decltype(entries->FreeFrame)>(find("FreeFrame"));
    entries->GetFrameDelay =
        reinterpret_cast<decltype(entries->GetFrameDelay)>(find("GetFrameDelay"));
    entries->CloseAnim = reinterpret_cast<decltype(entries->CloseAnim)>(find("CloseAnim"));
    return entries->InitPlugin && entries->ClosePlugin && entries->OpenAnim &&
           entries->LoadFrame && entries->FreeFrame && entries->GetFrameDelay &&
           entries->CloseAnim;
}

bool LoadModule(const std::string& path, LoadedModule* module, std::string* error) {
    *module = LoadedModule{};
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        if (error) *error = std::string("cannot load module: ") + (reason ? reason : path);
        return false;
    }
    const ModuleHeader* header = FindModuleHeader(handle);
    if (header == nullptr) {
        if (error) *error = "no module header in " + path;
        dlclose(handle);
        return false;
    }
    ModuleEntries entries;
    if (!LookupAllEntries(header, &entries)) {
        if (error) *error = "module " + path + " lacks an entry point";
        dlclose(handle);
        return false;
    }
    module->handle = handle;
    module->header = header;
    module->entries = entries;
    return true;
}

void UnloadModule(LoadedModule* module) {
    if (module->handle) dlclose(module->handle);
    *module = LoadedModule{};
}

}  // namespace refhost
