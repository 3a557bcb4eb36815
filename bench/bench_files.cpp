// Writes the animations of the whole-process benchmark (bench/process.sh)
// into a folder: the frame benchmarks' animations (bench/anims.h), the
// same bytes as the suite decodes, and a 640x480 24-bit animation of 300
// frames for the conversion timings, whose scrolling scenes have far more
// than 256 colours a frame, so that every GIF frame is quantised.
//
//   yafa_bench_files FOLDER
#include <stdio.h>

#include <string>

#include "bench/anims.h"
#include "testkit/yafa_writer.h"
#include "yafa/anim.h"

namespace {

struct NamedCase {
    const char* file;
    bench::AnimCase animation;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: yafa_bench_files FOLDER\n");
        return 2;
    }
    const NamedCase cases[] = {
        {"planar8-deltas-nuke.yafa", bench::kPlanar8Deltas},
        {"planar5-deltas-nuke.yafa", bench::kPlanar5Deltas},
        {"planar8-scroll-nuke.yafa", bench::kPlanar8Scroll},
        {"chunky8-raw.yafa", bench::kChunky8Raw},
        {"chunky8-deltas-fast.yafa", bench::kChunky8Deltas},
        {"rgb24-s404.yafa", bench::kRgb24S404},
        {"convert-640x480x300.yafa", {640, 480, 24, 4, 0, 300, true, bench::Packing::XpkFast}},
    };
    for (const NamedCase& c : cases) {
        const std::string path = std::string(argv[1]) + "/" + c.file;
        if (!testkit::WriteFile(path, bench::BuildAnimCase(c.animation).file)) {
            fprintf(stderr, "yafa_bench_files: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
