/*
 * Paints a synthetic scene in RGB and converts it to the pixel formats that the benchmarks need.
 * RenderScene draws back to front, so later layers simply overwrite earlier ones. From its
 * picture, Quantize makes colour indices with a palette such as ScenePalette's, and ToPlanar
 * splits those indices into bit-planes; the chunky and HAM converters start from the RGB picture
 * directly. There is no shared changing state and no random generator: texture and glyph shapes
 * come from a hash of coordinates or character codes, so equal arguments give equal pictures on
 * repeated calls.
 */
#include "bench/scenes.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace bench {
namespace {

// Mixes a grid position and a seed into 32 bits by alternating shifts and multiplications, so that
// neighbouring cells get unrelated values. Unsigned arithmetic matters here, because the products
// are meant to wrap.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Smooth value noise in 0..1, `octaves` octaves from the cell size `scale`.
float Noise(float x, float y, float scale, int octaves, uint32_t seed) {
    // Each octave halves both the cell size and the weight. Dividing by the summed weights (0.5 +
    // 0.25 + 0.125 = 0.875 for three octaves) brings the result back to 0..1. At least one octave
    // is needed, or this would be 0 / 0.
    float sum = 0.0f, weight = 0.5f, total = 0.0f;
    for (int o = 0; o < octaves; ++o) {
        const float fx = x / scale, fy = y / scale;
        // floorf and not a plain cast, which would round negative coordinates towards zero and
        // push the fractions below out of 0..1.
        const int ix = (int)floorf(fx), iy = (int)floorf(fy);
        float tx = fx - (float)ix, ty = fy - (float)iy;
        // The smoothstep curve has zero slope at 0 and 1, so the blend shows no creases along the
        // cell borders.
        tx = tx * tx * (3.0f - 2.0f * tx);
        ty = ty * ty * (3.0f - 2.0f * ty);
        auto v = [&](int a, int b) { return (float)(Hash((uint32_t)a, (uint32_t)b, seed + (uint32_t)o) & 0xFFFF) / 65535.0f; };
        const float top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * tx;
        const float bottom = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * tx;
        sum += weight * (top + (bottom - top) * ty);
        total += weight;
        weight *= 0.5f;
        scale *= 0.5f;
    }
    return sum / total;
}

struct Color {
    float r, g, b;
};

Color Mix(Color a, Color b, float t) {
    return Color{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A 5x7 glyph for each letter, made from the letter's code: strokes that
// run mostly vertically, as in a real font, and the same shape wherever the
// letter appears.
bool GlyphBit(char c, int x, int y) {
    if (c == ' ') return false;
    const uint32_t h = Hash((uint32_t)c, 7, 99);
    const uint32_t h2 = Hash((uint32_t)c, 11, 98);
    // Each side stem depends on one hash bit, but the middle stem needs two bits set together,
    // which makes it rarer.
    const bool leftStem = h & 1, rightStem = h & 2, midStem = (h & 12) == 12;
    const bool topBar = h & 16, midBar = h & 32, bottomBar = h & 64;
    if (x == 0 && leftStem) return true;
    if (x == 4 && rightStem) return true;
    if (x == 2 && midStem) return true;
    if (y == 0 && topBar) return true;
    if (y == 3 && midBar) return true;
    if (y == 6 && bottomBar) return true;
    // Sparse dots on every third diagonal tell apart letters that share the same strokes. The
    // remainder keeps the shift below 32, since x * 7 + y reaches 34 in a 5x7 glyph.
    return (h2 >> ((x * 7 + y) % 32) & 1) && ((x + y) % 3 == 0);
}

const char kText[] =
    "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG  PRESS FIRE TO START  "
    "HIGH SCORE 0042170  LEVEL 3  GREETINGS TO EVERY CODER ARTIST AND MUSICIAN  ";

// Points outside the picture are dropped, so shapes may hang over the edges without clipping of
// their own. Components are clamped before the cast because shading can push them above 255.
void Put(RgbImage& image, int x, int y, Color c) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    uint8_t* p = &image.rgb[((size_t)y * image.width + x) * 3];
    p[0] = (uint8_t)std::clamp(c.r, 0.0f, 255.0f);
    p[1] = (uint8_t)std::clamp(c.g, 0.0f, 255.0f);
    p[2] = (uint8_t)std::clamp(c.b, 0.0f, 255.0f);
}

// Unlike Put, this does no bounds check: the caller must pass a position inside the picture.
Color Get(const RgbImage& image, int x, int y) {
    const uint8_t* p = &image.rgb[((size_t)y * image.width + x) * 3];
    return Color{(float)p[0], (float)p[1], (float)p[2]};
}

uint32_t Pack(int r, int g, int b) {
    return ((uint32_t)std::clamp(r, 0, 255) << 16) | ((uint32_t)std::clamp(g, 0, 255) << 8) |
           (uint32_t)std::clamp(b, 0, 255);
}

// Squared distance with green weighted most and blue least. Only the order of the results matters,
// so no root is taken. The maximum is 9 * 255 * 255 = 585225, well below the 1 << 30 that the
// searches start from.
int Distance(uint32_t a, int r, int g, int b) {
    const int dr = (int)(a >> 16 & 255) - r, dg = (int)(a >> 8 & 255) - g, db = (int)(a & 255) - b;
    return dr * dr * 3 + dg * dg * 4 + db * db * 2;
}

}  // namespace

// The background layers take their time from bt and the text and sprites from t, which is what
// lets the background stand still. The order of the layers is the order of their depth and must be
// kept.
RgbImage RenderScene(int width, int height, int t, bool movingBackground) {
    const int bt = movingBackground ? t : 0;  // the background's time
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.assign((size_t)width * height * 3, 0);
    const float w = (float)width, h = (float)height;
    const int horizon = (int)(h * 0.55f);
    const int panelTop = (int)(h * 0.84f);

    // Sky with a sun and clouds drifting one pixel a frame.
    for (int y = 0; y < horizon; ++y) {
        const Color sky = Mix(Color{40, 80, 180}, Color{175, 205, 240}, (float)y / horizon);
        for (int x = 0; x < width; ++x) {
            Color c = sky;
            // The stretched y makes the clouds wider than they are tall. Noise above 0.58 blends
            // towards white and is fully white from 0.78 on, as 0.2 * 5 = 1.
            const float cloud = Noise((float)(x + bt), (float)y * 1.6f, 48.0f, 3, 1);
            if (cloud > 0.58f) c = Mix(c, Color{250, 250, 252}, std::min(1.0f, (cloud - 0.58f) * 5));
            const float dx = x - w * 0.2f, dy = y - h * 0.15f;
            // The sun replaces the colour after the clouds are mixed in, so it lies in front of
            // them. Its radius is the root of 0.004, about 0.063 of the height: 16 pixels at 256.
            if (dx * dx + dy * dy < h * h * 0.004f) c = Color{255, 236, 140};
            Put(image, x, y, c);
        }
    }
    // Two layers of hills with parallax scrolling and grass texture.
    for (int x = 0; x < width; ++x) {
        // The far ridge stays between 0.02 and 0.18 of the height above the horizon. The hills
        // therefore always start inside the sky, and no unpainted gap is left between the two.
        const float far = horizon - h * 0.12f +
                          h * 0.06f * sinf((x + bt) * 0.021f) + h * 0.04f * Noise((float)(x + bt), 0, 40, 2, 5);
        const float near = horizon + h * 0.08f + h * 0.05f * sinf((x + 2 * bt) * 0.013f + 1.0f);
        for (int y = (int)far; y < panelTop; ++y) {
            if (y < 0) continue;
            const bool isNear = y >= (int)near;
            // The grain is sampled at the scrolled position, two pixels a frame for the near hills
            // and one for the far ones, so the texture moves along with its ridge.
            const int tx = isNear ? x + 2 * bt : x + bt;
            const float grain = Noise((float)tx, (float)y, isNear ? 6.0f : 12.0f, 2, isNear ? 7 : 8);
            Color c = isNear ? Mix(Color{40, 120, 30}, Color{110, 170, 50}, grain)
                             : Mix(Color{70, 110, 120}, Color{100, 140, 130}, grain);
            if (!isNear && y >= horizon) c = Mix(c, Color{60, 100, 60}, (float)(y - horizon) / (h * 0.2f));
            // Brown patches 37 pixels wide that repeat every 5 * 37 = 185 pixels of scrolled
            // distance, in a band 8 to 30 pixels below the near ridge.
            if (isNear && ((tx / 37) % 5 == 0) && y < near + 30 && y > near + 8) c = Mix(c, Color{90, 60, 30}, 0.8f);
            Put(image, x, y, c);
        }
    }
    // A framed photograph: smooth fractal noise in warm tones, fixed.
    const int px0 = (int)(w * 0.58f), px1 = (int)(w * 0.94f);
    const int py0 = (int)(h * 0.08f), py1 = (int)(h * 0.42f);
    // The loops run three pixels past the photograph on each side, and those extra pixels become
    // the frame. Neither t nor bt enters here, so this area stays the same from frame to frame
    // unless a sprite covers it.
    for (int y = py0 - 3; y < py1 + 3; ++y) {
        for (int x = px0 - 3; x < px1 + 3; ++x) {
            if (x < px0 || x >= px1 || y < py0 || y >= py1) {
                Put(image, x, y, Color{120, 90, 50});
                continue;
            }
            const float n = Noise((float)x, (float)y, 24.0f, 5, 11);
            const float m = Noise((float)x, (float)y, 60.0f, 2, 12);
            Color c = Mix(Color{60, 40, 30}, Color{230, 190, 150}, n);
            c = Mix(c, Color{80, 110, 160}, m * 0.5f);
            Put(image, x, y, c);
        }
    }
    // Text panel with a scrolling line and a fixed status line.
    for (int y = panelTop; y < height; ++y)
        for (int x = 0; x < width; ++x) Put(image, x, y, Mix(Color{10, 10, 60}, Color{30, 30, 100}, (float)(y - panelTop) / (h - panelTop)));
    const int textLen = (int)sizeof(kText) - 1;
    for (int line = 0; line < 2; ++line) {
        const int baseY = panelTop + 4 + line * 10;
        const int scroll = line == 0 ? t * 2 : 0;
        const Color ink = line == 0 ? Color{255, 255, 255} : Color{255, 200, 60};
        for (int x = 0; x < width; ++x) {
            const int sx = x + scroll;
            // A character cell is six pixels wide: five glyph columns and an empty one. At t = 3
            // the scroll is 6, so the first line has moved by exactly one character. The status
            // line starts 17 characters further into the text. The index stays in range only while
            // t is not negative.
            const char c = kText[(sx / 6 + line * 17) % textLen];
            for (int gy = 0; gy < 7; ++gy)
                if (sx % 6 < 5 && GlyphBit(c, sx % 6, gy)) Put(image, x, baseY + gy, ink);
        }
    }
    // Shaded balls and striped boxes on Lissajous paths.
    const Color ballColors[6] = {{220, 40, 40}, {40, 200, 60}, {240, 200, 40}, {200, 60, 220}, {40, 200, 220}, {250, 130, 30}};
    for (int s = 0; s < 6; ++s) {
        // The sprite number shifts the phase, so the balls follow the same kind of path without
        // moving together. Their radii grow from 0.035 to 0.075 of the height.
        const float cx = w * (0.5f + 0.42f * sinf(t * 0.05f + s * 1.1f));
        const float cy = h * (0.45f + 0.3f * sinf(t * 0.07f + s * 2.3f));
        const float r = h * (0.035f + 0.008f * s);
        for (int y = (int)(cy - r); y <= (int)(cy + r); ++y)
            for (int x = (int)(cx - r); x <= (int)(cx + r); ++x) {
                const float dx = (x - cx) / r, dy = (y - cy) / r;
                const float d2 = dx * dx + dy * dy;
                if (d2 > 1.0f) continue;
                // Light falls off with the distance from the centre, where it is 0.35 + 0.75 =
                // 1.1, and the last term brightens the upper left side. Values above 1 overexpose
                // the colour, and Put clamps the result.
                const float light = std::clamp(0.35f + 0.75f * (1.0f - d2) - 0.4f * (dx + dy), 0.0f, 1.3f);
                Put(image, x, y, Color{ballColors[s].r * light, ballColors[s].g * light, ballColors[s].b * light});
            }
    }
    for (int s = 0; s < 2; ++s) {
        const int bx = (int)(w * (0.3f + 0.25f * sinf(t * 0.04f + s * 3.0f)));
        const int by = (int)(h * (0.62f + 0.08f * sinf(t * 0.09f + s)));
        const int bw = (int)(w * 0.08f), bh = (int)(h * 0.09f);
        for (int y = by; y < by + bh; ++y)
            for (int x = bx; x < bx + bw; ++x) {
                // Counted from the box's own corner, so the pattern of 4x4 squares travels with
                // the box and does not slide across it.
                const bool stripe = ((x - bx) / 4 + (y - by) / 4) % 2 == 0;
                const bool edge = x == bx || y == by || x == bx + bw - 1 || y == by + bh - 1;
                Put(image, x, y, edge ? Color{20, 20, 20} : stripe ? Color{200, 200, 210} : Color{90, 90, 120});
            }
    }
    return image;
}

std::vector<uint32_t> ScenePalette(int colors) {
    std::vector<uint32_t> palette;
    colors = std::clamp(colors, 2, 256);
    if (colors >= 64) {
        // A colour cube with a grey ramp: 6 x 7 x 5 = 210 plus greys for
        // 256; smaller cubes for fewer colours.
        int nr = 6, ng = 7, nb = 5;
        // The small cube has 4 * 4 * 3 = 48 entries, which still fits the 64 colours at which this
        // branch begins. The greys then fill up the rest: 16 of them for 64 colours, 46 for 256.
        if (colors < 256) nr = 4, ng = 4, nb = 3;
        for (int r = 0; r < nr; ++r)
            for (int g = 0; g < ng; ++g)
                for (int b = 0; b < nb; ++b)
                    palette.push_back(Pack(r * 255 / (nr - 1), g * 255 / (ng - 1), b * 255 / (nb - 1)));
        for (int i = 0; (int)palette.size() < colors; ++i) {
            // 37 and 240 share no factor, so the greys jump around the range (8, 45, 82, ...)
            // without repeating within 240 steps. Even a short run is spread widely, and the
            // largest, 247, plus 8 for blue is exactly 255.
            const int grey = 8 + (i * 37) % 240;
            palette.push_back(Pack(grey, grey, grey + 8));
        }
        palette.resize(colors);
        return palette;
    }
    // Ramps, as an artist would pick for these scenes.
    const uint32_t ramps[][2] = {
        {0x2850B4, 0xB0CDF0},  // sky
        {0x287818, 0x78B040},  // grass
        {0x3C2818, 0xE6BE96},  // photo, earth
        {0x0A0A3C, 0xFFFFFF},  // panel and ink
        {0xDC2828, 0xF0C828},  // warm sprites
        {0x28C83C, 0x28C8DC},  // cool sprites
        {0xC83CDC, 0xFA821E},
        {0x141414, 0xC8C8D2},  // greys
    };
    const int rampCount = 8;
    for (int i = 0; i < colors; ++i) {
        const uint32_t* ramp = ramps[i % rampCount];
        const int steps = (colors + rampCount - 1) / rampCount;
        // Entries are dealt out to the ramps in turn: i % 8 selects the ramp and i / 8 the
        // position on it. With 16 colours there are two steps, so entries 0 to 7 are the ramps'
        // starts and 8 to 15 their ends. With 8 or fewer there is one step, and the middle of the
        // ramp is used, which also avoids a division by zero.
        const float f = steps > 1 ? (float)(i / rampCount) / (steps - 1) : 0.5f;
        auto channel = [&](int shift) {
            const int a = ramp[0] >> shift & 255, b = ramp[1] >> shift & 255;
            return (int)(a + (b - a) * f);
        };
        palette.push_back(Pack(channel(16), channel(8), channel(0)));
    }
    return palette;
}

IndexImage Quantize(const RgbImage& image, const std::vector<uint32_t>& palette) {
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    // Nearest entry for every 15-bit colour, once.
    std::vector<uint8_t> nearest(32768);
    for (int c = 0; c < 32768; ++c) {
        const int r = (c >> 10) * 255 / 31, g = (c >> 5 & 31) * 255 / 31, b = (c & 31) * 255 / 31;
        int best = 0, bestD = 1 << 30;
        for (size_t i = 0; i < palette.size(); ++i) {
            const int d = Distance(palette[i], r, g, b);
            if (d < bestD) bestD = d, best = (int)i;
        }
        nearest[c] = (uint8_t)best;
    }
    // The dither's amplitude follows the palette's density.
    const float amplitude = palette.size() >= 200 ? 40.0f : palette.size() >= 64 ? 64.0f : 48.0f;
    IndexImage out;
    out.width = image.width;
    out.height = image.height;
    out.palette = palette;
    out.index.resize((size_t)image.width * image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Color c = Get(image, x, y);
            // The same offset goes to all three components. At amplitude 40 it runs from -18.8 to
            // +18.7, so a component of 100 lands on levels from 81 >> 3 = 10 to 118 >> 3 = 14,
            // depending on its place in the 4x4 pattern. The clamp in q catches sums that leave
            // 0..255.
            const float d = ((float)bayer[y & 3][x & 3] / 16.0f - 0.47f) * amplitude;
            auto q = [&](float v) { return std::clamp((int)(v + d) >> 3, 0, 31); };
            out.index[(size_t)y * image.width + x] = nearest[(q(c.r) << 10) | (q(c.g) << 5) | q(c.b)];
        }
    return out;
}

Bytes ToPlanar(const IndexImage& image, int depth) {
    // Rows are padded to whole 16-bit words: 320 pixels take 40 bytes, 17 pixels take 4. The
    // padding bits stay 0.
    const int rowBytes = ((image.width + 15) >> 4) << 1;
    const size_t planeSize = (size_t)rowBytes * image.height;
    Bytes out(planeSize * depth, 0);
    // Planes follow one another whole and are not interleaved by row. Index 5 at x = 10 sets the
    // bit 0x20 in byte 1 of its row in planes 0 and 2. Index bits at or above depth are lost.
    for (int p = 0; p < depth; ++p)
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                if (image.index[(size_t)y * image.width + x] >> p & 1)
                    out[p * planeSize + (size_t)y * rowBytes + x / 8] |= (uint8_t)(0x80 >> (x & 7));
    return out;
}

Bytes ToRgb24(const RgbImage& image) { return image.rgb; }

Bytes ToRgb15(const RgbImage& image) {
    Bytes out;
    out.reserve(image.rgb.size() / 3 * 2);
    for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
        // Keeps the top five bits of each component. The colour 255, 128, 0 becomes 31, 16, 0 and
        // is stored as the bytes 7E 00.
        const uint32_t v = (uint32_t)(image.rgb[i] >> 3) << 10 | (uint32_t)(image.rgb[i + 1] >> 3) << 5 |
                           (uint32_t)(image.rgb[i + 2] >> 3);
        out.push_back((uint8_t)(v >> 8));
        out.push_back((uint8_t)v);
    }
    return out;
}

Bytes ToHam(const RgbImage& image, const std::vector<uint32_t>& basePalette, int hamBits) {
    const int dataBits = hamBits - 2;
    const int shift = 8 - dataBits;
    const int entries = 1 << dataBits;
    Bytes out;
    out.reserve((size_t)image.width * image.height);
    for (int y = 0; y < image.height; ++y) {
        // The colour that a decoder would be holding, restarted at black for each row so that no
        // row depends on the one above.
        int r = 0, g = 0, b = 0;
        for (int x = 0; x < image.width; ++x) {
            const Color c = Get(image, x, y);
            const int tr = (int)c.r, tg = (int)c.g, tb = (int)c.b;
            int bestCode = 0, bestD = 1 << 30, br = 0, bg = 0, bb = 0;
            for (int i = 0; i < entries && i < (int)basePalette.size(); ++i) {
                const int d = Distance(basePalette[i], tr, tg, tb);
                if (d < bestD) {
                    bestD = d, bestCode = i;
                    br = basePalette[i] >> 16 & 255, bg = basePalette[i] >> 8 & 255, bb = basePalette[i] & 255;
                }
            }
            // A changed component can only take values whose low bits are zero. With 6-bit codes
            // the shift is 4, so a red of 200 becomes 12 << 4 = 192.
            const int vr = (tr >> shift) << shift, vg = (tg >> shift) << shift, vb = (tb >> shift) << shift;
            // Each candidate replaces one component and holds the other two: control 1 sets blue,
            // 2 red and 3 green. One must beat the best palette entry strictly, so ties keep the
            // palette code.
            const int candidates[3][4] = {{1, r, g, vb}, {2, vr, g, b}, {3, r, vg, b}};
            for (const auto& cand : candidates) {
                const int d = Distance(Pack(cand[1], cand[2], cand[3]), tr, tg, tb);
                if (d < bestD) {
                    bestD = d;
                    const int data = cand[0] == 1 ? vb >> shift : cand[0] == 2 ? vr >> shift : vg >> shift;
                    // The control goes above the data bits: setting red to 12 in a 6-bit code
                    // gives 2 << 4 | 12 = 44.
                    bestCode = cand[0] << dataBits | data;
                    br = cand[1], bg = cand[2], bb = cand[3];
                }
            }
            // Carries on with the colour just encoded, not the one wanted. Using the wanted colour
            // would let the encoder drift away from what the codes produce.
            r = br, g = bg, b = bb;
            out.push_back((uint8_t)bestCode);
        }
    }
    return out;
}

}  // namespace bench
