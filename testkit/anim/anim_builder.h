// Whole animations from pictures: full frames, deltas for every unit size
// and key-frame scheme, per-frame palettes, with or without PROF, and
// payloads handed to a packer. The builder tracks the two work planes
// exactly as a player does and refuses pictures a delta cannot reach, so the
// pixels it reports are the pictures it was given.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include "testkit/anim/geometry.h"
#include "testkit/anim/pictures.h"
#include "testkit/yafa_writer.h"

namespace testkit {

struct FrameSpec {
    Values values;                  // Width x Height, see pictures.h
    std::vector<uint32_t> palette;  // the frame's palette block (FlagFramePalette)
};

struct AnimSpec {
    Info info;                            // numFrames is set from `frames`
    std::vector<uint32_t> startPalette;   // DRGB; none when empty
    std::vector<uint16_t> ticks;          // TTBL; none when empty
    bool withProf = true;                 // without: every stored frame must be FrameSize bytes
    std::vector<FrameSpec> frames;
    // Turns frame n's unpacked payload into the bytes stored in BODY (for
    // example an XPK or S404 stream). Unset: stored raw.
    std::function<Bytes(int frame, const Bytes& payload)> pack;
};

struct BuiltAnim {
    Bytes file;
    AnimGeometry geometry;
    std::vector<Bytes> payloads;  // unpacked
    std::vector<Bytes> stored;    // as in BODY
    std::vector<Pixels> pixels;   // what a player shows for each frame
};

// Throws std::invalid_argument for pictures the animation cannot hold
// (values out of range, changes out of a delta's reach) and for a file
// without PROF whose frames are not FrameSize bytes each.
BuiltAnim BuildAnim(const AnimSpec& spec);

// The 256-entry palette in force for a frame: the start palette, with the
// frame's own block over its first NumColors entries.
std::vector<uint32_t> PaletteInForce(const AnimGeometry& g, const std::vector<uint32_t>& startPalette,
                                     const std::vector<uint32_t>& framePalette);

// Sets every pixel out of a delta's reach in every frame to what the player
// will hold there: 0 for animations that start with a delta, otherwise the
// value of frame 0. Leaves full-frame animations alone.
void PinUnreachable(const AnimGeometry& g, std::vector<FrameSpec>& frames);

}  // namespace testkit
