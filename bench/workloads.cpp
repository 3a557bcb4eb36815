/*
 * Holds the benchmark's shared state: the list of workloads, the cache of data sets and the
 * one-time start of the reference host. Static Registrar objects first store plain function
 * pointers; RegisterAll() later calls these, and they fill the list through AddWorkload(). Nothing
 * is computed until Workload::Get() runs a workload's prepare function, which may then build a
 * data set through GetDataSet() or start the host through EnsureHost().
 */
#include "bench/workloads.h"

#include "bench/anims.h"

#include "plugin/plugin.h"
#include "refhost/host_services.h"
#include "yafa/anim.h"

#include <map>
#include <stdexcept>

namespace bench {
namespace {

// A function-local static, because Registrar objects in other source files may be constructed
// before this file's own globals. The first caller creates the vector.
std::vector<void (*)()>& Adders() {
    static std::vector<void (*)()> adders;
    return adders;
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

DataSet Make(const std::string& name) {
    DataSet set;
    set.name = name;
    if (name == "planar8 320x256") {
        // Four frames of 8 bit-planes, a few frames apart.
        const std::vector<uint32_t> palette = ScenePalette(256);
        std::vector<Bytes> frames;
        for (int t = 0; t < 4; ++t) frames.push_back(ToPlanar(Quantize(RenderScene(320, 256, t * 6), palette), 8));
        set.bytes = Concat(frames);
    } else if (name == "planar5 320x256") {
        const std::vector<uint32_t> palette = ScenePalette(32);
        std::vector<Bytes> frames;
        // All six frames share one palette of 32 colours, as many as 5 planes can index (2^5). The
        // scene times are 0, 6, 12 and so on up to 30.
        for (int t = 0; t < 6; ++t) frames.push_back(ToPlanar(Quantize(RenderScene(320, 256, t * 6), palette), 5));
        set.bytes = Concat(frames);
    } else if (name == "chunky8 640x480") {
        set.bytes = Quantize(RenderScene(640, 480, 3), ScenePalette(256)).index;
    } else if (name == "rgb24 320x240") {
        set.bytes = Concat({ToRgb24(RenderScene(320, 240, 0)), ToRgb24(RenderScene(320, 240, 5))});
    } else if (name == "planar8 deltas 320x256") {
#if YAFA_BENCH_ANIMS
        // What the decoders of a delta animation unpack most of the time:
        // the delta payloads (op lists and data lists) of sprites moving over
        // a still picture, frames 2 to 47 one after another.
        const testkit::BuiltAnim built = BuildAnimCase(kPlanar8Deltas);
        // Needs at least two payloads in `built`, or the start would lie past the end.
        std::vector<Bytes> deltas(built.payloads.begin() + 2, built.payloads.end());
        set.bytes = Concat(deltas);
#else
        throw std::runtime_error("the test kit has no animation builder");
#endif
    } else {
        throw std::runtime_error("unknown data set " + name);
    }
    // Cuts the set into full chunks and a shorter last one: 100000 bytes give three chunks of
    // 32768 and one of 1696. An empty set gives no chunks.
    for (size_t at = 0; at < set.bytes.size(); at += kChunkSize) {
        const size_t n = std::min(kChunkSize, set.bytes.size() - at);
        set.chunks.emplace_back(set.bytes.begin() + at, set.bytes.begin() + at + n);
    }
    return set;
}

}  // namespace

const Prepared& Workload::Get() {
    if (!ready) {
        try {
            ready = std::make_shared<Prepared>(prepare());
        } catch (const std::exception& e) {
            // A failed preparation is kept like a good one, so it is not tried again and the other
            // workloads can go on. The empty `run` matters: calling an unset std::function would
            // throw.
            ready = std::make_shared<Prepared>();
            ready->error = e.what();
            ready->run = [] {};
        }
    }
    return *ready;
}

std::vector<Workload>& Workloads() {
    static std::vector<Workload> workloads;
    return workloads;
}

void AddWorkload(const std::string& stage, const std::string& data, std::function<Prepared()> prepare,
                 Measure measure) {
    Workload w;
    w.stage = stage;
    w.data = data;
    w.measure = measure;
    w.prepare = std::move(prepare);
    // Read before the push_back, so it equals the index of the new entry. Adding may move the
    // entries, so don't hold references to them while registering.
    w.order = Workloads().size();
    Workloads().push_back(std::move(w));
}

Registrar::Registrar(void (*add)()) { Adders().push_back(add); }

// Meant for one call: a second would add the workloads again.
void RegisterAll() {
    for (auto add : Adders()) add();
}

const std::vector<std::string>& DataSetNames() {
    // Each name must match a branch in Make() letter for letter, which throws on any other.
    static const std::vector<std::string> names = {"planar8 320x256", "planar5 320x256", "chunky8 640x480",
                                                   "rgb24 320x240", "planar8 deltas 320x256"};
    return names;
}

const DataSet& GetDataSet(const std::string& name) {
    static std::map<std::string, DataSet> sets;
    auto found = sets.find(name);
    // References handed out earlier stay valid, since a std::map does not move its entries on
    // insertion. If Make() throws, nothing is stored.
    if (found == sets.end()) found = sets.emplace(name, Make(name)).first;
    return found->second;
}

// The empty asm emits no instruction, but it takes the pointer as input and claims to touch
// memory, so the compiler must really store what `p` points to.
void KeepAlive(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

void EnsureHost() {
    static bool ready = false;
    if (ready) return;
    refhost::ResetHost();
    PluginInfo info = refhost::MakePluginInfo();
    if (InitPlugin(&info, refhost::Api()) == 0) throw std::runtime_error("InitPlugin failed");
    // Set last, so that after a failed InitPlugin the next call starts over.
    ready = true;
}

YafaAnim* OpenInMemory(const std::string& name, const Bytes& bytes) {
    EnsureHost();
    refhost::AddMemoryFile(name, bytes);
    AnimFormat format{};
    YafaAnim* anim = OpenAnim(name.c_str(), &format);
    if (anim == nullptr) throw std::runtime_error("OpenAnim refused " + name);
    return anim;
}

}  // namespace bench
