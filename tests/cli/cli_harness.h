// Running the built yafa command from tests: start it (through the emulator
// in the PowerPC build), feed it files in a fresh folder, collect its exit
// code and output; plus the animations the tests feed it, built from
// pictures that the tests then compare the output with.
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "testkit/yafa_writer.h"

namespace clitest {

using testkit::Bytes;

struct RunResult {
    int exitCode = -1;   // the exit status, or 128 + signal
    std::string out;     // standard output
    std::string err;     // standard error
};

struct RunOptions {
    std::vector<std::pair<std::string, std::string>> env;  // added or replaced
    std::vector<std::string> unsetEnv;
    std::string stdoutPath;  // standard output goes to this file instead of `out`
    int stderrFd = -1;       // standard error goes to this descriptor instead of `err`
    std::string stderrPath;  // for StartTool: standard error goes to this file
    std::string workDir;     // the folder to start in (default: the test's)
    std::string stdinPath;   // standard input from this file (default: /dev/null)
    int stdinFd = -1;        // standard input from this descriptor
};

// The command line that starts the tool: the emulator's words, then the
// tool. Empty when the tool was not built.
std::vector<std::string> ToolCommand();
bool ToolBuilt();
// Whether this build of the tool has the PNG, GIF and window commands.
bool ToolHasFullCommands();

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options = RunOptions());
// Starts any program with `argv` (the first word looked up in PATH) and
// waits for it.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = RunOptions());
// Starts the tool without waiting; returns the process id.
int StartTool(const std::vector<std::string>& args, const RunOptions& options);
// Waits up to `timeoutMs` for the process; false (and the process is
// killed) when it is still running then.
bool WaitForExit(int pid, int timeoutMs, int* exitCode);

bool ProgramInPath(const std::string& name);

// A fresh, empty folder, removed with everything in it at destruction.
struct TempFolder {
    std::string path;
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string File(const std::string& name) const { return path + "/" + name; }
};

// Every name in `folder` (no "." and ".."), sorted.
std::vector<std::string> ListFolder(const std::string& folder);

// ---- pictures and animations ----

// One frame: width x height pixels 0x00RRGGBB, rows from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// A scene of `count` frames: a diagonal colour gradient behind a square that
// moves a few pixels a frame. With `colours` 0 the gradient is smooth (many
// colours a frame); otherwise every pixel takes one of `colours` palette
// colours (at most 256, the frame's colours come from Palette()).
std::vector<Picture> MovingSquare(int width, int height, int count, int colours);
std::vector<uint32_t> Palette(int colours);

// Raw (unpacked) chunky animations of the pictures: 24-bit pixels, or 8-bit
// palette indices (the pictures must use only colours of `palette`). Every
// frame is a full picture; `ticks` gives each frame's delay in 1/50 s.
Bytes Chunky24Animation(const std::vector<Picture>& frames, const std::vector<uint16_t>& ticks);
Bytes Chunky8Animation(const std::vector<Picture>& frames, const std::vector<uint32_t>& palette,
                       const std::vector<uint16_t>& ticks);
// The same animation as Chunky24Animation with frame `bad` replaced by an
// XPK stream that cannot be unpacked.
Bytes Chunky24AnimationWithBadFrame(const std::vector<Picture>& frames,
                                    const std::vector<uint16_t>& ticks, int bad);

// Pictures as the rgb24 bytes that `yafa raw` writes.
Bytes Rgb24(const Picture& picture);

// ---- images read back ----

// Reads a PNG file into 0x00RRGGBB pixels with libpng. False when the file
// is not a PNG or the test was built without libpng.
bool ReadPng(const std::string& path, Picture* picture);

// One GIF frame as stored, and the whole picture a viewer shows after it.
struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    int delayCs = 0;
    int transparentIndex = -1;
    int disposal = 0;
    int colourTableSize = 0;
    Picture canvas;
};
struct GifFile {
    int width = 0, height = 0;
    bool loopsForever = false;
    int repeats = -1;  // the NETSCAPE2.0 loop count (0: forever), -1 without one
    std::vector<GifFrame> frames;
};
// Decodes a GIF with giflib and composes every frame over the previous
// canvas. False when the file is not a GIF or the test was built without
// giflib.
bool ReadGif(const std::string& path, GifFile* gif);

// ---- JSON, as far as `yafa info --json` writes it ----

struct JsonValue {
    enum Kind { Null, Number, String, Array, Object, Bool } kind = Null;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;                              // Array
    std::vector<std::pair<std::string, JsonValue>> members;    // Object
    const JsonValue* Member(const std::string& name) const;
};
// Parses one JSON value that fills `text` (white space around allowed).
bool ParseJson(const std::string& text, JsonValue* value);

}  // namespace clitest
