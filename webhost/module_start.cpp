#include "webhost/module_start.h"

#include <string.h>

// The linker's marks around the instance's static data: it starts at
// __global_base and ends at __data_end; the stack and the heap lie behind.
extern "C" char __global_base;
extern "C" char __data_end;

namespace webhost {

// This host's own "CORVELLA" literal lies in the same data, but its
// terminator stands where a header has the first byte of the word 1, so the
// scan cannot take it for the module's.
const ModuleHeader* FindModuleHeader() {
    static const char magic[] = "CORVELLA";
    uintptr_t at = ((uintptr_t)&__global_base + 3) & ~(uintptr_t)3;
    const uintptr_t end = (uintptr_t)&__data_end;
    for (; at + sizeof(ModuleHeader) <= end; at += 4) {
        const char* p = reinterpret_cast<const char*>(at);
        if (memcmp(p, magic, 8) != 0) continue;
        uint32_t word;
        memcpy(&word, p + 8, 4);
        if (word == 1) return reinterpret_cast<const ModuleHeader*>(at);
    }
    return nullptr;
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

}  // namespace webhost
