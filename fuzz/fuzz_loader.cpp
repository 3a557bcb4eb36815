// The reference host's module loader on a hostile module file (seeded with
// the real one): placing and relocating must never read outside the file or
// write outside the placed block, and a refused file leaves nothing mapped.
// The placed code is never run: a mutated module's code is anybody's.
#include "fuzz/fuzz_common.h"
#include "refhost/elf_module.h"
#include "refhost/module_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    refhost::ModuleImage image;
    std::string error;
    if (refhost::PlaceModule(data, size, &image, &error)) {
        fuzz::Require(image.block != nullptr && image.code.size != 0, "a placed module has code");
        const ModuleHeader* header = refhost::FindModuleHeader(image);
        if (header != nullptr) {
            const uintptr_t at = reinterpret_cast<uintptr_t>(header);
            fuzz::Require(at >= image.constants.start &&
                              at + sizeof(ModuleHeader) <= image.constants.start + image.constants.size,
                          "the header lies in the placed constants");
        }
        refhost::ReleaseModuleImage(&image);
    } else {
        fuzz::Require(image.block == nullptr, "a refused module maps nothing");
        fuzz::Require(!error.empty() && error.find('\n') == std::string::npos,
                      "a refusal gives one line");
    }
    fuzz::Require(refhost::LiveModuleImages() == 0, "every placed module is released");
    return 0;
}
