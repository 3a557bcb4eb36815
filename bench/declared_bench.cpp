// Files that declare far more than they hold: the 1 MB file of 15,620 XPK
// frames whose one chunk of unknown type adds 2 GB each, played in order
// through the reference host. A frame costs what its 16 x 16 picture can
// use, not what its chunk declares; the goal is the whole file in under
// 20 s.
#include <stdexcept>

#include "bench/workloads.h"
#include "frames/frames.h"
#include "yafa/anim.h"

#if __has_include("testkit/anim/declaring_files.h")
#include "testkit/anim/declaring_files.h"

namespace bench {
namespace {

constexpr uint32_t kDeclaringFrames = 15620;

struct Player {
    YafaAnim* anim = nullptr;
    int32_t next = 0;
};

Prepared DeclaringFramesWorkload(const std::string& data) {
    testkit::Info info;
    info.width = 16;
    info.height = 16;
    info.depth = 8;
    info.mode = 4;
    const Bytes file = testkit::XpkDeclaringFile(info, 0x7FFF0000u, kDeclaringFrames);
    auto player = std::make_shared<Player>();
    player->anim = OpenInMemory("declaring " + data, file);
    // Each frame shows the zeros its chunk stands for.
    for (int32_t n : {0, 1, (int32_t)kDeclaringFrames - 1}) {
        uint32_t* pixels = LoadFrame(player->anim, n);
        if (pixels == nullptr) throw std::runtime_error("LoadFrame failed on frame " + std::to_string(n));
        bool black = true;
        for (int i = 0; i < 256; ++i) black = black && pixels[i] == 0;
        FreeFrame(pixels);
        if (!black) throw std::runtime_error("frame " + std::to_string(n) + " is not black");
    }
    Prepared p;
    p.items = 1;
    p.bytes = 16 * 16 * 4;
    p.run = [player] {
        uint32_t* pixels = LoadFrame(player->anim, player->next);
        KeepAlive(pixels);
        if (pixels) FreeFrame(pixels);
        if (++player->next == (int32_t)kDeclaringFrames) player->next = 0;
    };
    return p;
}

void Add() {
    const std::string data = "16x16 chunky, 15620 XPK frames declaring 2 GB each (1 MB file)";
    AddWorkload("LoadFrame", data, [data] { return DeclaringFramesWorkload(data); }, Measure::FramesPerSecond);
}

const Registrar kRegistrar(&Add);

}  // namespace
}  // namespace bench

#endif
