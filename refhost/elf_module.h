// Places a module file in memory the way the target system's loader does.
//
// A native module is one ELF relocatable object (type ET_REL) of the build's
// machine: sections and RELA relocations, every symbol resolved inside it.
// Placing it means: check the ELF header and the section table (every
// index, offset and size), put all allocated sections into one block with
// their alignment, copy their contents, leave .bss zero, apply every
// relocation, then protect the block (code read and execute, constants read
// only, data read and write). Nothing of the module runs: no constructors,
// no dynamic linker, no symbol lookup from outside. Whatever needs more than
// that is refused, with one line naming the cause.
//
// The module file comes from outside like any animation, so every byte of it
// is checked before it is used; a refused file leaves nothing behind.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace refhost {

// One placed section.
struct PlacedSection {
    uintptr_t start = 0;
    uintptr_t size = 0;
};

struct ModuleImage {
    void* block = nullptr;  // the mapping that holds every placed section
    size_t blockSize = 0;
    // The merged ranges, each page-aligned in the block: code, read-only
    // data (where the host looks for the module header), writable data
    // with .bss behind it.
    PlacedSection code;
    PlacedSection constants;
    PlacedSection data;
};

// The largest module file the loader reads, and the largest block it maps.
constexpr size_t kMaxModuleFileBytes = 64u << 20;
constexpr size_t kMaxModuleImageBytes = 256u << 20;

// Places and relocates the module file held in `file`. On failure returns
// false with the cause in `error` and nothing mapped.
bool PlaceModule(const uint8_t* file, size_t size, ModuleImage* image, std::string* error);

// Checks a module file of either kind this loader knows, 32-bit big-endian
// PowerPC or x86-64, whatever machine runs the host, and relocates it in a
// block of its own as if the block lay at `base`: the same checks and
// layout as PlaceModule, every relocation written in the file's byte order
// into the block, which stays readable and writable and never runs (so the
// fuzz target reaches every relocation formula on any host). Released with
// ReleaseModuleImage. A 32-bit file needs base and block below 4 GB.
bool RelocateModule(const uint8_t* file, size_t size, uint64_t base, ModuleImage* image,
                    std::string* error);

// Makes freshly written code at [start, start + length) visible to
// instruction fetch. On 32-bit PowerPC the caches are not coherent: every
// data-cache line of the range is written back (dcbst), then every
// instruction-cache line invalidated (icbi), with the line sizes the kernel
// gives in the auxiliary vector (32 bytes if it gives none), each pass
// closed by sync and the whole by isync. Elsewhere the compiler's
// __builtin___clear_cache. Touches no line outside the range.
void FlushInstructionCache(uintptr_t start, size_t length);

// Unmaps a placed module; an empty image is left as it is.
void ReleaseModuleImage(ModuleImage* image);

// Placed modules not released yet (for tests: a refused file leaks nothing).
size_t LiveModuleImages();

// Bytes of symbol and section names the loader has read since the program
// started, all loads together (for tests: the work on names is bounded by
// the number of symbols and sections, never by the length of the names).
uint64_t NameBytesExamined();

}  // namespace refhost
