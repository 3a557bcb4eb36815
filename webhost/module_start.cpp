#include "webhost/module_start.h"

// The linker's marks around the instance's static data: it starts at
// __global_base and ends at __data_end; the stack and the heap lie behind.
extern "C" char __global_base;
extern "C" char __data_end;

namespace webhost {

// This host's own "CORVELLA" literal lies in the same data, but its
// terminator stands where a header has the first byte of the word 1, so the
// scan cannot take it for the module's.
const ModuleHeader* FindModuleHeader() {
    return refhost::FindModuleHeaderIn((uintptr_t)&__global_base, (uintptr_t)&__data_end);
}

bool LookupAllEntries(const ModuleHeader* header, ModuleEntries* entries) {
    if (header == nullptr || header->LookupEntry == nullptr) return false;
    return refhost::LookupEntriesThrough(header->LookupEntry, entries);
}

}  // namespace webhost
