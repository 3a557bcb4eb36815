// Module header, entry table, InitPlugin and ClosePlugin.
//
// The host finds the module by scanning it for the 16-byte header
// "CORVELLA", 1, LookupEntry; it then asks LookupEntry for each entry point
// by name. Header, table and texts are constant-initialised data in the
// read-only section: the system's loader places and relocates the module and
// runs none of its code, so nothing here may need a constructor (constinit
// makes the compiler prove it).
#include "plugin/plugin.h"

#include "host/exec.h"
#include "host/host.h"
#include "yafa/anim.h"
#include "frames/frames.h"

constinit uintptr_t gExecBase = 0;
constinit const HostApi* gHostApi = nullptr;

// For the operating system's version tools; nothing refers to it, so it is
// kept explicitly.
__attribute__((used)) static constinit const char kVersionString[] =
    "$VER: yafa.cvl 1.1 (02.07.15) [MorphOS]";

namespace {

constexpr int32_t kPluginKind = 8;  // animation loader
constexpr int32_t kPluginVersion = 1;
constexpr int32_t kPluginRevision = 1;
constexpr int32_t kWrittenForHostVersion = 5;
constexpr int32_t kWrittenForHostRevision = 0;

constinit const char kName[] = "YAFA";
constinit const char kBaseName[] = "yafa";
constinit const char kAuthor[] = "The yafa.cvl developers";
constinit const char kDescription[] = "Enables Corvella to load YAFA anims";
constinit const char kWebAddress[] = "https://yafa-cvl.invalid/";
constinit const char kDate[] = "02.07.15";
constinit const char kFileTypeName[] = "IFF YAFA";
constinit const char kFileTypeExtension[] = "yafa";

constinit const EntryTableEntry kEntryTable[] = {
    {"InitPlugin", {.InitPlugin = &InitPlugin}},
    {"ClosePlugin", {.ClosePlugin = &ClosePlugin}},
    {"OpenAnim", {.OpenAnim = &OpenAnim}},
    {"LoadFrame", {.LoadFrame = &LoadFrame}},
    {"FreeFrame", {.FreeFrame = &FreeFrame}},
    {"GetFrameDelay", {.GetFrameDelay = &GetFrameDelay}},
    {"CloseAnim", {.CloseAnim = &CloseAnim}},
    {nullptr, {.InitPlugin = nullptr}},
};

// Byte-by-byte as unsigned bytes, up to and including the terminator.
bool NamesEqual(const char* a, const char* b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        if (*x != *y) return false;
        if (*x == 0) return true;
    }
}

}  // namespace

__attribute__((used, aligned(4))) constinit const ModuleHeader gModuleHeader = {
    {'C', 'O', 'R', 'V', 'E', 'L', 'L', 'A'}, 1, &LookupEntry};

EntryFunction LookupEntry(const char* name) {
    if (name == nullptr) return nullptr;
    for (const EntryTableEntry* entry = kEntryTable; entry->Name != nullptr; ++entry) {
        if (NamesEqual(name, entry->Name)) {
            // Every member is one function address; hand out its bits as
            // the generic type, which the caller casts to the entry's own.
            EntryFunction function;
            __builtin_memcpy(&function, &entry->Function, sizeof function);
            return function;
        }
    }
    return nullptr;
}

int32_t InitPlugin(PluginInfo* info, const HostApi* api) {
    gExecBase = ReadExecBase();

    const int32_t hostVersion = info->HostVersion;
    const int32_t hostRevision = info->HostRevision;

    info->Kind = kPluginKind;
    info->Version = kPluginVersion;
    info->Revision = kPluginRevision;
    info->HostVersion = kWrittenForHostVersion;
    info->HostRevision = kWrittenForHostRevision;
    info->Name = kName;
    info->BaseName = kBaseName;
    info->Author = kAuthor;
    info->Description = kDescription;
    info->WebAddress = kWebAddress;
    info->Date = kDate;
    info->Reserved30 = 0;
    info->Reserved34 = 0;

    if (api == nullptr) return 1;
    gHostApi = api;

    if (hostVersion > 5 || (hostVersion == 5 && hostRevision >= 3)) {
        api->System->RegisterFileType(info, 1, kFileTypeName, 0, kFileTypeExtension, 0, 0);
    }
    return 1;
}

void ClosePlugin() {}
