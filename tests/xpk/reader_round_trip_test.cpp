// Whole streams written by the test kit's XPK writer and packers come back
// exactly through UnpackXpk, for both packers, every input of the table and
// the writer's header and chunk choices.
#include "testkit/inputs.h"
#include "testkit/pack/fast_pack.h"
#include "testkit/pack/nuke_pack.h"
#include "xpk_fixture.h"

namespace inputs = testkit::inputs;

TEST_F(XpkTest, RoundTripTableOfInputs) {
    for (const char* id : {"FAST", "NUKE"}) {
        const size_t maxDistance = id[0] == 'F' ? testkit::kFastMaxDistance : testkit::kNukeMaxDistance;
        for (const inputs::Case& c : inputs::RoundTripCases(maxDistance)) {
            SCOPED_TRACE(std::string(id) + " " + c.name);
            XpkOptions o = Options(id);
            const Unpacked u = Unpack(testkit::XpkStream(c.data, o));
            EXPECT_EQ(u.result, 1);
            EXPECT_EQ(u.hadBuffer, !c.data.empty());
            EXPECT_EQ(u.bytes, c.data);
        }
    }
}

TEST_F(XpkTest, RoundTripWriterChoices) {
    const Bytes data = inputs::Mixed(100000, 8);
    struct Variant {
        const char* name;
        size_t chunkSize;
        bool longHeaders;
        testkit::XpkChunkMode mode;
        bool crossChunk;
    };
    const Variant variants[] = {
        {"Short64K", 65535, false, testkit::XpkChunkMode::Packed, true},
        {"Long100K", 100000, true, testkit::XpkChunkMode::Packed, true},
        {"SmallChunksCrossing", 777, false, testkit::XpkChunkMode::Packed, true},
        {"SmallChunksAlone", 777, false, testkit::XpkChunkMode::Packed, false},
        {"StoredWhenNotSmaller", 4096, true, testkit::XpkChunkMode::Smaller, true},
        {"AllStored", 10001, false, testkit::XpkChunkMode::Stored, true},
    };
    for (const char* id : {"FAST", "NUKE"}) {
        for (const Variant& v : variants) {
            SCOPED_TRACE(std::string(id) + " " + v.name);
            XpkOptions o = Options(id, v.longHeaders);
            o.chunkSize = v.chunkSize;
            o.mode = v.mode;
            o.crossChunkMatches = v.crossChunk;
            o.padFill = 0xEE;
            const Unpacked u = Unpack(testkit::XpkStream(data, o));
            EXPECT_EQ(u.result, 1);
            EXPECT_EQ(u.bytes, data);
        }
    }
}

TEST_F(XpkTest, PluggedInPackerAndMixedChunkKinds) {
    // A packer given as a callback (here FAST without history), and a
    // stream whose chunks are stored, packed and of unknown type by turns.
    XpkOptions o = Options("FAST");
    o.packer = [](const Bytes& chunk) { return testkit::PackFast(chunk); };
    o.chunkSize = 3000;
    const Bytes data = inputs::Text(10000, 4);
    EXPECT_EQ(Unpack(testkit::XpkStream(data, o)).bytes, data);

    std::vector<XpkRawChunk> chunks = testkit::XpkChunks(data, o);
    chunks[1] = testkit::StoredChunk(Bytes(data.begin() + 3000, data.begin() + 6000));
    chunks.insert(chunks.begin() + 2, XpkRawChunk{7, 0, 4, {}});
    Bytes expected(data.begin(), data.begin() + 6000);
    expected.insert(expected.end(), 4, 0);
    expected.insert(expected.end(), data.begin() + 6000, data.end());
    EXPECT_EQ(Unpack(testkit::XpkFromChunks(o, chunks)).bytes, expected);
}
