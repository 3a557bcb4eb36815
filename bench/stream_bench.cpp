// Whole packed payloads through the reference host, as FetchPayload hands
// them over: UnpackXpk with each sub-packer and UnpackS404, each reading an
// in-memory file (header numbers byte by byte, chunk data in block reads)
// and allocating its buffers from the host. The S404 stage compares with
// the test kit's reference S404 decoder on the same payload.
#include <string.h>

#include <stdexcept>

#include "bench/workloads.h"
#include "host/host.h"
#include "refhost/host_services.h"
#include "unpack/s404.h"
#include "unpack/xpk.h"

#if __has_include("testkit/pack/xpk_writer.h")
#include "testkit/pack/xpk_writer.h"
// Each of these macros is set only when its test kit header exists. An unset one counts as 0 in
// #if, so the file still compiles, with fewer workloads.
#define YAFA_BENCH_XPK 1
#endif
#if __has_include("testkit/pack/rake_pack.h")
#include "testkit/pack/rake_pack.h"
#define YAFA_BENCH_RAKE 1
#endif
#if __has_include("testkit/pack/s404_pack.h")
#include "testkit/pack/s404_pack.h"
#define YAFA_BENCH_S404 1
#endif
#if __has_include("testkit/ref/s404_ref.h")
#include "testkit/ref/s404_ref.h"
#define YAFA_BENCH_S404_REF 1
#endif

namespace bench {
namespace {

using Unpacker = int32_t (*)(HostFile, uint8_t**, uint32_t*);

// One run: seek behind the tag, unpack, check the size, free the output.
Prepared PayloadWorkload(const std::string& fileName, const Bytes& payload, const Bytes& expected,
                         Unpacker unpack, bool passSize) {
    // The host must be up before gHostApi is used below.
    EnsureHost();
    refhost::AddMemoryFile(fileName, payload);
    HostFile file = gHostApi->File->Open(fileName.c_str(), 0);
    if (file == nullptr) throw std::runtime_error("cannot open " + fileName);
    const uint32_t payloadSize = (uint32_t)payload.size();
    // Captures by value, because p.run keeps a copy of this lambda after the function has
    // returned. The file stays open and is shared by the runs.
    auto runOnce = [file, payloadSize, unpack, passSize](Bytes* copy) {
        // Puts each run at the same place, just past the four-byte tag, wherever the run before it
        // stopped.
        HostSeek(file, 4, SeekStart);
        uint8_t* out = nullptr;
        // Goes in and comes out: S404 is handed the whole payload size, tag included, and XPK gets
        // 0. After the call it is read as the length of `out`.
        uint32_t size = passSize ? payloadSize : 0;
        if (unpack(file, &out, &size) == 0) return false;
        if (copy) copy->assign(out, out + size);
        KeepAlive(out);
        // The buffer came from the host, so it goes back there; otherwise repeated runs would pile
        // up buffers.
        if (out) HostFree(out);
        return true;
    };
    Bytes got;
    // One checked run before any timing. What is thrown here is caught by Workload::Get(), which
    // keeps the message as the workload's error.
    if (!runOnce(&got)) throw std::runtime_error("unpacking failed");
    if (got != expected) throw std::runtime_error("unpacked bytes differ from the data set");
    Prepared p;
    p.bytes = (double)expected.size();
    p.packed = (double)payload.size();
    p.run = [runOnce] { runOnce(nullptr); };
    return p;
}

#if YAFA_BENCH_XPK
Bytes PackXpk(const std::string& id, const Bytes& data) {
    testkit::XpkOptions options;
    options.packerId = id;
#if YAFA_BENCH_RAKE
    // Only RAKE needs its chunk packer plugged in here; the other ids leave options.packer at its
    // default.
    if (id == "RAKE") options.packer = [](const Bytes& chunk) { return testkit::PackRake(chunk); };
#endif
    return testkit::XpkStream(data, options);
}
#endif

void Add() {
    for (const std::string& name : DataSetNames()) {
        (void)name;
#if YAFA_BENCH_XPK
        for (const char* id : {"FAST", "NUKE", "RAKE"}) {
#if !YAFA_BENCH_RAKE
            if (std::string(id) == "RAKE") continue;
#endif
            const std::string packer = id;
            // Only registers: packing and the first unpacking wait until Get() calls the lambda.
            // It copies both strings, as `packer` is gone by then.
            AddWorkload("XPK " + packer, name, [packer, name] {
                const DataSet& set = GetDataSet(name);
                return PayloadWorkload("xpk " + packer + " " + name, PackXpk(packer, set.bytes), set.bytes,
                                       &UnpackXpk, false);
            });
        }
#endif
#if YAFA_BENCH_S404
        AddWorkload("S404", name, [name] {
            const DataSet& set = GetDataSet(name);
            return PayloadWorkload("s404 " + name, testkit::PackS404(set.bytes), set.bytes, &UnpackS404, true);
        });
#if YAFA_BENCH_S404_REF
        AddWorkload("S404 ref", name, [name] {
            const DataSet& set = GetDataSet(name);
            // Shared pointers let the payload and output buffer live as long as p.run, which holds
            // copies of them. This decoder reads the payload straight from memory, without a host
            // file.
            auto payload = std::make_shared<Bytes>(testkit::PackS404(set.bytes));
            auto out = std::make_shared<Bytes>();
            if (!testkit::RefUnpackS404(*payload, (uint32_t)payload->size(), out.get()) || *out != set.bytes)
                throw std::runtime_error("reference S404 differs from the data set");
            Prepared p;
            p.bytes = (double)set.bytes.size();
            p.packed = (double)payload->size();
            p.run = [payload, out] {
                testkit::RefUnpackS404(*payload, (uint32_t)payload->size(), out.get());
                KeepAlive(out->data());
            };
            return p;
        });
#endif
#endif
    }
}

const Registrar kRegistrar(&Add);

}  // namespace
}  // namespace bench
