// The reference host playing the target system's part for exec on 32-bit
// PowerPC: the page at address 0 is mapped readable only (the host makes it
// writable just while it writes the base word, so a write through a null
// pointer faults) and the word at address 4 holds the address of a small
// exec base of the host's own; module code runs with the emulation handle
// in r2, and the handle's EmulCallDirectOS performs CopyMem (library vector
// offset -624) and records it in the call record. CopyMem of overlapping
// blocks, or any other exec call, stops the program with a message: the
// module calls nothing else. After each call D0, D1, A0 and A1 are 0, as
// registers an exec call may change.
//
// r2 is the C library's thread pointer in host code, so every passage
// between host and module goes through a small stub that swaps it: into the
// module (entry points, LookupEntry) the stub puts the handle in r2 and
// takes the host's value back on return; out of the module (every host
// service, EmulCallDirectOS) it puts the host's value, taken once at
// start-up, back in r2. So module code runs on one thread only, the one
// that started the program: a stub into the module called on any other
// thread stops the program with a message. The stubs are built when first
// asked for, on pages that are writable only while a stub is written.
//
// On every other build there is no exec: the stubs are the functions
// themselves and the word at address 4 is never touched.
#pragma once

#include <stdint.h>

struct EmulHandle;

namespace refhost {

// Whether this build emulates exec (32-bit PowerPC).
bool ExecEmulationBuilt();

// Turns the emulated exec on (the word at address 4 holds the base, the
// default where built) or off (it holds 0, as on a system without exec).
// InitPlugin reads the word, so set this before it. The environment
// variable YAFA_EXEC_EMULATION=off makes off the start setting of a program.
void SetExecEmulation(bool on);
bool ExecEmulationOn();
// The emulated exec base, or 0 where not built.
uintptr_t EmulatedExecBase();
// The emulation handle that module code finds in r2, or null where not
// built.
EmulHandle* EmulationHandle();

// A function of the same type as `target` that runs `target` as module
// code (with the handle in r2), or as a host service called from module
// code (with the host's r2). `target` itself where not built.
void* ModuleCodeStub(void* target);
void* HostServiceStub(void* target);

template <typename F>
F AsModuleCode(F target) {
    return target ? reinterpret_cast<F>(ModuleCodeStub(reinterpret_cast<void*>(target))) : target;
}
template <typename F>
F AsHostService(F target) {
    return target ? reinterpret_cast<F>(HostServiceStub(reinterpret_cast<void*>(target))) : target;
}

}  // namespace refhost
