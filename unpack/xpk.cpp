// XPK stream reader.
//
// Layout behind the tag "XPKF" (offsets from the tag, numbers big-endian):
//    4  u32      not used
//    8  4 bytes  packer id: "FAST", "NUKE" or "RAKE", exact
//   12  u32      not used
//   16  16 bytes not used
//   32  u8       flags: 0x01 long chunk headers, 0x04 extra header follows;
//                other bits mean nothing
//   33  3 bytes  not used
//   36  u16 n    only with flag 0x04, then n bytes of extra header
// then chunks. A chunk header is a type byte, 3 unused bytes and the packed
// length P and unpacked length U, u16 each (u32 each with long headers).
// Type 0 (stored) and 1 (packed) are followed by P bytes of data padded to
// R, the next multiple of 4; type 15 ends the stream; any other type has no
// data and only adds U bytes to the output, of no defined content (zero
// here).
//
// All chunks share one output buffer, grown before each chunk to the sum of
// the U fields so far plus kXpkSpare bytes. A chunk's output starts at the
// sum before it; its decoder may write into the spare bytes behind its own
// end, which the next chunk overwrites, and may copy from the output of
// earlier chunks, which lies below.
//
// Header and chunk headers go through the host's ReadByte, byte by byte;
// chunk data is taken with one Read per chunk.
#include "unpack/xpk.h"

#include <string.h>

#include "host/failure.h"
#include "host/host.h"
#include "unpack/fast.h"
#include "unpack/nuke.h"
#include "unpack/rake.h"
#include "yafa/big_endian.h"

namespace {

enum : uint32_t { ChunkStored = 0, ChunkPacked = 1, ChunkEnd = 15 };
enum : uint32_t { FlagLongHeaders = 0x01, FlagExtraHeader = 0x04 };
enum XpkPacker { PackerFast, PackerNuke, PackerRake };

// The frame decoder keeps payload sizes as signed 32-bit numbers, so a
// stream whose total does not fit in 31 bits is refused. With that bound the
// buffer size total + kXpkSpare cannot pass 2^32 either.
constexpr uint64_t kMaxTotal = 0x7FFFFFFF;
// Read takes a signed 32-bit count.
constexpr uint64_t kMaxRead = 0x7FFFFFFF;

bool IdIs(const uint8_t id[4], const char* name) { return memcmp(id, name, 4) == 0; }

// Every failure after the first chunk's growth goes through here: the output
// buffer is the only block held between chunks.
int32_t Fail(uint8_t* output) {
    if (output) HostFree(output);
    return 0;
}

}  // namespace

int32_t UnpackXpk(HostFile file, uint8_t** outData, uint32_t* outSize) {
    FileBytes source = MakeFileBytes(file);
    ReadBE32(&source);
    if (YAFA_TRUNCATED(source.Ended, "XPK header")) return 0;

    // A short read of the id is the end of the file, not an id.
    uint8_t id[4];
    if (YAFA_TRUNCATED(HostRead(file, id, 4) != 4, "XPK header")) return 0;
    XpkPacker packer;
    if (IdIs(id, "FAST")) {
        packer = PackerFast;
    } else if (IdIs(id, "NUKE")) {
        packer = PackerNuke;
    } else if (IdIs(id, "RAKE")) {
        packer = PackerRake;
    } else {
        YAFA_FAILURE_IF(true, "unknown XPK packer '%s'", FailureId(id));
        return 0;
    }

    ReadBE32(&source);
    HostSeek(file, 16, SeekCurrent);
    const uint32_t flags = ReadU8(&source);
    HostSeek(file, 3, SeekCurrent);
    if (flags & FlagExtraHeader) {
        const uint32_t extraLength = ReadBE16(&source);
        HostSeek(file, (int32_t)extraLength, SeekCurrent);
    }
    // The end of the file anywhere in the stream fails the call: without
    // this test a cut stream would be read on without end.
    if (YAFA_TRUNCATED(source.Ended, "XPK header")) return 0;
    const bool longHeaders = (flags & FlagLongHeaders) != 0;

    uint8_t* output = nullptr;
    uint32_t done = 0;
    for (;;) {
        const uint32_t type = ReadU8(&source);
        HostSeek(file, 3, SeekCurrent);
        uint32_t packedLength, unpackedLength;
        if (longHeaders) {
            packedLength = ReadBE32(&source);
            unpackedLength = ReadBE32(&source);
        } else {
            packedLength = ReadBE16(&source);
            unpackedLength = ReadBE16(&source);
        }
        if (YAFA_TRUNCATED(source.Ended, "XPK chunk header")) return Fail(output);

        if (type == ChunkEnd) {
            // A stream without chunks has no buffer: null and 0.
            *outData = output;
            *outSize = done;
            return 1;
        }

        // Sizes are checked before anything is grown or read, in 64 bits.
        const uint64_t total = (uint64_t)done + unpackedLength;
        if (YAFA_FAILS(total > kMaxTotal, "XPK stream unpacks to more than 2 GB"))
            return Fail(output);
        const uint64_t rounded = ((uint64_t)packedLength + 3) & ~(uint64_t)3;
        if (type == ChunkStored || type == ChunkPacked) {
            if (YAFA_FAILS(rounded > kMaxRead, "XPK chunk of %u packed bytes is too large",
                           packedLength))
                return Fail(output);
            // A stored chunk lands in the output buffer, padding included:
            // it must fit in the chunk's place plus the spare bytes.
            if (YAFA_FAILS(type == ChunkStored && rounded > (uint64_t)unpackedLength + kXpkSpare,
                           "XPK stored chunk of %u bytes does not fit its %u unpacked bytes",
                           packedLength, unpackedLength)) {
                return Fail(output);
            }
        }

        // The host's Realloc keeps the old block when it fails, and this
        // call is the only owner left: it frees it.
        const uint32_t bufferSize = (uint32_t)total + kXpkSpare;
        uint8_t* grown = (uint8_t*)HostRealloc(output, bufferSize);
        if (!grown) return Fail(output);
        output = grown;
        // The chunk's place and the spare area are cleared before anything
        // is read or decoded: no byte of the result, and no byte a decoder
        // may take as a match source, is left as the host's memory held it
        // (chunks of unknown type, distance-0 matches, chunks that produce
        // fewer bytes than they declare).
        memset(output + done, 0, bufferSize - done);

        // Chunk data comes in one Read; a count other than asked for is the
        // end of the file (the rest of the chunk would be missing), and fails
        // the call like every other end of the file.
        uint8_t* chunkOut = output + done;
        const int32_t readLength = (int32_t)rounded;
        if (type == ChunkStored) {
            if (YAFA_TRUNCATED(
                    readLength != 0 && HostRead(file, chunkOut, readLength) != readLength,
                    "XPK chunk data")) {
                return Fail(output);
            }
        } else if (type == ChunkPacked && readLength != 0) {
            // An empty packed chunk is not decoded: every decoder stops on
            // it before writing anything, so no input buffer is needed.
            uint8_t* in = (uint8_t*)HostAlloc((uint32_t)readLength);
            if (!in) return Fail(output);
            if (YAFA_TRUNCATED(HostRead(file, in, readLength) != readLength, "XPK chunk data")) {
                HostFree(in);
                return Fail(output);
            }
            uint8_t* chunkEnd = output + total;
            uint8_t* bufferEnd = output + bufferSize;
            // Whatever the decoder reports, the stream goes on at the
            // chunk's declared end.
            switch (packer) {
                case PackerFast:
                    DecodeFast(in, packedLength, chunkOut, output, bufferEnd);
                    break;
                case PackerNuke:
                    DecodeNuke(in, packedLength, chunkOut, chunkEnd, output, bufferEnd);
                    break;
                case PackerRake:
                    DecodeRake(in, packedLength, chunkOut, chunkEnd, bufferEnd);
                    break;
            }
            HostFree(in);
        }
        done = (uint32_t)total;
    }
}
