// Shared pieces of the fuzz targets: the host set-up every target starts
// from, the checks that end every input (nothing leaked, no bad free, no
// file left open), and the layout of the chunk-decoder inputs, which the
// seed maker writes too.
//
// A violation calls abort(), so that libFuzzer reports it like a crash and
// keeps the input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "host/host_api.h"

namespace fuzz {

// Allocation caps for one input: a hostile header cannot ask the host for
// more. The module must treat a refused request like any failed allocation.
constexpr uint64_t kSingleAllocationCap = 8u << 20;
constexpr uint64_t kTotalAllocationCap = 32u << 20;

// Resets the reference host, sets the caps and initialises the linked
// module with the host's tables (gHostApi).
void StartInput(uint64_t singleCap = kSingleAllocationCap,
                uint64_t totalCap = kTotalAllocationCap);

// Aborts with a message on stderr when `ok` is false.
void Require(bool ok, const char* what);

// Aborts unless every block the module took is back, no block was freed
// twice or was foreign, and no file is open.
void RequireHostClean(const char* where);

// Aborts unless `size` bytes at `data` are all addressable (one check of the
// whole range by the address sanitizer, not a loop the fuzzer traces).
void RequireReadable(const void* data, size_t size, const char* what);

// Whether every one of `count` pixels is 0x00RRGGBB (no bit above 23 set).
bool AllPixelsRgb(const uint32_t* pixels, size_t count);

// Opens `bytes` as an in-memory file of the reference host.
HostFile OpenMemoryFile(const uint8_t* data, size_t size);
void CloseMemoryFile(HostFile file);

// Input of the chunk-decoder targets (DecodeFast, DecodeNuke, DecodeRake and
// the differential target):
//   bytes 0-1  declared unpacked length of the chunk, big-endian (0..65535)
//   byte 2     bytes of earlier output in front of the chunk's place, in
//              units of 64 (0..16320): match sources of FAST and NUKE may
//              reach into it
//   bytes 3..  the packed chunk; its packed length P is the rest's length
constexpr size_t kChunkHeaderBytes = 3;

struct ChunkInput {
    uint32_t declared = 0;
    uint32_t prefix = 0;
    const uint8_t* chunk = nullptr;
    uint32_t packedLength = 0;
};
bool SplitChunkInput(const uint8_t* data, size_t size, ChunkInput* input);
std::vector<uint8_t> MakeChunkInput(uint32_t declared, uint32_t prefixUnits,
                                    const std::vector<uint8_t>& chunk);

// The buffers one chunk decode works in, each its own heap block of exactly
// the size the module may touch, so that the sanitizer sees a single byte
// out of bounds:
//  - `in`: P rounded up to a multiple of 4, the padding zero (the XPK
//    reader's input buffer);
//  - `out`: prefix + declared + 16384 spare bytes (the XPK output buffer
//    at one chunk), the prefix filled with a pattern, the rest zero.
struct ChunkBuffers {
    std::unique_ptr<uint8_t[]> in;  // new[] of 0 bytes too: any access is seen
    uint32_t inSize = 0;
    std::vector<uint8_t> out;
    uint32_t prefix = 0;
    uint32_t declared = 0;
    uint8_t* OutStart() { return out.data(); }
    uint8_t* OutPos() { return out.data() + prefix; }
    uint8_t* OutEnd() { return out.data() + prefix + declared; }
    uint8_t* OutBufEnd() { return out.data() + out.size(); }
};
ChunkBuffers MakeChunkBuffers(const ChunkInput& input);
// The bytes of the earlier output in front of a chunk: seeds pack their
// data behind this history so that their matches may reach into it.
std::vector<uint8_t> PrefixPattern(uint32_t prefixUnits);
// The earlier output in front of the chunk is never written by a decoder.
void RequirePrefixIntact(const ChunkBuffers& buffers, const char* where);

}  // namespace fuzz
