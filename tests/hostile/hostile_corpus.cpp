/*
 * Makes a fixed list of small animation files in memory, covering planar, chunky, HAM and delta
 * frames, stored raw or packed. Corpus() runs a table of specs through Build, which fills frames
 * with random bytes or random delta lists. It then adds animations from FromBuilder, which starts
 * from pictures so that the expected pixels are known as well. Both paths record each frame's
 * unpacked and stored size, and use BodyStartOf on the finished file to turn frame ends into file
 * offsets. Each animation draws from its own seeded Rng, so moving, adding or removing a draw
 * changes the bytes drawn after it.
 */
#include "tests/hostile/hostile_corpus.h"

#include <string.h>

#include "testkit/anim/anim_builder.h"
#include "testkit/pack/rake_pack.h"
#include "testkit/pack/s404_pack.h"
#include "testkit/pack/xpk_writer.h"

namespace hostile {
namespace {

using testkit::Bytes;
using testkit::Info;

// Bits of info.flags. The ones from kWordDelta to kNoFull only matter together with kDelta: they
// choose the delta unit and the number of full frames before the first delta.
enum : uint16_t {
    kHam = 0x01, kFramePalette = 0x02, kDelta = 0x04, kWordDelta = 0x08, kLongDelta = 0x10,
    kOneFull = 0x20, kNoFull = 0x40,
};

// Sizes are in bytes. rowBytes is one row of one plane, while planeSize covers all planes
// together. numColors and paletteSize stay 0 above 8 bits a pixel. deltaColumns counts the columns
// of one plane, each deltaUnit bytes wide.
struct Geometry {
    uint32_t rowBytes, depth, planeSize, paletteSize, numColors, pictureSize;
    uint32_t deltaUnit, deltaColumns, firstDelta;
};

Geometry GeometryOf(const Info& info) {
    Geometry g{};
    // Rows are padded to whole 16-bit words: a width of 17 gives (32 >> 4) << 1 = 4 bytes.
    g.rowBytes = ((info.width + 15u) >> 4) << 1;
    const bool delta = info.flags & kDelta;
    const bool chunky = info.mode == 3 || info.mode == 4;
    // Deltas work on bit planes even when the picture is chunky, so such an animation is given
    // eight planes whatever depth its header names.
    g.depth = delta && chunky ? 8 : info.depth;
    if (g.depth <= 8) {
        // HAM spends two bits of each pixel on the control code, so only 6 or 4 bits are left to
        // index the palette: 64 or 16 colours.
        if (info.flags & kHam) {
            g.numColors = g.depth == 8 ? 64 : 16;
        } else {
            g.numColors = 1u << g.depth;
        }
        // Three 32-bit components a colour plus four bytes before and four after, the layout
        // PaletteBlock writes: 64 colours take 776 bytes.
        g.paletteSize = 12 * g.numColors + 8;
    }
    // For 20 x 6 pixels in 3 planes this is 6 * 4 * 3 = 72 bytes.
    g.planeSize = info.height * g.rowBytes * g.depth;
    if (chunky) {
        const uint32_t bpp = g.depth == 15 ? 2 : g.depth == 24 ? 3 : 1;
        g.pictureSize = info.width * info.height * bpp;
    } else {
        g.pictureSize = g.planeSize;
    }
    // The word flag is tested first and wins if both are set. Word and long columns are counted
    // whole, so a width of 40 gives two word columns that cover 32 pixels and leave the last 8 out
    // of reach. Byte columns cover the padded row.
    if (info.flags & kWordDelta) {
        g.deltaUnit = 2, g.deltaColumns = info.width / 16;
    } else if (info.flags & kLongDelta) {
        g.deltaUnit = 4, g.deltaColumns = info.width / 32;
    } else {
        g.deltaUnit = 1, g.deltaColumns = g.rowBytes;
    }
    // Index of the first frame that is a delta. kNoFull wins over kOneFull when both are set; with
    // neither, frames 0 and 1 are full.
    g.firstDelta = (info.flags & kNoFull) ? 0 : (info.flags & kOneFull) ? 1 : 2;
    return g;
}

Bytes PaletteBlock(const Geometry& g, Rng& rng) {
    Bytes block = rng.Fill(4);
    for (uint32_t i = 0; i < g.numColors; ++i)
        for (int component = 0; component < 3; ++component)
            testkit::PutBE32(block, rng.Next());
    testkit::Append(block, rng.Fill(4));
    return block;
}

// One delta: random skip, copy, run and no-op lists for every column of
// every plane, each column staying inside the plane's rows; some planes
// are left unchanged (op-list offset 0).
Bytes DeltaPayload(const Info& info, const Geometry& g, Rng& rng) {
    // The 64 bytes are the header: eight big-endian op-list offsets, then eight data offsets from
    // byte 32. Lists are appended behind it, so a real offset is at least 64 and cannot be
    // mistaken for the 0 that marks an unchanged plane.
    Bytes payload(64, 0);
    // The header has room for eight planes, so p must stay below 8 or the copies below would run
    // into the lists.
    for (uint32_t p = 0; p < g.depth && p < 8; ++p) {
        if (rng.Below(5) == 0) {
            testkit::Bytes junk;
            testkit::PutBE32(junk, rng.Next());
            memcpy(&payload[32 + 4 * p], junk.data(), 4);  // data offset unused
            continue;
        }
        // One op list and one data list serve the whole plane; the columns follow one another in
        // both, in the same order.
        Bytes ops, data;
        for (uint32_t c = 0; c < g.deltaColumns; ++c) {
            Bytes column;
            uint32_t row = 0, count = 0;
            // The count is stored in one byte, hence the limit of 255. It is needed besides the
            // row limit because no-ops and runs of length 0 add to the count without moving down a
            // row.
            while (row < info.height && count < 255 && rng.Below(4) != 0) {
                const uint32_t left = info.height - row;
                switch (rng.Below(4)) {
                    case 0: {
                        // Skip: a single byte from 1 to 127. The high bit has to stay clear, since
                        // it marks a copy.
                        const uint32_t n = 1 + rng.Below(left < 127 ? left : 127);
                        column.push_back((uint8_t)n);
                        row += n;
                        break;
                    }
                    case 1: {
                        const uint32_t n = 1 + rng.Below(left < 127 ? left : 127);
                        // Copy: 0x81 to 0xFF, the low seven bits being the row count. It takes n
                        // units from the data list, so 3 rows of a word delta add 6 bytes.
                        column.push_back((uint8_t)(0x80 + n));
                        testkit::Append(data, rng.Fill(n * g.deltaUnit));
                        row += n;
                        break;
                    }
                    case 2: {
                        // Run: a 0 byte, then the length, with a single unit of data to repeat.
                        // The length may be 0, and the unit is still added to the data list then.
                        const uint32_t k = rng.Below((left < 255 ? left : 255) + 1);
                        column.push_back(0x00);
                        column.push_back((uint8_t)k);
                        testkit::Append(data, rng.Fill(g.deltaUnit));
                        row += k;
                        break;
                    }
                    default:
                        column.push_back(0x80);
                        break;
                }
                ++count;
            }
            // Counts operations, not bytes: a run takes two bytes in the column but adds one here.
            ops.push_back((uint8_t)count);
            testkit::Append(ops, column);
        }
        Bytes opOffset, dataOffset;
        // Each offset is taken just before its list is appended, while the payload's size is still
        // the position where the list will start.
        testkit::PutBE32(opOffset, (uint32_t)payload.size());
        testkit::Append(payload, ops);
        testkit::PutBE32(dataOffset, (uint32_t)payload.size());
        testkit::Append(payload, data);
        memcpy(&payload[4 * p], opOffset.data(), 4);
        memcpy(&payload[32 + 4 * p], dataOffset.data(), 4);
    }
    return payload;
}

// Offset of the first byte of BODY data in a file the writer made.
uint32_t BodyStartOf(const Bytes& file) {
    // Chunks start after the 12 bytes of the file's outer header; each has a 4-byte id and a
    // big-endian size. Without a BODY chunk the result is the file's size.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = ((uint32_t)file[at + 4] << 24) | ((uint32_t)file[at + 5] << 16) |
                              ((uint32_t)file[at + 6] << 8) | file[at + 7];
        if (memcmp(&file[at], "BODY", 4) == 0) return (uint32_t)at + 8;
        // INFO, PROF and TTBL are read by content; the writer gives them
        // even sizes, and DRGB is written without a pad byte.
        at += 8 + size + ((size & 1) && memcmp(&file[at], "DRGB", 4) != 0 ? 1 : 0);
    }
    return (uint32_t)file.size();
}

// One row of the table in Corpus(). It is distinct from testkit::AnimSpec, which FromBuilder names
// in full. A null packer stores the payloads as they are.
struct AnimSpec {
    const char* name;
    Info info;
    bool prof = true;
    bool palette = true;
    bool ticks = false;
    PayloadPacker packer = nullptr;
};

// Gives no expected pixels, since the frames are random bytes rather than encoded pictures;
// out.pixels is left as constructed.
CorpusFile Build(const AnimSpec& spec, uint64_t seed) {
    Rng rng(seed);
    const Geometry g = GeometryOf(spec.info);
    const bool delta = spec.info.flags & kDelta;
    testkit::AnimFile file;
    file.info = spec.info;
    file.withProf = spec.prof;
    // Depths of 15 and 24 have no colour count of their own and get a start palette of 16 entries.
    if (spec.palette)
        for (uint32_t i = 0; i < 256 && i < (g.numColors ? g.numColors : 16); ++i)
            file.palette.push_back(rng.Next() & 0xFFFFFF);
    // Frames 1, 4, 7 and so on get a duration of 0, so that zero ticks occur between ordinary
    // ones.
    if (spec.ticks)
        for (uint32_t i = 0; i < spec.info.numFrames; ++i)
            file.ticks.push_back((uint16_t)(i % 3 == 1 ? 0 : 1 + rng.Below(300)));
    std::vector<uint32_t> unpacked;
    for (uint32_t frame = 0; frame < spec.info.numFrames; ++frame) {
        Bytes raw;
        if (delta && frame >= g.firstDelta) {
            raw = DeltaPayload(spec.info, g, rng);
        } else {
            // Full frames of a delta animation are planes even in chunky modes. The two sizes part
            // when the width is no multiple of 16: a row of 40 pixels is 40 bytes chunky but 6 * 8
            // = 48 in planes.
            raw = rng.Fill(delta ? g.planeSize : g.pictureSize);
        }
        // The palette block goes behind the frame data before packing, so it is packed along with
        // it and counts in the unpacked size.
        if (spec.info.flags & kFramePalette) testkit::Append(raw, PaletteBlock(g, rng));
        file.payloads.push_back(spec.packer ? spec.packer(raw) : raw);
        unpacked.push_back((uint32_t)raw.size());
    }
    CorpusFile out;
    out.unpackedSizes = unpacked;
    for (const Bytes& stored : file.payloads) out.storedSizes.push_back((uint32_t)stored.size());
    out.width = spec.info.width;
    out.height = spec.info.height;
    out.name = spec.name;
    out.bytes = testkit::BuildYafa(file);
    const uint32_t bodyStart = BodyStartOf(out.bytes);
    // FrameEndsOf is given the payloads as stored, after packing, and its ends count from the
    // start of the BODY data; adding bodyStart makes them file offsets.
    for (uint32_t end : testkit::FrameEndsOf(file.payloads)) out.frameEnds.push_back(bodyStart + end);
    return out;
}

Info MakeInfo(uint16_t width, uint16_t height, uint16_t depth, uint16_t frames, uint16_t mode,
              uint16_t flags) {
    Info info;
    info.width = width;
    info.height = height;
    info.depth = depth;
    info.defaultTicks = 3;
    info.numFrames = frames;
    info.mode = mode;
    info.flags = flags;
    return info;
}

// Wrappers that fix the packer and chunk size, so that the table can hold plain function pointers.
// The chunks are short enough to split small payloads: the 126 bytes of a 14 x 9 chunky frame
// become chunks of 64 and 62.
Bytes XpkStored64(const Bytes& raw) { return XpkStored(raw, 64); }
Bytes XpkRake(const Bytes& raw) { return XpkPacked(raw, "RAKE", &testkit::PackRake, 100); }
Bytes S404(const Bytes& raw) { return testkit::PackS404(raw); }
// FAST in short chunks whose matches reach into earlier chunks; NUKE with
// long chunk headers and an extra header.
Bytes XpkFast(const Bytes& raw) {
    testkit::XpkOptions options;
    options.packerId = "FAST";
    options.chunkSize = 100;
    return testkit::XpkStream(raw, options);
}
Bytes XpkNuke(const Bytes& raw) {
    testkit::XpkOptions options;
    options.packerId = "NUKE";
    options.chunkSize = 128;
    options.longHeaders = true;
    options.extraHeader = true;
    options.extraHeaderBytes = {1, 2, 3};
    return testkit::XpkStream(raw, options);
}

// Animations the test kit builds from pictures, which also tell the pixels
// a player shows: random pictures, each frame changing a few pixels of the
// frame two before it, so that deltas stay small.
std::vector<uint32_t> RandomPalette(Rng& rng, size_t n) {
    std::vector<uint32_t> palette;
    for (size_t i = 0; i < n; ++i) palette.push_back(rng.Next() & 0xFFFFFF);
    return palette;
}

// valueMask keeps the random pixel values within the depth, for example 31 for five planes. A null
// packer leaves the payloads unpacked.
CorpusFile FromBuilder(const char* name, const Info& info, uint32_t valueMask,
                       PayloadPacker packer, uint64_t seed) {
    Rng rng(seed);
    testkit::AnimSpec spec;
    spec.info = info;
    const testkit::AnimGeometry g = testkit::DeriveGeometry(info);
    spec.startPalette = RandomPalette(rng, 256);
    for (uint32_t n = 0; n < info.numFrames; ++n) {
        testkit::FrameSpec frame;
        if (n < 2) {
            for (int i = 0; i < g.width * g.height; ++i) frame.values.push_back(rng.Next() & valueMask);
        } else {
            // Starts from the frame two back, so frames 0 and 1 must be drawn in full. At most six
            // pixels change; a position may be drawn twice.
            frame.values = spec.frames[n - 2].values;
            for (int k = 0; k < 6; ++k)
                frame.values[rng.Below((uint32_t)frame.values.size())] = rng.Next() & valueMask;
        }
        if (info.flags & kFramePalette) frame.palette = RandomPalette(rng, (size_t)g.numColors);
        spec.frames.push_back(frame);
    }
    // Has to run once all frames are filled in and before BuildAnim reads them.
    testkit::PinUnreachable(g, spec.frames);
    if (packer) spec.pack = [packer](int, const Bytes& payload) { return packer(payload); };
    const testkit::BuiltAnim built = testkit::BuildAnim(spec);
    CorpusFile out;
    out.name = name;
    out.bytes = built.file;
    const uint32_t bodyStart = BodyStartOf(out.bytes);
    for (uint32_t end : testkit::FrameEndsOf(built.stored)) out.frameEnds.push_back(bodyStart + end);
    for (const Bytes& p : built.payloads) out.unpackedSizes.push_back((uint32_t)p.size());
    for (const Bytes& p : built.stored) out.storedSizes.push_back((uint32_t)p.size());
    out.width = info.width;
    out.height = info.height;
    out.pixels = built.pixels;
    return out;
}

}  // namespace

// Writes a 36-byte header, the chunks and an end chunk. chunkSize must be from 1 to 65535: 0 would
// never advance the loop, and the chunk sizes are 16-bit fields, which the packer's output has to
// fit too. Storing 150 bytes in chunks of 64 gives 64, 64 and 22 bytes, in all 36 + 3 * 8 + 152 +
// 8 = 220 with padding. Empty input gives just the header and the end chunk.
Bytes XpkPacked(const Bytes& raw, const char* packerId, ChunkPacker packer, uint32_t chunkSize) {
    Bytes out;
    testkit::PutId(out, "XPKF");
    testkit::PutBE32(out, 0);
    testkit::PutId(out, packerId);
    testkit::PutBE32(out, (uint32_t)raw.size());
    out.insert(out.end(), 16, 0);
    out.push_back(0);  // flags: short chunk headers
    out.insert(out.end(), 3, 0);
    for (size_t at = 0; at < raw.size(); at += chunkSize) {
        const uint32_t n = (uint32_t)(raw.size() - at < chunkSize ? raw.size() - at : chunkSize);
        const Bytes chunk(raw.begin() + (long)at, raw.begin() + (long)(at + n));
        const Bytes data = packer ? packer(chunk) : chunk;
        const uint32_t p = (uint32_t)data.size();
        // Chunk type: 1 for packed data, 0 for bytes stored as they are. With a packer it is 1
        // even if packing made the chunk longer.
        out.push_back(packer ? 1 : 0);
        out.insert(out.end(), 3, 0);
        testkit::PutBE16(out, p);
        testkit::PutBE16(out, n);
        testkit::Append(out, data);
        // Pads the data to a multiple of four, while the size field keeps the unpadded length: 22
        // bytes get 2 zeros.
        out.insert(out.end(), ((p + 3u) & ~3u) - p, 0);
    }
    // Type 15 ends the stream; its header has the same 8 bytes as the others, with both sizes 0.
    out.push_back(15);
    out.insert(out.end(), 7, 0);
    return out;
}

// The header names a packer, but every chunk is of type 0, so none of the data is packed.
Bytes XpkStored(const Bytes& raw, uint32_t chunkSize) {
    return XpkPacked(raw, "NUKE", nullptr, chunkSize);
}

std::vector<CorpusFile> Corpus() {
    std::vector<AnimSpec> specs;
    specs.reserve(64);  // `add` hands out pointers into the list
    auto add = [&](const char* name, Info info) {
        AnimSpec spec;
        spec.name = name;
        spec.info = info;
        specs.push_back(spec);
        return &specs.back();
    };
    add("planar3", MakeInfo(20, 6, 3, 3, 0, 0))->ticks = true;
    add("planar5_palette_noprof", MakeInfo(17, 4, 5, 2, 0, kFramePalette))->prof = false;
    add("planar1_mode2", MakeInfo(9, 3, 1, 2, 2, 0));
    add("ham6_planar", MakeInfo(16, 3, 6, 2, 0, kHam | kFramePalette));
    add("ham8_planar", MakeInfo(8, 3, 8, 2, 1, kHam));
    add("chunky8", MakeInfo(12, 5, 8, 3, 4, 0))->prof = false;
    add("chunky15", MakeInfo(9, 4, 15, 2, 4, 0));
    add("chunky24_ticks", MakeInfo(7, 3, 24, 3, 3, 0))->ticks = true;
    add("ham8_chunky_palette", MakeInfo(6, 2, 8, 2, 4, kHam | kFramePalette));
    add("delta_byte_twofull", MakeInfo(16, 4, 2, 5, 0, kDelta));
    add("delta_word_onefull", MakeInfo(32, 4, 1, 4, 0, kDelta | kWordDelta | kOneFull));
    add("delta_long_nofull_chunky", MakeInfo(32, 3, 8, 4, 3, kDelta | kLongDelta | kNoFull));
    // With both flags set GeometryOf lets kNoFull decide, so all four frames are deltas.
    add("delta_both_full_palette",
        MakeInfo(24, 5, 3, 4, 0, kDelta | kNoFull | kOneFull | kFramePalette))->ticks = true;
    AnimSpec* xpk = add("xpk_stored_chunky", MakeInfo(14, 9, 8, 3, 4, 0));
    xpk->packer = &XpkStored64;
    AnimSpec* xpkDelta = add("xpk_stored_delta", MakeInfo(16, 6, 4, 4, 0, kDelta | kOneFull));
    xpkDelta->packer = &XpkStored64;
    add("s404_planar", MakeInfo(32, 5, 4, 3, 0, kFramePalette))->packer = &S404;
    add("s404_delta_chunky", MakeInfo(32, 4, 8, 4, 4, kDelta | kWordDelta))->packer = &S404;
    add("fast_planar8", MakeInfo(40, 6, 8, 3, 0, 0))->packer = &XpkFast;
    add("fast_delta_ham6", MakeInfo(32, 4, 6, 4, 0, kDelta | kHam))->packer = &XpkFast;
    add("nuke_chunky15", MakeInfo(12, 9, 15, 2, 4, 0))->packer = &XpkNuke;
    add("nuke_delta_long", MakeInfo(64, 5, 2, 4, 0, kDelta | kLongDelta | kOneFull))->packer = &XpkNuke;
    add("rake_chunky24", MakeInfo(10, 7, 24, 2, 4, 0))->packer = &XpkRake;
    add("rake_delta", MakeInfo(16, 5, 3, 4, 0, kDelta | kNoFull))->packer = &XpkRake;

    std::vector<CorpusFile> corpus;
    // Seeds follow the order of the table, so a row inserted in the middle changes the random
    // content of all rows after it. The animations from FromBuilder have fixed seeds and are not
    // affected.
    uint64_t seed = 1;
    for (const AnimSpec& spec : specs) corpus.push_back(Build(spec, seed++));
    corpus.push_back(FromBuilder("built_planar5_delta_nuke",
                                 MakeInfo(24, 6, 5, 5, 0, kDelta | kFramePalette), 31, &XpkNuke, 101));
    corpus.push_back(FromBuilder("built_ham8_chunky_fast", MakeInfo(20, 5, 8, 3, 4, kHam), 255,
                                 &XpkFast, 102));
    corpus.push_back(FromBuilder("built_rgb24_s404", MakeInfo(11, 6, 24, 3, 4, 0), 0xFFFFFF, &S404,
                                 103));
    corpus.push_back(FromBuilder("built_chunky_delta_rake",
                                 MakeInfo(32, 4, 8, 5, 3, kDelta | kLongDelta | kNoFull), 255,
                                 &XpkRake, 104));
    corpus.push_back(FromBuilder("built_ham6_word_delta",
                                 MakeInfo(40, 3, 6, 4, 0, kDelta | kHam | kWordDelta | kOneFull), 63,
                                 nullptr, 105));
    return corpus;
}

}  // namespace hostile
