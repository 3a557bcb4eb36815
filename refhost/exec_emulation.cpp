#include "refhost/exec_emulation.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/exec.h"
#include "refhost/elf_module.h"
#include "refhost/host_services.h"

#if defined(__powerpc__) && !defined(__powerpc64__)

#include <sys/mman.h>
#include <unistd.h>

#include <map>

namespace refhost {
namespace {

uint32_t HostEmulCallDirectOS(int32_t libraryVectorOffset);
void ModuleCalledOnAnotherThread();

// What the module sees of the system: an exec base (its contents are never
// read; only its address matters) and the emulation handle.
struct Emulation {
    alignas(16) uint8_t execBase[256] = {};
    EmulHandle handle = {};
    uintptr_t hostR2 = 0;  // the C library's thread pointer of the host
    bool on = true;
    std::map<std::pair<uintptr_t, bool>, void*> stubs;  // (target, into module) -> stub
    uint32_t* stubPage = nullptr;  // the page that new stubs go to
    size_t stubWordsUsed = 0;
    size_t page = 0;

    Emulation() {
        __asm__ volatile("mr %0,2" : "=r"(hostR2));
        // YAFA_EXEC_EMULATION=off starts the host as a system without exec.
        const char* setting = getenv("YAFA_EXEC_EMULATION");
        on = setting == nullptr || strcmp(setting, "off") != 0;
        page = (size_t)sysconf(_SC_PAGESIZE);
        // Nothing of an ordinary process lies in the lowest page (Linux
        // keeps it free below mmap_min_addr, which is why a kernel may
        // refuse this; qemu's user mode allows it). It is readable only,
        // except while the host writes the base word, so that a write
        // through a null pointer still faults.
        void* zero = mmap(nullptr, page, PROT_READ,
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
        if (mprotect(nullptr, page, PROT_READ | PROT_WRITE) != 0) {
            fprintf(stderr, "reference host: cannot make the page at address 0 writable\n");
            exit(1);
        }
        uintptr_t address = 4;
        __asm__("" : "+r"(address));
        *reinterpret_cast<volatile uint32_t*>(address) = on ? (uint32_t)(uintptr_t)execBase : 0;
        if (mprotect(nullptr, page, PROT_READ) != 0) {
            fprintf(stderr, "reference host: cannot make the page at address 0 read-only\n");
            exit(1);
        }
    }

    // A stub: a frame of its own, r2 saved, r2 set to the handle (into the
    // module) or to the host's thread pointer (out of it), the target
    // called, r2 restored. A stub into the module first checks that it runs
    // on the thread whose thread pointer the host took at start-up: the
    // stubs out of the module give module code that thread's r2 back, so
    // module code runs on that thread only. Arguments in r3-r10 and the
    // results in r3-r4 pass untouched; no entry or service takes more than
    // eight arguments, so none lie on the stack.
    void* Stub(void* target, bool intoModule) {
        const auto key = std::make_pair(reinterpret_cast<uintptr_t>(target), intoModule);
        auto found = stubs.find(key);
        if (found != stubs.end()) return found->second;
        const uint32_t r2 = intoModule ? (uint32_t)(uintptr_t)&handle : (uint32_t)hostR2;
        const uint32_t to = (uint32_t)reinterpret_cast<uintptr_t>(target);
        const uint32_t host = (uint32_t)hostR2;
        const uint32_t fail = (uint32_t)reinterpret_cast<uintptr_t>(&ModuleCalledOnAnotherThread);
        uint32_t code[kStubWords];
        size_t n = 0;
        code[n++] = 0x9421FFF0u;  // stwu r1,-16(r1)
        code[n++] = 0x7C0802A6u;  // mflr r0
        code[n++] = 0x90010014u;  // stw  r0,20(r1)
        code[n++] = 0x90410008u;  // stw  r2,8(r1)
        if (intoModule) {
            code[n++] = 0x3C000000u | (host >> 16);    // lis   r0,host@h
            code[n++] = 0x60000000u | (host & 0xFFFF);  // ori   r0,r0,host@l
            code[n++] = 0x7C020040u;                    // cmplw r2,r0
            code[n++] = 0x41820014u;                    // beq   past the next four
            code[n++] = 0x3D800000u | (fail >> 16);    // lis   r12,fail@h
            code[n++] = 0x618C0000u | (fail & 0xFFFF);  // ori   r12,r12,fail@l
            code[n++] = 0x7D8903A6u;                    // mtctr r12
            code[n++] = 0x4E800421u;                    // bctrl (does not return)
        }
        code[n++] = 0x3C400000u | (r2 >> 16);     // lis  r2,r2value@h
        code[n++] = 0x60420000u | (r2 & 0xFFFF);  // ori  r2,r2,r2value@l
        code[n++] = 0x3D800000u | (to >> 16);     // lis  r12,target@h
        code[n++] = 0x618C0000u | (to & 0xFFFF);  // ori  r12,r12,target@l
        code[n++] = 0x7D8903A6u;                  // mtctr r12
        code[n++] = 0x4E800421u;                  // bctrl
        code[n++] = 0x80410008u;                  // lwz  r2,8(r1)
        code[n++] = 0x80010014u;                  // lwz  r0,20(r1)
        code[n++] = 0x7C0803A6u;                  // mtlr r0
        code[n++] = 0x38210010u;                  // addi r1,r1,16
        code[n++] = 0x4E800020u;                  // blr
        while (n < kStubWords) code[n++] = 0;

        // The stub pages are never writable and executable at once: a page
        // is made writable for a new stub and read-and-execute again before
        // any stub on it can run.
        if (stubPage == nullptr || stubWordsUsed + kStubWords > page / 4) {
            void* space = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (space == MAP_FAILED) {
                fprintf(stderr, "reference host: cannot map space for exec stubs\n");
                exit(1);
            }
            stubPage = static_cast<uint32_t*>(space);
            stubWordsUsed = 0;
        } else if (mprotect(stubPage, page, PROT_READ | PROT_WRITE) != 0) {
            fprintf(stderr, "reference host: cannot make the exec stubs writable\n");
            exit(1);
        }
        uint32_t* stub = stubPage + stubWordsUsed;
        memcpy(stub, code, sizeof code);
        if (mprotect(stubPage, page, PROT_READ | PROT_EXEC) != 0) {
            fprintf(stderr, "reference host: cannot make the exec stubs executable\n");
            exit(1);
        }
        FlushInstructionCache(reinterpret_cast<uintptr_t>(stub), sizeof code);
        stubWordsUsed += kStubWords;
        stubs[key] = stub;
        return stub;
    }
    static constexpr size_t kStubWords = 24;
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
    // exec's CopyMem does not promise anything for overlapping blocks.
    if (length != 0 && (uint64_t)source < (uint64_t)destination + length &&
        (uint64_t)destination < (uint64_t)source + length) {
        fprintf(stderr,
                "emulated exec: CopyMem of %u bytes from 0x%08x to 0x%08x, blocks that overlap\n",
                (unsigned)length, (unsigned)source, (unsigned)destination);
        abort();
    }
    RecordCopyMem(source, destination, length);
    memcpy(reinterpret_cast<void*>(destination), reinterpret_cast<const void*>(source), length);
    // D0, D1, A0 and A1 are the registers that an exec call may change:
    // cleared, so that module code that counts on them after a call fails
    // in every test, as it could on the system.
    h.Dn[0] = h.Dn[1] = h.An[0] = h.An[1] = 0;
    return 0;
}

// Runs on the calling thread, before its r2 is changed.
void ModuleCalledOnAnotherThread() {
    fprintf(stderr,
            "reference host: module code called on a thread other than the one that started the "
            "host (module code runs on one thread only)\n");
    abort();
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
EmulHandle* EmulationHandle() { return &State().handle; }
void* ModuleCodeStub(void* target) { return State().Stub(target, true); }
void* HostServiceStub(void* target) { return State().Stub(target, false); }

}  // namespace refhost

#else

namespace refhost {

bool ExecEmulationBuilt() { return false; }
void SetExecEmulation(bool) {}
bool ExecEmulationOn() { return false; }
uintptr_t EmulatedExecBase() { return 0; }
EmulHandle* EmulationHandle() { return nullptr; }
void* ModuleCodeStub(void* target) { return target; }
void* HostServiceStub(void* target) { return target; }

}  // namespace refhost

#endif
