// The functions the viewer's Web Worker calls: start the module, hand it a
// dropped file, ask for frames. One animation is open at a time; a new file
// closes the one before.
//
// The worker writes the file's bytes into a buffer from ReserveFile, opens
// it, reads the record from Info, the delays and the facts, then asks for
// frames in whatever order the page wants them; each comes back as RGBA
// bytes, the layout of a canvas's ImageData.
//
// The facts and the reasons for a refusal or a failed frame come from the
// facts library (facts/facts.h), the yafa command's own, so the page and
// the command say the same words. Here the module is built with its
// failure hooks, and the library asks the same code again; it holds a
// handle only while the viewer holds none.
#include <emscripten/emscripten.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "facts/facts.h"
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
};
// The worker reads the record as 3 words (INFO_WORDS in web/worker.js).
static_assert(sizeof(InfoRecord) == 3 * 4, "InfoRecord is read word by word");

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
    facts::SecondLook* look = nullptr;
    std::string factsJson;  // the facts of the open file, as `yafa info --json` keys them
    std::string why;        // the last refusal's or failed frame's reason
};

Viewer gViewer;

// A JSON string of our own texts (ASCII: the ids in them are escaped
// already), quotes and backslashes escaped.
std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if ((unsigned char)c < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

std::string FactsJson(const facts::AnimFacts& d) {
    std::string j = "{\"pixels\":" + JsonText(d.pixelKind) + ",\"mode\":" + JsonText(d.mode) +
                    ",\"delta\":" + (d.delta ? "true" : "false") +
                    ",\"first_delta\":" + (d.delta ? std::to_string(d.firstDelta) : "null") +
                    ",\"frame_palettes\":" + (d.framePalettes ? "true" : "false") + ",\"storage\":{";
    for (size_t i = 0; i < d.storage.size(); ++i)
        j += (i ? "," : "") + JsonText(d.storage[i].storage) + ":" + std::to_string(d.storage[i].frames);
    j += "},\"cut_short\":[";
    for (size_t i = 0; i < d.cutShort.size(); ++i) j += (i ? "," : "") + std::to_string(d.cutShort[i]);
    return j + "]}";
}

void CloseCurrent() {
    Viewer& v = gViewer;
    if (v.anim != nullptr) v.entries.CloseAnim(v.anim);
    v.anim = nullptr;
    free(v.delays);
    v.delays = nullptr;
    free(v.rgba);
    v.rgba = nullptr;
    v.record = InfoRecord{};
    v.factsJson.clear();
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
    static facts::SecondLook look(Api(), 5, 3);
    v.look = &look;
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
    v.why.clear();
    v.look->Forget();

    // The facts first, from the library's handle, closed again before the
    // viewer's own is opened.
    facts::AnimFacts facts;
    const bool haveFacts = v.look->Facts(kFileName, v.fileSize, &facts);
    AnimFormat format{};
    YafaAnim* anim = haveFacts ? v.entries.OpenAnim(kFileName, &format) : nullptr;
    if (anim == nullptr) {
        v.why = v.look->WhyRefused(kFileName, v.fileSize);
        return OpenRefused;
    }
    v.anim = anim;
    v.factsJson = FactsJson(facts);
    InfoRecord& r = v.record;
    r.Width = format.Width;
    r.Height = format.Height;
    r.NumFrames = format.NumFrames;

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
    // (A file the facts library opens and the module does not, or the other
    // way round, cannot be: they are the same code.)
    for (int32_t i = 0; i < format.NumFrames; ++i) v.delays[i] = v.entries.GetFrameDelay(anim, i);
    return OpenOk;
}

EMSCRIPTEN_KEEPALIVE const InfoRecord* YafaWebInfo() { return &gViewer.record; }

// The open file's facts as a JSON object with the keys of `yafa info
// --json` (pixels, mode, delta, first_delta, frame_palettes, storage,
// cut_short); "" when none is open.
EMSCRIPTEN_KEEPALIVE const char* YafaWebFacts() { return gViewer.factsJson.c_str(); }

// Why the last open was refused, as `yafa` says it: "bad magic 'GIF8': not
// an IFF FORM".
EMSCRIPTEN_KEEPALIVE const char* YafaWebWhyRefused() { return gViewer.why.c_str(); }

// Why frame `frame` could not be decoded, as `yafa` says it: "frame 4:
// unknown XPK packer 'Fast'". When the library needs a handle of its own,
// the viewer's is closed first and opened again after (the module then
// starts its frames afresh).
EMSCRIPTEN_KEEPALIVE const char* YafaWebWhyFrameFailed(int32_t frame) {
    Viewer& v = gViewer;
    const bool open = v.delays != nullptr;  // a file is open (its handle may be lost, below)
    if (!open) {
        v.why = "frame " + std::to_string(frame) + ": could not be decoded";
        return v.why.c_str();
    }
    if (v.anim != nullptr && v.look->NeedsHandle(kFileName, v.fileSize, frame)) {
        v.entries.CloseAnim(v.anim);
        v.anim = nullptr;
    }
    v.why = facts::FrameFailureText(v.look->WhyFrameFailed(kFileName, v.fileSize, frame));
    if (v.anim == nullptr) {
        // Should the module not open it again, every frame fails, and says so.
        AnimFormat format{};
        v.anim = v.entries.OpenAnim(kFileName, &format);
    }
    return v.why.c_str();
}

// The delay of every frame in ms, as GetFrameDelay answered; null when no
// animation is open.
EMSCRIPTEN_KEEPALIVE const int32_t* YafaWebDelays() { return gViewer.delays; }

// Frame `frame` as Width x Height RGBA bytes, rows from the top, valid
// until the next call; null when the module cannot decode it.
EMSCRIPTEN_KEEPALIVE uint8_t* YafaWebFrame(int32_t frame) {
    Viewer& v = gViewer;
    if (v.delays == nullptr || frame < 0 || frame >= v.record.NumFrames) return nullptr;
    if (v.anim == nullptr) return nullptr;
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
