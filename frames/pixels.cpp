// Pixel conversion: frame palettes, and planar pictures, chunky indices, HAM
// codes or direct colours to 0x00RRGGBB pixels.
//
// A planar picture is Depth bit-planes one after another, each Height rows
// of RowBytes bytes; the most significant bit of a byte is the leftmost of
// its 8 pixels, and plane 0 gives the least significant bit of the index. A
// chunky picture has 1 byte a pixel (index or HAM code), or a big-endian
// 16-bit 0RRRRRGGGGGBBBBB, or 3 bytes red, green, blue; rows follow each
// other without gaps.
//
// HAM codes: the top 2 bits (HAM8) or 4 bits (HAM6) are a control, the rest
// data. Control 0 takes Palette[code]; 1, 2 and 3 replace blue, red or green
// by the data bits moved to the top of the component; any other control (a
// HAM6 chunky byte above 0x3F) keeps the colour. Every row starts from black.
//
// The palette block at the end of a payload: 4 bytes not read, then for each
// of the NumColors entries three 32-bit values red, green, blue whose first
// byte is the colour, then 4 bytes not read.
#include <stddef.h>
#include <string.h>

#include "frames/frames.h"
#include "host/bytes.h"
#include "host/host.h"

namespace {

enum class Conversion { None, Palette, Ham6, Ham8, Rgb15, Rgb24 };

// The one place that chooses the conversion, by FlagHam and Depth; the same
// choice holds for planar indices and chunky pictures.
Conversion ConversionOf(const YafaAnim* anim) {
    const int32_t depth = anim->Depth;
    if (anim->Flags & FlagHam) {
        return depth == 6 ? Conversion::Ham6 : depth == 8 ? Conversion::Ham8 : Conversion::None;
    }
    if (depth <= 8) return Conversion::Palette;
    if (depth == 15) return Conversion::Rgb15;
    if (depth == 24) return Conversion::Rgb24;
    return Conversion::None;
}

// Spreads one plane byte over its 8 pixels: byte i of an entry, in memory
// order, is bit (7 - i) of the index, so that a 64-bit store of the OR of
// Depth entries (entry p shifted left by p) writes 8 finished indices.
struct SpreadTable {
    uint64_t entry[256];
};

constexpr SpreadTable MakeSpreadTable() {
    SpreadTable table{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint64_t value = 0;
        for (uint32_t i = 0; i < 8; ++i) {
            // Byte i in memory order of the stored word.
            const uint32_t shift = kHostBigEndian ? 8 * (7 - i) : 8 * i;
            if ((b >> (7 - i)) & 1) value |= (uint64_t)1 << shift;
        }
        table.entry[b] = value;
    }
    return table;
}

constexpr SpreadTable kSpread = MakeSpreadTable();
static_assert(sizeof(kSpread.entry) == 256 * 8, "one entry per byte value");

// The 8 indices, in pixel order, of one byte column of a planar row: the
// byte at `column` in each of Depth planes.
template <int Depth>
inline uint64_t SpreadColumn(const uint8_t* column, uint32_t planeBytes) {
    uint64_t eight = 0;
    for (int p = 0; p < Depth; ++p) eight |= kSpread.entry[column[(size_t)p * planeBytes]] << p;
    return eight;
}

// Exchanges the bits of `a` selected by `mask` with the bits of `b` that lie
// `shift` places higher; on 64-bit words, or on vectors of them lane by lane.
template <int Shift, uint64_t Mask, class Word>
inline void SwapBits(Word& a, Word& b) {
    const Word t = (a ^ (b >> Shift)) & Mask;
    a ^= t;
    b ^= t << Shift;
}

// The three bit stages of the 8 x 8 bit-matrix transpose in each byte
// column of the 8 words: afterwards bit p of byte m of word c is bit 7 - c
// of byte m of word 7 - p before.
template <class Word>
YAFA_ALWAYS_INLINE inline void TransposeBitStages(Word* a) {
    SwapBits<4, 0x0F0F0F0F0F0F0F0Full>(a[0], a[4]);
    SwapBits<4, 0x0F0F0F0F0F0F0F0Full>(a[1], a[5]);
    SwapBits<4, 0x0F0F0F0F0F0F0F0Full>(a[2], a[6]);
    SwapBits<4, 0x0F0F0F0F0F0F0F0Full>(a[3], a[7]);
    SwapBits<2, 0x3333333333333333ull>(a[0], a[2]);
    SwapBits<2, 0x3333333333333333ull>(a[1], a[3]);
    SwapBits<2, 0x3333333333333333ull>(a[4], a[6]);
    SwapBits<2, 0x3333333333333333ull>(a[5], a[7]);
    SwapBits<1, 0x5555555555555555ull>(a[0], a[1]);
    SwapBits<1, 0x5555555555555555ull>(a[2], a[3]);
    SwapBits<1, 0x5555555555555555ull>(a[4], a[5]);
    SwapBits<1, 0x5555555555555555ull>(a[6], a[7]);
}

void PaletteRows(const uint32_t* palette, const uint8_t* source, uint32_t* pixels, uint32_t count) {
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        pixels[i] = palette[source[i]];
        pixels[i + 1] = palette[source[i + 1]];
        pixels[i + 2] = palette[source[i + 2]];
        pixels[i + 3] = palette[source[i + 3]];
    }
    for (; i < count; ++i) pixels[i] = palette[source[i]];
}

// HAM decoding without a branch per pixel: for each of the 256 codes, the
// bits of the current colour that survive and the bits the code puts in
// (the palette entry for control 0, the data bits at the top of one
// component for 1 to 3, nothing for the other HAM6 controls). Built from
// the palette once per frame, on the stack.
struct HamStep {
    uint32_t keep;
    uint32_t put;
};

template <uint32_t ControlShift>
void BuildHamSteps(const uint32_t* palette, HamStep* steps) {
    constexpr uint32_t dataMask = (1u << ControlShift) - 1;
    constexpr uint32_t dataUp = 8 - ControlShift;
    for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t data = (v & dataMask) << dataUp;
        switch (v >> ControlShift) {
            case 0: steps[v] = {0x000000, palette[v]}; break;
            case 1: steps[v] = {0xFFFF00, data}; break;
            case 2: steps[v] = {0x00FFFF, data << 16}; break;
            case 3: steps[v] = {0xFF00FF, data << 8}; break;
            default: steps[v] = {0xFFFFFF, 0}; break;
        }
    }
}

// The colour after one HAM code.
YAFA_ALWAYS_INLINE inline uint32_t HamNext(uint32_t colour, HamStep step) {
    return (colour & step.keep) | step.put;
}

// The steps as two base pointers, one at the keep and one at the put half
// of the first step (Opaque keeps them apart, also from the stack pointer
// when the table is on the stack): a load-store machine then reads each
// half with one indexed load, where one base would cost an add of the index
// first. On 64-bit machines the plain table is used, whose halves x86-64
// reads as operands of the AND and the OR.
struct HamHalves {
    const uint8_t* keeps;
    const uint8_t* puts;
    explicit HamHalves(const HamStep* steps)
        : keeps(Opaque(reinterpret_cast<const uint8_t*>(steps) + offsetof(HamStep, keep))),
          puts(Opaque(reinterpret_cast<const uint8_t*>(steps) + offsetof(HamStep, put))) {}
    YAFA_ALWAYS_INLINE uint32_t Next(uint32_t colour, uint32_t code) const {
        const size_t at = (size_t)code * sizeof(HamStep);
        uint32_t keep, put;
        memcpy(&keep, keeps + at, 4);
        memcpy(&put, puts + at, 4);
        return (colour & keep) | put;
    }
};

// `count` codes in pixel order from `colour` on, each pixel stored as it is
// made; returns the colour of the last.
YAFA_ALWAYS_INLINE inline uint32_t HamRun(const HamStep* steps, const uint8_t* codes, uint32_t count,
                                          uint32_t colour, uint32_t* out) {
    if constexpr (kMachineWordBits == 32) {
        // Four codes a load, each taken out of the word and scaled to its
        // step in one rotate-and-mask.
        const HamHalves halves(steps);
        uint32_t x = 0;
        for (; x + 4 <= count; x += 4) {
            uint32_t four;
            memcpy(&four, codes + x, 4);
            for (unsigned k = 0; k < 4; ++k) {
                colour = halves.Next(colour, MemoryByteOf(four, k));
                out[x + k] = colour;
            }
        }
        for (; x < count; ++x) {
            colour = halves.Next(colour, codes[x]);
            out[x] = colour;
        }
    } else {
        for (uint32_t x = 0; x < count; ++x) {
            colour = HamNext(colour, steps[codes[x]]);
            out[x] = colour;
        }
    }
    return colour;
}

// HAM6: control v >> 4, data (v & 15) << 4. HAM8: control v >> 6, data
// (v & 63) << 2. Every row starts from black.
template <uint32_t ControlShift>
void HamRows(const uint32_t* palette, const uint8_t* source, uint32_t* pixels, uint32_t width,
             uint32_t height) {
    HamStep steps[256];
    BuildHamSteps<ControlShift>(palette, steps);
    for (uint32_t y = 0; y < height; ++y) {
        HamRun(steps, source, width, 0, pixels);
        source += width;
        pixels += width;
    }
}

// The fused planar conversion (PlanesToPixels): every row one machine word
// of each plane at a time (64 pixels on a 64-bit machine, 32 on a 32-bit
// one), straight to pixels, the indices kept in registers instead of a
// picture-sized index buffer.
//
// Only the bit stages of the transpose are needed, and they need no byte
// order: each stage moves bits within the bytes of a word, so for words
// loaded in the machine's order byte m in memory order of word c ends up as
// the index of pixel 8m + c of the group (byte m of every plane holds pixels
// 8m to 8m + 7). On a 64-bit machine two groups side by side are transposed
// at once as the two 64-bit lanes of a vector, and the palette pixels use
// the same vectors for four pixels (two pairs of WordOfHalves) in one
// 16-byte store, since a vector's elements lie in memory in index order on
// every machine. A 32-bit machine would hold each 64-bit lane in a register
// pair and spill them, so there the words are 32 bits and every pixel is
// one byte extract, one palette load and one store.
typedef uint64_t Lanes2 __attribute__((vector_size(16)));
constexpr uint32_t kGroupPixels = kMachineWordBits;  // one word of each plane

// The bit stages on `Word`s of sizeof(Word) bytes of each plane at `row`,
// word q from plane 7 - q (planes from Depth on are 0).
template <int Depth, class Word>
inline void PlanarWords(const uint8_t* row, uint32_t planeBytes, Word* a) {
    for (int q = 0; q < 8; ++q) {
        const int plane = 7 - q;
        if (plane < Depth) {
            memcpy(&a[q], row + (size_t)plane * planeBytes, sizeof(Word));
        } else {
            a[q] = Word{};
        }
    }
    TransposeBitStages(a);
}

// Indices of the last `count` (fewer than a group) pixels of a row, from
// byte column `k` on, into `block` in pixel order: 8 pixels at a time
// through the spread table, reading only the columns that hold pixels.
template <int Depth>
inline void TailIndices(const uint8_t* row, uint32_t planeBytes, uint32_t k, uint32_t count, uint8_t* block) {
    for (uint32_t i = 0; 8 * i < count; ++i) {
        const uint64_t eight = SpreadColumn<Depth>(row + k + i, planeBytes);
        memcpy(block + 8 * i, &eight, 8);
    }
}

// Walks the rows of a planar picture: groups of one word of each plane (on
// a 64-bit machine pairs of them first), then the rest of the row, handing
// the transposed words of each group, or the indices of the rest, to
// `emit`. Reads the bytes of each plane's row up to its last used column,
// never further.
template <int Depth, class Emit>
void PlanarGroups(Emit& emit, const uint8_t* picture, uint32_t* pixels, uint32_t width, uint32_t height,
                  uint32_t rowBytes) {
    const uint32_t planeBytes = height * rowBytes;
    const uint32_t groups = width / kGroupPixels;
    const uint32_t rest = width % kGroupPixels;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = picture + y * rowBytes;
        uint32_t* out = pixels + (size_t)y * width;
        emit.StartRow();
        if constexpr (kMachineWordBits == 64) {
            uint32_t g = 0;
            for (; g + 2 <= groups; g += 2, out += 128) {
                Lanes2 a[8];
                PlanarWords<Depth>(row + 8 * g, planeBytes, a);
                uint64_t w[8];
                for (int c = 0; c < 8; ++c) w[c] = a[c][0];
                emit.Group(w, out);
                for (int c = 0; c < 8; ++c) w[c] = a[c][1];
                emit.Group(w, out + 64);
            }
            if (g < groups) {
                uint64_t w[8];
                PlanarWords<Depth>(row + 8 * g, planeBytes, w);
                emit.Group(w, out);
                out += 64;
            }
        } else {
            for (uint32_t g = 0; g < groups; ++g, out += 32) {
                uint32_t w[8];
                PlanarWords<Depth>(row + 4 * g, planeBytes, w);
                emit.Group(w, out);
            }
        }
        if (rest) {
            uint8_t block[64];
            TailIndices<Depth>(row, planeBytes, groups * kMachineWordBytes, rest, block);
            emit.Tail(block, rest, out);
        }
    }
}

// Palette pixels. On a 64-bit machine the palette is held twice as 64-bit
// pairs with the entry alone in the first or in the second pixel, so that
// four pixels are four loads into two vectors, one OR and one store; a
// 32-bit machine reads the palette itself.
struct PaletteTables {
    uint64_t first[256];
    uint64_t second[256];
};

struct PaletteEmit {
    const uint32_t* palette;
    uint64_t* first;
    uint64_t* second;

    PaletteEmit(const uint32_t* colours, uint32_t entries, PaletteTables* tables)
        : palette(colours), first(tables->first), second(tables->second) {
        if constexpr (kMachineWordBits == 64) {
            for (uint32_t i = 0; i < entries; ++i) {
                first[i] = WordOfHalves(colours[i], 0);
                second[i] = WordOfHalves(0, colours[i]);
            }
        }
    }
    void StartRow() {}
    // 64 pixels from the words of a group: pixel 8m + c is byte m of w[c].
    // Words 0 to 3 first, then 4 to 7, so that fewer words are live at once.
    // The tables in locals: the pixel stores may alias any member.
    void Group(const uint64_t* w, uint32_t* out) const {
        const uint64_t* const firstOf = first;
        const uint64_t* const secondOf = second;
        for (int h = 0; h < 8; h += 4) {
            uint64_t w0 = w[h], w1 = w[h + 1], w2 = w[h + 2], w3 = w[h + 3];
            for (int m = 0; m < 8; ++m) {
                const Lanes2 firsts = {firstOf[FirstByteOf(w0)], firstOf[FirstByteOf(w2)]};
                const Lanes2 seconds = {secondOf[FirstByteOf(w1)], secondOf[FirstByteOf(w3)]};
                const Lanes2 four = firsts | seconds;
                memcpy(out + 8 * m + h, &four, 16);
                w0 = NextByteOf(w0);
                w1 = NextByteOf(w1);
                w2 = NextByteOf(w2);
                w3 = NextByteOf(w3);
            }
        }
    }
    // 32 pixels from 32-bit words, pixel 8m + c from byte m of w[c]; word
    // by word, so that each word's register is free once its pixels are
    // stored (three fewer reloads from the stack a group on 32-bit PowerPC).
    void Group(const uint32_t* w, uint32_t* out) const {
        const uint32_t* const colours = palette;
        for (int c = 0; c < 8; ++c)
            for (int m = 0; m < 4; ++m) out[8 * m + c] = colours[MemoryByteOf(w[c], m)];
    }
    void Tail(const uint8_t* indices, uint32_t count, uint32_t* out) const {
        for (uint32_t x = 0; x < count; ++x) out[x] = palette[indices[x]];
    }
};

// HAM pixels, each code a step of the colour carried along the row, in
// pixel order; every row starts from black. The colour changes with every
// pixel, so each is stored as it is made.
struct HamEmit {
    const HamStep* steps;
    uint32_t colour = 0;

    explicit HamEmit(const HamStep* table) : steps(table) {}
    void StartRow() { colour = 0; }
    // The colour, the table and the words in locals: the pixel stores may
    // alias any member.
    void Group(const uint64_t* w, uint32_t* out) {
        const HamStep* const table = steps;
        uint32_t now = colour;
        uint64_t v[8];
        for (int c = 0; c < 8; ++c) v[c] = w[c];
        for (int m = 0; m < 8; ++m, out += 8) {
            for (int c = 0; c < 8; ++c) {
                now = HamNext(now, table[FirstByteOf(v[c])]);
                out[c] = now;
                v[c] = NextByteOf(v[c]);
            }
        }
        colour = now;
    }
    // 32 pixels from 32-bit words, pixel 8m + c from byte m of w[c].
    void Group(const uint32_t* w, uint32_t* out) {
        const HamHalves halves(steps);
        uint32_t now = colour;
        for (int m = 0; m < 4; ++m, out += 8) {
            for (int c = 0; c < 8; ++c) {
                now = halves.Next(now, MemoryByteOf(w[c], m));
                out[c] = now;
            }
        }
        colour = now;
    }
    void Tail(const uint8_t* codes, uint32_t count, uint32_t* out) { colour = HamRun(steps, codes, count, colour, out); }
};

// The tables of one picture's conversion (4 KB for the palette pairs, 2 KB
// for the HAM steps) live in a host block, not on the stack: the module
// runs on the stack of the host's task, whose size it does not know.
union PlanarTables {
    PaletteTables palette;
    HamStep ham[256];
};
static_assert(sizeof(PlanarTables) == 4096, "one small block a picture");

template <int Depth>
void PlanarPalette(const uint32_t* palette, const uint8_t* picture, uint32_t* pixels, uint32_t width,
                   uint32_t height, uint32_t rowBytes, PlanarTables* tables) {
    // Indices of Depth planes stay below 1 << Depth.
    PaletteEmit emit(palette, 1u << Depth, &tables->palette);
    PlanarGroups<Depth>(emit, picture, pixels, width, height, rowBytes);
}

// HAM6 (6 planes, control in bits 4-5) or HAM8 (8 planes, bits 6-7).
template <int Depth, uint32_t ControlShift>
void PlanarHam(const uint32_t* palette, const uint8_t* picture, uint32_t* pixels, uint32_t width,
               uint32_t height, uint32_t rowBytes, PlanarTables* tables) {
    BuildHamSteps<ControlShift>(palette, tables->ham);
    HamEmit emit(tables->ham);
    PlanarGroups<Depth>(emit, picture, pixels, width, height, rowBytes);
}

// 15-bit pixels 0RRRRRGGGGGBBBBB (big-endian, bit 15 ignored), each 5-bit
// component times 8, by shifts and masks of each word. On 64-bit machines a
// plain loop with a size_t index, which the compiler turns into vector code:
// several times the speed of table lookups there, the same bytes
// everywhere. A 32-bit machine without vectors takes two pixels a load
// instead, eight a step, and builds each pixel as red masked into place,
// then green and blue inserted under their masks. Opaque hides that the
// bits they go to are zero, so that the compiler keeps the insertions,
// which 32-bit PowerPC does in one rotate-and-insert instruction each,
// instead of turning them into a shift, a mask and an OR.
template <int Left>
YAFA_ALWAYS_INLINE constexpr uint32_t ShiftedBy(uint32_t v) {
    if constexpr (Left >= 0) {
        return v << Left;
    } else {
        return v >> -Left;
    }
}

// The pixel of the 16-bit value at bit `At` (16: the first of the two
// pixels of a big-endian word, 0: the second) of `two`.
template <int At>
YAFA_ALWAYS_INLINE inline uint32_t Rgb15PixelAt(uint32_t two) {
    uint32_t p = Opaque(ShiftedBy<9 - At>(two) & 0xF80000u);
    p = Opaque((p & ~0xF800u) | (ShiftedBy<6 - At>(two) & 0xF800u));
    return (p & ~0xF8u) | (ShiftedBy<3 - At>(two) & 0xF8u);
}

void Rgb15Pixels(const uint8_t* source, uint32_t* pixels, uint32_t count) {
    if constexpr (kMachineWordBits == 32) {
        uint32_t i = 0;
        for (; i + 8 <= count; i += 8) {
            for (uint32_t k = 0; k < 8; k += 2) {
                const uint32_t two = LoadBE32(source + 2 * (i + k));
                pixels[i + k] = Rgb15PixelAt<16>(two);
                pixels[i + k + 1] = Rgb15PixelAt<0>(two);
            }
        }
        for (; i + 2 <= count; i += 2) {
            const uint32_t two = LoadBE32(source + 2 * i);
            pixels[i] = Rgb15PixelAt<16>(two);
            pixels[i + 1] = Rgb15PixelAt<0>(two);
        }
        if (i < count) pixels[i] = Rgb15PixelAt<0>(LoadBE16(source + 2 * i));
        return;
    }
    for (size_t i = 0; i < (size_t)count; ++i) {
        const uint32_t v = (uint32_t)source[2 * i] << 8 | source[2 * i + 1];
        pixels[i] = ((v & 0x7C00u) << 9) | ((v & 0x03E0u) << 6) | ((v & 0x001Fu) << 3);
    }
}

// 24-bit pixels, four at a time from three big-endian words (12 bytes:
// RGBR GBRG BRGB) stored as two pairs, then one at a time for the rest.
void Rgb24Pixels(const uint8_t* source, uint32_t* pixels, uint32_t count) {
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const uint8_t* s = source + 3 * i;
        const uint32_t w0 = LoadBE32(s), w1 = LoadBE32(s + 4), w2 = LoadBE32(s + 8);
        const uint64_t pair0 = WordOfHalves(w0 >> 8, ((w0 & 0xFFu) << 16) | (w1 >> 16));
        const uint64_t pair1 = WordOfHalves(((w1 & 0xFFFFu) << 8) | (w2 >> 24), w2 & 0xFFFFFFu);
        memcpy(pixels + i, &pair0, 8);
        memcpy(pixels + i + 2, &pair1, 8);
    }
    for (; i < count; ++i) {
        const uint8_t* p = source + 3 * i;
        pixels[i] = ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
    }
}

}  // namespace

uint64_t PictureBytes(const YafaAnim* anim) {
    // A chunky picture that no conversion reads (HAM at a depth other than
    // 6 or 8, or a depth with no colour format) needs no bytes: it shows
    // black.
    if (IsChunkyMode(anim->Mode) && ConversionOf(anim) == Conversion::None) return 0;
    return PictureLayoutBytes(anim);
}

int32_t LoadFramePalette(YafaAnim* anim, const uint8_t* payload, uint32_t size) {
    const uint32_t blockSize = (uint32_t)anim->PaletteSize;
    if (size < blockSize) return 0;
    const uint8_t* block = payload + (size - blockSize);
    const int32_t colours = anim->NumColors;
    for (int32_t i = 0; i < colours; ++i) {
        const uint8_t* entry = block + 4 + 12 * i;
        anim->Palette[i] = ((uint32_t)entry[0] << 16) | ((uint32_t)entry[4] << 8) | entry[8];
    }
    return 1;
}

int32_t PlanesToPixels(YafaAnim* anim, const uint8_t* picture, uint32_t* pixels) {
    const uint32_t width = (uint32_t)anim->Width;
    const uint32_t height = (uint32_t)anim->Height;
    const uint32_t rowBytes = (uint32_t)anim->RowBytes;
    const uint32_t* palette = anim->Palette;
    const size_t count = (size_t)width * height;
    const Conversion conversion = ConversionOf(anim);
    const int32_t depth = anim->Depth;
    if (conversion == Conversion::Palette && depth == 0) {
        // No planes: every index is 0.
        for (size_t i = 0; i < count; ++i) pixels[i] = palette[0];
        return 1;
    }
    if (!(conversion == Conversion::Ham6 || conversion == Conversion::Ham8 ||
          (conversion == Conversion::Palette && depth >= 1 && depth <= 8))) {
        // HAM of another depth has no conversion, and more planes than an
        // index holds are no planar picture: black.
        memset(pixels, 0, count * 4);
        return 1;
    }
    PlanarTables* tables = (PlanarTables*)HostAlloc(sizeof(PlanarTables));
    if (!tables) return 0;
    if (conversion == Conversion::Ham6) {
        PlanarHam<6, 4>(palette, picture, pixels, width, height, rowBytes, tables);
    } else if (conversion == Conversion::Ham8) {
        PlanarHam<8, 6>(palette, picture, pixels, width, height, rowBytes, tables);
    } else {
        switch (depth) {
            case 1: PlanarPalette<1>(palette, picture, pixels, width, height, rowBytes, tables); break;
            case 2: PlanarPalette<2>(palette, picture, pixels, width, height, rowBytes, tables); break;
            case 3: PlanarPalette<3>(palette, picture, pixels, width, height, rowBytes, tables); break;
            case 4: PlanarPalette<4>(palette, picture, pixels, width, height, rowBytes, tables); break;
            case 5: PlanarPalette<5>(palette, picture, pixels, width, height, rowBytes, tables); break;
            case 6: PlanarPalette<6>(palette, picture, pixels, width, height, rowBytes, tables); break;
            case 7: PlanarPalette<7>(palette, picture, pixels, width, height, rowBytes, tables); break;
            default: PlanarPalette<8>(palette, picture, pixels, width, height, rowBytes, tables); break;
        }
    }
    HostFree(tables);
    return 1;
}

void ConvertPixels(YafaAnim* anim, const uint8_t* source, uint32_t* pixels) {
    const uint32_t width = (uint32_t)anim->Width;
    const uint32_t height = (uint32_t)anim->Height;
    const uint32_t count = width * height;
    switch (ConversionOf(anim)) {
        case Conversion::Palette:
            PaletteRows(anim->Palette, source, pixels, count);
            break;
        case Conversion::Ham6:
            HamRows<4>(anim->Palette, source, pixels, width, height);
            break;
        case Conversion::Ham8:
            HamRows<6>(anim->Palette, source, pixels, width, height);
            break;
        case Conversion::Rgb15:
            Rgb15Pixels(source, pixels, count);
            break;
        case Conversion::Rgb24:
            Rgb24Pixels(source, pixels, count);
            break;
        case Conversion::None:
            // No conversion for this combination; the host gets black rather
            // than the uninitialised contents of its buffer.
            memset(pixels, 0, (size_t)count * 4);
            break;
    }
}
