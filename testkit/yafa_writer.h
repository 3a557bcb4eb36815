// Builds YAFA files from fields and chunks, for tests, fuzz seeds, benchmarks
// and the samples. Chunks can be put in any order, repeated, given sizes
// that lie, and files can be cut at any byte: the writer checks nothing.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace testkit {

using Bytes = std::vector<uint8_t>;

void PutBE16(Bytes& out, uint32_t value);
void PutBE32(Bytes& out, uint32_t value);
void PutId(Bytes& out, const char* id);  // 4 characters
void Append(Bytes& out, const Bytes& more);

// INFO fields, in file order.
struct Info {
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t depth = 0;
    uint16_t defaultTicks = 0;
    uint16_t numFrames = 0;
    uint16_t mode = 0;
    uint16_t flags = 0;
};

// A chunk: id, size word, data and, when `pad` and the size is odd, one pad
// byte (the IFF rule).
Bytes Chunk(const char* id, const Bytes& data, bool pad = true);
// A chunk whose size word says `declaredSize` whatever `data` holds.
Bytes ChunkWithSize(const char* id, uint32_t declaredSize, const Bytes& data);

Bytes InfoChunk(const Info& info);
Bytes ProfChunk(const std::vector<uint32_t>& frameEnds);
Bytes TtblChunk(const std::vector<uint16_t>& ticks);
// DRGB: count, 2 unused bytes, then red, green, blue as u32 each with the
// colour in the top byte (the low 24 bits get `lowBits`), then `trailing`
// extra bytes counted in the size.
Bytes DrgbChunk(const std::vector<uint32_t>& rgb, uint32_t trailing = 0, uint32_t lowBits = 0);
// BODY header (size = sum of payloads) followed by the payloads.
Bytes BodyChunk(const std::vector<Bytes>& payloads);

// FORM, size, YAFA, then the chunks.
Bytes FormYafa(const std::vector<Bytes>& chunks);

// PROF entries for payloads laid back to back from BodyStart.
std::vector<uint32_t> FrameEndsOf(const std::vector<Bytes>& payloads);

// A whole file in the usual chunk order: INFO, DRGB (when a palette is
// given), PROF (when `withProf`), TTBL (when ticks are given), BODY.
struct AnimFile {
    Info info;
    std::vector<uint32_t> palette;  // 0x00RRGGBB
    std::vector<uint16_t> ticks;
    bool withProf = true;
    std::vector<Bytes> payloads;
};
Bytes BuildYafa(const AnimFile& file);

// Writes bytes to a file; true on success.
bool WriteFile(const std::string& path, const Bytes& bytes);
bool ReadFile(const std::string& path, Bytes* bytes);

}  // namespace testkit
