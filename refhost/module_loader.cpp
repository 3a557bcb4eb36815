/*
 * Takes a module from a path to callable entry points. LoadModule runs the steps in a fixed order,
 * since each needs the one before: the bytes are read through the host's file table, placed as an
 * image and scanned for the header, whose lookup yields the raw addresses that are then wrapped
 * for calls by the host. Once the image is placed, a later failure goes through UnloadModule,
 * which releases it and clears the pointers into it.
 */
#include "refhost/module_loader.h"

#include <string.h>

#include <vector>

#include "refhost/exec_emulation.h"
#include "refhost/host_services.h"

namespace refhost {

const ModuleHeader* FindModuleHeader(const ModuleImage& image) {
    return FindModuleHeaderIn(image.constants.start, image.constants.start + image.constants.size);
}

// False can leave `entries` partly filled, as the lookups store every result before testing for
// null; without a header or LookupEntry it stays untouched.
bool LookupAllEntries(const ModuleHeader* header, ModuleEntries* entries) {
    if (header == nullptr || header->LookupEntry == nullptr) return false;
    return LookupEntriesThrough(AsModuleCode(header->LookupEntry), entries);
}

ModuleEntries AsModuleEntries(const ModuleEntries& raw) {
    ModuleEntries e;
    e.InitPlugin = AsModuleCode(raw.InitPlugin);
    e.ClosePlugin = AsModuleCode(raw.ClosePlugin);
    e.OpenAnim = AsModuleCode(raw.OpenAnim);
    e.LoadFrame = AsModuleCode(raw.LoadFrame);
    e.FreeFrame = AsModuleCode(raw.FreeFrame);
    e.GetFrameDelay = AsModuleCode(raw.GetFrameDelay);
    e.CloseAnim = AsModuleCode(raw.CloseAnim);
    return e;
}

bool ReadModuleFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    bytes->clear();
    const FileOps* files = Api()->File;
    HostFile file = files->Open(path.c_str(), 0);
    if (file == nullptr) {
        if (error) *error = "cannot open the module file";
        return false;
    }
    constexpr int32_t kStep = 64 * 1024;
    // Room for a usual module at once: growing step by step copied what was
    // read and touched every page twice (a third of the command's page
    // faults at start).
    bytes->reserve(512 * 1024);
    for (;;) {
        const size_t have = bytes->size();
        // Tested before each read, so a file of exactly the limit passes and a larger one is
        // dropped at most one step past it.
        if (have > kMaxModuleFileBytes) {
            files->Close(file);
            if (error)
                *error = "larger than any module (" + std::to_string(kMaxModuleFileBytes >> 20) + " MB)";
            return false;
        }
        bytes->resize(have + kStep);
        const int32_t got = files->Read(file, bytes->data() + have, kStep);
        // Cuts the buffer back to what arrived: with 65536 bytes held and 100 read it ends at
        // 65636. A short read only means another round.
        bytes->resize(have + (got > 0 ? (size_t)got : 0));
        if (got <= 0) break;
    }
    files->Close(file);
    return true;
}

bool LoadModule(const std::string& path, LoadedModule* module, std::string* error) {
    *module = LoadedModule{};
    std::vector<uint8_t> bytes;
    if (!ReadModuleFile(path, &bytes, error)) return false;
    if (!PlaceModule(bytes.data(), bytes.size(), &module->image, error)) return false;
    module->header = FindModuleHeader(module->image);
    if (module->header == nullptr) {
        if (error) *error = "no module header in its read-only data";
        UnloadModule(module);
        return false;
    }
    if (!LookupAllEntries(module->header, &module->raw)) {
        if (error) *error = "the module lacks an entry point";
        UnloadModule(module);
        return false;
    }
    module->entries = AsModuleEntries(module->raw);
    return true;
}

void UnloadModule(LoadedModule* module) {
    ReleaseModuleImage(&module->image);
    *module = LoadedModule{};
}

}  // namespace refhost
