// The benchmark suite's workloads: one named piece of work each (a decoder
// on a data set, an anchor on the same data, a pixel stage, whole frames),
// shared by the timed runs of Google Benchmark and by the instruction counts
// under callgrind. Data is made lazily, when a workload is first run, so
// that the callgrind mode builds only what it measures.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/scenes.h"

namespace bench {

// What one run does and how much it produces.
struct Prepared {
    std::function<void()> run;
    double bytes = 0;  // output bytes (or pixel bytes) of one run
    double items = 0;  // frames of one run, for frames-per-second figures
    double packed = 0;  // bytes of packed input a decoder reads (0: not a decoder)
    // Set when the data could not be made or the work did not reproduce
    // it: the workload is then reported as failed, not timed.
    std::string error;
};

enum class Measure { Throughput, FramesPerSecond };

struct Workload {
    std::string stage;  // "FAST", "LZ4", "memcpy", "FAST ref", "LoadFrame", ...
    std::string data;   // the data set it runs on
    Measure measure = Measure::Throughput;
    std::function<Prepared()> prepare;
    std::shared_ptr<Prepared> ready;  // made by the first call of Get()
    size_t order = 0;                 // place in the registration order

    std::string Name() const { return stage + "/" + data; }
    const Prepared& Get();
};

std::vector<Workload>& Workloads();
void AddWorkload(const std::string& stage, const std::string& data, std::function<Prepared()> prepare,
                 Measure measure = Measure::Throughput);

// Files of the suite register their workloads through a static Registrar,
// so that a benchmark file added for a new stage needs no other edit.
struct Registrar {
    explicit Registrar(void (*add)());
};
void RegisterAll();

// Data sets: the unpacked bytes that decoders produce and anchors copy or
// decompress, built once from the scenes.
struct DataSet {
    std::string name;
    Bytes bytes;
    // The data cut into the pieces the packers work on (one XPK chunk, one
    // LZ4 block each).
    std::vector<Bytes> chunks;
};

// Chunk size of the packed data sets: the largest power of two an XPK
// chunk with short headers can hold.
constexpr size_t kChunkSize = 32768;

// Names of the decoder data sets.
const std::vector<std::string>& DataSetNames();
const DataSet& GetDataSet(const std::string& name);

// Keeps the compiler from dropping work whose result is otherwise unused.
void KeepAlive(const void* p);

}  // namespace bench

struct YafaAnim;

namespace bench {

// The reference host, initialised once for the whole program (InitPlugin
// with the reference host's tables); in-memory files are added under
// unique names and never removed.
void EnsureHost();

// Opens `bytes` as an animation through the module's OpenAnim on an
// in-memory file of the reference host. Throws when the module refuses it.
YafaAnim* OpenInMemory(const std::string& name, const Bytes& bytes);

}  // namespace bench
