// Delta frames: an encoder that turns the plane buffer a player holds into
// the one wanted, and a plain byte-at-a-time reference that applies a delta
// to a plane buffer as the format describes it.
//
// A plane buffer is Height x RowBytes x Depth bytes (Depth 8 for chunky
// animations, whose picture is its first Width x Height bytes). A delta
// reaches the bytes of DeltaColumns columns of DeltaUnit bytes in every row
// of every plane; with 2- and 4-byte units a right edge narrower than a
// unit is out of its reach.
#pragma once

#include <stdint.h>

#include "testkit/anim/geometry.h"
#include "testkit/yafa_writer.h"

namespace testkit {

// Whether a delta can change byte `offset` of a plane buffer.
bool DeltaReachable(const AnimGeometry& g, uint64_t offset);

// A delta payload (64-byte header, op lists, data lists; no palette block)
// that turns `reference` into `target` wherever a delta reaches; bytes out
// of reach stay as `reference` has them. It uses skips, runs of equal units
// and copies, leaves unchanged planes out (op-list offset 0, with a data-list
// offset that points nowhere), and lays some planes' data lists before their
// op lists. Throws when a column needs more than 255 ops.
Bytes EncodeDelta(const AnimGeometry& g, const Bytes& reference, const Bytes& target);

// Applies a delta to `plane` exactly as a player does; throws
// std::out_of_range where the delta reads or writes outside its payload or
// its plane.
void ApplyDeltaReference(const AnimGeometry& g, Bytes& plane, const Bytes& payload);

}  // namespace testkit
