#include "refhost/exec_emulation.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/exec.h"
#include "refhost/host_services.h"

#if defined(__powerpc__) && !defined(__powerpc64__)

#include <sys/mman.h>
#include <unistd.h>

#include <map>

namespace refhost {
namespace {

uint32_t HostEmulCallDirectOS(int32_t libraryVectorOffset);

// What the module sees of the system: an exec base (its contents are never
// read; only its address matters) and the emulation handle.
struct Emulation {
    alignas(16) uint8_t execBase[256] = {};
    EmulHandle handle = {};
    uintptr_t hostR2 = 0;  // the C library's thread pointer of the host
    bool on = true;
    std::map<std::pair<uintptr_t, bool>, void*> stubs;  // (target, into module) -> stub
    uint32_t* stubSpace = nullptr;
    size_t stubWordsLeft = 0;

    Emulation() {
        __asm__ volatile("mr %0,2" : "=r"(hostR2));
        // YAFA_EXEC_EMULATION=off starts the host as a system without exec.
        const char* setting = getenv("YAFA_EXEC_EMULATION");
        on = setting == nullptr || strcmp(setting, "off") != 0;
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        // Nothing of an ordinary process lies in the lowest page (Linux
        // keeps it free below mmap_min_addr, which is why a kernel may
        // refuse this; qemu's user mode allows it).
        void* zero = mmap(nullptr, page, PROT_READ | PROT_WRITE,
                          MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (zero != nullptr) {
            fprintf(stderr,
                    "reference host: cannot map the page at address 0; the target module needs "
                    "the exec base at address 4\n");
            exit(1);
        }
        handle.EmulCallDirectOS = reinterpret_cast<uint32_t (*)(int32_t)>(
            Stub(reinterpret_cast<void*>(&HostEmulCallDirectOS), false));
        WriteBaseWord();
    }

    void WriteBaseWord() {
        uintptr_t address = 4;
        __asm__("" : "+r"(address));
        *reinterpret_cast<volatile uint32_t*>(address) = on ? (uint32_t)(uintptr_t)execBase : 0;
    }

    // A stub of 15 instructions: a frame of its own, r2 saved, r2 set to
    // the handle (into the module) or to the host's thread pointer (out of
    // it), the target called, r2 restored. Arguments in r3-r10 and the
    // results in r3-r4 pass untouched; no entry or service takes more than
    // eight arguments, so none lie on the stack.
    void* Stub(void* target, bool intoModule) {
        const auto key = std::make_pair(reinterpret_cast<uintptr_t>(target), intoModule);
        auto found = stubs.find(key);
        if (found != stubs.end()) return found->second;
        constexpr size_t kStubWords = 16;
        if (stubWordsLeft < kStubWords) {
            const size_t page = (size_t)sysconf(_SC_PAGESIZE);
            void* space = mmap(nullptr, page, PROT_READ | PROT_WRITE | PROT_EXEC,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (space == MAP_FAILED) {
                fprintf(stderr, "reference host: cannot map space for exec stubs\n");
                exit(1);
            }
            stubSpace = static_cast<uint32_t*>(space);
            stubWordsLeft = page / 4;
        }
        const uint32_t r2 = intoModule ? (uint32_t)(uintptr_t)&handle : (uint32_t)hostR2;
        const uint32_t to = (uint32_t)reinterpret_cast<uintptr_t>(target);
        const uint32_t code[kStubWords] = {
            0x9421FFF0u,               // stwu r1,-16(r1)
            0x7C0802A6u,               // mflr r0
            0x90010014u,               // stw  r0,20(r1)
            0x90410008u,               // stw  r2,8(r1)
            0x3C400000u | (r2 >> 16),  // lis  r2,r2value@h
            0x60420000u | (r2 & 0xFFFF),   // ori  r2,r2,r2value@l
            0x3D800000u | (to >> 16),  // lis  r12,target@h
            0x618C0000u | (to & 0xFFFF),   // ori  r12,r12,target@l
            0x7D8903A6u,               // mtctr r12
            0x4E800421u,               // bctrl
            0x80410008u,               // lwz  r2,8(r1)
            0x80010014u,               // lwz  r0,20(r1)
            0x7C0803A6u,               // mtlr r0
            0x38210010u,               // addi r1,r1,16
            0x4E800020u,               // blr
            0x00000000u,
        };
        uint32_t* stub = stubSpace;
        memcpy(stub, code, sizeof code);
        __builtin___clear_cache(reinterpret_cast<char*>(stub), reinterpret_cast<char*>(stub + kStubWords));
        stubSpace += kStubWords;
        stubWordsLeft -= kStubWords;
        stubs[key] = stub;
        return stub;
    }
};

Emulation& State() {
    static Emulation* emulation = new Emulation();
    return *emulation;
}

// Runs with the host's r2 (through a stub), on behalf of module code.
uint32_t HostEmulCallDirectOS(int32_t libraryVectorOffset) {
    EmulHandle& h = State().handle;
    if (libraryVectorOffset != kCopyMemOffset) {
        fprintf(stderr, "emulated exec: the module called library vector offset %d, which it must not\n",
                (int)libraryVectorOffset);
        abort();
    }
    if (h.An[6] != (uint32_t)(uintptr_t)State().execBase) {
        fprintf(stderr, "emulated exec: CopyMem called with A6 = 0x%08x, not the exec base\n",
                (unsigned)h.An[6]);
        abort();
    }
    const uintptr_t source = h.An[0], destination = h.An[1];
    const uint32_t length = h.Dn[0];
    RecordCopyMem(source, destination, length);
    memmove(reinterpret_cast<void*>(destination), reinterpret_cast<const void*>(source), length);
    return h.Dn[0];
}

// The page at address 0 is mapped before any module code can run.
__attribute__((constructor)) void StartEmulation() { State(); }

}  // namespace

bool ExecEmulationBuilt() { return true; }
void SetExecEmulation(bool on) {
    State().on = on;
    State().WriteBaseWord();
}
bool ExecEmulationOn() { return State().on; }
uintptr_t EmulatedExecBase() { return reinterpret_cast<uintptr_t>(State().execBase); }
void* ModuleCodeStub(void* target) { return State().Stub(target, true); }
void* HostServiceStub(void* target) { return State().Stub(target, false); }

}  // namespace refhost

#else

namespace refhost {

bool ExecEmulationBuilt() { return false; }
void SetExecEmulation(bool) {}
bool ExecEmulationOn() { return false; }
uintptr_t EmulatedExecBase() { return 0; }
void* ModuleCodeStub(void* target) { return target; }
void* HostServiceStub(void* target) { return target; }

}  // namespace refhost

#endif
