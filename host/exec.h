// The one piece of the operating system the module touches: the exec
// library, whose base lies at absolute address 4 and whose CopyMem does the
// block copies of delta animations (a key frame into the work planes, one
// plane onto the other) while that base is known.
//
// Native PowerPC code reaches exec through the system's emulation handle,
// whose address the system keeps in r2 while native code runs (module code
// never changes r2). A call stores its arguments in the handle's 68k
// register words and calls EmulCallDirectOS with the function's library
// vector offset; D0 holds the result.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The exec library base, written once by InitPlugin (0 without exec).
extern uintptr_t gExecBase;

struct EmulHandle {
    uint32_t Dn[8];        // 0x00: 68k data registers D0..D7
    uint32_t An[8];        // 0x20: 68k address registers A0..A7
    uint32_t Reserved[9];  // 0x40
    uint32_t (*EmulCallDirectOS)(int32_t libraryVectorOffset);  // 0x64
};

// CopyMem(source A0, destination A1, length D0), exec base in A6.
constexpr int32_t kCopyMemOffset = -624;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(EmulHandle, An) == 0x20, "EmulHandle layout");
static_assert(offsetof(EmulHandle, EmulCallDirectOS) == 0x64, "EmulHandle layout");
#endif

// The exec base as InitPlugin reads it. The module file for the target
// reads the word at address 4 (0 on a system without exec); every other
// build (native programs, and the copy of the module linked into test
// programs on PowerPC, which runs without the emulation handle) returns 0
// without reading.
uintptr_t ReadExecBase();

// Block copy for the delta planes. The module file for the target calls
// exec's CopyMem through the emulation handle while the exec-base global is
// non-zero and copies by itself when it is 0; every other build always
// copies by itself. Blocks must not overlap; a length of 0 copies nothing
// and calls nothing.
void CopyMem(const void* source, void* destination, uint32_t length);
