// 64-bit offsets and inode numbers also on 32-bit targets: readdir and stat
// fail with EOVERFLOW on large file systems otherwise.
#define _FILE_OFFSET_BITS 64

#include "cli_harness.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#ifdef YAFA_CLI_TEST_IMAGES
#include <gif_lib.h>
#include <png.h>
#endif

namespace clitest {
namespace {

// Splits at white space without any quoting, so a path with a space in it becomes two words. Empty
// text gives no words.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// A file that can't be opened reads as empty text, so callers can't tell the two apart.
std::string ReadWhole(const std::string& path) {
    Bytes bytes;
    if (!testkit::ReadFile(path, &bytes)) return std::string();
    return std::string(bytes.begin(), bytes.end());
}

void SleepMs(int ms) {
    // nanosleep wants less than a whole second in its second field: 1500 ms becomes 1 s and
    // 500000000 ns.
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// fork + exec with the given environment changes and redirections. Returns
// the child's pid, or -1.
int Spawn(const std::vector<std::string>& argv, const RunOptions& options, const std::string& outPath,
          const std::string& errPath) {
    if (argv.empty()) return -1;
    // Flushed before the fork, so that the child's copies of these two buffers start out empty.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    // The parent leaves here, with the child's pid or with fork's -1.
    if (pid != 0) return pid;
    // In the child: only plain system calls from here on.
    for (const auto& kv : options.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    // Runs after the settings above, so a name given in both lists ends up unset.
    for (const auto& name : options.unsetEnv) unsetenv(name.c_str());
    // An open descriptor takes precedence over a path. With neither, the child reads from
    // /dev/null and sees the end of input at once instead of waiting at a terminal.
    if (options.stdinFd >= 0) {
        dup2(options.stdinFd, 0);
    } else {
        const int in = open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(), O_RDONLY);
        if (in >= 0) dup2(in, 0);
    }
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) dup2(out, 1);
    if (options.stderrFd >= 0) {
        dup2(options.stderrFd, 2);
    } else {
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
    }
    // The folder changes after the redirections are opened, so relative redirection paths count
    // from the caller's folder, while a relative program path with a slash counts from `workDir`.
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    // The pointers borrow the strings of `argv`, which live until exec replaces the process.
    // execvp needs the null entry to find the end of the list.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached when execvp fails; 127 is the shell's code for a command not found. _exit skips the
    // exit handlers the child inherited from the test program.
    _exit(127);
}

// Folds both ways of ending into one number as shells do: a child ended by SIGKILL, signal 9,
// gives 137.
int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

// The emulator's words come first and the tool's path is their last argument; with an empty
// YAFA_EMULATOR the tool itself is the program. The result is empty when no tool was built, which
// the fixture checks before a test runs.
std::vector<std::string> ToolCommand() {
    const std::string tool = YAFA_CLI_PATH;
    if (tool.empty()) return {};
    std::vector<std::string> command = Words(YAFA_EMULATOR);
    command.push_back(tool);
    return command;
}

bool ToolBuilt() { return !std::string(YAFA_CLI_PATH).empty(); }

bool ToolHasFullCommands() {
    // -1 means not asked yet. The tool is run once per test process and the answer kept, so later
    // calls cost nothing.
    static int known = -1;
    if (known < 0) {
        const RunResult r = RunTool({"--version"});
        known = r.out.find("convert") != std::string::npos ? 1 : 0;
    }
    return known == 1;
}

// Runs a program to its end, with no time limit, and collects what it wrote. Output goes through
// files rather than pipes, so the child can't block on a full pipe while the parent waits for it.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    RunResult result;
    // The folder is removed when this function returns, so both files must be read into `result`
    // before that.
    TempFolder capture;
    const std::string outPath = options.stdoutPath.empty() ? capture.File("out") : options.stdoutPath;
    const std::string errPath = capture.File("err");
    const int pid = Spawn(argv, options, outPath, errPath);
    // If no child could be started, the result keeps its default values.
    if (pid < 0) return result;
    int status = 0;
    // A signal handled by the test program can interrupt the wait, which is then simply taken up
    // again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = DecodeStatus(status);
    // Output sent to a path of the caller's stays there and `out` is left empty; the same holds
    // for `err` with a descriptor of the caller's.
    if (options.stdoutPath.empty()) result.out = ReadWhole(outPath);
    if (options.stderrFd < 0) result.err = ReadWhole(errPath);
    return result;
}

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv = ToolCommand();
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, options);
}

// Starts the tool and returns at once with its pid, for tests that act while it runs. The child
// stays a zombie until someone waits for it, as WaitForExit does. Output that isn't directed
// elsewhere is dropped.
int StartTool(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv = ToolCommand();
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string sink = "/dev/null";
    return Spawn(argv, options, options.stdoutPath.empty() ? sink : options.stdoutPath,
                 options.stderrPath.empty() ? sink : options.stderrPath);
}

// Polls every 10 ms, so the limit is rounded up to the next step: with 25 ms the child is looked
// at after about 0, 10, 20 and 30 ms. A limit of 0 looks once.
bool WaitForExit(int pid, int timeoutMs, int* exitCode) {
    for (int waited = 0;; waited += 10) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (exitCode) *exitCode = DecodeStatus(status);
            return true;
        }
        if (waited >= timeoutMs) break;
        SleepMs(10);
    }
    // A child that overstays is killed and then waited for, so that no process outlives the test.
    // `exitCode` isn't written in this case.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

bool ProgramInPath(const std::string& name) {
    const char* path = getenv("PATH");
    if (path == nullptr) return false;
    std::string dirs = path;
    size_t start = 0;
    // Takes one folder per round: in "/bin:/usr/bin" the first colon is at 4, so the next part
    // starts at 5. The last part has no colon behind it and ends the loop.
    while (start <= dirs.size()) {
        const size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Empty parts, as from a doubled colon, are skipped here, although a shell would take them
        // as the current folder.
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return false;
}

TempFolder::TempFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/yafa-cli-test-XXXXXX";
    // mkdtemp replaces the X characters in place and creates the folder. On failure `path` stays
    // empty, which the fixture's SetUp reports and the destructor takes as nothing to remove.
    if (mkdtemp(&pattern[0]) != nullptr) path = pattern;
}

namespace {
// Empties the folder depth first, since rmdir removes empty folders only. Errors are ignored, so
// whatever can't be deleted stays behind.
void RemoveTree(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir != nullptr) {
        while (struct dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            struct stat st;
            // lstat doesn't follow symbolic links, so a link to a folder is unlinked itself and
            // the files behind it stay untouched.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(child);
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}
}  // namespace

TempFolder::~TempFolder() {
    if (!path.empty()) RemoveTree(path);
}

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    // readdir gives names in no fixed order; sorting lets tests compare the list with a
    // written-out one.
    std::sort(names.begin(), names.end());
    return names;
}

// ---- pictures and animations ----

std::vector<uint32_t> Palette(int colours) {
    // Evenly spread hues and brightnesses, all different.
    std::vector<uint32_t> palette;
    for (int i = 0; i < colours; ++i) {
        // Red rises from 0 to 255 and blue falls against it: three colours give red 0, 127, 255.
        // Red alone keeps up to 256 entries distinct. A single colour divides by 1 instead of 0.
        const uint32_t r = (uint32_t)(i * 255 / (colours > 1 ? colours - 1 : 1));
        const uint32_t g = (uint32_t)((i * 97) & 0xFF);
        const uint32_t b = (uint32_t)(255 - r);
        palette.push_back((r << 16) | (g << 8) | b);
    }
    return palette;
}

// Draws `count` frames of a square moving over a fixed background. With `colours` above 0 the
// pixels come from Palette(colours), so Chunky8Animation can find each one again; otherwise they
// are free 24-bit colours.
std::vector<Picture> MovingSquare(int width, int height, int count, int colours) {
    const std::vector<uint32_t> palette = Palette(colours > 0 ? colours : 1);
    std::vector<Picture> frames;
    const int side = std::max(2, std::min(width, height) / 4);
    for (int f = 0; f < count; ++f) {
        Picture p;
        p.width = width;
        p.height = height;
        p.pixels.resize((size_t)width * (size_t)height);
        // The square moves 3 to the right and 2 down per frame and starts over before it would
        // leave the picture. The max keeps the divisor above 0 when the picture is no larger than
        // the square.
        const int sx = (f * 3) % std::max(1, width - side);
        const int sy = (f * 2) % std::max(1, height - side);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool inSquare = x >= sx && x < sx + side && y >= sy && y < sy + side;
                uint32_t pixel;
                if (colours > 0) {
                    // The largest x + y is width + height - 2, so the diagonal ramp ends exactly
                    // at index colours - 1.
                    const int span = std::max(1, width + height - 2);
                    int index = (x + y) * (colours - 1) / span;
                    if (inSquare) index = (colours - 1 - f) % colours;
                    // The remainder of a negative number is negative in C++: with 4 colours, frame
                    // 5 gives (3 - 5) % 4 = -2, which becomes index 2.
                    if (index < 0) index += colours;
                    pixel = palette[(size_t)index];
                } else if (inSquare) {
                    // The square changes its blue part from frame to frame: frame 3 takes off 120
                    // and gives 0xFFFF87.
                    pixel = 0xFFFFFFu - (uint32_t)((f * 40) & 0xFF);
                } else {
                    const uint32_t r = (uint32_t)(x * 255 / std::max(1, width - 1));
                    const uint32_t g = (uint32_t)(y * 255 / std::max(1, height - 1));
                    const uint32_t b = (uint32_t)(((x + y) * 3) & 0xFF);
                    pixel = (r << 16) | (g << 8) | b;
                }
                p.pixels[(size_t)y * (size_t)width + (size_t)x] = pixel;
            }
        }
        frames.push_back(p);
    }
    return frames;
}

Bytes Rgb24(const Picture& picture) {
    Bytes out;
    out.reserve(picture.pixels.size() * 3);
    for (uint32_t p : picture.pixels) {
        out.push_back((uint8_t)(p >> 16));
        out.push_back((uint8_t)(p >> 8));
        out.push_back((uint8_t)p);
    }
    return out;
}

namespace {

// Fills in what the animations below share. The size is that of the first frame, so `frames` must
// not be empty and the others should match it. With no `ticks` the file gets no TTBL and has just
// the default of 5.
testkit::AnimFile ChunkyFile(const std::vector<Picture>& frames, const std::vector<uint16_t>& ticks,
                             uint16_t depth) {
    testkit::AnimFile file;
    file.info.width = (uint16_t)frames[0].width;
    file.info.height = (uint16_t)frames[0].height;
    file.info.depth = depth;
    file.info.defaultTicks = 5;
    file.info.numFrames = (uint16_t)frames.size();
    file.info.mode = 4;
    file.info.flags = 0;
    file.ticks = ticks;
    return file;
}

}  // namespace

Bytes Chunky24Animation(const std::vector<Picture>& frames, const std::vector<uint16_t>& ticks) {
    testkit::AnimFile file = ChunkyFile(frames, ticks, 24);
    for (const Picture& p : frames) file.payloads.push_back(Rgb24(p));
    return testkit::BuildYafa(file);
}

Bytes Chunky8Animation(const std::vector<Picture>& frames, const std::vector<uint32_t>& palette,
                       const std::vector<uint16_t>& ticks) {
    testkit::AnimFile file = ChunkyFile(frames, ticks, 8);
    file.palette = palette;
    for (const Picture& p : frames) {
        Bytes payload;
        for (uint32_t pixel : p.pixels) {
            // Takes the first palette entry that matches. Every pixel must be in the palette, and
            // at an index up to 255, since the index is stored in one byte.
            const auto at = std::find(palette.begin(), palette.end(), pixel);
            payload.push_back((uint8_t)(at - palette.begin()));
        }
        file.payloads.push_back(payload);
    }
    return testkit::BuildYafa(file);
}

Bytes Chunky24AnimationWithBadFrame(const std::vector<Picture>& frames,
                                    const std::vector<uint16_t>& ticks, int bad) {
    testkit::AnimFile file = ChunkyFile(frames, ticks, 24);
    for (const Picture& p : frames) file.payloads.push_back(Rgb24(p));
    // An XPK stream naming a sub-packer that does not exist.
    Bytes broken;
    testkit::PutId(broken, "XPKF");
    // The size word leaves out the 8 bytes of id and size: 28 + 8 = 36, the length the payload is
    // filled up to with zeros.
    testkit::PutBE32(broken, 28);
    testkit::PutId(broken, "ZZZZ");
    broken.resize(36, 0);
    // The other frames stay readable, because BuildYafa works out the frame ends from the payloads
    // as they are now. `bad` must be the index of an existing frame.
    file.payloads[(size_t)bad] = broken;
    return testkit::BuildYafa(file);
}

// ---- images read back ----

#ifdef YAFA_CLI_TEST_IMAGES

bool ReadPng(const std::string& path, Picture* picture) {
    // libpng's simplified interface needs the structure zeroed and its version set before the
    // first call.
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Asking for RGB makes libpng convert grey, palette and deeper images, so three bytes per
    // pixel hold for any file below.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    picture->width = (int)image.width;
    picture->height = (int)image.height;
    picture->pixels.resize((size_t)image.width * image.height);
    for (size_t i = 0; i < picture->pixels.size(); ++i)
        picture->pixels[i] = ((uint32_t)rgb[3 * i] << 16) | ((uint32_t)rgb[3 * i + 1] << 8) | rgb[3 * i + 2];
    return true;
}

// Reads the whole file and draws its images in turn on one canvas, so that each frame carries the
// full picture as well as its own rectangle. The disposal mode is recorded for the caller but has
// no effect on the canvas.
bool ReadGif(const std::string& path, GifFile* out) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) return false;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return false;
    }
    *out = GifFile{};
    out->width = gif->SWidth;
    out->height = gif->SHeight;
    Picture canvas;
    canvas.width = gif->SWidth;
    canvas.height = gif->SHeight;
    canvas.pixels.assign((size_t)canvas.width * (size_t)canvas.height, 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        // The loop count spans two neighbouring blocks: the name, then three data bytes holding 1
        // and the count, low byte first. The bytes 1, 5, 0 mean 5 repeats and 1, 0, 0 means
        // forever.
        for (int k = 0; k + 1 < image.ExtensionBlockCount; ++k) {
            const ExtensionBlock& b = image.ExtensionBlocks[k];
            const ExtensionBlock& next = image.ExtensionBlocks[k + 1];
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 && next.ByteCount == 3 && next.Bytes[0] == 1) {
                out->repeats = next.Bytes[1] | (next.Bytes[2] << 8);
                out->loopsForever = out->repeats == 0;
            }
        }
        GifFrame frame;
        GraphicsControlBlock gcb;
        // An image without a graphics control block keeps the defaults of GifFrame.
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
            frame.delayCs = gcb.DelayTime;
            frame.transparentIndex = gcb.TransparentColor;
            frame.disposal = gcb.DisposalMode;
        }
        const GifImageDesc& d = image.ImageDesc;
        frame.left = d.Left;
        frame.top = d.Top;
        frame.width = d.Width;
        frame.height = d.Height;
        // An image's own colour table takes precedence over the file's; a file may also have
        // neither.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        frame.colourTableSize = map ? map->ColorCount : 0;
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int index = image.RasterBits[(size_t)y * (size_t)d.Width + (size_t)x];
                // A transparent pixel leaves the canvas as it is, so what earlier frames drew
                // shows through.
                if (index == frame.transparentIndex) continue;
                const int cx = d.Left + x, cy = d.Top + y;
                if (map == nullptr || index >= map->ColorCount || cx >= canvas.width || cy >= canvas.height)
                    continue;
                const GifColorType c = map->Colors[index];
                canvas.pixels[(size_t)cy * (size_t)canvas.width + (size_t)cx] =
                    ((uint32_t)c.Red << 16) | ((uint32_t)c.Green << 8) | c.Blue;
            }
        }
        // A copy, since the next image goes on drawing on the same canvas.
        frame.canvas = canvas;
        out->frames.push_back(frame);
    }
    DGifCloseFile(gif, &error);
    return true;
}

#else

// Without the image libraries both readers report failure and leave their result alone.
bool ReadPng(const std::string&, Picture*) { return false; }
bool ReadGif(const std::string&, GifFile*) { return false; }

#endif

// ---- JSON ----

const JsonValue* JsonValue::Member(const std::string& name) const {
    // The first of several members with the same name wins. The pointer leads into this value's
    // own list and is valid as long as that list is unchanged.
    for (const auto& m : members)
        if (m.first == name) return &m.second;
    return nullptr;
}

namespace {

// A recursive reader whose methods all move the one position `at`. After a false result the
// position and the value may be left half way, so the failure is passed up and ends the whole
// parse.
struct JsonReader {
    const std::string& s;
    size_t at = 0;

    void Space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\t' || s[at] == '\r')) ++at;
    }
    // Skips white space even when the character then doesn't match, which is harmless between
    // tokens.
    bool Eat(char c) {
        Space();
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool String(std::string* out) {
        if (!Eat('"')) return false;
        out->clear();
        while (at < s.size() && s[at] != '"') {
            char c = s[at++];
            // JSON allows no raw control characters in a string. The cast keeps UTF-8 bytes from
            // 0x80 up from counting as negative where char is signed.
            if ((unsigned char)c < 0x20) return false;
            if (c == '\\') {
                if (at >= s.size()) return false;
                const char e = s[at++];
                switch (e) {
                    case '"': case '\\': case '/': out->push_back(e); break;
                    case 'n': out->push_back('\n'); break;
                    case 't': out->push_back('\t'); break;
                    case 'r': out->push_back('\r'); break;
                    case 'b': out->push_back('\b'); break;
                    case 'f': out->push_back('\f'); break;
                    case 'u': {
                        if (at + 4 > s.size()) return false;
                        const unsigned code = (unsigned)strtoul(s.substr(at, 4).c_str(), nullptr, 16);
                        at += 4;
                        // Enough for the escapes the tool writes (BMP only).
                        if (code < 0x80) {
                            out->push_back((char)code);
                        } else if (code < 0x800) {
                            out->push_back((char)(0xC0 | (code >> 6)));
                            out->push_back((char)(0x80 | (code & 0x3F)));
                        } else {
                            out->push_back((char)(0xE0 | (code >> 12)));
                            out->push_back((char)(0x80 | ((code >> 6) & 0x3F)));
                            out->push_back((char)(0x80 | (code & 0x3F)));
                        }
                        break;
                    }
                    default: return false;
                }
            } else {
                out->push_back(c);
            }
        }
        // Fails when the text ended before the closing quote.
        return Eat('"');
    }
    bool Value(JsonValue* v) {
        Space();
        if (at >= s.size()) return false;
        const char c = s[at];
        if (c == '{') {
            ++at;
            v->kind = JsonValue::Object;
            // The empty object is handled first because the loop requires a member after the brace
            // and after each comma; a trailing comma therefore fails.
            if (Eat('}')) return true;
            do {
                std::string name;
                JsonValue member;
                if (!String(&name) || !Eat(':') || !Value(&member)) return false;
                v->members.emplace_back(name, member);
            } while (Eat(','));
            return Eat('}');
        }
        if (c == '[') {
            ++at;
            v->kind = JsonValue::Array;
            if (Eat(']')) return true;
            do {
                JsonValue item;
                if (!Value(&item)) return false;
                v->items.push_back(item);
            } while (Eat(','));
            return Eat(']');
        }
        if (c == '"') {
            v->kind = JsonValue::String;
            return String(&v->text);
        }
        for (const char* word : {"true", "false", "null"}) {
            if (s.compare(at, strlen(word), word) == 0) {
                at += strlen(word);
                v->kind = word[0] == 'n' ? JsonValue::Null : JsonValue::Bool;
                // true is stored as 1; false and null are stored as 0 and differ by their kind.
                v->number = word[0] == 't';
                return true;
            }
        }
        const char* begin = s.c_str() + at;
        char* end = nullptr;
        v->number = strtod(begin, &end);
        // strtod stops at the first character that can't belong to the number. If it took none,
        // the text holds no value here.
        if (end == begin) return false;
        v->kind = JsonValue::Number;
        at += (size_t)(end - begin);
        return true;
    }
};

}  // namespace

bool ParseJson(const std::string& text, JsonValue* value) {
    JsonReader reader{text};
    *value = JsonValue{};
    if (!reader.Value(value)) return false;
    reader.Space();
    // Anything but white space behind the value makes the text invalid, so "1 2" fails.
    return reader.at == text.size();
}

}  // namespace clitest
