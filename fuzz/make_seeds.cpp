// Writes the seed corpora of the fuzz targets: valid files and streams of
// every kind, made with the test kit, one folder per target.
//
//   yafa_fuzz_seeds OUT_DIR
//
// creates OUT_DIR/<target>/ for every target and fills it. The seeds are
// generated on every run and never committed.
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "fuzz/fuzz_common.h"
#include "refhost/module_loader.h"
#include "testkit/pack/fast_pack.h"
#include "testkit/pack/nuke_pack.h"
#include "testkit/pack/rake_pack.h"
#include "testkit/pack/s404_pack.h"
#include "testkit/pack/xpk_writer.h"
#include "tests/hostile/hostile_corpus.h"

namespace {

using testkit::Bytes;

// Counts successful writes in `written`, while one failure clears `ok` for good. Put carries on
// after a failure, so a single bad file doesn't cost the other seeds; main turns `ok` into the
// exit code.
struct Writer {
    std::string root;
    int written = 0;
    bool ok = true;

    // Creates the target's folder on demand. mkdir's result is ignored because the folder exists
    // from the second seed on; a folder that could not be made shows up as a failed write. mkdir
    // makes one level only, so `root` must exist before the first call.
    void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
        const std::string dir = root + "/" + target;
        mkdir(dir.c_str(), 0755);
        if (!testkit::WriteFile(dir + "/" + name, bytes)) {
            fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
            ok = false;
        }
        ++written;
    }
};

// Data to pack: empty, tiny, runs, text, a gradient, noise, and a long
// mixed block with repeats at every distance the packers reach.
std::vector<std::pair<std::string, Bytes>> SampleData() {
    std::vector<std::pair<std::string, Bytes>> out;
    out.push_back({"empty", {}});
    out.push_back({"one", {0x41}});
    out.push_back({"run", Bytes(700, 0x55)});
    std::string text;
    while (text.size() < 3000) text += "the quick brown fox jumps over the lazy dog; ";
    out.push_back({"text", Bytes(text.begin(), text.end())});
    Bytes gradient;
    // 2048 / 8 gives each value 0..255 eight times in a row, so the cast never wraps.
    for (int i = 0; i < 2048; ++i) gradient.push_back((uint8_t)(i / 8));
    out.push_back({"gradient", gradient});
    // One generator with a fixed seed feeds both noise and mixed, so changing the noise length or
    // the order of the draws changes the mixed sample too.
    hostile::Rng rng(7);
    out.push_back({"noise", rng.Fill(1500)});
    Bytes mixed;
    while (mixed.size() < 40000) {
        const uint32_t kind = rng.Below(3);
        // The first 64 bytes are always fresh ones, so that a repeat has something to copy from.
        if (kind == 0 || mixed.size() < 64) {
            testkit::Append(mixed, rng.Fill(1 + rng.Below(40)));
        } else {
            const size_t distance = 1 + rng.Below((uint32_t)(mixed.size() < 30000 ? mixed.size() : 30000));
            const size_t length = 2 + rng.Below(300);
            // Goes byte by byte because `length` may exceed `distance`: the copy then rereads
            // bytes it has just appended. With distance 1 and length 5, the last byte is repeated
            // five times.
            for (size_t i = 0; i < length; ++i) mixed.push_back(mixed[mixed.size() - distance]);
        }
    }
    out.push_back({"mixed", mixed});
    return out;
}

// The S404 and XPK targets take the stream behind the 4-byte tag. `payload` must hold at least
// those 4 bytes.
Bytes WithoutTag(const Bytes& payload) { return Bytes(payload.begin() + 4, payload.end()); }

// Puts a selector byte in front of an input: the decoder choice of fuzz_diff or the size mode of
// fuzz_s404.
Bytes Prefixed(uint8_t first, const Bytes& rest) {
    Bytes out = {first};
    testkit::Append(out, rest);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    Writer w{argv[1]};
    mkdir(w.root.c_str(), 0755);

    // The whole-file targets: the module's entries and the gdk-pixbuf loader.
    for (const hostile::CorpusFile& file : hostile::Corpus()) {
        w.Put("fuzz_anim", file.name, file.bytes);
        w.Put("fuzz_pixbuf", file.name, file.bytes);
    }

    // The loader's seed is the module file of this build.
    Bytes module;
    std::string why;
    if (!refhost::ReadModuleFile(YAFA_MODULE_PATH, &module, &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    w.Put("fuzz_loader", "yafa.cvl", module);
#ifdef YAFA_PPC32_MODULE_PATH
    // And the 32-bit PowerPC module file, built for the seeds (fuzz/CMakeLists.txt),
    // whose relocations the loader's target relocates in a buffer.
    if (!refhost::ReadModuleFile(YAFA_PPC32_MODULE_PATH, &module, &why)) {
        fprintf(stderr, "%s: %s\n", YAFA_PPC32_MODULE_PATH, why.c_str());
        return 1;
    }
    w.Put("fuzz_loader", "yafa-ppc32.cvl", module);
#endif

    for (const auto& sample : SampleData()) {
        const std::string& name = sample.first;
        const Bytes& data = sample.second;
        // Chunks hold at most 64 KB of output, as in the XPK streams.
        const Bytes chunkData(data.begin(), data.begin() + (long)(data.size() < 65535 ? data.size() : 65535));
        const uint32_t declared = (uint32_t)chunkData.size();

        const Bytes fast = testkit::PackFast(chunkData);
        w.Put("fuzz_fast", name, fuzz::MakeChunkInput(declared, 0, fast));
        w.Put("fuzz_diff", "fast_" + name, Prefixed(0, fuzz::MakeChunkInput(declared, 0, fast)));
        const Bytes nuke = testkit::PackNuke(chunkData);
        w.Put("fuzz_nuke", name, fuzz::MakeChunkInput(declared, 0, nuke));
        w.Put("fuzz_diff", "nuke_" + name, Prefixed(1, fuzz::MakeChunkInput(declared, 0, nuke)));
        // The same data behind 4 KB of earlier output that matches reach.
        if (declared + 4096 <= 65535 && declared > 0) {
            Bytes history = fuzz::PrefixPattern(64);
            testkit::Append(history, chunkData);
            w.Put("fuzz_fast", name + "_history",
                  fuzz::MakeChunkInput(declared, 64, testkit::PackFast(history, 4096)));
            w.Put("fuzz_nuke", name + "_history",
                  fuzz::MakeChunkInput(declared, 64, testkit::PackNuke(history, 4096)));
        }
        const Bytes rake = testkit::PackRake(chunkData);
        w.Put("fuzz_rake", name, fuzz::MakeChunkInput(declared, 0, rake));
        w.Put("fuzz_diff", "rake_" + name, Prefixed(2, fuzz::MakeChunkInput(declared, 0, rake)));

        const Bytes s404 = testkit::PackS404(data);
        w.Put("fuzz_s404", name, Prefixed(0, WithoutTag(s404)));
        w.Put("fuzz_diff", "s404_" + name, Prefixed(3, Prefixed(0, WithoutTag(s404))));
        testkit::S404PackOptions narrow;
        narrow.V = 9;
        w.Put("fuzz_s404", name + "_v9", Prefixed(0, WithoutTag(testkit::PackS404With(data, narrow))));

        w.Put("fuzz_xpk", "stored_" + name, WithoutTag(hostile::XpkStored(data, 4096)));
        w.Put("fuzz_xpk", "rake_" + name,
              WithoutTag(hostile::XpkPacked(data, "RAKE", &testkit::PackRake, 8192)));
        testkit::XpkOptions fastOptions;
        fastOptions.packerId = "FAST";
        fastOptions.chunkSize = 2000;
        w.Put("fuzz_xpk", "fast_" + name, WithoutTag(testkit::XpkStream(data, fastOptions)));
        testkit::XpkOptions nukeOptions;
        nukeOptions.packerId = "NUKE";
        nukeOptions.chunkSize = 5000;
        nukeOptions.longHeaders = true;
        nukeOptions.extraHeader = true;
        nukeOptions.extraHeaderBytes = {9, 8, 7, 6, 5};
        w.Put("fuzz_xpk", "nuke_" + name, WithoutTag(testkit::XpkStream(data, nukeOptions)));
    }
    // The regression corpus (inputs that once broke a check), replayed by
    // every run.
    for (const char* target : {"fuzz_anim", "fuzz_diff", "fuzz_fast", "fuzz_loader", "fuzz_nuke",
                               "fuzz_rake", "fuzz_s404", "fuzz_xpk", "fuzz_pixbuf"}) {
        for (const std::string& path :
             fuzz::HexFilesIn(std::string(YAFA_FUZZ_CORPUS_DIR) + "/" + target)) {
            Bytes bytes;
            std::string error;
            if (!fuzz::ReadHexFile(path, &bytes, &error)) {
                fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            const size_t slash = path.rfind('/');
            w.Put(target, "regression_" + path.substr(slash + 1, path.size() - slash - 5), bytes);
        }
    }

    printf("%d seeds in %s\n", w.written, w.root.c_str());
    return w.ok ? 0 : 1;
}
