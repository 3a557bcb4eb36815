// The output buffer is sized once and only the bytes a chunk does not write
// are cleared, yet every stream gives the bytes of the plain way: the buffer
// grown to each chunk's end plus the spare area, that stretch cleared, the
// chunk decoded into it. The reference host fills every block it hands out
// with 0xCD, so whatever the reader leaves uncleared would show.
#include "testkit/inputs.h"
#include "testkit/pack/fast_pack.h"
#include "testkit/pack/nuke_pack.h"
#include "testkit/pack/rake_pack.h"
#include "unpack/fast.h"
#include "unpack/nuke.h"
#include "unpack/rake.h"
#include "xpk_fixture.h"

using testkit::EndChunk;
using testkit::PackedChunk;
using testkit::StoredChunk;
using testkit::XpkFromChunks;

namespace {

// The chunks' output the plain way, spare area included.
Bytes PlainOutput(const char* id, const std::vector<XpkRawChunk>& chunks) {
    Bytes out;
    uint32_t done = 0;
    for (const XpkRawChunk& c : chunks) {
        if (c.type == testkit::kXpkEnd) break;
        const uint32_t end = done + c.unpackedLength;
        out.resize(end + kXpkSpare);
        std::fill(out.begin() + done, out.end(), 0);
        uint8_t* buf = out.data();
        if (c.type == testkit::kXpkStored) {
            std::copy(c.data.begin(), c.data.end(), buf + done);
        } else if (c.type == testkit::kXpkPacked && !c.data.empty()) {
            Bytes in = testkit::PadTo4(c.data);
            if (id[0] == 'F') DecodeFast(in.data(), c.packedLength, buf + done, buf, buf + out.size());
            if (id[0] == 'N') DecodeNuke(in.data(), c.packedLength, buf + done, buf + end, buf, buf + out.size());
            if (id[0] == 'R') DecodeRake(in.data(), c.packedLength, buf + done, buf + end, buf + out.size());
        }
        done = end;
    }
    return out;
}

Bytes PackOne(const char* id, const Bytes& data) {
    if (id[0] == 'F') return testkit::PackFast(data);
    if (id[0] == 'N') return testkit::PackNuke(data);
    return testkit::PackRake(data);
}

}  // namespace

TEST_F(XpkTest, DamagedChunksGiveThePlainOutput) {
    // Packed chunks with bytes changed: chunks that stop part way, write
    // fewer or more bytes than they declare, take distance-0 matches or
    // (RAKE) match sources above their end, between intact and stored
    // chunks, on uncleared memory.
    const Bytes data = testkit::inputs::Mixed(6000, 5);
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (const char* id : {"FAST", "NUKE", "RAKE"}) {
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE(std::string(id) + " round " + std::to_string(round));
            std::vector<XpkRawChunk> chunks;
            for (size_t at = 0; at < data.size(); at += 1500) {
                const Bytes piece(data.begin() + at, data.begin() + at + 1500);
                Bytes packed = PackOne(id, piece);
                const uint32_t flips = next() % 4;
                for (uint32_t i = 0; i < flips; ++i) packed[next() % packed.size()] ^= (uint8_t)(1 + next() % 255);
                uint32_t unpacked = (uint32_t)piece.size();
                if (next() % 4 == 0) unpacked = next() % 3000;
                chunks.push_back(next() % 5 == 0 ? StoredChunk(piece) : PackedChunk(packed, unpacked));
            }
            chunks.push_back(EndChunk());
            const Bytes want = PlainOutput(id, chunks);
            XpkOptions o = Options(id);
            const Unpacked u = Unpack(XpkFromChunks(o, chunks));
            ASSERT_EQ(u.result, 1);
            ASSERT_EQ(u.size + kXpkSpare, want.size());
            EXPECT_EQ(u.bytes, Bytes(want.begin(), want.begin() + u.size));
            EXPECT_EQ(u.spare, Bytes(want.begin() + u.size, want.end()));
        }
    }
}

TEST_F(XpkTest, BufferSizedOnceFromTheDeclaredLength) {
    // Each row: the declared unpacked and stream lengths, the Realloc sizes
    // asked for (the last a cut to the output and its spare area).
    const XpkRawChunk empty{9, 0, 0, {}};
    const std::vector<XpkRawChunk> chunks = {StoredChunk(Bytes(12, 1)), empty, StoredChunk(Bytes(30, 2)),
                                             EndChunk()};
    const Bytes plain = XpkFromChunks(Options("FAST"), chunks);
    const uint32_t streamLength = (uint32_t)plain.size() - 8;
    struct Row {
        const char* name;
        uint32_t declared;
        uint32_t stream;
        std::vector<int64_t> sizes;
    };
    const Row rows[] = {
        {"as written", 42, streamLength, {42 + 16384}},
        {"less than the chunks add", 20, streamLength, {20 + 16384, 42 + 16384}},
        {"nothing", 0, streamLength, {12 + 16384, 42 + 16384}},
        {"more", 1500, streamLength, {1500 + 16384, 42 + 16384}},
        // 2 GB in a stream of a few bytes: no more than 9 bytes a stream byte.
        {"more than the stream can hold", 0x7FFFFFFF, streamLength, {9 * streamLength + 1024 + 16384, 42 + 16384}},
        {"more than a stream of no bytes can hold", 0x7FFFFFFF, 0, {1024 + 16384, 42 + 16384}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        XpkOptions o = Options("FAST");
        o.customSkippedFields = true;
        o.field4 = r.stream;
        o.field12 = r.declared;
        const Unpacked u = Unpack(XpkFromChunks(o, chunks), [] {
            refhost::ClearRecord();
            refhost::SetRecording(true);
        });
        EXPECT_EQ(u.result, 1);
        std::vector<int64_t> sizes;
        for (const refhost::CallRecordEntry& e : refhost::Record()) {
            if (e.op == refhost::Op::Realloc) sizes.push_back(e.a);
        }
        EXPECT_EQ(sizes, r.sizes);
        Bytes want(12, 1);
        want.insert(want.end(), 30, 2);
        EXPECT_EQ(u.bytes, want);
    }
}
