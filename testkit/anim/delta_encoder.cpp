/*
 * Encodes the difference between two plane buffers as a delta payload, and applies such a payload
 * again one byte at a time. Encoding works down each column of each plane, gathers ops and data
 * separately, then joins the columns into one op list and one data list per changed plane. The
 * 64-byte header holds eight op-list offsets followed by eight data-list offsets, counted from the
 * start of the payload. Both directions walk the columns in the same order, because nothing in the
 * lists says which column an entry belongs to.
 */
#include "testkit/anim/delta_encoder.h"

#include <string.h>

#include <stdexcept>
#include <vector>

namespace testkit {

namespace {

// An op byte from 1 to 0x7F skips that many rows, one with the top bit set copies up to 0x7F
// units, and 0 starts a run. A run has its length in a byte of its own, so it can reach 0xFF.
constexpr uint32_t kMaxSkip = 0x7F;
constexpr uint32_t kMaxCopy = 0x7F;
constexpr uint32_t kMaxRun = 0xFF;
constexpr uint32_t kMinRun = 3;  // shorter stretches of equal units are copied

struct ColumnCode {
    Bytes ops;   // without the count byte
    // Counts ops, not bytes: a run takes two bytes in `ops` but adds one here.
    int count = 0;
    Bytes data;
};

size_t UnitOffset(const AnimGeometry& g, int plane, int row, int column) {
    return (size_t)plane * g.height * g.rowBytes + (size_t)row * g.rowBytes + (size_t)column * g.deltaUnit;
}

bool SameUnit(const AnimGeometry& g, const Bytes& a, const Bytes& b, size_t at) {
    return memcmp(a.data() + at, b.data() + at, g.deltaUnit) == 0;
}

// Splits long skips: 300 rows become 127, 127 and 46. Zero rows must emit nothing, because a 0
// byte would be read as the start of a run.
void Skip(ColumnCode& code, uint32_t rows) {
    while (rows > 0) {
        const uint32_t n = rows < kMaxSkip ? rows : kMaxSkip;
        code.ops.push_back((uint8_t)n);
        ++code.count;
        rows -= n;
    }
}

// Splits like Skip: 200 rows become op 0xFF with 127 units and op 0xC9 with 73. EncodeColumn
// relies on zero rows adding nothing when no units wait before or after a run.
void Copy(const AnimGeometry& g, ColumnCode& code, const Bytes& target, int plane, int column, int row,
          uint32_t rows) {
    while (rows > 0) {
        const uint32_t n = rows < kMaxCopy ? rows : kMaxCopy;
        code.ops.push_back((uint8_t)(0x80 | n));
        ++code.count;
        for (uint32_t i = 0; i < n; ++i) {
            const size_t at = UnitOffset(g, plane, row + (int)i, column);
            code.data.insert(code.data.end(), target.begin() + at, target.begin() + at + g.deltaUnit);
        }
        row += (int)n;
        rows -= n;
    }
}

// Skips over unchanged rows, runs for stretches of at least kMinRun equal
// target units, copies for the rest of each changed stretch.
ColumnCode EncodeColumn(const AnimGeometry& g, const Bytes& reference, const Bytes& target, int plane,
                        int column) {
    ColumnCode code;
    int row = 0;
    // Unchanged rows are held back until a change follows, so a skip at the bottom is dropped and
    // an unchanged column ends with a count of 0, which EncodeDelta tests for.
    int pendingSkip = 0;
    while (row < g.height) {
        if (SameUnit(g, reference, target, UnitOffset(g, plane, row, column))) {
            ++pendingSkip;
            ++row;
            continue;
        }
        Skip(code, (uint32_t)pendingSkip);
        pendingSkip = 0;
        int end = row;
        while (end < g.height && !SameUnit(g, reference, target, UnitOffset(g, plane, end, column))) ++end;
        int at = row;
        // Rows from copyFrom up to `at` are changed but not yet encoded; they are flushed as a
        // copy before a run or at the end of the stretch.
        int copyFrom = row;
        while (at < end) {
            int same = at + 1;
            while (same < end && (uint32_t)(same - at) < kMaxRun &&
                   memcmp(target.data() + UnitOffset(g, plane, same, column),
                          target.data() + UnitOffset(g, plane, at, column), g.deltaUnit) == 0) {
                ++same;
            }
            // For changed units A B C C C D, the run is found at row 2: A and B are copied, C is
            // written once with length 3, then D is copied. The ops are 82 00 03 81, the count is
            // 3 and the data is A B C D.
            if ((uint32_t)(same - at) >= kMinRun) {
                Copy(g, code, target, plane, column, copyFrom, (uint32_t)(at - copyFrom));
                code.ops.push_back(0x00);
                code.ops.push_back((uint8_t)(same - at));
                ++code.count;
                const size_t unit = UnitOffset(g, plane, at, column);
                code.data.insert(code.data.end(), target.begin() + unit, target.begin() + unit + g.deltaUnit);
                at = same;
                copyFrom = same;
            } else {
                ++at;
            }
        }
        Copy(g, code, target, plane, column, copyFrom, (uint32_t)(end - copyFrom));
        row = end;
    }
    // The count is stored in one byte. If every other row of 599 changes, starting with the first,
    // there are 300 copies and 299 skips; one stretch of 599 rows needs just 5 copies. Both
    // searches below stop, since a nonzero count means that some unit differs.
    if (code.count > 255) {
        // Too many short stretches: copy everything from the first change to
        // the last instead (a copy of an unchanged unit changes nothing).
        int first = 0, last = g.height - 1;
        while (SameUnit(g, reference, target, UnitOffset(g, plane, first, column))) ++first;
        while (SameUnit(g, reference, target, UnitOffset(g, plane, last, column))) --last;
        // Drops the ops and the data of the first attempt, which would otherwise stay in front of
        // the new ones.
        code = ColumnCode{};
        Skip(code, (uint32_t)first);
        Copy(g, code, target, plane, column, first, (uint32_t)(last - first + 1));
        if (code.count > 255) throw std::invalid_argument("delta column needs more than 255 ops");
    }
    return code;
}

void PutBE32At(Bytes& out, size_t at, uint32_t value) {
    out[at] = (uint8_t)(value >> 24);
    out[at + 1] = (uint8_t)(value >> 16);
    out[at + 2] = (uint8_t)(value >> 8);
    out[at + 3] = (uint8_t)value;
}

uint32_t LoadBE32At(const Bytes& in, size_t at) {
    if (at + 4 > in.size()) throw std::out_of_range("delta header");
    return ((uint32_t)in[at] << 24) | ((uint32_t)in[at + 1] << 16) | ((uint32_t)in[at + 2] << 8) | in[at + 3];
}

}  // namespace

// At width 40 with 4-byte units a row has 6 bytes but one column, so bytes 4 and 5 of each row are
// out of reach: offset 10 gives 10 % 6 = 4, hence false. The zero check keeps the modulo from
// dividing by zero.
bool DeltaReachable(const AnimGeometry& g, uint64_t offset) {
    if (g.rowBytes == 0) return false;
    return (offset % (uint64_t)g.rowBytes) < (uint64_t)g.deltaColumns * g.deltaUnit;
}

Bytes EncodeDelta(const AnimGeometry& g, const Bytes& reference, const Bytes& target) {
    if (reference.size() != g.planeSize || target.size() != g.planeSize) {
        throw std::invalid_argument("plane buffers of the wrong size");
    }
    if (g.depth > 8) throw std::invalid_argument("a delta addresses at most 8 planes");
    // The lists start behind the header, so no real list has offset 0 and that value is free to
    // mean an unchanged plane.
    Bytes out(64, 0);
    for (int p = 0; p < g.depth; ++p) {
        std::vector<ColumnCode> columns;
        bool changed = false;
        for (int c = 0; c < g.deltaColumns; ++c) {
            columns.push_back(EncodeColumn(g, reference, target, p, c));
            changed = changed || columns.back().count > 0;
        }
        if (!changed) {
            // An unchanged plane: its data-list offset is never looked at.
            PutBE32At(out, 32 + 4 * p, 0xFFFFFFF0u);
            continue;
        }
        Bytes ops, data;
        for (const ColumnCode& column : columns) {
            // Unchanged columns of a changed plane still need their 0 count, or the reader would
            // take the next column's count for theirs.
            ops.push_back((uint8_t)column.count);
            Append(ops, column.ops);
            Append(data, column.data);
        }
        const bool dataFirst = (p & 1) != 0;
        const size_t first = out.size();
        Append(out, dataFirst ? data : ops);
        const size_t second = out.size();
        Append(out, dataFirst ? ops : data);
        // With 5 op bytes and 1 data byte in plane 0, its offsets are 64 and 69. Plane 1 then
        // starts at 70 with its data, and its ops follow.
        PutBE32At(out, 4 * p, (uint32_t)(dataFirst ? second : first));
        PutBE32At(out, 32 + 4 * p, (uint32_t)(dataFirst ? first : second));
    }
    return out;
}

// Works in place, so a throw partway leaves the earlier writes in `plane`. Bytes behind the lists,
// such as a palette block, are not read unless an offset or op leads there.
void ApplyDeltaReference(const AnimGeometry& g, Bytes& plane, const Bytes& payload) {
    if (payload.size() < 64) throw std::out_of_range("delta header");
    if (g.deltaColumns == 0) return;
    const size_t planeBytes = (size_t)g.height * g.rowBytes;
    for (int p = 0; p < g.depth; ++p) {
        const uint32_t opOffset = LoadBE32At(payload, 4 * p);
        if (opOffset == 0) continue;
        size_t op = opOffset;
        size_t data = LoadBE32At(payload, 32 + 4 * p);
        if (data > payload.size()) throw std::out_of_range("data list");
        // Reads at the current value of `data`, captured by reference, and leaves it to the caller
        // to advance. The row is checked here and not in the op loop, so a skip that ends at or
        // past the bottom is accepted if no write follows.
        auto write = [&](int column, uint32_t row) {
            if (row >= (uint32_t)g.height) throw std::out_of_range("row past the plane");
            for (int i = 0; i < g.deltaUnit; ++i) {
                plane.at(p * planeBytes + (size_t)row * g.rowBytes + (size_t)column * g.deltaUnit + i) =
                    payload.at(data + i);
            }
        };
        for (int c = 0; c < g.deltaColumns; ++c) {
            uint32_t count = payload.at(op++);
            uint32_t row = 0;
            while (count-- > 0) {
                const uint32_t code = payload.at(op++);
                if (code == 0) {
                    const uint32_t k = payload.at(op++);
                    // Checked ahead of the loop because a run of length 0 writes nothing but still
                    // uses up one data unit.
                    if (data + g.deltaUnit > payload.size()) throw std::out_of_range("data list");
                    for (uint32_t i = 0; i < k; ++i) write(c, row + i);
                    // A run repeats one unit over k rows and so advances the data once; a copy
                    // advances it after each row.
                    data += g.deltaUnit;
                    row += k;
                } else if (code < 0x80) {
                    row += code;
                } else {
                    for (uint32_t i = 0; i < (code & 0x7F); ++i) {
                        write(c, row + i);
                        data += g.deltaUnit;
                    }
                    row += code & 0x7F;
                }
            }
        }
    }
}

}  // namespace testkit
