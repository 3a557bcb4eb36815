// The reference host's module loader on a hostile module file (seeded with
// the module files of both machines): placing and relocating must never
// read outside the file or write outside the placed block, and a refused
// file leaves nothing mapped. Every input goes through the loader twice:
// placed as a module of this host's own machine, and relocated in a buffer
// as a file of its own kind (32-bit PowerPC or x86-64, on any host), so
// that the relocation formulas of both machines (REL24, REL14, the HA/LO
// pair, ADDR32, PC32, ...) are fuzzed in the native build. The placed or
// relocated code is never run: a mutated module's code is anybody's.
#include "fuzz/fuzz_common.h"
#include "refhost/elf_module.h"
#include "refhost/module_loader.h"

namespace {

// Where the buffer is taken to lie: low enough for a 32-bit file's largest
// block.
constexpr uint64_t kRelocatedBase = 0x10000000;

void CheckRefusal(const refhost::ModuleImage& image, const std::string& error) {
    fuzz::Require(image.block == nullptr, "a refused module maps nothing");
    fuzz::Require(!error.empty() && error.find('\n') == std::string::npos, "a refusal gives one line");
}

void CheckRanges(const refhost::ModuleImage& image) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(image.block);
    fuzz::Require(image.block != nullptr && image.code.size != 0, "a placed module has code");
    for (const refhost::PlacedSection* range : {&image.code, &image.constants, &image.data})
        fuzz::Require(range->start >= start && range->start - start <= image.blockSize &&
                          range->size <= image.blockSize - (range->start - start),
                      "every range lies in the block");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    refhost::ModuleImage image;
    std::string error;
    if (refhost::PlaceModule(data, size, &image, &error)) {
        CheckRanges(image);
        const ModuleHeader* header = refhost::FindModuleHeader(image);
        if (header != nullptr) {
            const uintptr_t at = reinterpret_cast<uintptr_t>(header);
            fuzz::Require(at >= image.constants.start &&
                              at + sizeof(ModuleHeader) <= image.constants.start + image.constants.size,
                          "the header lies in the placed constants");
        }
        refhost::ReleaseModuleImage(&image);
    } else {
        CheckRefusal(image, error);
    }

    refhost::ModuleImage buffer;
    error.clear();
    if (refhost::RelocateModule(data, size, kRelocatedBase, &buffer, &error)) {
        CheckRanges(buffer);
        refhost::ReleaseModuleImage(&buffer);
    } else {
        CheckRefusal(buffer, error);
    }
    fuzz::Require(refhost::LiveModuleImages() == 0, "every placed module is released");
    return 0;
}
