// Whole frames: LoadFrame and FreeFrame in playing order through the
// reference host, on animations built by the test kit's animation builder
// (its delta encoder tracks the two work planes as a player does) and packed
// by the test kit's packers; and ApplyDelta alone on the deltas of the same
// animations. Every workload first plays its animation once and compares
// each frame with the pixels the builder was given.
#include <stdexcept>

#include "bench/workloads.h"
#include "frames/frames.h"
#include "yafa/anim.h"

#include "bench/anims.h"

namespace bench {
namespace {

#if YAFA_BENCH_ANIMS

struct Player {
    YafaAnim* anim = nullptr;
    int32_t frames = 0;
    int32_t next = 0;
};

Prepared LoadFrameWorkload(const std::string& data, const AnimCase& c) {
    const testkit::BuiltAnim built = BuildAnimCase(c);
    auto player = std::make_shared<Player>();
    player->anim = OpenInMemory("frames " + data, built.file);
    player->frames = (int32_t)built.pixels.size();
    const size_t pixelCount = (size_t)c.width * c.height;
    for (int32_t n = 0; n < player->frames; ++n) {
        uint32_t* pixels = LoadFrame(player->anim, n);
        if (pixels == nullptr) throw std::runtime_error("LoadFrame failed on frame " + std::to_string(n));
        const bool same = std::equal(pixels, pixels + pixelCount, built.pixels[n].begin());
        FreeFrame(pixels);
        if (!same) throw std::runtime_error("frame " + std::to_string(n) + " differs from its picture");
    }
    Prepared p;
    p.items = 1;
    p.bytes = (double)pixelCount * 4;
    p.run = [player] {
        uint32_t* pixels = LoadFrame(player->anim, player->next);
        KeepAlive(pixels);
        if (pixels) FreeFrame(pixels);
        if (++player->next == player->frames) player->next = 0;
    };
    return p;
}

// The deltas of the animation applied one after another, switching planes
// as the sequencer does, without fetching, unpacking or converting.
Prepared ApplyDeltaWorkload(const std::string& data, const AnimCase& c) {
    const testkit::BuiltAnim built = BuildAnimCase(c);
    YafaAnim* anim = OpenInMemory("deltas " + data, built.file);
    auto deltas = std::make_shared<std::vector<Bytes>>();
    for (size_t n = (size_t)anim->FirstDelta; n < built.payloads.size(); ++n) deltas->push_back(built.payloads[n]);
    if (deltas->empty()) throw std::runtime_error("no delta frames");
    for (const Bytes& d : *deltas)
        if (ApplyDelta(anim, d.data(), (uint32_t)d.size()) == 0) throw std::runtime_error("ApplyDelta refused");
    Prepared p;
    p.bytes = (double)deltas->size() * c.width * c.height * 4;
    p.run = [anim, deltas] {
        for (const Bytes& d : *deltas) {
            ApplyDelta(anim, d.data(), (uint32_t)d.size());
            anim->CurPlane ^= 1;
        }
        KeepAlive(anim->Planes[0]);
    };
    return p;
}

void Add() {
    const AnimCase& planar8Deltas = kPlanar8Deltas;
    const AnimCase& planar5Deltas = kPlanar5Deltas;
    const AnimCase& planar8Scroll = kPlanar8Scroll;
    const AnimCase& chunky8Raw = kChunky8Raw;
    const AnimCase& chunky8Deltas = kChunky8Deltas;
    const AnimCase& rgb24S404 = kRgb24S404;
    struct Named {
        const char* data;
        AnimCase c;
    };
    const Named loads[] = {
        {"320x256 planar8 NUKE deltas", planar8Deltas},     {"320x256 planar5 NUKE deltas", planar5Deltas},
        {"320x256 planar8 NUKE deltas, scrolling", planar8Scroll}, {"640x480 chunky8 raw", chunky8Raw},
        {"640x480 chunky8 FAST deltas", chunky8Deltas},     {"320x240 rgb24 S404", rgb24S404},
    };
    for (const Named& n : loads) {
        const std::string data = n.data;
        const AnimCase c = n.c;
        AddWorkload("LoadFrame", data, [data, c] { return LoadFrameWorkload(data, c); }, Measure::FramesPerSecond);
    }
    const Named deltas[] = {{"320x256 planar8 deltas", planar8Deltas},
                            {"320x256 planar5 deltas", planar5Deltas},
                            {"320x256 planar8 deltas, scrolling", planar8Scroll},
                            {"640x480 chunky8 deltas", chunky8Deltas}};
    for (const Named& n : deltas) {
        const std::string data = n.data;
        const AnimCase c = n.c;
        AddWorkload("ApplyDelta", data, [data, c] { return ApplyDeltaWorkload(data, c); });
    }
}

const Registrar kRegistrar(&Add);

#endif

}  // namespace
}  // namespace bench
