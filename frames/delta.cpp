// The delta decoder: applying a frame's delta to a work plane, and the
// key-frame copies and plane switch after each frame.
//
// A delta payload begins with a 64-byte header: for planes 0 to 7 a 32-bit
// big-endian op-list offset (0: the plane is unchanged), then for planes 0
// to 7 a data-list offset; both count from the payload's first byte. A plane
// is cut into vertical columns DeltaUnit bytes (1, 2 or 4) wide, DeltaColumns
// of them per row. Its op list holds, column after column, an op count byte
// and that many ops; its data list holds the units the ops take, in the
// order they take them, across all columns of the plane. Ops, each from row
// 0 of its column on:
//   0x01..0x7F n   skip n rows
//   0x00 k         run: one unit from the data list into the next k rows
//   0x81..0xFF     copy: the next (op & 0x7F) units into as many rows
//   0x80           nothing
// Chunky animations hold their picture as one run of bytes in the plane
// buffer, and their deltas address it as 8 planes in the same way.
#include <string.h>

#include "frames/frames.h"
#include "host/bytes.h"
#include "host/exec.h"
#include "host/failure.h"

namespace {

constexpr uint32_t kHeaderBytes = 64;

// One plane's columns. Every read is checked against the payload's end
// before it happens, and every write against the plane's last row, once per
// op (each op has a known size). A delta that breaks a limit stops here and
// fails its frame; the writes done before stay, which is harmless: ops only
// store values and never combine with what the plane held, so a retry of
// the same frame on the same planes ends in the same picture.
template <uint32_t Unit>
bool ApplyPlane(uint8_t* plane, uint32_t rowBytes, uint32_t height, uint32_t columns,
                const uint8_t* payload, uint32_t size, uint32_t opAt, uint32_t dataAt) {
    for (uint32_t c = 0; c < columns; ++c) {
        if (opAt >= size) return false;
        uint32_t ops = payload[opAt++];
        uint8_t* column = plane + c * Unit;
        uint32_t row = 0;  // may pass the last row by skips; writes are checked
        for (; ops != 0; --ops) {
            if (opAt >= size) return false;
            const uint32_t op = payload[opAt++];
            if (op & 0x80) {
                const uint32_t n = op & 0x7F;
                if (n == 0) continue;
                if (row > height || n > height - row) return false;
                if (n > (size - dataAt) / Unit) return false;
                const uint8_t* from = payload + dataAt;
                uint8_t* to = column + row * rowBytes;
                for (uint32_t i = 0; i < n; ++i) {
                    memcpy(to, from, Unit);
                    from += Unit;
                    to += rowBytes;
                }
                dataAt += n * Unit;
                row += n;
            } else if (op != 0) {
                row += op;
            } else {
                if (opAt >= size) return false;
                const uint32_t k = payload[opAt++];
                // The unit is taken even by a run of 0 rows.
                if (Unit > size - dataAt) return false;
                if (k != 0 && (row > height || k > height - row)) return false;
                uint8_t unit[Unit];
                memcpy(unit, payload + dataAt, Unit);
                dataAt += Unit;
                // The row may lie past the last one when k is 0: no pointer
                // is formed there.
                if (k != 0) {
                    uint8_t* to = column + row * rowBytes;
                    for (uint32_t i = 0; i < k; ++i) {
                        memcpy(to, unit, Unit);
                        to += rowBytes;
                    }
                }
                row += k;
            }
        }
    }
    return true;
}

// What a key-frame copy takes from a full picture's payload: a plane
// buffer's worth of bytes from its start, as far as the payload holds them,
// and zeros for the rest of the plane. A planar picture is exactly one
// plane buffer (checked before). A chunky picture is Width x Height bytes
// while the buffer is Height x RowBytes x 8, so when Width is not a
// multiple of 16 the copy takes bytes behind the picture too, palette block
// included; only the picture's bytes are ever shown, but the deltas that
// follow build on the whole plane.
void KeyFrameCopy(const YafaAnim* anim, uint8_t* plane, const uint8_t* payload, uint32_t size) {
    const uint32_t planeSize = anim->PlaneSize;
    const uint32_t copied = size < planeSize ? size : planeSize;
    CopyMem(payload, plane, copied);
    if (copied < planeSize) memset(plane + copied, 0, planeSize - copied);
}

// The most one column's op list and data list can take: an op count and up
// to 255 ops of at most 2 bytes; a unit for each row a copy writes (the
// rows only go down) and one for each run op.
uint64_t OpBytesAtMost(const YafaAnim* anim) { return (uint64_t)(uint32_t)anim->DeltaColumns * 511; }
uint64_t DataBytesAtMost(const YafaAnim* anim) {
    return (uint64_t)(uint32_t)anim->DeltaColumns * (uint32_t)anim->DeltaUnit * ((uint64_t)(uint32_t)anim->Height + 255);
}

}  // namespace

int32_t ApplyDelta(YafaAnim* anim, const uint8_t* payload, uint32_t size) {
    uint32_t lists[16] = {};
    if (size >= kHeaderBytes) {
        for (uint32_t i = 0; i < 16; ++i) lists[i] = LoadBE32(payload + 4 * i);
    }
    return ApplyDeltaLists(anim, payload, size, lists, size);
}

int32_t ApplyDeltaLists(YafaAnim* anim, const uint8_t* payload, uint32_t size, const uint32_t lists[16],
                        uint32_t wholeSize) {
    (void)wholeSize;  // named by the failure reasons only
    // A delta header addresses 8 planes; deeper pictures never get here.
    if (anim->Depth > 8) return 0;
    // The whole header must be there, whatever the depth.
    if (YAFA_FAILS(size < kHeaderBytes, "delta of %u bytes is shorter than its 64-byte header",
                   wholeSize))
        return 0;
    const uint32_t columns = (uint32_t)anim->DeltaColumns;
    if (columns == 0) return 1;

    const uint32_t height = (uint32_t)anim->Height;
    const uint32_t rowBytes = (uint32_t)anim->RowBytes;
    const uint32_t planeBytes = height * rowBytes;
    uint8_t* target = anim->Planes[anim->CurPlane];
    for (int32_t p = 0; p < anim->Depth; ++p) {
        const uint32_t opAt = lists[p];
        if (opAt == 0) continue;
        const uint32_t dataAt = lists[8 + p];
        // Both lists of a changed plane must start inside the payload (a
        // data list may be empty at its very end).
        if (YAFA_FAILS(opAt >= size || dataAt > size,
                       "delta lists of plane %d start beyond its %u bytes", (int)p, wholeSize))
            return 0;
        uint8_t* plane = target + (uint32_t)p * planeBytes;
        bool ok;
        switch (anim->DeltaUnit) {
            case 1: ok = ApplyPlane<1>(plane, rowBytes, height, columns, payload, size, opAt, dataAt); break;
            case 2: ok = ApplyPlane<2>(plane, rowBytes, height, columns, payload, size, opAt, dataAt); break;
            case 4: ok = ApplyPlane<4>(plane, rowBytes, height, columns, payload, size, opAt, dataAt); break;
            default: ok = false; break;
        }
        if (YAFA_FAILS(!ok, "delta of plane %d runs past its payload or plane", (int)p)) return 0;
    }
    return 1;
}

void UpdatePlanes(YafaAnim* anim, int32_t frame, const uint8_t* payload, uint32_t size,
                  int32_t deltaApplied) {
    const uint32_t flags = anim->Flags;
    if (flags & FlagNoFull) {
        // Frame 0 is a delta onto the zeroed plane 0; with FlagOneFull its
        // result is the start picture of both planes.
        if (frame == 0 && (flags & FlagOneFull)) {
            CopyMem(anim->Planes[0], anim->Planes[1], anim->PlaneSize);
        }
    } else if (flags & FlagOneFull) {
        if (frame == 0) {
            KeyFrameCopy(anim, anim->Planes[0], payload, size);
            KeyFrameCopy(anim, anim->Planes[1], payload, size);
        }
    } else if (frame == 0 || frame == 1) {
        KeyFrameCopy(anim, anim->Planes[frame], payload, size);
    }
    if (deltaApplied) anim->CurPlane ^= 1;
}

static_assert(1 + 2 * 8 + 1 <= kMaxPayloadRegions, "the header, two lists a plane and a palette block");

void DeltaRegions(const YafaAnim* anim, const uint8_t* header, PayloadRegions* regions) {
    // Stretches as found, at most 1 + 2 * 8, then sorted by their start and
    // merged where they meet.
    uint64_t start[17], end[17];
    uint32_t count = 0;
    start[count] = 0;
    end[count++] = kHeaderBytes;
    if (anim->Depth <= 8 && anim->DeltaColumns != 0) {
        for (int32_t p = 0; p < anim->Depth; ++p) {
            const uint64_t opAt = LoadBE32(header + 4 * p);
            if (opAt == 0) continue;
            const uint64_t dataAt = LoadBE32(header + 32 + 4 * p);
            start[count] = opAt;
            end[count++] = opAt + OpBytesAtMost(anim);
            start[count] = dataAt;
            end[count++] = dataAt + DataBytesAtMost(anim);
        }
    }
    for (uint32_t i = 1; i < count; ++i) {
        for (uint32_t j = i; j > 0 && start[j] < start[j - 1]; --j) {
            const uint64_t s = start[j], e = end[j];
            start[j] = start[j - 1];
            end[j] = end[j - 1];
            start[j - 1] = s;
            end[j - 1] = e;
        }
    }
    regions->Count = 0;
    for (uint32_t i = 0; i < count && start[i] < 0xFFFFFFFFu; ++i) {
        const uint32_t s = (uint32_t)start[i];
        const uint32_t e = end[i] < 0xFFFFFFFFu ? (uint32_t)end[i] : 0xFFFFFFFFu;
        if (regions->Count != 0 && s <= regions->End[regions->Count - 1]) {
            if (e > regions->End[regions->Count - 1]) regions->End[regions->Count - 1] = e;
        } else {
            regions->Start[regions->Count] = s;
            regions->End[regions->Count] = e;
            ++regions->Count;
        }
    }
}
