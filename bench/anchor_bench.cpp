// Anchors measured in the same run as the decoders, on the same unpacked
// bytes: a memcpy of the output size and LZ4's safe decoder on the same data
// packed by LZ4 (fast and high-compression), block by block as the XPK data
// is packed chunk by chunk.
#include <lz4.h>
#include <lz4hc.h>
#include <string.h>

#include <stdexcept>

#include "bench/workloads.h"

namespace bench {
namespace {

struct Lz4Data {
    std::vector<Bytes> blocks;
    std::vector<int> sizes;  // unpacked size of each block
    Bytes out;
};

std::shared_ptr<Lz4Data> PackLz4(const DataSet& set, bool hc) {
    auto d = std::make_shared<Lz4Data>();
    for (const Bytes& chunk : set.chunks) {
        Bytes packed((size_t)LZ4_compressBound((int)chunk.size()));
        const int n = hc ? LZ4_compress_HC((const char*)chunk.data(), (char*)packed.data(), (int)chunk.size(),
                                           (int)packed.size(), LZ4HC_CLEVEL_DEFAULT)
                         : LZ4_compress_default((const char*)chunk.data(), (char*)packed.data(), (int)chunk.size(),
                                                (int)packed.size());
        if (n <= 0) throw std::runtime_error("LZ4 packing failed");
        packed.resize((size_t)n);
        d->blocks.push_back(std::move(packed));
        d->sizes.push_back((int)chunk.size());
    }
    d->out.resize(set.bytes.size());
    // Check once that the anchor decodes what it should.
    size_t at = 0;
    for (size_t i = 0; i < d->blocks.size(); ++i) {
        const int n = LZ4_decompress_safe((const char*)d->blocks[i].data(), (char*)d->out.data() + at,
                                          (int)d->blocks[i].size(), d->sizes[i]);
        if (n != d->sizes[i]) throw std::runtime_error("LZ4 round trip failed");
        at += (size_t)n;
    }
    if (d->out != set.bytes) throw std::runtime_error("LZ4 round trip differs");
    return d;
}

Prepared Lz4Workload(const std::string& name, bool hc) {
    const DataSet& set = GetDataSet(name);
    std::shared_ptr<Lz4Data> d = PackLz4(set, hc);
    Prepared p;
    p.bytes = (double)set.bytes.size();
    for (const Bytes& block : d->blocks) p.packed += (double)block.size();
    p.run = [d] {
        char* out = (char*)d->out.data();
        for (size_t i = 0; i < d->blocks.size(); ++i) {
            out += LZ4_decompress_safe((const char*)d->blocks[i].data(), out, (int)d->blocks[i].size(),
                                       d->sizes[i]);
        }
        KeepAlive(d->out.data());
    };
    return p;
}

Prepared MemcpyWorkload(size_t size) {
    auto from = std::make_shared<Bytes>(size, 0x5A);
    auto to = std::make_shared<Bytes>(size, 0);
    Prepared p;
    p.bytes = (double)size;
    p.run = [from, to] {
        memcpy(to->data(), from->data(), from->size());
        KeepAlive(to->data());
    };
    return p;
}

void Add() {
    for (const std::string& name : DataSetNames()) {
        AddWorkload("memcpy", name, [name] { return MemcpyWorkload(GetDataSet(name).bytes.size()); });
        AddWorkload("LZ4", name, [name] { return Lz4Workload(name, false); });
        AddWorkload("LZ4 HC", name, [name] { return Lz4Workload(name, true); });
    }
    // The pixel buffers of the frame geometries, for the pixel stages.
    AddWorkload("memcpy", "pixels 320x256", [] { return MemcpyWorkload(320 * 256 * 4); });
    AddWorkload("memcpy", "pixels 640x480", [] { return MemcpyWorkload(640 * 480 * 4); });
    AddWorkload("memcpy", "pixels 320x240", [] { return MemcpyWorkload(320 * 240 * 4); });
}

const Registrar kRegistrar(&Add);

}  // namespace
}  // namespace bench
