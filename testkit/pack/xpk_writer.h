// Builds XPK streams ("XPKF" and all that follows, as a frame payload lies
// in a YAFA BODY) for tests, fuzz seeds, benchmarks and samples: packed by
// the test kit's packers or by one plugged in, or made of raw chunks with
// any type, lengths and data for hostile cases. The writer checks nothing
// in raw chunks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "testkit/yafa_writer.h"

namespace testkit {

// Packs one chunk's bytes into the chunk data of a sub-packer (P bytes,
// unpadded). The packers of this kit also take the bytes before the chunk
// as history; a plugged-in one sees the chunk alone.
using ChunkPacker = std::function<Bytes(const Bytes& chunk)>;

enum class XpkChunkMode {
    Packed,   // every chunk packed (stored only when P would not fit a short header)
    Stored,   // every chunk stored
    Smaller,  // packed unless the packed chunk is not smaller than the data
};

struct XpkOptions {
    std::string packerId = "FAST";  // the 4 bytes written as the id, whatever they are
    ChunkPacker packer;             // empty: PackFast for "FAST", PackNuke for "NUKE"
    bool crossChunkMatches = true;  // this kit's packers: matches may reach earlier chunks
    bool longHeaders = false;       // flag 0x01: u32 chunk lengths
    bool extraHeader = false;       // flag 0x04 and a u16 length with these bytes
    Bytes extraHeaderBytes;
    uint8_t otherFlags = 0;         // further flag bits, written as given
    size_t chunkSize = 32768;       // unpacked bytes per chunk (the last may be shorter)
    XpkChunkMode mode = XpkChunkMode::Packed;
    uint8_t padFill = 0;            // the bytes that round chunk data up to 4
    // The fields the reader skips: by default the length of the stream
    // behind offset 8 and the unpacked length, and 16 zero bytes.
    bool customSkippedFields = false;
    uint32_t field4 = 0;
    uint32_t field12 = 0;
    Bytes field16 = Bytes(16, 0);
};

struct XpkRawChunk {
    uint8_t type = 1;
    uint32_t packedLength = 0;
    uint32_t unpackedLength = 0;
    Bytes data;  // written verbatim behind the header, no padding added
};

enum : uint8_t { kXpkStored = 0, kXpkPacked = 1, kXpkEnd = 15 };

// Data padded with `padFill` to the next multiple of 4.
Bytes PadTo4(const Bytes& data, uint8_t padFill = 0);
// A stored chunk: P = U = size, data padded.
XpkRawChunk StoredChunk(const Bytes& data, uint8_t padFill = 0);
// A packed chunk of P = packed.size() that adds `unpackedLength` bytes.
XpkRawChunk PackedChunk(const Bytes& packed, uint32_t unpackedLength, uint8_t padFill = 0);
XpkRawChunk EndChunk();

// The header by the options, then the chunks exactly as given (no end
// chunk is added).
Bytes XpkFromChunks(const XpkOptions& options, const std::vector<XpkRawChunk>& chunks);
// The chunks XpkStream writes for `data`, end chunk included.
std::vector<XpkRawChunk> XpkChunks(const Bytes& data, const XpkOptions& options);
// `data` packed as one XPK stream.
Bytes XpkStream(const Bytes& data, const XpkOptions& options);

}  // namespace testkit
