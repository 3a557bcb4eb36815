/*
 * Converts between per-pixel values, stored picture bytes and RGB pixels. Colours are matched to
 * palette indices or HAM codes, packed as bit planes or as big-endian chunky values, and turned
 * back into the colours a player would show. HAM encoding and decoding share one step function, so
 * the encoder predicts exactly the colour that the decoder will carry to the next pixel.
 */
#include "testkit/anim/pictures.h"

#include <stdexcept>
#include <string>

namespace testkit {

namespace {

uint32_t Red(uint32_t c) { return (c >> 16) & 0xFF; }
uint32_t Green(uint32_t c) { return (c >> 8) & 0xFF; }
uint32_t Blue(uint32_t c) { return c & 0xFF; }

uint64_t Distance(uint32_t a, uint32_t b) {
    // Widened to signed 64 bits before subtracting, because an unsigned difference would wrap when
    // b has the larger component.
    const int64_t dr = (int64_t)Red(a) - Red(b);
    const int64_t dg = (int64_t)Green(a) - Green(b);
    const int64_t db = (int64_t)Blue(a) - Blue(b);
    return (uint64_t)(dr * dr + dg * dg + db * db);
}

// Indices past the end read as black, so a short palette is allowed, and bits above the 24 colour
// bits are dropped.
uint32_t PaletteAt(const std::vector<uint32_t>& palette, uint32_t i) {
    return i < palette.size() ? palette[i] & 0xFFFFFF : 0;
}

// One HAM step from `colour` by `code`.
uint32_t HamStep(uint32_t colour, uint32_t code, const std::vector<uint32_t>& palette, int hamBits) {
    const int dataBits = hamBits - 2;
    const uint32_t control = code >> dataBits;
    // The data bits become the top bits of the component and the rest become 0. HAM6 code 0x2F has
    // control 2 and data 15, so red is set to 0xF0 while green and blue are kept.
    const uint32_t data = (code & ((1u << dataBits) - 1)) << (8 - dataBits);
    switch (control) {
        case 0: return PaletteAt(palette, code);
        case 1: return (colour & 0xFFFF00) | data;
        case 2: return (colour & 0x00FFFF) | (data << 16);
        case 3: return (colour & 0xFF00FF) | (data << 8);
        // Reached when a code has bits above hamBits, such as a HAM6 code of 64 or more; the
        // colour then carries on unchanged.
        default: return colour;
    }
}

}  // namespace

Bytes PackPlanar(const Values& indices, int width, int height, int depth) {
    const int rowBytes = ((width + 15) >> 4) << 1;
    const size_t planeBytes = (size_t)height * rowBytes;
    Bytes out(planeBytes * depth, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t v = indices.at((size_t)y * width + x);
            // The depth test comes first because shifting a 32-bit value by 32 or more is
            // undefined.
            if (depth < 32 && (v >> depth) != 0) throw std::invalid_argument("index needs more planes");
            for (int p = 0; p < depth; ++p) {
                // Bit p of the value goes to plane p, with the leftmost pixel in the top bit: x =
                // 10 sets 0x80 >> 2 = 0x20 in byte 1 of the row. Padding bits to the right of the
                // picture stay 0.
                if ((v >> p) & 1) out[p * planeBytes + (size_t)y * rowBytes + x / 8] |= (uint8_t)(0x80 >> (x % 8));
            }
        }
    }
    return out;
}

// The inverse of PackPlanar. Padding bits are ignored, and a buffer that is too short throws
// through at().
Values UnpackPlanar(const Bytes& planes, int width, int height, int depth) {
    const int rowBytes = ((width + 15) >> 4) << 1;
    const size_t planeBytes = (size_t)height * rowBytes;
    Values out((size_t)width * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t v = 0;
            for (int p = 0; p < depth; ++p) {
                const uint8_t byte = planes.at(p * planeBytes + (size_t)y * rowBytes + x / 8);
                v |= (uint32_t)((byte >> (7 - x % 8)) & 1) << p;
            }
            out[(size_t)y * width + x] = v;
        }
    }
    return out;
}

// Writes the high byte first: 0x123456 at three bytes a pixel gives 12 34 56. A value with bits
// beyond that width throws instead of being cut.
Bytes PackChunky(const Values& values, int bytesPerPixel) {
    Bytes out;
    for (uint32_t v : values) {
        if (bytesPerPixel < 4 && (v >> (8 * bytesPerPixel)) != 0) throw std::invalid_argument("value too wide");
        for (int i = bytesPerPixel - 1; i >= 0; --i) out.push_back((uint8_t)(v >> (8 * i)));
    }
    return out;
}

Bytes PackPicture(const AnimGeometry& g, const Values& values) {
    if (values.size() != (size_t)g.width * g.height) throw std::invalid_argument("picture size");
    if (g.planar) return PackPlanar(values, g.width, g.height, g.depth);
    const int perPixel = g.kind == PixelKind::Rgb15 ? 2 : g.kind == PixelKind::Rgb24 ? 3 : 1;
    return PackChunky(values, perPixel);
}

// Each component is one byte followed by three junk bytes, and four junk bytes stand at either
// end, which makes 12 * numColors + 8 bytes. Colours that the list lacks are written as black.
Bytes PaletteBlock(const std::vector<uint32_t>& colours, int numColors, uint8_t junk) {
    Bytes out(4, junk);
    for (int i = 0; i < numColors; ++i) {
        const uint32_t c = PaletteAt(colours, (uint32_t)i);
        for (uint32_t component : {Red(c), Green(c), Blue(c)}) {
            out.push_back((uint8_t)component);
            out.insert(out.end(), 3, junk);
        }
    }
    out.insert(out.end(), 4, junk);
    return out;
}

// Keeps the top five bits of each component: 0xFF8040 becomes 31, 16 and 8, or 0x7E08, which
// ToPixels shows as 0xF88040.
uint32_t To15(uint32_t rgb) { return ((Red(rgb) >> 3) << 10) | ((Green(rgb) >> 3) << 5) | (Blue(rgb) >> 3); }

Values IndicesOf(const Pixels& rgb, const std::vector<uint32_t>& palette) {
    Values out;
    for (uint32_t c : rgb) {
        size_t i = 0;
        while (i < palette.size() && (palette[i] & 0xFFFFFF) != c) ++i;
        if (i == palette.size()) throw std::invalid_argument("colour not in the palette: " + std::to_string(c));
        out.push_back((uint32_t)i);
    }
    return out;
}

Values EncodeHam(const Pixels& rgb, int width, int height, const std::vector<uint32_t>& palette,
                 int hamBits) {
    if (hamBits != 6 && hamBits != 8) throw std::invalid_argument("HAM6 or HAM8");
    const int dataBits = hamBits - 2;
    const uint32_t entries = 1u << dataBits;
    const int cut = 8 - dataBits;
    Values out;
    for (int y = 0; y < height; ++y) {
        // Each row starts from black, as in DecodeHam, so no colour carries over from the row
        // above.
        uint32_t colour = 0;
        for (int x = 0; x < width; ++x) {
            const uint32_t want = rgb.at((size_t)y * width + x);
            uint32_t bestCode = 0;
            uint64_t bestDistance = UINT64_MAX;
            auto consider = [&](uint32_t code) {
                const uint64_t d = Distance(HamStep(colour, code, palette, hamBits), want);
                // The strict comparison keeps the first of equally close codes, so palette
                // entries, tried first, win ties against component changes.
                if (d < bestDistance) {
                    bestDistance = d;
                    bestCode = code;
                }
            };
            for (uint32_t i = 0; i < entries; ++i) consider(i);
            // For each component one candidate is enough: the wanted value with its low bits cut
            // off. In HAM6 a wanted blue of 0xC8 gives code 0x1C, which sets blue to 0xC0.
            consider((1u << dataBits) | (Blue(want) >> cut));
            consider((2u << dataBits) | (Red(want) >> cut));
            consider((3u << dataBits) | (Green(want) >> cut));
            out.push_back(bestCode);
            // Carries the colour actually reached, not the wanted one; otherwise the encoder would
            // drift away from what the decoder shows. The choice is made pixel by pixel, without
            // looking ahead.
            colour = HamStep(colour, bestCode, palette, hamBits);
        }
    }
    return out;
}

Pixels DecodeHam(const Values& codes, int width, int height, const std::vector<uint32_t>& palette,
                 int hamBits) {
    Pixels out;
    for (int y = 0; y < height; ++y) {
        uint32_t colour = 0;
        for (int x = 0; x < width; ++x) {
            // Only the low eight bits count, the width of the largest HAM code.
            colour = HamStep(colour, codes.at((size_t)y * width + x) & 0xFF, palette, hamBits);
            out.push_back(colour);
        }
    }
    return out;
}

Pixels ToPixels(const AnimGeometry& g, const Values& values, const std::vector<uint32_t>& palette) {
    Pixels out;
    switch (g.kind) {
        case PixelKind::Ham6: return DecodeHam(values, g.width, g.height, palette, 6);
        case PixelKind::Ham8: return DecodeHam(values, g.width, g.height, palette, 8);
        // Kinds without a pixel format show as black, one pixel for each value.
        case PixelKind::None: return Pixels(values.size(), 0);
        case PixelKind::Palette:
            for (uint32_t v : values) out.push_back(PaletteAt(palette, v & 0xFF));
            return out;
        case PixelKind::Rgb15:
            for (uint32_t v : values) {
                // Five-bit components move to the top of their byte with the low three bits left
                // 0, so full white comes out as 0xF8F8F8.
                out.push_back((((v >> 10) & 31) << 19) | (((v >> 5) & 31) << 11) | ((v & 31) << 3));
            }
            return out;
        case PixelKind::Rgb24:
            for (uint32_t v : values) out.push_back(v & 0xFFFFFF);
            return out;
    }
    return out;
}

}  // namespace testkit
