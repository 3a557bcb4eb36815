/*
 * Gives the fuzz targets a fresh host, their chunk buffers and the checks that abort on a
 * violation. A target on the host calls StartInput before it adds files, and RequireHostClean once
 * it has given everything back. The chunk targets need no host: SplitChunkInput reads the header,
 * MakeChunkBuffers lays out the memory, and RequirePrefixIntact looks at it after the decode.
 * PrefixByte ties these together, since seeds, buffers and the check must agree on the same
 * history bytes.
 */
#include "fuzz/fuzz_common.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The address sanitizer checks a whole range at once; builds without it
// (the replay driver in the native and PowerPC builds) read every byte, so
// that an unmapped one faults.
#if defined(__SANITIZE_ADDRESS__)
#define YAFA_FUZZ_HAVE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define YAFA_FUZZ_HAVE_ASAN 1
#endif
#endif
#ifdef YAFA_FUZZ_HAVE_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "plugin/plugin.h"
#include "refhost/host_services.h"

namespace fuzz {

// The caps go on last, so InitPlugin runs before this input's limits are set. Passing 0, 0 means
// no caps.
void StartInput(uint64_t singleCap, uint64_t totalCap) {
    refhost::ResetHost();
    PluginInfo info = refhost::MakePluginInfo();
    InitPlugin(&info, refhost::Api());
    refhost::SetAllocationCaps(singleCap, totalCap);
}

void Require(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
}

// Frees of null and bad closes count as violations too, so callers must release their own blocks
// and files first, as CompareS404 does.
void RequireHostClean(const char* where) {
    const refhost::MemoryStats m = refhost::Memory();
    if (m.liveBlocks == 0 && m.badFrees == 0 && m.nullFrees == 0 &&
        refhost::OpenFileCount() == 0 && refhost::BadCloses() == 0)
        return;
    fprintf(stderr,
            "fuzz check failed after %s: live blocks %llu (%llu bytes), bad frees %llu, "
            "null frees %llu, open files %zu, bad closes %llu\n",
            where, (unsigned long long)m.liveBlocks, (unsigned long long)m.liveBytes,
            (unsigned long long)m.badFrees, (unsigned long long)m.nullFrees,
            refhost::OpenFileCount(), (unsigned long long)refhost::BadCloses());
    abort();
}

// An empty range passes even with a null pointer.
void RequireReadable(const void* data, size_t size, const char* what) {
    if (size == 0) return;
    Require(data != nullptr, what);
#ifdef YAFA_FUZZ_HAVE_ASAN
    Require(__asan_region_is_poisoned(const_cast<void*>(data), size) == nullptr, what);
#else
    // Volatile keeps the compiler from dropping reads whose result is unused.
    const volatile uint8_t* bytes = static_cast<const volatile uint8_t*>(data);
    uint8_t sink = 0;
    for (size_t i = 0; i < size; ++i) sink ^= bytes[i];
    (void)sink;
#endif
}

// Left out of coverage: its loop would only add comparisons for the fuzzer
// to trace on every pixel.
#if defined(__clang__)
#define YAFA_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define YAFA_NO_COVERAGE
#endif
YAFA_NO_COVERAGE bool AllPixelsRgb(const uint32_t* pixels, size_t count) {
    uint32_t high = 0;
    // A high bit in one pixel survives the OR, so a single test after the loop covers the whole
    // picture.
    for (size_t i = 0; i < count; ++i) high |= pixels[i];
    return (high >> 24) == 0;
}

HostFile OpenMemoryFile(const uint8_t* data, size_t size) {
    refhost::AddMemoryFile("fuzz.bin", std::vector<uint8_t>(data, data + size));
    HostFile file = refhost::Api()->File->Open("fuzz.bin", 0);
    Require(file != nullptr, "in-memory file opens");
    return file;
}

// Both functions use one fixed name, so only one such file can be open at a time.
void CloseMemoryFile(HostFile file) {
    refhost::Api()->File->Close(file);
    refhost::RemoveMemoryFile("fuzz.bin");
}

// Bytes 01 00 02 and five more give declared 256, prefix 128 and packedLength 5. The chunk points
// into `data`, which must outlive `input`.
bool SplitChunkInput(const uint8_t* data, size_t size, ChunkInput* input) {
    if (size < kChunkHeaderBytes) return false;
    input->declared = ((uint32_t)data[0] << 8) | data[1];
    input->prefix = (uint32_t)data[2] * 64u;
    input->chunk = data + kChunkHeaderBytes;
    input->packedLength = (uint32_t)(size - kChunkHeaderBytes);
    return true;
}

std::vector<uint8_t> MakeChunkInput(uint32_t declared, uint32_t prefixUnits,
                                    const std::vector<uint8_t>& chunk) {
    std::vector<uint8_t> bytes;
    bytes.reserve(3 + chunk.size());
    bytes.push_back((uint8_t)(declared >> 8));
    bytes.push_back((uint8_t)declared);
    bytes.push_back((uint8_t)prefixUnits);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return bytes;
}

namespace {
// Since 37 is odd, the values repeat only after 256 bytes: 11, 48, 85 and so on.
uint8_t PrefixByte(uint32_t i) { return (uint8_t)(i * 37u + 11u); }
}  // namespace

std::vector<uint8_t> PrefixPattern(uint32_t prefixUnits) {
    std::vector<uint8_t> bytes(prefixUnits * 64u);
    for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = PrefixByte(i);
    return bytes;
}

ChunkBuffers MakeChunkBuffers(const ChunkInput& input) {
    ChunkBuffers b;
    // A packed length of 5 gives 8 bytes, the last three zero.
    b.inSize = (input.packedLength + 3u) & ~3u;
    b.in.reset(new uint8_t[b.inSize]);
    if (b.inSize) memset(b.in.get(), 0, b.inSize);
    if (input.packedLength) memcpy(b.in.get(), input.chunk, input.packedLength);
    b.prefix = input.prefix;
    b.declared = input.declared;
    // Prefix 128 and declared 256 make 16768 bytes.
    b.out.assign((size_t)input.prefix + input.declared + 16384u, 0);
    for (uint32_t i = 0; i < input.prefix; ++i) b.out[i] = PrefixByte(i);
    return b;
}

void RequirePrefixIntact(const ChunkBuffers& buffers, const char* where) {
    for (uint32_t i = 0; i < buffers.prefix; ++i) {
        if (buffers.out[i] != PrefixByte(i)) {
            fprintf(stderr, "fuzz check failed: %s wrote below its output position (byte %u)\n",
                    where, i);
            abort();
        }
    }
}

}  // namespace fuzz
