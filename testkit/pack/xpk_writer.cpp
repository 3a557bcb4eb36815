/*
 * Writes XPK streams in two steps: the data is cut into chunks, each stored or packed, and the
 * chunk list is then put behind a stream header. The second step also takes hand-made chunks and
 * writes their lengths and data without checking that they agree. The body is built before the
 * start of the header, because the length field there depends on its size.
 */
#include "testkit/pack/xpk_writer.h"

#include <stdlib.h>

#include <algorithm>

#include "testkit/pack/fast_pack.h"
#include "testkit/pack/nuke_pack.h"

namespace testkit {

namespace {

constexpr uint32_t kShortMax = 0xFFFF;

// Takes 8 bytes with short lengths and 12 with long ones. Short headers keep only the low 16 bits
// of a length, so 0x12345 is written as 0x2345.
void PutChunkHeader(Bytes& out, const XpkRawChunk& chunk, bool longHeaders) {
    out.push_back(chunk.type);
    out.insert(out.end(), 3, 0);
    if (longHeaders) {
        PutBE32(out, chunk.packedLength);
        PutBE32(out, chunk.unpackedLength);
    } else {
        PutBE16(out, chunk.packedLength & 0xFFFF);
        PutBE16(out, chunk.unpackedLength & 0xFFFF);
    }
}

}  // namespace

// Chunk lengths are taken from the unpadded data: 5 bytes are stored as 8 with a length of 5.
Bytes PadTo4(const Bytes& data, uint8_t padFill) {
    Bytes padded = data;
    while (padded.size() % 4 != 0) padded.push_back(padFill);
    return padded;
}

XpkRawChunk StoredChunk(const Bytes& data, uint8_t padFill) {
    return XpkRawChunk{kXpkStored, (uint32_t)data.size(), (uint32_t)data.size(),
                       PadTo4(data, padFill)};
}

XpkRawChunk PackedChunk(const Bytes& packed, uint32_t unpackedLength, uint8_t padFill) {
    return XpkRawChunk{kXpkPacked, (uint32_t)packed.size(), unpackedLength,
                       PadTo4(packed, padFill)};
}

XpkRawChunk EndChunk() { return XpkRawChunk{kXpkEnd, 0, 0, {}}; }

Bytes XpkFromChunks(const XpkOptions& options, const std::vector<XpkRawChunk>& chunks) {
    Bytes body;  // everything behind the id
    uint32_t unpacked = 0;
    for (const XpkRawChunk& c : chunks) {
        // End chunks add nothing to the total, whatever length they carry.
        if (c.type != kXpkEnd) unpacked += c.unpackedLength;
    }
    PutBE32(body, options.customSkippedFields ? options.field12 : unpacked);
    Bytes field16 = options.field16;
    // Forces exactly 16 bytes, cutting or zero-filling what the caller gave.
    field16.resize(16, 0);
    Append(body, field16);
    uint8_t flags = options.otherFlags;
    // otherFlags may carry these bits too, but the layout follows longHeaders and extraHeader
    // alone.
    if (options.longHeaders) flags |= 0x01;
    if (options.extraHeader) flags |= 0x04;
    body.push_back(flags);
    body.insert(body.end(), 3, 0);
    if (options.extraHeader) {
        PutBE16(body, (uint32_t)options.extraHeaderBytes.size());
        Append(body, options.extraHeaderBytes);
    }
    for (const XpkRawChunk& c : chunks) {
        PutChunkHeader(body, c, options.longHeaders);
        Append(body, c.data);
    }

    Bytes out;
    PutId(out, "XPKF");
    Bytes id(options.packerId.begin(), options.packerId.end());
    // A short id is filled with spaces, a long one cut to 4 bytes.
    id.resize(4, ' ');
    // Counts everything behind offset 8: the 4 id bytes and the body.
    PutBE32(out, options.customSkippedFields ? options.field4 : (uint32_t)(4 + body.size()));
    Append(out, id);
    Append(out, body);
    return out;
}

std::vector<XpkRawChunk> XpkChunks(const Bytes& data, const XpkOptions& options) {
    // A chunk size of 0 would never advance the loop, and a stored chunk above 65535 bytes would
    // not fit short lengths.
    if (options.chunkSize == 0 || (!options.longHeaders && options.chunkSize > kShortMax)) abort();
    const bool fast = options.packerId == "FAST";
    const bool nuke = options.packerId == "NUKE";
    std::vector<XpkRawChunk> chunks;
    // Empty data skips the loop and gives just the end chunk.
    for (size_t start = 0; start < data.size(); start += options.chunkSize) {
        const size_t end = std::min(data.size(), start + options.chunkSize);
        const Bytes piece(data.begin() + start, data.begin() + end);
        if (options.mode == XpkChunkMode::Stored) {
            chunks.push_back(StoredChunk(piece, options.padFill));
            continue;
        }
        Bytes packed;
        if (options.packer) {
            packed = options.packer(piece);
        } else if (fast || nuke) {
            // The kit's packers see the stream so far as history.
            const size_t history = options.crossChunkMatches ? start : 0;
            // For the third chunk of 32768 bytes, history is 65536 and the window is the first
            // 98304 bytes; without cross-chunk matches it is the piece alone.
            const Bytes window(data.begin() + (start - history), data.begin() + end);
            packed = fast ? PackFast(window, history) : PackNuke(window, history);
        } else {
            abort();  // no packer for this id
        }
        const bool fits = options.longHeaders || packed.size() <= kShortMax;
        // Equal size does not count as smaller, so Smaller mode then stores the chunk.
        const bool smaller = packed.size() < piece.size();
        if (!fits || (options.mode == XpkChunkMode::Smaller && !smaller)) {
            chunks.push_back(StoredChunk(piece, options.padFill));
        } else {
            chunks.push_back(PackedChunk(packed, (uint32_t)piece.size(), options.padFill));
        }
    }
    chunks.push_back(EndChunk());
    return chunks;
}

Bytes XpkStream(const Bytes& data, const XpkOptions& options) {
    return XpkFromChunks(options, XpkChunks(data, options));
}

}  // namespace testkit
