// The functions the viewer's Web Worker calls: start the module, hand it a
// dropped file, ask for frames. One animation is open at a time; a new file
// closes the one before.
//
// The worker writes the file's bytes into a buffer from ReserveFile, opens
// it, reads the record from Info and the delays, then asks for frames in
// whatever order the page wants them; each comes back as RGBA bytes, the
// layout of a canvas's ImageData.
#include <emscripten/emscripten.h>
#include <stdlib.h>
#include <string.h>

#include "webhost/file_facts.h"
#include "webhost/module_start.h"
#include "webhost/services.h"
#include "yafa/anim.h"

namespace webhost {
namespace {

// What Open answers.
enum : int32_t {
    OpenOk = 1,
    OpenRefused = 0,     // not a YAFA animation, or damaged
    OpenNoFrames = 2,
    OpenEmptyPicture = 3,
    OpenTooLarge = 4,    // more than a canvas takes
    OpenNoMemory = 5,    // no room for the delays
};

// A canvas side may not exceed 32767 pixels in every browser, and a picture
// of more than 64 Mi pixels would take 256 MiB as RGBA, on top of the
// module's own copy.
constexpr int64_t kMaxSide = 32767;
constexpr int64_t kMaxPixels = 64 * 1024 * 1024;

// The record Info returns, 32-bit words.
struct InfoRecord {
    int32_t Width, Height, NumFrames;
    int32_t FactsFound, Depth, Mode;
    uint32_t Flags;
    int32_t HasFrameTable;
    uint32_t Storage;
    int32_t FramesLookedAt;
    int32_t FactsNumFrames;  // INFO's count as the walk read it
};
// The worker reads the record as 11 words (INFO_WORDS in web/worker.js).
static_assert(sizeof(InfoRecord) == 11 * 4, "InfoRecord is read word by word");

struct Viewer {
    bool started = false;
    ModuleEntries entries;
    PluginInfo info{};
    char description[160] = {};
    uint8_t* fileBytes = nullptr;
    uint32_t fileSize = 0;
    YafaAnim* anim = nullptr;
    InfoRecord record{};
    int32_t* delays = nullptr;
    uint8_t* rgba = nullptr;
};

Viewer gViewer;

void CloseCurrent() {
    Viewer& v = gViewer;
    if (v.anim != nullptr) v.entries.CloseAnim(v.anim);
    v.anim = nullptr;
    free(v.delays);
    v.delays = nullptr;
    free(v.rgba);
    v.rgba = nullptr;
    v.record = InfoRecord{};
}

void AppendText(char* out, size_t room, const char* text) {
    const size_t used = strlen(out);
    if (text == nullptr || used + 1 >= room) return;
    strncat(out, text, room - used - 1);
}

void AppendNumber(char* out, size_t room, int32_t value) {
    char digits[16];
    char* p = digits + sizeof digits;
    *--p = 0;
    uint32_t n = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do {
        *--p = (char)('0' + n % 10);
        n /= 10;
    } while (n != 0);
    if (value < 0) *--p = '-';
    AppendText(out, room, p);
}

}  // namespace
}  // namespace webhost

using namespace webhost;

extern "C" {

// Finds the module, looks up its entries and initialises it as a host of
// version 5 revision 3. 1 on success; 0 when the module cannot be found.
EMSCRIPTEN_KEEPALIVE int32_t YafaWebStart() {
    Viewer& v = gViewer;
    if (v.started) return 1;
    const ModuleHeader* header = FindModuleHeader();
    if (!LookupAllEntries(header, &v.entries)) return 0;
    v.info.HostVersion = 5;
    v.info.HostRevision = 3;
    v.entries.InitPlugin(&v.info, Api());
    // "yafa.cvl 1.1 (02.07.15): Enables ...", from what InitPlugin wrote.
    char* d = v.description;
    AppendText(d, sizeof v.description, v.info.BaseName);
    AppendText(d, sizeof v.description, ".cvl ");
    AppendNumber(d, sizeof v.description, v.info.Version);
    AppendText(d, sizeof v.description, ".");
    AppendNumber(d, sizeof v.description, v.info.Revision);
    AppendText(d, sizeof v.description, " (");
    AppendText(d, sizeof v.description, v.info.Date);
    AppendText(d, sizeof v.description, "): ");
    AppendText(d, sizeof v.description, v.info.Description);
    v.started = true;
    return 1;
}

EMSCRIPTEN_KEEPALIVE const char* YafaWebDescription() { return gViewer.description; }

// Closes the open animation and returns a buffer of `size` bytes for the
// next file's contents, or null when there is no room.
EMSCRIPTEN_KEEPALIVE uint8_t* YafaWebReserveFile(uint32_t size) {
    Viewer& v = gViewer;
    CloseCurrent();
    SetFileBytes(nullptr, 0);
    free(v.fileBytes);
    v.fileSize = 0;
    v.fileBytes = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (v.fileBytes != nullptr) v.fileSize = size;
    return v.fileBytes;
}

// Opens the reserved file through OpenAnim. One of the Open answers above.
EMSCRIPTEN_KEEPALIVE int32_t YafaWebOpen() {
    Viewer& v = gViewer;
    CloseCurrent();
    if (!v.started || v.fileBytes == nullptr) return OpenRefused;
    SetFileBytes(v.fileBytes, v.fileSize);

    const FileFacts facts = ReadFileFacts(v.fileBytes, v.fileSize);
    AnimFormat format{};
    YafaAnim* anim = v.entries.OpenAnim(kFileName, &format);
    if (anim == nullptr) return OpenRefused;
    v.anim = anim;
    InfoRecord& r = v.record;
    r.Width = format.Width;
    r.Height = format.Height;
    r.NumFrames = format.NumFrames;
    r.FactsFound = facts.Found;
    r.Depth = facts.Depth;
    r.Mode = facts.Mode;
    r.Flags = facts.Flags;
    r.HasFrameTable = facts.HasFrameTable;
    r.Storage = facts.Storage;
    r.FramesLookedAt = facts.FramesLookedAt;
    r.FactsNumFrames = facts.NumFrames;

    int32_t answer = OpenOk;
    const int64_t w = format.Width, h = format.Height;
    if (format.NumFrames <= 0) {
        answer = OpenNoFrames;
    } else if (w <= 0 || h <= 0) {
        answer = OpenEmptyPicture;
    } else if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
        answer = OpenTooLarge;
    } else {
        v.delays = static_cast<int32_t*>(malloc(sizeof(int32_t) * (size_t)format.NumFrames));
        if (v.delays == nullptr) answer = OpenNoMemory;
    }
    if (answer != OpenOk) {
        const InfoRecord keep = r;  // the page still shows the size it was told
        CloseCurrent();
        v.record = keep;
        return answer;
    }
    for (int32_t i = 0; i < format.NumFrames; ++i) v.delays[i] = v.entries.GetFrameDelay(anim, i);
    return OpenOk;
}

EMSCRIPTEN_KEEPALIVE const InfoRecord* YafaWebInfo() { return &gViewer.record; }

// The delay of every frame in ms, as GetFrameDelay answered; null when no
// animation is open.
EMSCRIPTEN_KEEPALIVE const int32_t* YafaWebDelays() { return gViewer.delays; }

// Frame `frame` as Width x Height RGBA bytes, rows from the top, valid
// until the next call; null when the module cannot decode it.
EMSCRIPTEN_KEEPALIVE uint8_t* YafaWebFrame(int32_t frame) {
    Viewer& v = gViewer;
    if (v.anim == nullptr || frame < 0 || frame >= v.record.NumFrames) return nullptr;
    const size_t count = (size_t)v.record.Width * (size_t)v.record.Height;
    if (v.rgba == nullptr) {
        v.rgba = static_cast<uint8_t*>(malloc(count * 4));
        if (v.rgba == nullptr) return nullptr;
    }
    uint32_t* pixels = v.entries.LoadFrame(v.anim, frame);
    if (pixels == nullptr) return nullptr;
    uint8_t* out = v.rgba;
    for (size_t i = 0; i < count; ++i, out += 4) {
        const uint32_t p = pixels[i];  // 0x00RRGGBB
        out[0] = (uint8_t)(p >> 16);
        out[1] = (uint8_t)(p >> 8);
        out[2] = (uint8_t)p;
        out[3] = 255;
    }
    v.entries.FreeFrame(pixels);
    return v.rgba;
}

EMSCRIPTEN_KEEPALIVE void YafaWebClose() { CloseCurrent(); }

// What the module holds now: open files and memory blocks (the tests check
// that both are 0 once an animation is closed).
EMSCRIPTEN_KEEPALIVE uint32_t YafaWebOpenFiles() { return OpenFiles(); }
EMSCRIPTEN_KEEPALIVE uint32_t YafaWebLiveBlocks() { return LiveBlocks(); }

}  // extern "C"
