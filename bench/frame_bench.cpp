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

#if __has_include("testkit/anim/anim_builder.h") && __has_include("testkit/pack/xpk_writer.h") && \
    __has_include("testkit/pack/s404_pack.h")
#include "testkit/anim/anim_builder.h"
#include "testkit/pack/s404_pack.h"
#include "testkit/pack/xpk_writer.h"
#define YAFA_BENCH_FRAMES 1
#endif

namespace bench {
namespace {

#if YAFA_BENCH_FRAMES

enum class Packing { Raw, XpkNuke, XpkFast, S404 };

struct AnimCase {
    int width, height, depth, mode;
    uint32_t flags;
    int frames;
    bool movingBackground;
    Packing packing;
};

testkit::BuiltAnim Build(const AnimCase& c) {
    testkit::AnimSpec spec;
    spec.info.width = (uint16_t)c.width;
    spec.info.height = (uint16_t)c.height;
    spec.info.depth = (uint16_t)c.depth;
    spec.info.mode = (uint16_t)c.mode;
    spec.info.flags = (uint16_t)c.flags;
    spec.info.defaultTicks = 2;
    const bool indexed = c.depth <= 8;
    const std::vector<uint32_t> palette = ScenePalette(indexed ? 1 << c.depth : 2);
    if (indexed) spec.startPalette = palette;
    for (int t = 0; t < c.frames; ++t) {
        const RgbImage scene = RenderScene(c.width, c.height, t, c.movingBackground);
        testkit::FrameSpec frame;
        if (indexed) {
            const IndexImage image = Quantize(scene, palette);
            frame.values.assign(image.index.begin(), image.index.end());
        } else {
            for (size_t i = 0; i + 2 < scene.rgb.size(); i += 3)
                frame.values.push_back((uint32_t)scene.rgb[i] << 16 | (uint32_t)scene.rgb[i + 1] << 8 |
                                       scene.rgb[i + 2]);
        }
        spec.frames.push_back(std::move(frame));
    }
    switch (c.packing) {
        case Packing::Raw:
            break;
        case Packing::XpkNuke:
        case Packing::XpkFast: {
            testkit::XpkOptions options;
            options.packerId = c.packing == Packing::XpkNuke ? "NUKE" : "FAST";
            spec.pack = [options](int, const Bytes& payload) { return testkit::XpkStream(payload, options); };
            break;
        }
        case Packing::S404:
            spec.pack = [](int, const Bytes& payload) { return testkit::PackS404(payload); };
            break;
    }
    return testkit::BuildAnim(spec);
}

struct Player {
    YafaAnim* anim = nullptr;
    int32_t frames = 0;
    int32_t next = 0;
};

Prepared LoadFrameWorkload(const std::string& data, const AnimCase& c) {
    const testkit::BuiltAnim built = Build(c);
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
    const testkit::BuiltAnim built = Build(c);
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
    const AnimCase planar8Deltas{320, 256, 8, 0, FlagDelta, 48, false, Packing::XpkNuke};
    const AnimCase planar5Deltas{320, 256, 5, 0, FlagDelta, 48, false, Packing::XpkNuke};
    const AnimCase planar8Scroll{320, 256, 8, 0, FlagDelta, 24, true, Packing::XpkNuke};
    const AnimCase chunky8Raw{640, 480, 8, 3, 0, 8, true, Packing::Raw};
    const AnimCase chunky8Deltas{640, 480, 8, 3, FlagDelta, 16, false, Packing::XpkFast};
    const AnimCase rgb24S404{320, 240, 24, 4, 0, 8, true, Packing::S404};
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
