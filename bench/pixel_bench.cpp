// The pixel stages on single pictures of the frame geometries: planar
// pictures straight to 32-bit pixels ("planar to pixels": PlanesToPixels,
// no index buffer, one 4 KB table block) and chunky pictures to pixels
// (ConvertPixels) for palette, HAM6, HAM8, 15-bit and 24-bit pictures; for
// the planar pictures ConvertPixels runs on their indices as one byte a
// pixel. Throughput counts the 32-bit pixels a run produces (width x height
// x 4 bytes), so that every stage compares with a memcpy of the pixel
// buffer. Every stage's pixels are checked once against the test kit's
// plain answer before it is measured.
#include <stdexcept>

#include "bench/workloads.h"
#include "frames/frames.h"
#include "testkit/anim/pictures.h"
#include "testkit/yafa_writer.h"
#include "yafa/anim.h"

namespace bench {
namespace {

struct Picture {
    YafaAnim* anim = nullptr;
    Bytes source;                    // the payload: planar planes or chunky bytes
    Bytes indices;                   // a planar picture's indices or HAM codes, one byte a pixel
    std::vector<uint32_t> expected;  // the pixels
    std::shared_ptr<std::vector<uint32_t>> pixels;
};

enum class Kind { Planar8, Planar5, Ham6Planar, Ham8Planar, Chunky8, Rgb15, Rgb24 };

Picture MakePicture(Kind kind, const std::string& name) {
    Picture p;
    testkit::AnimFile file;
    file.info.defaultTicks = 2;
    file.info.numFrames = 1;
    int width = 320, height = 256;
    if (kind == Kind::Chunky8) width = 640, height = 480;
    if (kind == Kind::Rgb15 || kind == Kind::Rgb24) width = 320, height = 240;
    file.info.width = (uint16_t)width;
    file.info.height = (uint16_t)height;
    const RgbImage scene = RenderScene(width, height, 4);
    switch (kind) {
        case Kind::Planar8:
        case Kind::Planar5: {
            const int depth = kind == Kind::Planar8 ? 8 : 5;
            const IndexImage image = Quantize(scene, ScenePalette(1 << depth));
            p.source = ToPlanar(image, depth);
            file.info.depth = (uint16_t)depth;
            file.info.mode = 0;
            file.palette = image.palette;
            for (uint8_t i : image.index) p.expected.push_back(image.palette[i]);
            break;
        }
        case Kind::Ham6Planar:
        case Kind::Ham8Planar: {
            const int bits = kind == Kind::Ham6Planar ? 6 : 8;
            const std::vector<uint32_t> base = ScenePalette(bits == 6 ? 16 : 64);
            IndexImage codes;
            codes.width = width;
            codes.height = height;
            codes.index = ToHam(scene, base, bits);
            p.source = ToPlanar(codes, bits);
            file.info.depth = (uint16_t)bits;
            file.info.mode = 0;
            file.info.flags = 0x01;  // HAM
            file.palette = base;
            p.expected = testkit::DecodeHam(testkit::Values(codes.index.begin(), codes.index.end()), width, height,
                                            base, bits);
            break;
        }
        case Kind::Chunky8: {
            const IndexImage image = Quantize(scene, ScenePalette(256));
            p.source = image.index;
            file.info.depth = 8;
            file.info.mode = 3;
            file.palette = image.palette;
            for (uint8_t i : image.index) p.expected.push_back(image.palette[i]);
            break;
        }
        case Kind::Rgb15:
            p.source = ToRgb15(scene);
            file.info.depth = 15;
            file.info.mode = 4;
            for (size_t i = 0; i + 1 < p.source.size(); i += 2) {
                const uint32_t v = (uint32_t)p.source[i] << 8 | p.source[i + 1];
                p.expected.push_back((v >> 10 & 31) << 19 | (v >> 5 & 31) << 11 | (v & 31) << 3);
            }
            break;
        case Kind::Rgb24:
            p.source = ToRgb24(scene);
            file.info.depth = 24;
            file.info.mode = 4;
            for (size_t i = 0; i + 2 < p.source.size(); i += 3)
                p.expected.push_back((uint32_t)p.source[i] << 16 | (uint32_t)p.source[i + 1] << 8 | p.source[i + 2]);
            break;
    }
    if (file.info.mode == 0) {
        // The test kit's own reading of the planes, for ConvertPixels.
        for (uint32_t v : testkit::UnpackPlanar(p.source, width, height, file.info.depth))
            p.indices.push_back((uint8_t)v);
    }
    file.payloads.push_back(p.source);
    p.anim = OpenInMemory("pixels " + name, testkit::BuildYafa(file));
    p.pixels = std::make_shared<std::vector<uint32_t>>((size_t)width * height);
    return p;
}

enum class Stages { PixelsOnly, Planar };

Prepared PixelWorkload(Kind kind, const std::string& name, Stages stages) {
    auto pic = std::make_shared<Picture>(MakePicture(kind, name));
    Prepared p;
    p.bytes = (double)pic->pixels->size() * 4;
    if (stages == Stages::Planar) {
        p.run = [pic] {
            PlanesToPixels(pic->anim, pic->source.data(), pic->pixels->data());
            KeepAlive(pic->pixels->data());
        };
    } else {
        const uint8_t* source = pic->indices.empty() ? pic->source.data() : pic->indices.data();
        p.run = [pic, source] {
            ConvertPixels(pic->anim, source, pic->pixels->data());
            KeepAlive(pic->pixels->data());
        };
    }
    p.run();
    if (*pic->pixels != pic->expected) throw std::runtime_error("pixels differ from the picture");
    return p;
}

void Add() {
    struct Case {
        Kind kind;
        const char* data;
    };
    const Case planar[] = {{Kind::Planar8, "320x256 planar8"},
                           {Kind::Planar5, "320x256 planar5"},
                           {Kind::Ham6Planar, "320x256 HAM6 planar"},
                           {Kind::Ham8Planar, "320x256 HAM8 planar"}};
    for (const Case& c : planar) {
        const Kind kind = c.kind;
        const std::string data = c.data;
        AddWorkload("planar to pixels", data, [kind, data] { return PixelWorkload(kind, data, Stages::Planar); });
        AddWorkload("ConvertPixels", data, [kind, data] { return PixelWorkload(kind, data, Stages::PixelsOnly); });
    }
    const Case chunky[] = {
        {Kind::Chunky8, "640x480 chunky8"}, {Kind::Rgb15, "320x240 rgb15"}, {Kind::Rgb24, "320x240 rgb24"}};
    for (const Case& c : chunky) {
        const Kind kind = c.kind;
        const std::string data = c.data;
        AddWorkload("ConvertPixels", data, [kind, data] { return PixelWorkload(kind, data, Stages::PixelsOnly); });
    }
}

const Registrar kRegistrar(&Add);

}  // namespace
}  // namespace bench
