// The one piece of the operating system the module touches: the exec
// library, whose base lies at absolute address 4 and whose CopyMem does the
// block copies while that base is known. Builds for systems without exec
// (every build we can run) see a base of 0 and copy with the module's own
// routine.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The exec base as InitPlugin reads it: the word at address 4 on the real
// system, 0 where there is no exec.
uintptr_t ReadExecBase();

// Block copy for the frame decoders: exec's CopyMem while the exec-base
// global is non-zero, the module's own copy otherwise. Blocks must not
// overlap.
void CopyMem(const void* source, void* destination, uint32_t length);
