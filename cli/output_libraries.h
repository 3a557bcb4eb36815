// The command's outputs that need large libraries live in shared objects of
// the command's own, opened only when an output is asked for: `info`, `raw`
// and `extract` start with the C library, libpng and the module, in about a
// millisecond, instead of binding FFmpeg's, SDL2's, libwebp's and giflib's
// symbols on every start.
//
//   yafa-gif.so     GIF (giflib, libimagequant)
//   yafa-av.so      MP4, WebM and APNG (FFmpeg's libraries)
//   yafa-webp.so    animated WebP (libwebp)
//   yafa-player.so  the player window (SDL2)
//
// Each is found by its fixed name in one of two fixed places relative to the
// program: its own folder (the build folder), then ../lib/yafa (an
// install). Never from a path of the environment or of the input: a library
// runs with the command's rights.
//
// Each exports one C function, YafaOutputEntry, that hands out what the
// library makes after checking that it was built against the same
// interface (kOutputInterface) as the command.
#pragma once

#include <memory>
#include <string>

#include "cli/animation_writer.h"

namespace cli {

struct PlayerFrames;

// Bumped whenever animation_writer.h or player_window.h changes in a way that
// a library built against the old one would misread.
constexpr int kOutputInterface = 2;

// What a library's entry makes: a writer of the output type, or the player.
enum class OutputPart { Writer, Player };

// The entry's signature. `part` and `type` say what is wanted; null when the
// library was built against another interface or has no such part.
using OutputEntry = void* (*)(int interfaceVersion, int part, int type);
constexpr const char* kOutputEntryName = "YafaOutputEntry";

// The writer of `type` from its library; null with a one-line `error` when
// the library is missing or cannot be loaded.
std::unique_ptr<AnimationWriter> LoadAnimationWriter(OutputType type, std::string* error);

// Runs the player window of yafa-player.so over `frames` (player_window.h);
// false with a one-line `error` when the library is missing or cannot be
// loaded, else true with the player's exit code in `status`.
bool RunPlayerLibrary(PlayerFrames* frames, int scale, int* status, std::string* error);

}  // namespace cli
