#include "tests/desktop/desktop_cases.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "cli/timeline.h"
#include "testkit/pack/xpk_writer.h"
#include "testkit/yafa_writer.h"
#include "yafa/anim.h"

namespace desktoptest {
namespace {

using testkit::AnimFile;
using testkit::BuildYafa;

// A chunky 24-bit animation of w x h, each frame a gradient moved by its
// number, with the given ticks (empty: INFO's default of 2 ticks).
AnimFile Chunky24(int w, int h, int frames, std::vector<uint16_t> ticks = {}) {
    AnimFile f;
    f.info.width = (uint16_t)w;
    f.info.height = (uint16_t)h;
    f.info.depth = 24;
    f.info.numFrames = (uint16_t)frames;
    f.info.mode = 4;
    f.info.defaultTicks = 2;
    f.ticks = std::move(ticks);
    for (int i = 0; i < frames; ++i) {
        Bytes p;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                p.push_back((uint8_t)(x * 16 + i * 40));
                p.push_back((uint8_t)(y * 16));
                p.push_back((uint8_t)(i * 60 + x * y));
            }
        f.payloads.push_back(p);
    }
    return f;
}

// A chunky 8-bit delta animation: frames 0 and 1 full, then deltas that
// change nothing (64 zero bytes of header), frame `bad` too short to hold
// its delta header.
Bytes DeltaWithBadFrame(int frames, int bad) {
    AnimFile f;
    f.info = {8, 8, 8, 2, (uint16_t)frames, 4, FlagDelta};
    for (int i = 0; i < 16; ++i) f.palette.push_back((uint32_t)(i * 0x0F0A05));
    for (int i = 0; i < frames; ++i)
        f.payloads.push_back(i < 2 ? Bytes(64, (uint8_t)(i + 3)) : i == bad ? Bytes(10, 0) : Bytes(64, 0));
    return BuildYafa(f);
}

Bytes Cut(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

std::string Write(const std::string& folder, const std::string& name, const Bytes& bytes) {
    const std::string path = folder + "/" + name;
    if (!testkit::WriteFile(path, bytes)) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        abort();
    }
    return path;
}

std::string ReadText(const std::string& path) {
    const Bytes b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

// The numbers of "key":[a,b,...] in a line of `yafa info --json`.
std::vector<int32_t> JsonNumbers(const std::string& json, const std::string& key) {
    std::vector<int32_t> out;
    size_t at = json.find("\"" + key + "\":[");
    if (at == std::string::npos) return out;
    at = json.find('[', at) + 1;
    while (at < json.size() && json[at] != ']') {
        char* end = nullptr;
        out.push_back((int32_t)strtol(json.c_str() + at, &end, 10));
        at = (size_t)(end - json.c_str());
        if (json[at] == ',') ++at;
    }
    return out;
}

int32_t JsonNumber(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : (int32_t)atol(json.c_str() + at + key.size() + 3);
}

}  // namespace

namespace {
std::vector<std::string>& MadeFolders() {
    static std::vector<std::string> made;
    return made;
}
}  // namespace

std::string MakeWorkFolder(const std::string& name) {
    const std::string root = std::string(YAFA_DESKTOP_WORK_DIR);
    mkdir(root.c_str(), 0755);
    // One folder a process: ctest runs the tests of one program at once.
    const std::string folder = root + "/" + name + "-" + std::to_string(getpid());
    std::system(("rm -rf '" + folder + "'").c_str());
    mkdir(folder.c_str(), 0755);
    MadeFolders().push_back(folder);
    return folder;
}

void RemoveWorkFolders() {
    for (const std::string& folder : MadeFolders()) std::system(("rm -rf '" + folder + "'").c_str());
    MadeFolders().clear();
}

Bytes ReadBytes(const std::string& path) {
    Bytes bytes;
    testkit::ReadFile(path, &bytes);
    return bytes;
}

std::vector<Case> Samples() {
    std::vector<Case> cases;
    for (const char* name : {"planar-delta-nuke", "ham8-sunset-fast", "chunky24-s404", "chunky15-rake"})
        cases.push_back({std::string("sample ") + name, std::string(YAFA_SOURCE_DIR) + "/samples/" + name + ".yafa", {}, ""});
    return cases;
}

std::vector<Case> AllCases(const std::string& folder) {
    std::vector<Case> cases = Samples();
    const Bytes good = BuildYafa(Chunky24(8, 8, 3));
    AnimFile packer = Chunky24(8, 8, 3);
    testkit::XpkOptions sqsh;
    sqsh.packerId = "SQSH";
    sqsh.mode = testkit::XpkChunkMode::Stored;
    packer.payloads[1] = testkit::XpkStream(packer.payloads[1], sqsh);
    AnimFile huge = Chunky24(1, 1, 1);
    huge.info.width = 65535;
    huge.info.height = 65535;
    // Within what the module takes, but a frame of 12000 x 12000 needs 576
    // MB of pixels: more than a loader lets one animation hold.
    AnimFile big = Chunky24(1, 1, 1);
    big.info.width = 12000;
    big.info.height = 12000;
    big.payloads[0] = Bytes(16, 0);

    const struct {
        const char* name;
        Bytes bytes;
    } damaged[] = {
        {"bad magic", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}},
        {"truncated chunk", Cut(good, 31)},
        {"cut before BODY", Cut(good, 34)},
        {"empty file", Bytes{}},
        {"unknown packer", BuildYafa(packer)},
        {"broken delta chain", DeltaWithBadFrame(5, 2)},
        {"picture too large", BuildYafa(huge)},
        {"cut in the frames", Cut(good, good.size() - 40)},
    };
    for (const auto& d : damaged) {
        std::string file = d.name;
        for (char& c : file)
            if (c == ' ') c = '-';
        cases.push_back({d.name, Write(folder, file + ".yafa", d.bytes), {}, ""});
    }
    cases.push_back({"beyond the memory bound", Write(folder, "big.yafa", BuildYafa(big)), {},
                     "needs more than the 512 MB of memory an animation may take here"});

    // The timing rule: ticks 0, 0, 5, 1 are delays 0, 0, 100, 20 ms; the 0 ms
    // frames show 20 ms each, taken back from the 100 ms frame.
    cases.push_back({"zero delays first", Write(folder, "zero-first.yafa", BuildYafa(Chunky24(4, 4, 4, {0, 0, 5, 1}))),
                     {20, 20, 60, 20}, ""});
    // Every delay 0 (INFO's default of 0, no TTBL): each frame shows 20 ms.
    AnimFile allZero = Chunky24(4, 4, 3);
    allZero.info.defaultTicks = 0;
    cases.push_back({"all delays 0", Write(folder, "all-zero.yafa", BuildYafa(allZero)), {20, 20, 20}, ""});
    cases.push_back({"201 ticks", Write(folder, "long.yafa", BuildYafa(Chunky24(4, 4, 2, {201, 1}))), {4019, 20}, ""});
    cases.push_back({"one frame", Write(folder, "still.yafa", BuildYafa(Chunky24(5, 3, 1))), {40}, ""});
    return cases;
}

const CommandView& AskCommand(const std::string& path) {
    static std::mutex lock;
    static std::map<std::string, CommandView> views;
    std::lock_guard<std::mutex> hold(lock);
    auto found = views.find(path);
    if (found != views.end()) return found->second;
    CommandView& v = views[path];
    // The command's outputs in a folder of their own, never beside the file.
    static const std::string folder = MakeWorkFolder("command");
    const std::string base = folder + "/" + std::to_string(views.size());
    const std::string out = base + ".rgb", err = base + ".err", info = base + ".json", infoErr = base + ".info.err";
    const std::string cli = YAFA_CLI_PATH;
    const std::string prefix = "yafa: " + path + ": ";
    auto lineOf = [&](const std::string& file) {
        const std::string message = ReadText(file);
        if (message.compare(0, prefix.size(), prefix) != 0) return "(the command said: " + message + ")";
        return message.substr(prefix.size(), message.find('\n') - prefix.size());
    };
    // `info` refuses what the module refuses at open, with its refusal
    // line; a frame that fails is `raw`'s to tell (info decodes none).
    const bool opens =
        std::system(("'" + cli + "' info --json '" + path + "' >'" + info + "' 2>'" + infoErr + "'").c_str()) == 0;
    if (opens) {
        const std::string json = ReadText(info);
        v.width = JsonNumber(json, "width");
        v.height = JsonNumber(json, "height");
        v.frames = JsonNumber(json, "frames");
        v.delaysMs = JsonNumbers(json, "delays_ms");
    }
    v.decodes = std::system(("'" + cli + "' raw -q -y '" + path + "' -o '" + out + "' 2>'" + err + "'").c_str()) == 0;
    if (v.decodes) {
        v.rgb = ReadBytes(out);
    } else {
        v.reason = lineOf(err);
        if (!opens && lineOf(infoErr) != v.reason)
            v.reason = "(info and raw disagree: '" + lineOf(infoErr) + "', '" + v.reason + "')";
    }
    return v;
}

std::vector<int64_t> RuleDurations(const std::vector<int32_t>& delaysMs) {
    const cli::Timeline t = cli::MakeTimeline(delaysMs);
    std::vector<int64_t> d;
    for (size_t i = 0; i < t.startMs.size(); ++i)
        d.push_back((i + 1 < t.startMs.size() ? t.startMs[i + 1] : t.endMs) - t.startMs[i]);
    return d;
}

}  // namespace desktoptest
