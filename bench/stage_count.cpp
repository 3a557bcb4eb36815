// The program behind bench/count.sh: whole frames of the module file, the
// way the host plays them, with the frames to count marked so that an
// instruction counter outside the program (qemu's exec log on the target,
// callgrind natively) sees only them. It holds no benchmark library, so the
// cross build has it too.
//
//   yafa_stage_count --list
//       one line a workload: name, warm-up frames, counted frames, title
//       and the name of its pixel stage, separated by tabs.
//   yafa_stage_count --write DIR
//       writes each workload's animation as DIR/NAME.yafa (the animations
//       are made once, natively, and every target plays the same bytes).
//   yafa_stage_count --play MODULE DIR NAME
//       loads the module file, opens DIR/NAME.yafa, plays the warm-up
//       frames, then the counted ones between two calls of
//       yafa_stage_count_mark (and callgrind's collection toggles where the
//       header is there). Prints the placed code's start and size, the mark's
//       address and a hash of the counted frames' pixels.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/anims.h"
#include "refhost/animation_session.h"
#include "refhost/host_services.h"
#include "yafa/anim.h"

#if defined(YAFA_HAVE_CALLGRIND_H)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

// The counter starts and stops counting where this function runs. It must
// stay a real call: its address is what the counter looks for.
extern "C" __attribute__((noinline)) void yafa_stage_count_mark(int n) {
    asm volatile("" : : "r"(n) : "memory");
}

namespace {

using bench::AnimCase;
using bench::Packing;

struct CountWorkload {
    const char* name;   // file name and key in the tables
    const char* title;  // as the tables show it
    const char* pixels; // what the tables call its pixel stage
    AnimCase anim;
    int warm;     // frames played before counting: the first full frame
                  // and the tables' first touch are not the steady state
    int counted;  // frames counted
};

// The workloads of the ppc32 / x86-64 table: one for each decoder and for
// each kind of pixel stage. Few counted frames, since every instruction of
// the target is a line of qemu's log.
const CountWorkload kWorkloads[] = {
    {"planar8-nuke-deltas", "320x256 planar8 NUKE deltas", "planar to pixels", bench::kPlanar8Deltas, 4, 8},
    {"planar5-fast-deltas", "320x256 planar5 FAST deltas", "planar to pixels",
     {320, 256, 5, 0, FlagDelta, 16, false, Packing::XpkFast}, 4, 8},
    {"rgb24-s404", "320x240 rgb24 S404", "rgb24 pixels", bench::kRgb24S404, 2, 4},
    {"chunky8-rake", "640x480 chunky8 RAKE", "chunky pixels", {640, 480, 8, 3, 0, 6, true, Packing::XpkRake}, 2, 3},
    {"ham8-fast-deltas", "320x256 planar HAM8 FAST deltas", "planar HAM to pixels",
     {320, 256, 8, 0, FlagDelta | FlagHam, 12, false, Packing::XpkFast}, 4, 6},
    {"ham8-chunky-raw", "320x256 chunky HAM8 raw", "chunky HAM pixels",
     {320, 256, 8, 3, FlagHam, 6, true, Packing::Raw}, 2, 4},
    {"rgb15-raw", "320x240 rgb15 raw", "rgb15 pixels", {320, 240, 15, 4, 0, 6, true, Packing::Raw}, 2, 4},
    {"chunky8-rake-deltas", "640x480 chunky8 RAKE deltas", "chunky pixels",
     {640, 480, 8, 3, FlagDelta, 12, false, Packing::XpkRake}, 4, 6},
};

const CountWorkload* Find(const char* name) {
    for (const CountWorkload& w : kWorkloads)
        if (strcmp(w.name, name) == 0) return &w;
    return nullptr;
}

std::string FilePath(const std::string& dir, const CountWorkload& w) { return dir + "/" + w.name + ".yafa"; }

int Write(const std::string& dir) {
    for (const CountWorkload& w : kWorkloads) {
        const testkit::BuiltAnim built = bench::BuildAnimCase(w.anim);
        std::ofstream out(FilePath(dir, w), std::ios::binary);
        out.write(reinterpret_cast<const char*>(built.file.data()), (std::streamsize)built.file.size());
        if (!out) {
            fprintf(stderr, "cannot write %s\n", FilePath(dir, w).c_str());
            return 1;
        }
        if ((int)built.pixels.size() < w.warm + w.counted) {
            fprintf(stderr, "%s: %zu frames, fewer than it plays\n", w.name, built.pixels.size());
            return 1;
        }
    }
    return 0;
}

// Fold of every pixel, so that the two targets' frames can be compared.
uint32_t Fold(uint32_t h, const uint32_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) h = (h << 5 | h >> 27) ^ pixels[i];
    return h;
}

int Play(const std::string& module, const std::string& dir, const CountWorkload& w) {
    refhost::ResetHost();
    refhost::PluginSession session;
    std::string error;
    if (!refhost::StartPlugin(module, &session, &error)) {
        fprintf(stderr, "%s: %s\n", module.c_str(), error.c_str());
        return 1;
    }
    refhost::Animation anim;
    std::string reason;
    if (refhost::OpenAnimation(session, FilePath(dir, w), &anim, &reason) != refhost::OpenStatus::Opened) {
        fprintf(stderr, "%s: not opened %s\n", FilePath(dir, w).c_str(), reason.c_str());
        return 1;
    }
    const size_t pixelCount = (size_t)anim.width * (size_t)anim.height;
    const refhost::ModuleEntries& entries = session.entries;
    for (int n = 0; n < w.warm; ++n) {
        uint32_t* pixels = entries.LoadFrame(anim.anim, n);
        if (pixels == nullptr) {
            fprintf(stderr, "%s: frame %d failed\n", w.name, n);
            return 1;
        }
        entries.FreeFrame(pixels);
    }
    uint32_t hash = 0;
    bool failed = false;
    yafa_stage_count_mark(1);
    CALLGRIND_TOGGLE_COLLECT;
    for (int n = w.warm; n < w.warm + w.counted; ++n) {
        uint32_t* pixels = entries.LoadFrame(anim.anim, n);
        if (pixels == nullptr) {
            failed = true;
            continue;
        }
        hash = Fold(hash, pixels, pixelCount);
        entries.FreeFrame(pixels);
    }
    CALLGRIND_TOGGLE_COLLECT;
    yafa_stage_count_mark(2);
    if (failed) {
        fprintf(stderr, "%s: a counted frame failed\n", w.name);
        return 1;
    }
    printf("code %#llx %llu\n", (unsigned long long)session.module.image.code.start,
           (unsigned long long)session.module.image.code.size);
    printf("mark %#llx\n", (unsigned long long)(uintptr_t)&yafa_stage_count_mark);
    printf("frames %d\n", w.counted);
    printf("hash %08x\n", hash);
    refhost::CloseAnimation(&anim);
    refhost::StopPlugin(&session);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--list") == 0) {
        for (const CountWorkload& w : kWorkloads) printf("%s\t%d\t%d\t%s\t%s\n", w.name, w.warm, w.counted, w.title, w.pixels);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "--write") == 0) return Write(argv[2]);
    if (argc == 5 && strcmp(argv[1], "--play") == 0) {
        const CountWorkload* w = Find(argv[4]);
        if (w == nullptr) {
            fprintf(stderr, "no workload named %s\n", argv[4]);
            return 2;
        }
        return Play(argv[2], argv[3], *w);
    }
    fprintf(stderr,
            "usage: yafa_stage_count --list | --write DIR | --play MODULE DIR NAME\n");
    return 2;
}
