// Valid animation files of every kind the module reads, small enough to be
// swept byte by byte (also under qemu-ppc): raw planar, HAM and chunky
// pictures, deltas of every unit and key-frame scheme, and payloads packed
// in every way a frame can be stored. The fault-injection sweeps start from
// these files, and the fuzz seed maker writes them as seeds.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "testkit/yafa_writer.h"

namespace hostile {

struct CorpusFile {
    std::string name;
    testkit::Bytes bytes;
    // File offset of the first byte behind each frame's payload: a file cut
    // at or after frameEnds[n] still holds frames 0..n whole.
    std::vector<uint32_t> frameEnds;
    // Each frame's payload as the module unpacks it, and as BODY stores it.
    std::vector<uint32_t> unpackedSizes;
    std::vector<uint32_t> storedSizes;
    uint16_t width = 0, height = 0;
    // What a player shows for each frame, for files the test kit's animation
    // builder made from pictures; empty otherwise.
    std::vector<std::vector<uint32_t>> pixels;
};

std::vector<CorpusFile> Corpus();

// A frame payload as it lies in BODY, made from the raw payload.
using PayloadPacker = testkit::Bytes (*)(const testkit::Bytes& raw);

// XPK stream (short chunk headers) of chunks of at most `chunkSize`
// unpacked bytes each, packed by `packer` under `packerId`, or stored when
// `packer` is null.
using ChunkPacker = testkit::Bytes (*)(const testkit::Bytes& chunk);
testkit::Bytes XpkPacked(const testkit::Bytes& raw, const char* packerId, ChunkPacker packer,
                         uint32_t chunkSize);
testkit::Bytes XpkStored(const testkit::Bytes& raw, uint32_t chunkSize);

// Deterministic bytes for pictures and mutations.
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (uint32_t)(state >> 16);
    }
    uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
    testkit::Bytes Fill(size_t n) {
        testkit::Bytes b(n);
        for (uint8_t& v : b) v = (uint8_t)Next();
        return b;
    }
};

}  // namespace hostile
