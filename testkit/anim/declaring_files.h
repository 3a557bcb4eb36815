// Tiny animation files that declare sizes far beyond what they hold: a
// planar delta animation of 65535 planes, a PROF entry or an S404 header of
// 2 GB, XPK streams whose one chunk of unknown type adds 2 GB. Each frame
// takes a few dozen bytes of file whatever it declares. For the tests of
// what such files may cost, and for the benchmark that plays thousands of
// their frames.
#pragma once

#include <stdint.h>

#include <vector>

#include "testkit/anim/geometry.h"
#include "testkit/anim/pictures.h"
#include "testkit/yafa_writer.h"

namespace testkit {

// An XPK stream ("XPKF" and the rest) with long chunk headers: one chunk of
// unknown type 5 that adds `declared` bytes and holds no data, then the end
// chunk. 60 bytes; it unpacks to `declared` zero bytes.
Bytes XpkDeclaring(uint32_t declared);

// A file with INFO, PROF and TTBL whose frames are `payloads`, except that
// PROF says frame i ends `declaredEnds[i]` bytes into BODY wherever one is
// given (0 for a payload's true end).
Bytes DeclaringFile(const Info& info, const std::vector<Bytes>& payloads,
                    const std::vector<uint32_t>& declaredEnds = {});

// A planar delta animation of Width x Height and 65535 planes: two frames
// of 16 bytes, neither of which can decode.
Bytes DeepPlanarDeltaFile(uint16_t width, uint16_t height);

// An 8 x 8 chunky animation whose one frame is an S404 payload of 80 bytes
// that declares an unpacked size of `declared` bytes and an end offset P of
// `endOffset`, and whose PROF entry says it is `declared` bytes long. The
// stream holds 16 bytes: it cannot fill the output, so the frame fails.
Bytes S404DeclaringFile(uint32_t declared, uint32_t endOffset);

// `frames` frames, each the stream XpkDeclaring(declared).
Bytes XpkDeclaringFile(const Info& info, uint32_t declared, uint32_t frames);

// One raw frame of `held` bytes (from 1 up) whose PROF entry says it is
// `declared` bytes long.
Bytes RawDeclaringFile(const Info& info, uint32_t declared, uint32_t held);

// A delta payload whose header puts plane 0's op list `at` bytes into a
// payload that declares `declared` bytes, and its data list 1000 bytes
// behind: as XPK, the header as a stored chunk and a chunk of unknown type
// for the rest; raw, the header alone with a PROF entry of `declared`
// bytes. The lists read as zeros (no column changes), so every frame of
// `frames` such frames decodes to zeros.
Bytes FarListsDeltaFile(const Info& info, uint32_t at, uint32_t declared, bool xpk, uint32_t frames);

// A chunky delta animation of 20 x 40 with frame palettes and one full frame
// (FlagOneFull), whose key frame is shorter than its picture and palette
// block together: the block overlaps the picture's last 400 bytes. Frame 1
// is a delta that changes one byte of the picture. The key frame's picture
// is the payload's first 800 bytes, and the planes that frame 1 builds on
// hold the payload's first plane-size bytes.
struct OverlapAnim {
    Bytes file;
    std::vector<Pixels> pixels;  // of frames 0 and 1
};
OverlapAnim KeyFrameOverlapAnim();

}  // namespace testkit
