#include "host/exec.h"

#include <string.h>

// Every system this module is built for here has no exec library: nothing is
// mapped at address 4, so the base is 0 and the module's own copy serves
// every block copy. A build for the real system would read the word at
// address 4 and pass copies to exec's CopyMem while it is non-zero.
uintptr_t ReadExecBase() { return 0; }

void CopyMem(const void* source, void* destination, uint32_t length) {
    memcpy(destination, source, length);
}
