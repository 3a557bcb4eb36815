// The module's chunk decoders on every data set, packed by the test kit's
// packers in 32 KB chunks laid out as the XPK reader lays them out (one
// output buffer, each chunk at its declared offset, 16384 spare bytes
// behind the last), next to the test kit's plain reference decoders on the
// same chunks. Every workload checks once that it reproduces the data set.
#include <string.h>

#include <stdexcept>

#include "bench/workloads.h"
#include "unpack/fast.h"
#include "unpack/nuke.h"
#include "unpack/rake.h"
#include "unpack/xpk.h"

#if __has_include("testkit/pack/fast_pack.h")
#include "testkit/pack/fast_pack.h"
#define YAFA_BENCH_FAST 1
#endif
#if __has_include("testkit/pack/nuke_pack.h")
#include "testkit/pack/nuke_pack.h"
#define YAFA_BENCH_NUKE 1
#endif
#if __has_include("testkit/pack/rake_pack.h")
#include "testkit/pack/rake_pack.h"
#define YAFA_BENCH_RAKE 1
#endif
#if __has_include("testkit/ref/fast_ref.h")
#include "testkit/ref/fast_ref.h"
#define YAFA_BENCH_FAST_REF 1
#endif
#if __has_include("testkit/ref/nuke_ref.h")
#include "testkit/ref/nuke_ref.h"
#define YAFA_BENCH_NUKE_REF 1
#endif
#if __has_include("testkit/ref/rake_ref.h")
#include "testkit/ref/rake_ref.h"
#define YAFA_BENCH_RAKE_REF 1
#endif

namespace bench {
namespace {

// Packed chunks of one data set and the output buffer they decode into.
struct ChunkSet {
    std::vector<Bytes> packed;     // padded to a multiple of 4
    std::vector<uint32_t> length;  // P, unpadded
    std::vector<size_t> offset;    // output offset of each chunk
    std::vector<size_t> size;      // U of each chunk
    Bytes out;                     // total + kXpkSpare
    const Bytes* expected = nullptr;
};

using Packer = Bytes (*)(const Bytes&);

std::shared_ptr<ChunkSet> PackChunks(const DataSet& set, Packer pack) {
    auto c = std::make_shared<ChunkSet>();
    size_t at = 0;
    for (const Bytes& chunk : set.chunks) {
        Bytes p = pack(chunk);
        c->length.push_back((uint32_t)p.size());
        p.resize((p.size() + 3) & ~(size_t)3, 0);
        c->packed.push_back(std::move(p));
        c->offset.push_back(at);
        c->size.push_back(chunk.size());
        at += chunk.size();
    }
    c->out.assign(at + kXpkSpare, 0);
    c->expected = &set.bytes;
    return c;
}

// One run decodes every chunk with `decode(chunkSet, index)`.
template <typename Decode>
Prepared ChunkWorkload(const std::string& data, Packer pack, Decode decode) {
    const DataSet& set = GetDataSet(data);
    std::shared_ptr<ChunkSet> c = PackChunks(set, pack);
    auto runAll = [c, decode] {
        for (size_t i = 0; i < c->packed.size(); ++i) decode(*c, i);
        KeepAlive(c->out.data());
    };
    runAll();
    if (memcmp(c->out.data(), set.bytes.data(), set.bytes.size()) != 0)
        throw std::runtime_error("decoded bytes differ from the data set");
    Prepared p;
    p.bytes = (double)set.bytes.size();
    for (uint32_t length : c->length) p.packed += length;
    p.run = runAll;
    return p;
}

#if YAFA_BENCH_FAST
Bytes PackFastChunk(const Bytes& b) { return testkit::PackFast(b); }
#endif
#if YAFA_BENCH_NUKE
Bytes PackNukeChunk(const Bytes& b) { return testkit::PackNuke(b); }
#endif

void Add() {
    for (const std::string& name : DataSetNames()) {
        (void)name;
#if YAFA_BENCH_FAST
        AddWorkload("FAST", name, [name] {
            return ChunkWorkload(name, &PackFastChunk, [](ChunkSet& c, size_t i) {
                uint8_t* buf = c.out.data();
                DecodeFast(c.packed[i].data(), c.length[i], buf + c.offset[i], buf, buf + c.out.size());
            });
        });
#if YAFA_BENCH_FAST_REF
        AddWorkload("FAST ref", name, [name] {
            return ChunkWorkload(name, &PackFastChunk, [](ChunkSet& c, size_t i) {
                uint8_t* buf = c.out.data();
                testkit::ReferenceDecodeFast(c.packed[i].data(), c.length[i], buf + c.offset[i], buf,
                                       buf + c.out.size());
            });
        });
#endif
#endif
#if YAFA_BENCH_NUKE
        AddWorkload("NUKE", name, [name] {
            return ChunkWorkload(name, &PackNukeChunk, [](ChunkSet& c, size_t i) {
                uint8_t* buf = c.out.data();
                DecodeNuke(c.packed[i].data(), c.length[i], buf + c.offset[i], buf + c.offset[i] + c.size[i], buf,
                           buf + c.out.size());
            });
        });
#if YAFA_BENCH_NUKE_REF
        AddWorkload("NUKE ref", name, [name] {
            return ChunkWorkload(name, &PackNukeChunk, [](ChunkSet& c, size_t i) {
                uint8_t* buf = c.out.data();
                testkit::ReferenceDecodeNuke(c.packed[i].data(), c.length[i], buf + c.offset[i],
                                       buf + c.offset[i] + c.size[i], buf, buf + c.out.size());
            });
        });
#endif
#endif
#if YAFA_BENCH_RAKE
        AddWorkload("RAKE", name, [name] {
            return ChunkWorkload(name, &testkit::PackRake, [](ChunkSet& c, size_t i) {
                uint8_t* buf = c.out.data();
                DecodeRake(c.packed[i].data(), c.length[i], buf + c.offset[i], buf + c.offset[i] + c.size[i],
                           buf + c.out.size());
            });
        });
#if YAFA_BENCH_RAKE_REF
        AddWorkload("RAKE ref", name, [name] {
            return ChunkWorkload(name, &testkit::PackRake, [](ChunkSet& c, size_t i) {
                uint8_t* buf = c.out.data();
                testkit::RefDecodeRake(c.packed[i].data(), c.length[i], buf + c.offset[i],
                                       buf + c.offset[i] + c.size[i], buf + c.out.size());
            });
        });
#endif
#endif
    }
}

const Registrar kRegistrar(&Add);

}  // namespace
}  // namespace bench
