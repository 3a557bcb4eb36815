// Round trips: animations of every picture kind, depth, flag combination,
// delta unit and key-frame scheme are built from pictures, then every frame
// is decoded in playing order and in a shuffled order with repeats, and
// must show exactly the pictures the builder was given.
#include <algorithm>
#include <random>
#include <string>

#include "frames_fixture.h"
#include "testkit/pack/rake_pack.h"
#include "testkit/pack/s404_pack.h"
#include "testkit/pack/xpk_writer.h"

using testkit::AnimGeometry;
using testkit::AnimSpec;
using testkit::BuiltAnim;
using testkit::Bytes;
using testkit::FrameSpec;
using testkit::Info;
using testkit::Pixels;
using testkit::PixelKind;
using testkit::Values;

namespace {

enum class Packing { Raw, S404, Mixed, XpkFast, XpkNuke, XpkRake };

struct Case {
    std::string name;
    Info info;
    bool withProf = true;
    Packing packing = Packing::Raw;
    int frames = 6;
};

std::vector<uint32_t> RandomColours(std::mt19937& rng, size_t count) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < count; ++i) out.push_back(rng() & 0xFFFFFF);
    return out;
}

// The largest value a picture of this kind holds in one pixel.
uint32_t ValueLimit(const AnimGeometry& g) {
    switch (g.kind) {
        case PixelKind::Rgb15: return 0xFFFF;
        case PixelKind::Rgb24: return 0xFFFFFF;
        default: return g.planar ? (1u << g.depth) - 1 : 0xFF;
    }
}

// Frames that change a few rectangles at a time, some filled with one value
// (runs for a delta), some with noise (copies), so that deltas get skips,
// runs and copies and some planes and columns stay unchanged.
std::vector<Values> EvolvingPictures(std::mt19937& rng, const AnimGeometry& g, int count) {
    const uint32_t limit = ValueLimit(g);
    auto value = [&]() { return limit == 0 ? 0u : (uint32_t)(rng() % ((uint64_t)limit + 1)); };
    Values current((size_t)g.width * g.height);
    for (uint32_t& v : current) v = value();
    std::vector<Values> out;
    for (int n = 0; n < count; ++n) {
        if (n > 0) {
            const int rects = 1 + (int)(rng() % 3);
            for (int r = 0; r < rects; ++r) {
                const int x0 = (int)(rng() % g.width), y0 = (int)(rng() % g.height);
                const int w = 1 + (int)(rng() % (g.width - x0)), h = 1 + (int)(rng() % (g.height - y0));
                const bool flat = rng() & 1;
                const uint32_t fill = value();
                for (int y = y0; y < y0 + h; ++y) {
                    for (int x = x0; x < x0 + w; ++x) current[(size_t)y * g.width + x] = flat ? fill : value();
                }
            }
        }
        out.push_back(current);
    }
    return out;
}

struct Prepared {
    AnimSpec spec;
    std::vector<Pixels> rgb;  // for HAM: the colour pictures the codes were made from
};

Prepared Prepare(const Case& c) {
    std::mt19937 rng((uint32_t)std::hash<std::string>()(c.name));
    Prepared out;
    AnimSpec& spec = out.spec;
    spec.info = c.info;
    spec.info.numFrames = (uint16_t)c.frames;
    spec.withProf = c.withProf;
    spec.startPalette = RandomColours(rng, 256);
    const AnimGeometry g = testkit::DeriveGeometry(spec.info);

    const std::vector<Values> pictures = EvolvingPictures(rng, g, c.frames);
    for (int n = 0; n < c.frames; ++n) {
        FrameSpec frame;
        frame.values = pictures[n];
        if (c.info.flags & FlagFramePalette) frame.palette = RandomColours(rng, (size_t)g.numColors);
        spec.frames.push_back(frame);
    }
    testkit::PinUnreachable(g, spec.frames);

    if (g.kind == PixelKind::Ham6 || g.kind == PixelKind::Ham8) {
        // The colour picture of random codes is exactly representable; the
        // encoder must find codes that show it exactly.
        const int bits = g.kind == PixelKind::Ham6 ? 6 : 8;
        for (FrameSpec& frame : spec.frames) {
            const std::vector<uint32_t> palette = testkit::PaletteInForce(g, spec.startPalette, frame.palette);
            const Pixels rgb = testkit::DecodeHam(frame.values, g.width, g.height, palette, bits);
            frame.values = testkit::EncodeHam(rgb, g.width, g.height, palette, bits);
            EXPECT_EQ(testkit::DecodeHam(frame.values, g.width, g.height, palette, bits), rgb)
                << "HAM encoder not exact";
            out.rgb.push_back(rgb);
        }
    }

    if (c.packing == Packing::S404 || c.packing == Packing::Mixed) {
        const bool mixed = c.packing == Packing::Mixed;
        spec.pack = [mixed](int frame, const Bytes& payload) {
            return mixed && (frame % 2) ? payload : testkit::PackS404(payload);
        };
    } else if (c.packing != Packing::Raw) {
        // Small chunks, so that a frame spans several.
        testkit::XpkOptions options;
        options.chunkSize = 96;
        options.packerId = c.packing == Packing::XpkFast ? "FAST" : c.packing == Packing::XpkNuke ? "NUKE" : "RAKE";
        if (c.packing == Packing::XpkRake) options.packer = [](const Bytes& chunk) { return testkit::PackRake(chunk); };
        spec.pack = [options](int, const Bytes& payload) { return testkit::XpkStream(payload, options); };
    }
    return out;
}

Info MakeInfo(int width, int height, int depth, int mode, uint32_t flags) {
    Info info;
    info.width = (uint16_t)width;
    info.height = (uint16_t)height;
    info.depth = (uint16_t)depth;
    info.defaultTicks = 2;
    info.mode = (uint16_t)mode;
    info.flags = (uint16_t)flags;
    return info;
}

std::string SchemeName(uint32_t flags) {
    std::string name;
    if ((flags & FlagWordDelta) && (flags & FlagLongDelta)) name += "_wordlong";
    else if (flags & FlagWordDelta) name += "_word";
    else if (flags & FlagLongDelta) name += "_long";
    else name += "_byte";
    if (flags & FlagNoFull) name += "_nofull";
    if (flags & FlagOneFull) name += "_onefull";
    return name;
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    auto add = [&](const std::string& name, Info info, bool prof = true, Packing packing = Packing::Raw) {
        cases.push_back(Case{name, info, prof, packing});
    };
    // Full frames, planar, every depth; odd widths; with and without PROF
    // and per-frame palettes.
    for (int depth = 1; depth <= 8; ++depth) {
        const int width = depth % 2 ? 20 : 33;
        const uint32_t flags = depth % 3 == 0 ? (uint32_t)FlagFramePalette : 0u;
        add("planar_d" + std::to_string(depth), MakeInfo(width, 5, depth, 0, flags), depth % 2 == 0);
    }
    add("planar_mode1", MakeInfo(17, 3, 3, 1, 0));
    add("planar_mode2_palette", MakeInfo(9, 4, 2, 2, FlagFramePalette));
    add("ham6_planar", MakeInfo(21, 4, 6, 0, FlagHam));
    add("ham6_planar_palette_noprof", MakeInfo(21, 4, 6, 0, FlagHam | FlagFramePalette), false);
    add("ham8_planar", MakeInfo(19, 3, 8, 0, FlagHam));
    add("ham8_planar_palette", MakeInfo(40, 3, 8, 0, FlagHam | FlagFramePalette));
    add("ham6_chunky", MakeInfo(13, 4, 6, 4, FlagHam), false);
    add("ham8_chunky_mode3", MakeInfo(13, 4, 8, 3, FlagHam | FlagFramePalette));
    add("chunky8", MakeInfo(11, 5, 8, 4, 0), false);
    add("chunky8_mode3_palette", MakeInfo(11, 5, 8, 3, FlagFramePalette));
    add("chunky_d5_all_entries", MakeInfo(10, 4, 5, 4, FlagFramePalette), false);
    add("chunky15", MakeInfo(9, 4, 15, 4, 0), false);
    add("chunky15_mode3_palette_flag", MakeInfo(9, 4, 15, 3, FlagFramePalette));
    add("chunky24", MakeInfo(7, 3, 24, 4, 0), false);
    add("chunky24_mode3", MakeInfo(7, 3, 24, 3, 0));
    // Combinations without a conversion show black.
    add("ham_d5_unconverted", MakeInfo(16, 2, 5, 0, FlagHam));
    add("chunky_d12_unconverted", MakeInfo(6, 2, 12, 4, 0), false);
    // Packed payloads, some frames packed and some raw.
    add("planar_d4_s404", MakeInfo(37, 6, 4, 0, FlagFramePalette), true, Packing::S404);
    add("chunky24_mixed", MakeInfo(12, 5, 24, 4, 0), true, Packing::Mixed);
    add("chunky15_xpk_fast", MakeInfo(14, 6, 15, 4, 0), true, Packing::XpkFast);
    add("ham8_planar_xpk_rake", MakeInfo(23, 5, 8, 0, FlagHam | FlagFramePalette), true, Packing::XpkRake);

    // Deltas: every unit and key-frame scheme, planar and chunky, widths
    // that leave a right edge out of reach of 2- and 4-byte units.
    const uint32_t units[] = {0, FlagWordDelta, FlagLongDelta, FlagWordDelta | FlagLongDelta};
    const uint32_t schemes[] = {0, FlagOneFull, FlagNoFull, FlagNoFull | FlagOneFull};
    for (uint32_t unit : units) {
        for (uint32_t scheme : schemes) {
            const uint32_t flags = FlagDelta | unit | scheme;
            const std::string s = SchemeName(flags);
            add("delta_planar_d3" + s, MakeInfo(72, 7, 3, 0, flags));
            add("delta_planar_d8_palette" + s, MakeInfo(40, 5, 8, 0, flags | FlagFramePalette));
            add("delta_chunky" + s, MakeInfo(36, 6, 8, 4, flags));
            add("delta_chunky_mode3_d4_palette" + s, MakeInfo(20, 5, 4, 3, flags | FlagFramePalette));
        }
    }
    add("delta_ham6_planar", MakeInfo(48, 4, 6, 0, FlagDelta | FlagHam | FlagWordDelta));
    add("delta_ham8_planar_palette", MakeInfo(33, 4, 8, 0, FlagDelta | FlagHam | FlagFramePalette | FlagOneFull));
    // A chunky HAM delta animation is decoded with 8 bits a pixel: HAM8.
    add("delta_ham_chunky", MakeInfo(32, 3, 6, 4, FlagDelta | FlagHam | FlagLongDelta | FlagNoFull));
    add("delta_chunky24_as_8bit", MakeInfo(24, 4, 24, 4, FlagDelta | FlagOneFull));
    add("delta_planar_width_below_unit", MakeInfo(12, 4, 2, 0, FlagDelta | FlagWordDelta | FlagOneFull));
    add("delta_planar_s404", MakeInfo(50, 9, 5, 0, FlagDelta | FlagFramePalette), true, Packing::S404);
    add("delta_chunky_mixed", MakeInfo(30, 8, 8, 4, FlagDelta | FlagNoFull | FlagWordDelta), true, Packing::Mixed);
    add("delta_planar_xpk_nuke", MakeInfo(64, 10, 4, 0, FlagDelta | FlagLongDelta | FlagOneFull), true, Packing::XpkNuke);
    add("delta_chunky_xpk_rake", MakeInfo(26, 7, 8, 3, FlagDelta | FlagFramePalette), true, Packing::XpkRake);
    // Tall columns: skips, runs and copies longer than one op holds.
    add("delta_planar_tall", MakeInfo(16, 300, 1, 0, FlagDelta | FlagNoFull));
    return cases;
}

// A playing order with wraps, jumps both ways and the same frame twice.
std::vector<int> ShuffledOrder(int frames, uint32_t seed) {
    std::vector<int> order;
    for (int n = 0; n < frames; ++n) order.push_back(n);
    order.push_back(frames - 1);
    order.push_back(0);
    order.push_back(frames / 2);
    order.push_back(frames / 2);
    std::mt19937 rng(seed);
    std::shuffle(order.begin(), order.end(), rng);
    return order;
}

}  // namespace

class RoundTripTest : public FramesTest {
  protected:
    void Check(const refhost::ModuleEntries& entries, const Case& c) {
        SCOPED_TRACE(c.name);
        const Prepared prepared = Prepare(c);
        const BuiltAnim built = testkit::BuildAnim(prepared.spec);
        const AnimGeometry& g = built.geometry;
        for (size_t n = 0; n < prepared.rgb.size(); ++n) {
            ASSERT_EQ(built.pixels[n], prepared.rgb[n]) << "builder's HAM pixels, frame " << n;
        }
        refhost::AddMemoryFile(c.name, built.file);
        AnimFormat format{};
        YafaAnim* anim = entries.OpenAnim(c.name.c_str(), &format);
        ASSERT_NE(anim, nullptr);
        ASSERT_EQ(format.NumFrames, c.frames);

        std::vector<int> order;
        for (int n = 0; n < c.frames; ++n) order.push_back(n);
        order.push_back(0);  // after the wrap
        const std::vector<int> shuffled = ShuffledOrder(c.frames, (uint32_t)c.name.size());
        order.insert(order.end(), shuffled.begin(), shuffled.end());
        for (int n : order) {
            uint32_t* pixels = entries.LoadFrame(anim, n);
            ASSERT_NE(pixels, nullptr) << "frame " << n;
            const Pixels got(pixels, pixels + (size_t)g.width * g.height);
            entries.FreeFrame(pixels);
            ASSERT_EQ(got, built.pixels[n]) << "frame " << n;
        }
        entries.CloseAnim(anim);
        ExpectNothingHeld();
    }
};

TEST_F(RoundTripTest, EveryKindDecodesToItsPictures) {
    for (const Case& c : AllCases()) Check(entries_, c);
}

// The module file as the host loads it decodes the same.
TEST_F(RoundTripTest, ModuleFileDecodesTheSame) {
    const refhost::ModuleEntries& loaded = LoadedModuleEntries();
    ASSERT_NE(loaded.InitPlugin, nullptr);
    PluginInfo info = refhost::MakePluginInfo();
    ASSERT_EQ(loaded.InitPlugin(&info, refhost::Api()), 1);
    const std::vector<std::string> chosen = {
        "planar_d5", "ham8_planar_palette", "chunky15", "chunky24_mixed",
        "delta_planar_d8_palette_word_onefull", "delta_chunky_long_nofull_onefull", "delta_ham_chunky",
        "delta_planar_xpk_nuke",
    };
    int checked = 0;
    for (const Case& c : AllCases()) {
        if (std::find(chosen.begin(), chosen.end(), c.name) == chosen.end()) continue;
        Check(loaded, c);
        ++checked;
    }
    EXPECT_EQ(checked, (int)chosen.size());
}
