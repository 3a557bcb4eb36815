/*
 * Builds a complete animation file from pictures, together with its payloads and the pixels to
 * expect. BuildAnim takes the frames in order, because a delta is encoded against the work plane
 * that earlier frames left behind: it encodes the delta, applies it to that plane, checks the
 * resulting picture, then lets UpdatePlanes make the key copies and switch planes. PinUnreachable
 * is for use before BuildAnim, on pictures that would otherwise fail that check.
 */
#include "testkit/anim/anim_builder.h"

#include <stdexcept>
#include <string>

#include "testkit/anim/delta_encoder.h"
#include "yafa/anim.h"

namespace testkit {

namespace {

// The player's two work planes and its current-plane switch.
struct PlaneState {
    Bytes planes[2];
    int cur = 0;
};

// A key-frame copy: a plane's worth of the payload from its start, as far as
// the payload holds it (a chunky picture's palette block included), and
// zeros for the rest of the plane.
void KeyCopy(const AnimGeometry& g, Bytes& plane, const Bytes& payload) {
    // A 20 x 40 chunky picture of 800 bytes in a 1280-byte plane copies 800 bytes and leaves 480
    // zeros; a longer payload is cut at the plane's end.
    const size_t copied = payload.size() < g.planeSize ? payload.size() : (size_t)g.planeSize;
    plane.assign(g.planeSize, 0);
    std::copy(payload.begin(), payload.begin() + copied, plane.begin());
}

// Runs once the frame's delta, if any, is in the plane. With neither flag, frames 0 and 1 each
// fill their own plane; with FlagOneFull alone, frame 0 fills both. Only a delta switches planes,
// so the first changes plane 0, the second plane 1, the third plane 0 again.
void UpdatePlanes(const AnimGeometry& g, PlaneState& s, int frame, const Bytes& payload, bool deltaApplied) {
    if (g.flags & FlagNoFull) {
        // No key copy is made here: frame 1 builds on frame 0's result with FlagOneFull, otherwise
        // on the zeros plane 1 began with.
        if (frame == 0 && (g.flags & FlagOneFull)) s.planes[1] = s.planes[0];
    } else if (g.flags & FlagOneFull) {
        if (frame == 0) {
            KeyCopy(g, s.planes[0], payload);
            KeyCopy(g, s.planes[1], payload);
        }
    } else if (frame == 0 || frame == 1) {
        KeyCopy(g, s.planes[frame], payload);
    }
    if (deltaApplied) s.cur ^= 1;
}

// The plane buffer that shows `values`: planar bit-planes, or for chunky
// animations the picture bytes over what the plane holds behind them.
Bytes TargetPlane(const AnimGeometry& g, const Values& values, const Bytes& current) {
    if (g.planar) return PackPlanar(values, g.width, g.height, g.depth);
    Bytes target = current;
    const Bytes picture = PackChunky(values, 1);
    std::copy(picture.begin(), picture.end(), target.begin());
    return target;
}

Values PictureOfPlane(const AnimGeometry& g, const Bytes& plane) {
    if (g.planar) return UnpackPlanar(plane, g.width, g.height, g.depth);
    return Values(plane.begin(), plane.begin() + (size_t)g.width * g.height);
}

}  // namespace

std::vector<uint32_t> PaletteInForce(const AnimGeometry& g, const std::vector<uint32_t>& startPalette,
                                     const std::vector<uint32_t>& framePalette) {
    std::vector<uint32_t> palette(256, 0);
    for (size_t i = 0; i < startPalette.size() && i < 256; ++i) palette[i] = startPalette[i] & 0xFFFFFF;
    if (g.flags & FlagFramePalette) {
        // Entries the frame palette lacks turn black instead of keeping the start palette: with
        // numColors 16 and 4 colours given, 4 to 15 become 0 and 16 up stay as they were.
        for (int i = 0; i < g.numColors; ++i) {
            palette[i] = (size_t)i < framePalette.size() ? framePalette[i] & 0xFFFFFF : 0;
        }
    }
    return palette;
}

void PinUnreachable(const AnimGeometry& g, std::vector<FrameSpec>& frames) {
    if (!g.delta || frames.empty()) return;
    const bool fromZero = g.firstDelta == 0;
    const Values first = frames[0].values;
    // One bit-plane's worth of offsets is enough, as a delta reaches the same columns in every
    // plane: with 4 bytes a row and 40 rows, chunky pixel 200 is judged as byte 40.
    const size_t planeBytes = (size_t)g.height * g.rowBytes;
    for (FrameSpec& frame : frames) {
        for (int y = 0; y < g.height; ++y) {
            for (int x = 0; x < g.width; ++x) {
                const size_t i = (size_t)y * g.width + x;
                // Planar: all bits of a pixel share its byte column. Chunky:
                // pixel i is byte i of the plane buffer.
                const uint64_t offset = g.planar ? (uint64_t)y * g.rowBytes + x / 8 : (uint64_t)(i % planeBytes);
                if (!DeltaReachable(g, offset)) frame.values[i] = fromZero ? 0 : first[i];
            }
        }
    }
}

BuiltAnim BuildAnim(const AnimSpec& spec) {
    Info info = spec.info;
    info.numFrames = (uint16_t)spec.frames.size();
    BuiltAnim out;
    const AnimGeometry g = DeriveGeometry(info);
    out.geometry = g;

    PlaneState state;
    if (g.delta) {
        state.planes[0].assign(g.planeSize, 0);
        state.planes[1].assign(g.planeSize, 0);
    }
    for (int n = 0; n < (int)spec.frames.size(); ++n) {
        const FrameSpec& frame = spec.frames[n];
        if (frame.values.size() != (size_t)g.width * g.height) {
            throw std::invalid_argument("frame " + std::to_string(n) + ": picture size");
        }
        Bytes payload;
        const bool deltaApplied = g.delta && n >= g.firstDelta;
        if (deltaApplied) {
            Bytes& plane = state.planes[state.cur];
            const Bytes target = TargetPlane(g, frame.values, plane);
            payload = EncodeDelta(g, plane, target);
            ApplyDeltaReference(g, plane, payload);
            // EncodeDelta leaves bytes out of reach as they were, so a picture that differs there
            // shows up here.
            if (PictureOfPlane(g, plane) != frame.values) {
                throw std::invalid_argument("frame " + std::to_string(n) + ": change out of the delta's reach");
            }
        } else {
            payload = PackPicture(g, frame.values);
        }
        // Appended before UpdatePlanes, since a key copy takes in the palette block too, as far as
        // the plane has room.
        if (g.flags & FlagFramePalette) Append(payload, PaletteBlock(frame.palette, g.numColors));
        if (g.delta) UpdatePlanes(g, state, n, payload, deltaApplied);

        out.pixels.push_back(ToPixels(g, frame.values, PaletteInForce(g, spec.startPalette, frame.palette)));
        out.stored.push_back(spec.pack ? spec.pack(n, payload) : payload);
        out.payloads.push_back(std::move(payload));
    }

    if (!spec.withProf) {
        // Tests the stored bytes, after any packing. frameSize is 0 for delta animations, so a
        // non-empty frame of theirs is refused.
        for (const Bytes& stored : out.stored) {
            if (stored.size() != g.frameSize) throw std::invalid_argument("without PROF every frame is FrameSize bytes");
        }
    }
    AnimFile file;
    file.info = info;
    file.palette = spec.startPalette;
    file.ticks = spec.ticks;
    file.withProf = spec.withProf;
    file.payloads = out.stored;
    out.file = BuildYafa(file);
    return out;
}

}  // namespace testkit
