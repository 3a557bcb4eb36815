// A convenience layer over the reference host for programs that use a module
// the way a player does: load the module file, initialise it, open an
// animation, ask for frames in the order the program wants them, and close
// everything again. Frames are always asked for from the module; nothing is
// cached here, so a backward step makes the module replay its deltas.
//
// The host's services are one per process (refhost/host_services.h), and so
// is a started plug-in: start one, use it, stop it.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "refhost/module_loader.h"

namespace refhost {

// What InitPlugin wrote into PluginInfo, as copies.
struct ModuleDescription {
    int32_t kind = 0;
    int32_t version = 0;
    int32_t revision = 0;
    std::string name;
    std::string baseName;
    std::string author;
    std::string description;
    std::string webAddress;
    std::string date;
};

struct PluginSession {
    LoadedModule module;        // empty when the entries came from elsewhere
    ModuleEntries entries;
    ModuleDescription description;
    bool started = false;
};

// Loads the module file at `modulePath` and calls InitPlugin with the
// reference host's services. On failure returns false with a reason.
bool StartPlugin(const std::string& modulePath, PluginSession* session, std::string* error);
// The same with entry points that are already at hand (for instance the
// module linked from its static library).
bool StartPluginWithEntries(const ModuleEntries& entries, PluginSession* session);
// ClosePlugin, then unloads the module file.
void StopPlugin(PluginSession* session);

enum class OpenStatus {
    Opened,
    CannotRead,  // the file does not exist, is a folder or cannot be read
    NotYafa,     // OpenAnim refused it
};

struct Animation {
    const ModuleEntries* entries = nullptr;
    YafaAnim* anim = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t numFrames = 0;
    std::vector<int32_t> delaysMs;  // GetFrameDelay of every frame
    int64_t durationMs = 0;         // the sum of delaysMs
};

// Opens `path` through the module. With CannotRead, `reason` gets the
// system's words for it.
// Whether the module will be able to read `path` at all: the host opens
// files with stdio, which gladly "opens" a folder and then reads nothing.
// False with the reason otherwise; `found` (if given) gets the file's stat.
bool CheckReadable(const std::string& path, std::string* reason, struct stat* found = nullptr);

OpenStatus OpenAnimation(const PluginSession& session, const std::string& path,
                         Animation* animation, std::string* reason);
void CloseAnimation(Animation* animation);

// Bytes of one frame's 0x00RRGGBB pixels, or 0 when the geometry is empty or
// too large for this machine's address space.
uint64_t FramePixelBytes(const Animation& animation);

// Asks the module for `frame` and copies its width x height pixels
// (0x00RRGGBB, rows from the top) into `pixels`. False when LoadFrame fails
// or the frame number is out of range.
bool LoadFramePixels(Animation* animation, int32_t frame, std::vector<uint32_t>* pixels);

// 0x00RRGGBB pixels as bytes red, green, blue.
void PixelsToRgb24(const uint32_t* pixels, size_t count, uint8_t* out);

}  // namespace refhost
