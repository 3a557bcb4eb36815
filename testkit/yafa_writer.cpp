/*
 * Builds a file from the inside out: the Put functions append big-endian fields to a byte vector,
 * the chunk functions wrap such vectors in an id and a size, and FormYafa wraps the joined chunks
 * in the outer FORM. BuildYafa runs the whole path for an AnimFile. Everything stays in memory
 * until WriteFile stores it.
 */
#include "testkit/yafa_writer.h"

#include <stdio.h>

namespace testkit {

// The upper 16 bits of `value` are dropped without notice.
void PutBE16(Bytes& out, uint32_t value) {
    out.push_back((uint8_t)(value >> 8));
    out.push_back((uint8_t)value);
}

void PutBE32(Bytes& out, uint32_t value) {
    out.push_back((uint8_t)(value >> 24));
    out.push_back((uint8_t)(value >> 16));
    out.push_back((uint8_t)(value >> 8));
    out.push_back((uint8_t)value);
}

// Copies exactly four characters and no terminator, so `id` must have at least four.
void PutId(Bytes& out, const char* id) {
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)id[i]);
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// The size word leaves out the id, itself and the pad byte: 3 data bytes give a size of 3 but 12
// bytes in all.
Bytes Chunk(const char* id, const Bytes& data, bool pad) {
    Bytes out;
    PutId(out, id);
    PutBE32(out, (uint32_t)data.size());
    Append(out, data);
    if (pad && (data.size() & 1)) out.push_back(0);
    return out;
}

Bytes ChunkWithSize(const char* id, uint32_t declaredSize, const Bytes& data) {
    Bytes out;
    PutId(out, id);
    PutBE32(out, declaredSize);
    Append(out, data);
    return out;
}

Bytes InfoChunk(const Info& info) {
    Bytes data;
    PutBE16(data, info.width);
    PutBE16(data, info.height);
    PutBE16(data, info.depth);
    PutBE16(data, info.defaultTicks);
    PutBE16(data, info.numFrames);
    PutBE16(data, info.mode);
    PutBE16(data, info.flags);
    return Chunk("INFO", data);
}

Bytes ProfChunk(const std::vector<uint32_t>& frameEnds) {
    Bytes data;
    for (uint32_t end : frameEnds) PutBE32(data, end);
    return Chunk("PROF", data);
}

Bytes TtblChunk(const std::vector<uint16_t>& ticks) {
    Bytes data;
    for (uint16_t t : ticks) PutBE16(data, t);
    return Chunk("TTBL", data);
}

Bytes DrgbChunk(const std::vector<uint32_t>& rgb, uint32_t trailing, uint32_t lowBits) {
    Bytes data;
    PutBE16(data, (uint32_t)rgb.size());
    PutBE16(data, 0);
    for (uint32_t colour : rgb) {
        // Each component gets its own word: colour 0x123456 with lowBits 0 becomes 12000000,
        // 34000000, 56000000.
        PutBE32(data, (((colour >> 16) & 0xFF) << 24) | (lowBits & 0xFFFFFF));
        PutBE32(data, (((colour >> 8) & 0xFF) << 24) | (lowBits & 0xFFFFFF));
        PutBE32(data, ((colour & 0xFF) << 24) | (lowBits & 0xFFFFFF));
    }
    data.insert(data.end(), trailing, 0);
    // The reader skips DRGB to its end without a pad byte.
    return Chunk("DRGB", data, false);
}

Bytes BodyChunk(const std::vector<Bytes>& payloads) {
    Bytes data;
    for (const Bytes& p : payloads) Append(data, p);
    return Chunk("BODY", data, false);
}

// The FORM size counts the YAFA id and the chunks, but not the 8 bytes of the FORM header itself.
Bytes FormYafa(const std::vector<Bytes>& chunks) {
    Bytes content;
    PutId(content, "YAFA");
    for (const Bytes& c : chunks) Append(content, c);
    Bytes out;
    PutId(out, "FORM");
    PutBE32(out, (uint32_t)content.size());
    Append(out, content);
    return out;
}

std::vector<uint32_t> FrameEndsOf(const std::vector<Bytes>& payloads) {
    std::vector<uint32_t> ends;
    uint32_t at = 0;
    for (const Bytes& p : payloads) {
        // Each entry is the offset just past its payload: sizes 10 and 4 give 10 and 14. An empty
        // payload repeats the previous end.
        at += (uint32_t)p.size();
        ends.push_back(at);
    }
    return ends;
}

Bytes BuildYafa(const AnimFile& file) {
    std::vector<Bytes> chunks;
    chunks.push_back(InfoChunk(file.info));
    if (!file.palette.empty()) chunks.push_back(DrgbChunk(file.palette));
    // Without payloads there are no frame ends, so PROF is left out even when `withProf` is set.
    // BODY is written in either case, if need be with size 0.
    if (file.withProf && !file.payloads.empty()) chunks.push_back(ProfChunk(FrameEndsOf(file.payloads)));
    if (!file.ticks.empty()) chunks.push_back(TtblChunk(file.ticks));
    chunks.push_back(BodyChunk(file.payloads));
    return FormYafa(chunks);
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs even after a short write, and its result counts, because buffered bytes may
    // first reach the disk there.
    return fclose(f) == 0 && ok;
}

bool ReadFile(const std::string& path, Bytes* bytes) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    // Cleared after the open, so a file that can't be opened leaves the caller's bytes as they
    // were.
    bytes->clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
    fclose(f);
    return true;
}

}  // namespace testkit
