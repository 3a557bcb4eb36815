// Pictures as a YAFA frame stores them, and a plain reference of what a
// player shows for them.
//
// A picture is given as one value per pixel, rows from the top (`Values`):
// a colour index or HAM code for planar and 1-byte chunky pictures, the
// 16-bit word for 15-bit chunky pictures, 0x00RRGGBB for 24-bit ones.
#pragma once

#include <stdint.h>

#include <vector>

#include "testkit/anim/geometry.h"
#include "testkit/yafa_writer.h"

namespace testkit {

using Values = std::vector<uint32_t>;
using Pixels = std::vector<uint32_t>;  // 0x00RRGGBB, rows from the top

// Depth bit-planes, Height rows of RowBytes bytes each; the leftmost pixel
// in the most significant bit, plane 0 the lowest index bit. Bits past the
// width are 0.
Bytes PackPlanar(const Values& indices, int width, int height, int depth);
Values UnpackPlanar(const Bytes& planes, int width, int height, int depth);

// One byte a pixel, a big-endian 16-bit word, or red, green, blue.
Bytes PackChunky(const Values& values, int bytesPerPixel);

// The picture of a full frame as stored: planar for modes 0..2, chunky for
// 3 and 4 (with 1 byte a pixel also for combinations the player does not
// convert).
Bytes PackPicture(const AnimGeometry& g, const Values& values);

// A palette block of `numColors` entries (missing ones black). The bytes a
// player must not read are filled with `junk`.
Bytes PaletteBlock(const std::vector<uint32_t>& colours, int numColors, uint8_t junk = 0xA5);

// A 15-bit chunky word from a colour (its components cut to 5 bits).
uint32_t To15(uint32_t rgb);

// The index of each colour in `palette`; throws when one is missing.
Values IndicesOf(const Pixels& rgb, const std::vector<uint32_t>& palette);

// HAM with 6 or 8 bits a pixel. The encoder picks, per pixel, the palette
// entry (of the first 16 or 64) or the change of one component that comes
// closest, exact whenever the picture allows it; DecodeHam is the plain
// row-by-row decode.
Values EncodeHam(const Pixels& rgb, int width, int height, const std::vector<uint32_t>& palette,
                 int hamBits);
Pixels DecodeHam(const Values& codes, int width, int height, const std::vector<uint32_t>& palette,
                 int hamBits);

// What a player shows for a picture's values with the 256-entry palette in
// force: black for combinations it does not convert.
Pixels ToPixels(const AnimGeometry& g, const Values& values, const std::vector<uint32_t>& palette);

}  // namespace testkit
