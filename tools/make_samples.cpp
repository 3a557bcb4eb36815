// Writes the sample animations of samples/, each chosen to show one side of
// the format:
//
//   planar-delta-nuke.yafa   32-colour planar pictures, every frame from the
//                            third on a delta against the picture two frames
//                            before, payloads XPK-packed with NUKE
//   ham8-sunset-fast.yafa    a sequence of HAM8 pictures (262,144 colours
//                            from a 64-colour palette), XPK-packed with FAST
//   chunky24-s404.yafa       24-bit chunky frames packed with S404
//   chunky15-rake.yafa       15-bit chunky frames, XPK-packed with RAKE
//
// The pictures are drawn here (gradients, shaded balls moving over a
// background, text); the test kit turns them into frames, deltas and packed
// payloads. Before a file is written, every frame is decoded by the module
// (linked in) and compared with what the pictures say a player must show.
//
//   make_samples OUTPUT_FOLDER
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "refhost/animation_session.h"
#include "refhost/host_services.h"
#include "testkit/anim/anim_builder.h"
#include "testkit/linked_module.h"
#include "testkit/pack/rake_pack.h"
#include "testkit/pack/s404_pack.h"
#include "testkit/pack/xpk_writer.h"
#include "yafa/anim.h"

namespace {

using testkit::Bytes;
using testkit::Pixels;
using testkit::Values;

// ---- drawing ----

uint32_t Rgb(int r, int g, int b) {
    auto clamp = [](int v) { return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
    return (clamp(r) << 16) | (clamp(g) << 8) | clamp(b);
}

uint32_t Mix(uint32_t a, uint32_t b, double t) {
    auto channel = [&](int shift) {
        const double x = (double)((a >> shift) & 0xFF), y = (double)((b >> shift) & 0xFF);
        return (int)lround(x + (y - x) * t);
    };
    return Rgb(channel(16), channel(8), channel(0));
}

// A 5 x 7 font for the letters the samples write.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}}, {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}}, {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}}, {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
};

const Glyph* FindGlyph(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    return nullptr;  // a space
}

// A picture of any pixel type: indices for the palette pictures, colours
// for the others.
struct Canvas {
    int width = 0, height = 0;
    std::vector<uint32_t> px;
    uint32_t& At(int x, int y) { return px[(size_t)y * (size_t)width + (size_t)x]; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

Canvas MakeCanvas(int width, int height) {
    Canvas c;
    c.width = width;
    c.height = height;
    c.px.assign((size_t)width * (size_t)height, 0);
    return c;
}

// Text with its top left corner at (x, y), every font pixel `scale` wide;
// a shadow one pixel down and right when `shadow` is not `value`.
void DrawText(Canvas& c, int x, int y, const std::string& text, int scale, uint32_t value, uint32_t shadow) {
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0 && shadow == value) continue;
        const int off = pass == 0 ? std::max(1, scale / 2) : 0;
        const uint32_t v = pass == 0 ? shadow : value;
        int cx = x;
        for (char ch : text) {
            if (const Glyph* g = FindGlyph(ch)) {
                for (int row = 0; row < 7; ++row)
                    for (int col = 0; col < 5; ++col) {
                        if (!(g->rows[row] & (0x10 >> col))) continue;
                        for (int sy = 0; sy < scale; ++sy)
                            for (int sx = 0; sx < scale; ++sx) {
                                const int px = cx + col * scale + sx + off, py = y + row * scale + sy + off;
                                if (c.Inside(px, py)) c.At(px, py) = v;
                            }
                    }
            }
            cx += 6 * scale;
        }
    }
}

// A ball lit from the top left: `shade(t)` gives the value for a brightness
// t from 0 (the rim) to 1 (the highlight).
template <typename Shade>
void DrawBall(Canvas& c, double cx, double cy, double radius, Shade shade) {
    for (int y = (int)(cy - radius) - 1; y <= (int)(cy + radius) + 1; ++y)
        for (int x = (int)(cx - radius) - 1; x <= (int)(cx + radius) + 1; ++x) {
            if (!c.Inside(x, y)) continue;
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            if (dx * dx + dy * dy > radius * radius) continue;
            const double hx = dx + radius * 0.35, hy = dy + radius * 0.35;
            double t = 1.0 - sqrt(hx * hx + hy * hy) / (radius * 1.4);
            c.At(x, y) = shade(t < 0 ? 0 : t > 1 ? 1 : t);
        }
}

// ---- checking and writing ----

// Decodes every frame through the module and compares it with the pixels
// the builder reports.
bool CheckThroughModule(const std::string& name, const testkit::BuiltAnim& anim) {
    refhost::ResetHost();
    refhost::AddMemoryFile(name, anim.file);
    refhost::PluginSession session;
    refhost::StartPluginWithEntries(testkit::LinkedModule(), &session);
    // The file is in the host's memory, not on disk, so the module's entries
    // are called directly.
    AnimFormat format{};
    YafaAnim* handle = session.entries.OpenAnim(name.c_str(), &format);
    bool ok = handle != nullptr && format.NumFrames == (int32_t)anim.pixels.size();
    for (int32_t f = 0; ok && f < format.NumFrames; ++f) {
        uint32_t* pixels = session.entries.LoadFrame(handle, f);
        ok = pixels != nullptr &&
             std::equal(anim.pixels[(size_t)f].begin(), anim.pixels[(size_t)f].end(), pixels);
        if (pixels) session.entries.FreeFrame(pixels);
        if (!ok) fprintf(stderr, "make_samples: %s: frame %d differs from its picture\n", name.c_str(), f);
    }
    if (handle) session.entries.CloseAnim(handle);
    refhost::StopPlugin(&session);
    const refhost::MemoryStats memory = refhost::Memory();
    if (memory.liveBlocks != 0) {
        fprintf(stderr, "make_samples: %s: the module left %llu blocks\n", name.c_str(),
                (unsigned long long)memory.liveBlocks);
        ok = false;
    }
    refhost::ResetHost();
    return ok;
}

bool Emit(const std::string& folder, const std::string& name, const testkit::BuiltAnim& anim) {
    if (!CheckThroughModule(name, anim)) return false;
    const std::string path = folder + "/" + name;
    if (!testkit::WriteFile(path, anim.file)) {
        fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
        return false;
    }
    printf("%-24s %4d x %-4d %3zu frames  %7zu bytes\n", name.c_str(), anim.geometry.width,
           anim.geometry.height, anim.pixels.size(), anim.file.size());
    return true;
}

testkit::Info MakeInfo(int width, int height, int depth, int mode, uint32_t flags, int ticks) {
    testkit::Info info;
    info.width = (uint16_t)width;
    info.height = (uint16_t)height;
    info.depth = (uint16_t)depth;
    info.defaultTicks = (uint16_t)ticks;
    info.mode = (uint16_t)mode;
    info.flags = (uint16_t)flags;
    return info;
}

std::function<Bytes(int, const Bytes&)> XpkPacker(const char* id) {
    testkit::XpkOptions options;
    options.packerId = id;
    if (std::string(id) == "RAKE") options.packer = [](const Bytes& chunk) { return testkit::PackRake(chunk); };
    options.mode = testkit::XpkChunkMode::Smaller;
    return [options](int, const Bytes& payload) { return testkit::XpkStream(payload, options); };
}

// ---- the samples ----

// Two balls bouncing over a sunset sky and a meadow, the title at the top
// and a line of text running along the bottom; 32 colours, planar, deltas.
testkit::BuiltAnim PlanarDelta() {
    const int w = 320, h = 200, frames = 36;
    // Colours: 0-15 the sky from deep blue down to orange, 16-19 the
    // meadow, 20-23 the red ball, 24-27 the yellow ball, 28 black, 29 grey,
    // 30 white, 31 dark green.
    std::vector<uint32_t> palette;
    for (int i = 0; i < 16; ++i) palette.push_back(Mix(Rgb(16, 24, 96), Rgb(250, 150, 70), i / 15.0));
    for (int i = 0; i < 4; ++i) palette.push_back(Mix(Rgb(40, 110, 40), Rgb(110, 180, 70), i / 3.0));
    for (int i = 0; i < 4; ++i) palette.push_back(Mix(Rgb(110, 10, 20), Rgb(255, 120, 110), i / 3.0));
    for (int i = 0; i < 4; ++i) palette.push_back(Mix(Rgb(130, 100, 0), Rgb(255, 250, 150), i / 3.0));
    palette.insert(palette.end(), {Rgb(0, 0, 0), Rgb(128, 128, 128), Rgb(255, 255, 255), Rgb(20, 70, 25)});

    const int horizon = 140;
    Canvas background = MakeCanvas(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v;
            if (y < horizon) {
                // Ordered dithering between neighbouring sky colours.
                const double t = y * 15.0 / (horizon - 1);
                const int base = (int)t;
                const double frac = t - base;
                static const double kBayer[2][2] = {{0.125, 0.625}, {0.875, 0.375}};
                v = (uint32_t)std::min(15, base + (frac > kBayer[y & 1][x & 1] ? 1 : 0));
            } else {
                const int band = ((y - horizon) / 6 + (x / 40)) % 4;
                v = 16 + (uint32_t)band;
                if (((x * 7 + y * 13) % 23) == 0) v = 31;  // tufts of grass
            }
            background.At(x, y) = v;
        }
    DrawText(background, 64, 12, "YAFA", 8, 30, 28);

    testkit::AnimSpec spec;
    spec.info = MakeInfo(w, h, 5, 0, FlagDelta, 4);
    spec.startPalette = palette;
    const std::string line = "PLANAR DELTA FRAMES PACKED WITH NUKE - ";
    for (int n = 0; n < frames; ++n) {
        Canvas c = background;
        const double t = n / (double)frames;
        // Bounces: |sin| makes the arc, the balls cross the picture once.
        const double x1 = 30 + 260 * t, y1 = horizon - 18 - 70 * fabs(sin(t * M_PI * 3));
        const double x2 = 290 - 260 * t, y2 = horizon - 14 - 50 * fabs(sin(t * M_PI * 4 + 0.5));
        DrawBall(c, x1, y1, 18, [](double s) { return 20u + (uint32_t)lround(s * 3); });
        DrawBall(c, x2, y2, 14, [](double s) { return 24u + (uint32_t)lround(s * 3); });
        const int scroll = (n * 6) % (6 * 2 * (int)line.size());
        DrawText(c, w - scroll, 182, line + line, 2, 30, 28);
        testkit::FrameSpec f;
        f.values = c.px;
        spec.frames.push_back(f);
    }
    spec.pack = XpkPacker("NUKE");
    return testkit::BuildAnim(spec);
}

// A sunset over the sea: the sun sinks, its reflection shimmers on the
// waves. Smooth gradients are what HAM8 shows well: each pixel changes one
// component of its left neighbour or takes one of 64 palette colours.
testkit::BuiltAnim Ham8Sunset() {
    const int w = 192, h = 120, frames = 12;
    std::vector<uint32_t> palette;
    for (int r = 0; r < 4; ++r)
        for (int g = 0; g < 4; ++g)
            for (int b = 0; b < 4; ++b) palette.push_back(Rgb(r * 85, g * 85, b * 85));
    const int horizon = 72;
    testkit::AnimSpec spec;
    spec.info = MakeInfo(w, h, 8, 0, FlagHam, 8);
    spec.startPalette = palette;
    for (int n = 0; n < frames; ++n) {
        const double sunY = 30 + n * 3.0, sunX = 120 - n * 1.5, sunR = 16;
        Pixels rgb((size_t)w * (size_t)h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t c;
                if (y < horizon) {
                    c = Mix(Rgb(40, 30, 110), Rgb(255, 140, 60), pow(y / (double)horizon, 1.6));
                    const double d = hypot(x - sunX, y - sunY);
                    if (d < sunR) c = Mix(Rgb(255, 250, 200), Rgb(255, 200, 80), d / sunR);
                    else if (d < sunR * 2.5) c = Mix(c, Rgb(255, 210, 120), 0.5 * (1 - (d - sunR) / (sunR * 1.5)));
                } else {
                    const double depth = (y - horizon) / (double)(h - horizon);
                    c = Mix(Rgb(120, 70, 80), Rgb(10, 30, 70), depth);
                    // The sun's path on the water, broken by waves.
                    const double wave = sin(x * 0.21 + y * 0.9 + n * 0.8) * (6 + 20 * depth);
                    const double glow = 1 - fabs(x - sunX + wave) / (10 + 30 * depth);
                    if (glow > 0 && sunY < horizon) c = Mix(c, Rgb(255, 190, 100), glow * (1 - depth * 0.6));
                }
                rgb[(size_t)y * (size_t)w + (size_t)x] = c;
            }
        testkit::FrameSpec f;
        f.values = testkit::EncodeHam(rgb, w, h, palette, 8);
        spec.frames.push_back(f);
    }
    spec.pack = XpkPacker("FAST");
    return testkit::BuildAnim(spec);
}

// The colour pictures of the two chunky samples: a sky gradient, a shaded
// ball rolling across, and a title that bobs up and down.
Pixels ChunkyScene(int w, int h, int n, int frames, const std::string& title, uint32_t ballLight,
                   uint32_t ballDark) {
    Canvas c = MakeCanvas(w, h);
    const int ground = h * 3 / 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            c.At(x, y) = y < ground ? Mix(Rgb(60, 120, 220), Rgb(200, 230, 255), y / (double)ground)
                                    : Mix(Rgb(120, 90, 50), Rgb(70, 50, 30), (y - ground) / (double)(h - ground));
    const double t = n / (double)frames;
    const double r = h / 7.0;
    DrawBall(c, -r + (w + 2 * r) * t, ground - r, r, [&](double s) { return Mix(ballDark, ballLight, s); });
    const int titleX = (w - (int)title.size() * 12) / 2;
    const int titleY = 10 + (int)lround(6 * sin(t * 2 * M_PI));
    DrawText(c, titleX, titleY, title, 2, Rgb(255, 255, 255), Rgb(20, 30, 60));
    return c.px;
}

testkit::BuiltAnim Chunky24() {
    const int w = 160, h = 120, frames = 16;
    testkit::AnimSpec spec;
    spec.info = MakeInfo(w, h, 24, 4, 0, 4);
    for (int n = 0; n < frames; ++n) {
        testkit::FrameSpec f;
        f.values = ChunkyScene(w, h, n, frames, "24-BIT S404", Rgb(255, 230, 120), Rgb(150, 40, 0));
        spec.frames.push_back(f);
    }
    spec.pack = [](int, const Bytes& payload) { return testkit::PackS404(payload); };
    return testkit::BuildAnim(spec);
}

testkit::BuiltAnim Chunky15() {
    const int w = 160, h = 120, frames = 16;
    testkit::AnimSpec spec;
    spec.info = MakeInfo(w, h, 15, 4, 0, 3);
    // A slower middle: the TTBL holds a delay for some frames, 0 (keep the
    // one before) for the others.
    for (int n = 0; n < frames; ++n) spec.ticks.push_back(n == 0 ? 3 : n == 6 ? 6 : n == 10 ? 3 : 0);
    for (int n = 0; n < frames; ++n) {
        const Pixels rgb = ChunkyScene(w, h, n, frames, "15-BIT RAKE", Rgb(160, 255, 160), Rgb(0, 90, 40));
        testkit::FrameSpec f;
        for (uint32_t p : rgb) f.values.push_back(testkit::To15(p));
        spec.frames.push_back(f);
    }
    spec.pack = XpkPacker("RAKE");
    return testkit::BuildAnim(spec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_samples OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = Emit(folder, "planar-delta-nuke.yafa", PlanarDelta());
    ok = Emit(folder, "ham8-sunset-fast.yafa", Ham8Sunset()) && ok;
    ok = Emit(folder, "chunky24-s404.yafa", Chunky24()) && ok;
    ok = Emit(folder, "chunky15-rake.yafa", Chunky15()) && ok;
    return ok ? 0 : 1;
}
