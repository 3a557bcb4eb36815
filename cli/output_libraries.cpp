#include "cli/output_libraries.h"

#include <dlfcn.h>
#include <unistd.h>

#include "cli/common.h"
#include "cli/player_window.h"

namespace cli {
namespace {

struct Library {
    const char* file;
    const char* what;  // in messages: "the GIF output needs ..."
};

Library LibraryOf(OutputType type) {
    switch (type) {
        case OutputType::Gif:
            return {"yafa-gif.so", "the GIF output"};
        case OutputType::WebP:
            return {"yafa-webp.so", "the WebP output"};
        default:
            return {"yafa-av.so", "the MP4, WebM and APNG outputs"};
    }
}
constexpr Library kPlayerLibrary = {"yafa-player.so", "the player"};

// The library's entry, from the first of the two places that holds its file.
// Opened once and never closed: writers and the window live in its code.
OutputEntry OpenEntry(const Library& library, std::string* error) {
    const std::string folder = ProgramFolder();
    const std::string places[] = {folder + "/" + library.file, folder + "/../lib/yafa/" + library.file};
    for (const std::string& path : places) {
        if (access(path.c_str(), F_OK) != 0) continue;
        // Global, so that the library's own dependencies are found by name at
        // run time as when they were linked in (the GIF output looks up
        // OpenMP's thread count so); every library exports one name only.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            *error = std::string("cannot load ") + path + " for " + library.what + " (" +
                     (why ? why : "unknown error") + ")";
            return nullptr;
        }
        void* entry = dlsym(handle, kOutputEntryName);
        if (entry == nullptr) {
            *error = path + " is no output library of this yafa (it has no " + kOutputEntryName + ")";
            return nullptr;
        }
        return reinterpret_cast<OutputEntry>(entry);
    }
    *error = std::string(library.what) + " needs " + library.file + ", which is neither in " + folder +
             " nor in " + folder + "/../lib/yafa";
    return nullptr;
}

std::string Mismatch(const Library& library) {
    return std::string(library.file) + " was built for another yafa than this one; install both again";
}

}  // namespace

std::unique_ptr<AnimationWriter> LoadAnimationWriter(OutputType type, std::string* error) {
    const Library library = LibraryOf(type);
    const OutputEntry entry = OpenEntry(library, error);
    if (entry == nullptr) return nullptr;
    void* made = entry(kOutputInterface, (int)OutputPart::Writer, (int)type);
    if (made == nullptr) *error = Mismatch(library);
    return std::unique_ptr<AnimationWriter>(static_cast<AnimationWriter*>(made));
}

bool RunPlayerLibrary(PlayerFrames* frames, int scale, int* status, std::string* error) {
    const OutputEntry entry = OpenEntry(kPlayerLibrary, error);
    if (entry == nullptr) return false;
    void* play = entry(kOutputInterface, (int)OutputPart::Player, 0);
    if (play == nullptr) {
        *error = Mismatch(kPlayerLibrary);
        return false;
    }
    *status = reinterpret_cast<int (*)(PlayerFrames*, int)>(play)(frames, scale);
    return true;
}

}  // namespace cli
