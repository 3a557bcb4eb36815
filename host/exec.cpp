#include "host/exec.h"

#include <string.h>

#if defined(__powerpc__) && !defined(__powerpc64__) && !defined(YAFA_LINKED_INTO_HOST)

// The target system: exec's base is the word at address 4, and its
// functions are called through the emulation handle in r2.

uintptr_t ReadExecBase() {
    // The address goes through an empty asm so that the compiler sees a
    // plain pointer, not a constant it would take for a null dereference.
    uintptr_t address = 4;
    __asm__("" : "+r"(address));
    return *reinterpret_cast<const volatile uint32_t*>(address);
}

void CopyMem(const void* source, void* destination, uint32_t length) {
    if (length == 0) return;
    if (gExecBase == 0) {
        memcpy(destination, source, length);
        return;
    }
    volatile EmulHandle* handle;
    __asm__ volatile("mr %0,2" : "=r"(handle));
    handle->An[0] = (uint32_t)(uintptr_t)source;
    handle->An[1] = (uint32_t)(uintptr_t)destination;
    handle->Dn[0] = length;
    handle->An[6] = (uint32_t)gExecBase;
    handle->EmulCallDirectOS(kCopyMemOffset);
}

#else

// Every other build: a native program on an ordinary operating system,
// where there is no exec library, nothing is mapped at address 4 and no
// emulation handle exists, so the base is 0 and the module's own copy
// serves. The copy of the module linked into test programs on PowerPC is
// built this way too: test code calls its internal operations directly,
// without the handle in r2 (the module file is the target build).
uintptr_t ReadExecBase() { return 0; }

void CopyMem(const void* source, void* destination, uint32_t length) {
    if (length != 0) memcpy(destination, source, length);
}

#endif
