// The stream reader on hand-made streams: chunk placement and padding,
// chunks of unknown type, header flags and the fields it skips, packer ids,
// and how it takes bytes from the host.
#include <string.h>

#include "testkit/pack/fast_pack.h"
#include "testkit/pack/nuke_pack.h"
#include "xpk_fixture.h"

using testkit::EndChunk;
using testkit::PackedChunk;
using testkit::StoredChunk;
using testkit::XpkFromChunks;

namespace {

Bytes Str(const char* s) { return Bytes(s, s + strlen(s)); }

}  // namespace

TEST_F(XpkTest, EndChunkFirstGivesNoBufferAndCallsNoMemoryService) {
    XpkRawChunk end = EndChunk();
    end.packedLength = 0xFFFF;  // the end chunk's lengths are not used
    end.unpackedLength = 0x1234;
    const Unpacked u = Unpack(XpkFromChunks(Options("FAST"), {end}), [] { refhost::ClearRecord(); });
    EXPECT_EQ(u.result, 1);
    EXPECT_FALSE(u.hadBuffer);
    EXPECT_EQ(u.size, 0u);
    const refhost::CallCounts c = refhost::Counts();
    EXPECT_EQ(c.alloc + c.allocWithFlags + c.realloc + c.free, 0u);
}

TEST_F(XpkTest, StoredChunksArePaddedAndTheNextOneOverwritesThePadding) {
    // P = U = 5 reads 8 bytes (padding at 5..7); P = U = 3 then reads 4
    // bytes to 5..8, its padding byte landing at 8, in the spare area.
    const Unpacked u = Unpack(XpkFromChunks(
        Options("NUKE"), {StoredChunk(Str("abcde"), 0xEE), StoredChunk(Str("xyz"), 0xDD), EndChunk()}));
    EXPECT_EQ(u.result, 1);
    EXPECT_EQ(u.bytes, Str("abcdexyz"));
    EXPECT_EQ(u.spare[0], 0xDD);
    EXPECT_EQ(u.spare[1], 0x00);  // cleared spare area
}

TEST_F(XpkTest, StoredChunkLongerThanItsUnpackedLength) {
    // P = 8, U = 4: eight bytes are read, the next chunk starts at 4.
    XpkRawChunk first = StoredChunk(Str("ABCDEFGH"));
    first.unpackedLength = 4;
    const Unpacked u =
        Unpack(XpkFromChunks(Options("FAST"), {first, StoredChunk(Str("xy")), EndChunk()}));
    EXPECT_EQ(u.result, 1);
    EXPECT_EQ(u.bytes, Str("ABCDxy"));
}

TEST_F(XpkTest, ChunkOfUnknownTypeAddsClearedBytesAndHasNoData) {
    // Type 5, U = 7: the next header follows right behind; the 7 bytes are
    // zero, not what the host's fresh memory held.
    const XpkRawChunk odd{5, 0x1234, 7, {}};
    const Unpacked u = Unpack(
        XpkFromChunks(Options("FAST"), {StoredChunk(Str("ab")), odd, StoredChunk(Str("cd")), EndChunk()}));
    EXPECT_EQ(u.result, 1);
    const Bytes expected = {'a', 'b', 0, 0, 0, 0, 0, 0, 0, 'c', 'd'};  // the odd chunk's 7 bytes cleared
    EXPECT_EQ(u.bytes, expected);
}

TEST_F(XpkTest, FlagsAndSkippedFields) {
    const Bytes data = Str("flags have no effect on the bytes, only on the headers");
    XpkOptions plain = Options("FAST");
    plain.chunkSize = 16;
    const Unpacked reference = Unpack(testkit::XpkStream(data, plain));
    ASSERT_EQ(reference.bytes, data);

    XpkOptions flag2 = plain;  // 0x02 and the unused bits behave like 0
    flag2.otherFlags = 0xFA;
    XpkOptions extraLong = plain;  // 0x05: extra header skipped, then 12-byte chunk headers
    extraLong.longHeaders = true;
    extraLong.extraHeader = true;
    extraLong.extraHeaderBytes = Str("\x0f\x01 extra header");
    XpkOptions emptyExtra = plain;
    emptyExtra.extraHeader = true;
    XpkOptions fields = plain;  // the u32s at 4 and 12 and the 16 bytes at 16
    fields.customSkippedFields = true;
    fields.field4 = 0xFFFFFFFF;
    fields.field12 = 0x01020304;
    fields.field16 = Bytes(16, 0xFF);
    for (const XpkOptions& o : {flag2, extraLong, emptyExtra, fields}) {
        const Unpacked u = Unpack(testkit::XpkStream(data, o));
        EXPECT_EQ(u.result, 1);
        EXPECT_EQ(u.bytes, data);
    }
}

TEST_F(XpkTest, PackerIdMustMatchExactly) {
    for (const char* id : {"fast", "Nuke", "RAKe", "FAS ", "XPKF", "\0\0\0\0"}) {
        SCOPED_TRACE(id);
        XpkOptions o = Options("FAST");
        o.packerId = std::string(id, 4);
        const Unpacked u = Unpack(XpkFromChunks(o, {StoredChunk(Str("abc")), EndChunk()}),
                                  [] { refhost::ClearRecord(); });
        EXPECT_EQ(u.result, 0);
        EXPECT_EQ(refhost::Counts().realloc + refhost::Counts().alloc, 0u);
    }
    for (const char* id : {"FAST", "NUKE", "RAKE"}) {
        const Unpacked u = Unpack(XpkFromChunks(Options(id), {StoredChunk(Str("abc")), EndChunk()}));
        EXPECT_EQ(u.result, 1) << id;
        EXPECT_EQ(u.bytes, Str("abc"));
    }
}

TEST_F(XpkTest, StoredChunkMayFillTheSpareArea) {
    // R = U + 16384 is the most a stored chunk may read; its bytes past U
    // are not part of the result.
    XpkRawChunk big = StoredChunk(Bytes(16384 + 4, 7));
    big.unpackedLength = 4;
    const Unpacked u = Unpack(XpkFromChunks(Options("FAST", true), {big, EndChunk()}));
    EXPECT_EQ(u.result, 1);
    EXPECT_EQ(u.bytes, Bytes(4, 7));
    EXPECT_EQ(u.spare, Bytes(16384, 7));
}

TEST_F(XpkTest, HeadersByteByByteAndChunkDataInOneReadEach) {
    const Bytes data(5000, 'q');
    XpkOptions o = Options("NUKE");
    o.chunkSize = 1000;
    o.extraHeader = true;
    o.extraHeaderBytes = Bytes(3, 0);
    const Bytes stream = testkit::XpkStream(data, o);
    const Unpacked u = Unpack(stream, [] { refhost::ClearRecord(); });
    EXPECT_EQ(u.bytes, data);
    const refhost::CallCounts c = refhost::Counts();
    // The packer id, then one Read for each of the 5 chunks.
    EXPECT_EQ(c.read, 1u + 5u);
    // u32, u32, flags, u16 of the header; type, P, U of 6 chunk headers.
    EXPECT_EQ(c.readByte, 4u + 4u + 1u + 2u + 6u * 5u);
    EXPECT_EQ(c.bytesRead, stream.size() - 4 - 16 - 3 - 3 - 6 * 3);
}

TEST_F(XpkTest, FastSpareFlagsWriteBehindTheChunkAndAreOverwritten) {
    // A FAST chunk of 16 literals declared as 10 bytes: the last 6 land
    // behind its end, where the next chunk's bytes replace them.
    const Bytes fast = testkit::FastChunk(Str("0123456789ABCDEF"), {0x0000});
    const Unpacked u = Unpack(
        XpkFromChunks(Options("FAST"), {PackedChunk(fast, 10), StoredChunk(Str("wxyz")), EndChunk()}));
    EXPECT_EQ(u.bytes, Str("0123456789wxyz"));
}

TEST_F(XpkTest, NukeLastRunPassesTheChunkEndAndIsOverwritten) {
    // A run of 8 literals for a chunk declared as 3 bytes.
    const Bytes nuke = {0x00, 0x00, 0x0C, 0x00, '8', '7', '6', '5', '4', '3', '2', '1'};
    const Unpacked u = Unpack(
        XpkFromChunks(Options("NUKE"), {PackedChunk(nuke, 3), StoredChunk(Str("ab")), EndChunk()}));
    EXPECT_EQ(u.bytes, Str("123ab"));
    // Behind the result: the stored chunk's padding and cleared bytes, none
    // of the run's.
    EXPECT_EQ(Bytes(u.spare.begin(), u.spare.begin() + 3), Bytes(3, 0));
}

TEST_F(XpkTest, DecodersCopyFromEarlierChunksAcrossGrowths) {
    // The second chunk is one FAST match of 18 bytes from 20 back, in the
    // first chunk's output, after the buffer has been grown (and may have
    // moved).
    const Bytes first = Str("abcdefghijklmnopqrst");
    const Bytes second = testkit::FastChunk(Str("0123456789ABCDE"),
                                            {0x8000, testkit::FastMatchWord(20, 18)});
    const Unpacked u = Unpack(XpkFromChunks(
        Options("FAST"), {StoredChunk(first), PackedChunk(second, 33), EndChunk()}));
    EXPECT_EQ(u.bytes, Str("abcdefghijklmnopqrstabcdefghijklmnopqr0123456789ABCDE"));
}

TEST_F(XpkTest, DistanceZeroAndEmptyChunksLeaveZeros) {
    // A FAST literal and a distance-0 match; a packed chunk with P = 0 is
    // not decoded and needs no input buffer.
    const Bytes zero = testkit::FastChunk(Str("a0123456789ABCD"), {0x4000, 0x000F});
    const XpkRawChunk empty{1, 0, 5, {}};
    const Unpacked u = Unpack(XpkFromChunks(Options("FAST"), {PackedChunk(zero, 4), empty, EndChunk()}),
                              [] { refhost::ClearRecord(); });
    EXPECT_EQ(u.bytes, Bytes({'a', 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(refhost::Counts().alloc, 1u);  // the input buffer of the first chunk only
}
