// XPK stream reader.
//
// Layout behind the tag "XPKF" (offsets from the tag, numbers big-endian):
//    4  u32      the length of the stream behind this field, as the writer
//                declares it
//    8  4 bytes  packer id: "FAST", "NUKE" or "RAKE", exact
//   12  u32      the unpacked length, as the writer declares it
// The two declared lengths are only a size hint for the output buffer; the
// chunks decide what the output is.
//   16  16 bytes not used
//   32  u8       flags: 0x01 long chunk headers, 0x04 extra header follows;
//                other bits mean nothing
//   33  3 bytes  not used
//   36  u16 n    only with flag 0x04, then n bytes of extra header
// then chunks. A chunk header is a type byte, 3 unused bytes and the packed
// length P and unpacked length U, u16 each (u32 each with long headers).
// Type 0 (stored) and 1 (packed) are followed by P bytes of data padded to
// R, the next multiple of 4; type 15 ends the stream; any other type has no
// data and only adds U bytes to the output, of no defined content (zero
// here).
//
// All chunks share one output buffer, which holds at least the sum of the
// U fields so far plus kXpkSpare bytes. A chunk's output starts at the sum
// before it; its decoder may write into the spare bytes behind its own end,
// which the next chunk overwrites, and may copy from the output of earlier
// chunks, which lies below. The buffer is sized once, at the first chunk,
// from the length the header declares (as far as the caller keeps output;
// a header that declares less than the chunks add costs a growth per
// chunk beyond it), and is cut to the sum plus kXpkSpare at the end.
//
// Each chunk decodes as if its place and the spare bytes behind it were
// zero, yet only the bytes it does not write are cleared: a decoder that
// ends by its format's end reports what it wrote (ChunkWrites), and the
// reader clears the rest of the chunk's place. Only RAKE reads above its
// chunk (match sources up to the spare area's end); its spare bytes are
// cleared before it, and stay cleared behind the chunks of a RAKE stream,
// which write inside their place. A chunk that stops, or whose distance-0
// match kept bytes as it found them, is decoded again on cleared bytes.
// The spare bytes of the result are zero but for the last chunk's writes.
//
// Header and chunk headers go through the host's ReadByte, byte by byte;
// chunk data is taken with one Read per chunk (chunks of more than 64 KB in
// several, as the file delivers them).
//
// UnpackXpkPart keeps only the parts of the output its caller can read. The
// output of a chunk depends only on the chunk's data, on zeros above it and,
// for FAST and NUKE, on the kXpkHistory bytes before it; and no decoder can
// write more than a fixed number of bytes per input byte (MaxChunkOutput).
// So a chunk that reaches past the kept output is decoded on its own, in a
// block of its history, at most that many bytes and the spare room, which
// gives exactly the bytes it would give in the whole buffer; of them the
// kept stretches take what they ask for and a window keeps the last
// kXpkHistory bytes of the output (history for the next chunk, and the tail
// at the end). Chunks past everything kept, when no tail is asked for, are
// read and dropped.
#include "unpack/xpk.h"

#include <string.h>

#include "host/bytes.h"
#include "host/failure.h"
#include "host/host.h"
#include "unpack/fast.h"
#include "unpack/nuke.h"
#include "unpack/rake.h"
#include "yafa/big_endian.h"

namespace {

enum : uint32_t { ChunkStored = 0, ChunkPacked = 1, ChunkEnd = 15 };
enum : uint32_t { FlagLongHeaders = 0x01, FlagExtraHeader = 0x04 };
enum XpkPacker { PackerFast, PackerNuke, PackerRake };

// The frame decoder keeps payload sizes as signed 32-bit numbers, so a
// stream whose total does not fit in 31 bits is refused. With that bound the
// buffer size total + kXpkSpare cannot pass 2^32 either.
constexpr uint64_t kMaxTotal = 0x7FFFFFFF;
// Read takes a signed 32-bit count.
constexpr uint64_t kMaxRead = 0x7FFFFFFF;
// Pieces of chunk data that is read and dropped.
constexpr uint32_t kScratchSize = 65536;

static_assert(kXpkHistory >= 27296, "the farthest NUKE match source lies in the history");
static_assert(kXpkHistory >= 3080, "the largest palette block fits the tail");

// The most a decoder writes, past its chunk's output position, from the R
// bytes of input at `in` (R = P rounded up to 4), with margins for block
// copies and the last step:
//  - FAST: a control word with c matches takes 2 + 2c bytes of words and
//    16 - c literals, 18 + c bytes, and writes at most 16 + 17c, so at most
//    288 bytes per 34; the chunk goes on only while the word position lies
//    above the literal position, so all control words but the last take
//    fewer than P bytes together, and the last writes at most 288.
//  - NUKE: at most 3.75 bytes per bit of its forward stream (a length
//    nibble of 4 bits adds 15) and a byte per literal.
//  - RAKE: one token per byte of its byte area, which ends at E (the u16 at
//    offset 2, at most R, else the chunk stops at once), of at most 257
//    bytes each: not what R alone would allow, since a chunk may carry far
//    more input than its byte area uses.
uint64_t MaxChunkOutput(XpkPacker packer, const uint8_t* in, uint64_t rounded) {
    switch (packer) {
        case PackerFast: return 9 * rounded + 1024;
        case PackerNuke: return 64 * rounded + 4096;
        case PackerRake: {
            const uint64_t byteAreaEnd = rounded >= 4 ? LoadBE16(in + 2) : 0;
            return 257 * (byteAreaEnd < rounded ? byteAreaEnd : rounded) + 1024;
        }
    }
    return 0;
}

// The most a stream of `length` bytes of chunks can unpack to, but for
// chunks of unknown type, which carry no data: a bound on the header's
// declared unpacked length before the buffer is sized by it.
uint64_t MaxStreamOutput(XpkPacker packer, uint64_t length) {
    switch (packer) {
        case PackerFast: return 9 * length + 1024;
        case PackerNuke: return 64 * length + 4096;
        case PackerRake: return 257 * length + 1024;
    }
    return 0;
}

// Reads `length` (> 0) bytes of chunk data into a new host block; null
// when the file ends before them or a block is refused.
uint8_t* ReadChunkData(HostFile file, uint32_t length) {
    uint32_t got = 0, room = 0;
    uint8_t* block = HostReadNewBlock(file, length, &got, &room);
    if (!block) return nullptr;
    if (YAFA_TRUNCATED(got != length, "XPK chunk data")) {
        HostFree(block);
        return nullptr;
    }
    return block;
}

// The output of one call of UnpackXpkPart. Buffer holds the kept stretches
// of the output (Keep, Base[i] the place of stretch i in Buffer) one after
// another, Held bytes of them so far (and, while chunks are decoded in it,
// room behind them); when HistoryValid, History holds the kXpkHistory bytes
// before `done` (bytes before the output's start as zeros). Every other
// byte of the output is one no caller can read, and is not kept. While
// HistoryValid is false, Buffer holds the whole output so far.
struct PartOutput {
    uint8_t* Buffer = nullptr;
    uint32_t Room = 0;
    uint32_t Held = 0;
    PayloadRegions Keep = {};
    uint32_t Base[kMaxPayloadRegions] = {};
    uint8_t* History = nullptr;
    bool HistoryValid = false;
    uint8_t* Scratch = nullptr;
    // While the whole output is held in Buffer: [ZeroFrom, ZeroTo) of it is
    // known to be zero, and Written is the end of the bytes the last chunk
    // may have written (its declared end or further).
    uint32_t ZeroFrom = 0;
    uint32_t ZeroTo = 0;
    uint32_t Written = 0;
};

// Makes [from, to) of Buffer zero, clearing only what is not known to be.
void ClearOutput(PartOutput* o, uint32_t from, uint32_t to) {
    if (from >= to) return;
    if (o->ZeroFrom >= o->ZeroTo || o->ZeroTo < from || o->ZeroFrom > to) {
        memset(o->Buffer + from, 0, to - from);
        o->ZeroFrom = from;
        o->ZeroTo = to;
        return;
    }
    if (from < o->ZeroFrom) memset(o->Buffer + from, 0, o->ZeroFrom - from);
    if (to > o->ZeroTo) memset(o->Buffer + o->ZeroTo, 0, to - o->ZeroTo);
    if (from < o->ZeroFrom) o->ZeroFrom = from;
    if (to > o->ZeroTo) o->ZeroTo = to;
}

// A chunk has written (or cleared) bytes from its start up to `upTo`.
void Wrote(PartOutput* o, uint32_t upTo) {
    if (upTo > o->ZeroFrom) o->ZeroFrom = upTo;
    if (o->ZeroFrom >= o->ZeroTo) o->ZeroFrom = o->ZeroTo = 0;
    o->Written = upTo;
}

void Release(PartOutput* o) {
    if (o->Buffer) HostFree(o->Buffer);
    if (o->History) HostFree(o->History);
    if (o->Scratch) HostFree(o->Scratch);
}

// Grows Buffer to hold `held` bytes (plus `room` behind them), the new
// bytes zero.
bool HoldUpTo(PartOutput* o, uint32_t held, uint32_t room) {
    if (held <= o->Held) return true;
    const uint32_t size = held + room;
    if (size > o->Room) {
        uint8_t* grown = (uint8_t*)HostRealloc(o->Buffer, size);
        if (!grown) return false;
        o->Buffer = grown;
        o->Room = size;
    }
    memset(o->Buffer + o->Held, 0, held - o->Held);
    o->Held = held;
    return true;
}

// Keep := `regions`, sorted and apart, with Base worked out.
void SetKeep(PartOutput* o, const PayloadRegions& regions) {
    o->Keep = regions;
    uint32_t base = 0;
    for (uint32_t i = 0; i < regions.Count; ++i) {
        o->Base[i] = base;
        base += regions.End[i] - regions.Start[i];
    }
}

// The bytes of Buffer that hold the kept output before `end`.
uint32_t KeptBefore(const PartOutput& o, uint32_t end) {
    uint32_t held = 0;
    for (uint32_t i = 0; i < o.Keep.Count && o.Keep.Start[i] < end; ++i) {
        held = o.Base[i] + ((o.Keep.End[i] < end ? o.Keep.End[i] : end) - o.Keep.Start[i]);
    }
    return held;
}

// Whether anything is kept at or beyond `end`.
bool KeptFrom(const PartOutput& o, uint32_t end) {
    return o.Keep.Count != 0 && o.Keep.End[o.Keep.Count - 1] > end;
}

// The stretches a caller asks for from the header on, merged with the
// output Buffer holds already (the whole output up to Held, from 0). Kept
// sorted and apart; stretches beyond what the record holds join the last.
void TakeRegions(PartOutput* o, const PayloadPart* part) {
    PayloadRegions asked = {};
    part->RegionsOf(part->Context, o->Buffer, &asked);
    PayloadRegions merged = {};
    merged.Count = 1;
    merged.Start[0] = 0;
    merged.End[0] = o->Held;
    for (uint32_t i = 0; i < asked.Count && i < kMaxPayloadRegions; ++i) {
        const uint32_t start = asked.Start[i], end = asked.End[i];
        if (start >= end) continue;
        uint32_t& last = merged.End[merged.Count - 1];
        if (start <= last || merged.Count == kMaxPayloadRegions) {
            if (end > last) last = end;
        } else {
            merged.Start[merged.Count] = start;
            merged.End[merged.Count] = end;
            ++merged.Count;
        }
    }
    SetKeep(o, merged);
}

// Output bytes [from, to), to <= done, as far as they are kept (zeros for
// the others, which no caller reads).
void CopyOutput(const PartOutput& o, uint32_t done, uint8_t* dst, uint32_t from, uint32_t to) {
    const uint32_t windowStart = !o.HistoryValid ? done : done > kXpkHistory ? done - kXpkHistory : 0;
    uint32_t v = from;
    for (; v < to && v < windowStart; ++v, ++dst) *dst = v < o.Held ? o.Buffer[v] : 0;
    if (v < to) memcpy(dst, o.History + (v + kXpkHistory - done), to - v);
}

// A chunk's output as decoded on its own: the bytes of [Start, Start +
// Length) of the output, at Bytes; every other byte of the chunk is zero.
struct Segment {
    uint32_t Start;
    const uint8_t* Bytes;
    uint32_t Length;
};

// Puts the segment's bytes that lie in [from, to) and in a kept stretch
// into Buffer, which is grown (with zeros) to hold the kept output before
// `to`.
bool KeepSegment(PartOutput* o, const Segment& s, uint32_t from, uint32_t to) {
    if (!HoldUpTo(o, KeptBefore(*o, to), 0)) return false;
    const uint32_t segmentEnd = s.Start + s.Length;
    for (uint32_t i = 0; i < o->Keep.Count; ++i) {
        uint32_t lo = s.Start > from ? s.Start : from;
        uint32_t hi = segmentEnd < to ? segmentEnd : to;
        if (o->Keep.Start[i] > lo) lo = o->Keep.Start[i];
        if (o->Keep.End[i] < hi) hi = o->Keep.End[i];
        if (lo < hi) memcpy(o->Buffer + o->Base[i] + (lo - o->Keep.Start[i]), s.Bytes + (lo - s.Start), hi - lo);
    }
    return true;
}

// After the chunk [done, total): History becomes its last kXpkHistory bytes.
bool MoveHistory(PartOutput* o, uint32_t done, uint32_t total, const Segment& s) {
    if (!o->History) {
        o->History = (uint8_t*)HostAlloc(kXpkHistory);
        if (!o->History) return false;
    }
    const int64_t base = (int64_t)total - kXpkHistory;  // output offset of History[0]
    const uint32_t added = total - done;
    if (added < kXpkHistory) {
        const uint32_t kept = kXpkHistory - added;
        if (o->HistoryValid) {
            memmove(o->History, o->History + added, kept);
        } else {
            // Bytes before the output's start are zeros.
            const uint32_t from = base > 0 ? (uint32_t)base : 0;
            memset(o->History, 0, (size_t)(from - base));
            CopyOutput(*o, done, o->History + (from - base), from, done);
        }
        memset(o->History + kept, 0, added);
    } else {
        memset(o->History, 0, kXpkHistory);
    }
    const int64_t end = (int64_t)s.Start + s.Length;
    const int64_t lo = s.Start > base ? (int64_t)s.Start : base;
    if (lo < end) memcpy(o->History + (lo - base), s.Bytes + (lo - s.Start), (size_t)(end - lo));
    o->HistoryValid = true;
    return true;
}

// Every failure after the first chunk's growth goes through here: the
// output and the blocks kept beside it are the only blocks held between
// chunks.
int32_t Fail(PartOutput* o) {
    Release(o);
    return 0;
}

}  // namespace

int32_t UnpackXpk(HostFile file, uint8_t** outData, uint32_t* outSize) {
    const PayloadPart whole = {0xFFFFFFFFu, 0, nullptr, nullptr, 0};
    uint32_t held = 0;
    PayloadRegions regions;
    return UnpackXpkPart(file, &whole, outData, &held, outSize, &regions);
}

int32_t UnpackXpkPart(HostFile file, const PayloadPart* part, uint8_t** outData, uint32_t* outHeld,
                      uint32_t* outSize, PayloadRegions* outRegions) {
    FileBytes source = MakeFileBytes(file);
    const uint32_t streamLength = ReadBE32(&source);
    if (YAFA_TRUNCATED(source.Ended, "XPK header")) return 0;

    // A short read of the id is the end of the file, not an id.
    uint8_t id[4];
    if (YAFA_TRUNCATED(HostRead(file, id, 4) != 4, "XPK header")) return 0;
    XpkPacker packer;
    if (TagIs(id, "FAST")) {
        packer = PackerFast;
    } else if (TagIs(id, "NUKE")) {
        packer = PackerNuke;
    } else if (TagIs(id, "RAKE")) {
        packer = PackerRake;
    } else {
        YAFA_FAILURE_IF(true, "unknown XPK packer '%s'", FailureId(id));
        return 0;
    }

    const uint32_t declared = ReadBE32(&source);
    HostSeek(file, 16, SeekCurrent);
    const uint32_t flags = ReadU8(&source);
    HostSeek(file, 3, SeekCurrent);
    if (flags & FlagExtraHeader) {
        const uint32_t extraLength = ReadBE16(&source);
        HostSeek(file, (int32_t)extraLength, SeekCurrent);
    }
    // The end of the file anywhere in the stream fails the call: without
    // this test a cut stream would be read on without end.
    if (YAFA_TRUNCATED(source.Ended, "XPK header")) return 0;
    const bool longHeaders = (flags & FlagLongHeaders) != 0;

    const uint32_t tail = part->Tail < kXpkHistory ? part->Tail : kXpkHistory;
    bool headerPending = part->RegionsOf != nullptr;
    PartOutput o;
    PayloadRegions prefix = {};
    prefix.Count = 1;
    prefix.End[0] = part->Prefix;
    if (headerPending && prefix.End[0] < part->HeaderBytes) prefix.End[0] = part->HeaderBytes;
    SetKeep(&o, prefix);
    // While the header is not known, what a chunk past the prefix gives is
    // kept only up to the header's end: the stretches that follow from it
    // may leave the rest out.
    PayloadRegions header = prefix;
    header.End[0] = part->HeaderBytes;
    uint32_t done = 0;
    for (;;) {
        const uint32_t type = ReadU8(&source);
        HostSeek(file, 3, SeekCurrent);
        uint32_t packedLength, unpackedLength;
        if (longHeaders) {
            packedLength = ReadBE32(&source);
            unpackedLength = ReadBE32(&source);
        } else {
            packedLength = ReadBE16(&source);
            unpackedLength = ReadBE16(&source);
        }
        if (YAFA_TRUNCATED(source.Ended, "XPK chunk header")) return Fail(&o);

        if (type == ChunkEnd) {
            // A stream without chunks has no buffer: null and 0. The kept
            // stretches are cut at the output's end.
            PayloadRegions kept = {};
            for (uint32_t i = 0; i < o.Keep.Count && o.Keep.Start[i] < done; ++i) {
                if (o.Keep.End[i] == o.Keep.Start[i]) continue;
                kept.Start[kept.Count] = o.Keep.Start[i];
                kept.End[kept.Count] = o.Keep.End[i] < done ? o.Keep.End[i] : done;
                ++kept.Count;
            }
            const uint32_t held = KeptBefore(o, done);
            if (o.Buffer && !o.HistoryValid && o.Held == done) {
                // The spare bytes as the last chunk left them on zeros,
                // and the block cut to the output and its spare bytes.
                const uint32_t spareEnd = done + kXpkSpare;
                const uint32_t from = o.Written > done ? o.Written : done;
                if (from < spareEnd) ClearOutput(&o, from, spareEnd);
                if (o.Room > spareEnd) {
                    uint8_t* cut = (uint8_t*)HostRealloc(o.Buffer, spareEnd);
                    if (cut) {
                        o.Buffer = cut;
                        o.Room = spareEnd;
                    }
                }
            }
            if (held < done && (tail != 0 || !o.Buffer)) {
                // The tail behind the stretches; a caller that asked for
                // neither still gets a block.
                const uint32_t t = tail < done ? tail : done;
                uint8_t* result = (uint8_t*)HostRealloc(o.Buffer, held + t);
                if (!result) return Fail(&o);
                o.Buffer = result;
                CopyOutput(o, done, result + held, done - t, done);
            }
            if (o.History) HostFree(o.History);
            if (o.Scratch) HostFree(o.Scratch);
            *outData = o.Buffer;
            *outHeld = held;
            *outSize = done;
            *outRegions = kept;
            return 1;
        }

        // Sizes are checked before anything is grown or read, in 64 bits.
        const uint64_t total = (uint64_t)done + unpackedLength;
        if (YAFA_FAILS(total > kMaxTotal, "XPK stream unpacks to more than 2 GB")) return Fail(&o);
        const uint64_t rounded = ((uint64_t)packedLength + 3) & ~(uint64_t)3;
        if (type == ChunkStored || type == ChunkPacked) {
            if (YAFA_FAILS(rounded > kMaxRead, "XPK chunk of %u packed bytes is too large", packedLength))
                return Fail(&o);
            // A stored chunk lands in the output buffer, padding included:
            // it must fit in the chunk's place plus the spare bytes.
            if (YAFA_FAILS(type == ChunkStored && rounded > (uint64_t)unpackedLength + kXpkSpare,
                           "XPK stored chunk of %u bytes does not fit its %u unpacked bytes",
                           packedLength, unpackedLength)) {
                return Fail(&o);
            }
        }
        const int32_t readLength = (int32_t)rounded;
        const uint32_t end = (uint32_t)total;

        if (o.Held == done && end <= o.Keep.End[0]) {
            // The whole chunk is wanted: decoded in place, in the buffer
            // that holds all the output so far.
            const uint32_t spareEnd = end + kXpkSpare;
            if (!o.Buffer || spareEnd > o.Room) {
                // Sized once from the declared unpacked length, within what
                // is kept, what a stream may unpack to and what the declared
                // stream length can unpack to (a header that declares sizes
                // it does not hold costs what its chunks would); grown to
                // the chunk's needs only where the header declared less.
                uint64_t size = spareEnd;
                if (!o.Buffer) {
                    uint64_t hinted = declared < o.Keep.End[0] ? declared : o.Keep.End[0];
                    const uint64_t most = MaxStreamOutput(packer, streamLength);
                    if (hinted > most) hinted = most;
                    if (hinted <= kMaxTotal && hinted + kXpkSpare > size) size = hinted + kXpkSpare;
                }
                uint8_t* grown = (uint8_t*)HostRealloc(o.Buffer, (uint32_t)size);
                if (!grown) return Fail(&o);
                o.Buffer = grown;
                o.Room = (uint32_t)size;
            }
            if (o.HistoryValid) o.ZeroFrom = o.ZeroTo = 0;
            o.Held = end;
            o.HistoryValid = false;

            // Chunk data comes in one Read; a count other than asked for is
            // the end of the file (the rest of the chunk would be missing),
            // and fails the call like every other end of the file. No byte
            // of the result, and no byte a decoder may take as a match
            // source, is left as the host's memory held it.
            uint8_t* chunkOut = o.Buffer + done;
            if (type == ChunkStored && readLength != 0) {
                if (YAFA_TRUNCATED(HostRead(file, chunkOut, readLength) != readLength, "XPK chunk data")) {
                    return Fail(&o);
                }
                const uint32_t stored = done + (uint32_t)readLength;
                if (stored < end) memset(o.Buffer + stored, 0, end - stored);
                Wrote(&o, stored > end ? stored : end);
            } else if (type == ChunkPacked && readLength != 0) {
                // An empty packed chunk is not decoded: every decoder stops
                // on it before writing anything, so no input buffer is
                // needed.
                uint8_t* in = ReadChunkData(file, (uint32_t)readLength);
                if (!in) return Fail(&o);
                uint8_t* chunkEnd = o.Buffer + end;
                uint8_t* bufferEnd = o.Buffer + spareEnd;
                // Whatever the decoder reports, the stream goes on at the
                // chunk's declared end.
                auto decode = [&](ChunkWrites* writes) {
                    switch (packer) {
                        case PackerFast:
                            return DecodeFastWrites(in, packedLength, chunkOut, o.Buffer, bufferEnd, writes);
                        case PackerNuke:
                            return DecodeNukeWrites(in, packedLength, chunkOut, chunkEnd, o.Buffer, bufferEnd, writes);
                        case PackerRake:
                            return DecodeRakeWrites(in, packedLength, chunkOut, chunkEnd, bufferEnd, writes);
                    }
                    return ChunkStopped;
                };
                if (packer == PackerRake) ClearOutput(&o, end, spareEnd);
                ChunkWrites writes = {nullptr, false};
                if (decode(&writes) == ChunkDone && !writes.KeptOutput) {
                    const uint32_t reached = (uint32_t)(writes.Reached - o.Buffer);
                    if (packer == PackerRake) {
                        memset(chunkOut, 0, reached - done);
                        Wrote(&o, end);
                    } else {
                        if (reached < end) memset(o.Buffer + reached, 0, end - reached);
                        Wrote(&o, reached > end ? reached : end);
                    }
                } else {
                    memset(chunkOut, 0, spareEnd - done);
                    decode(nullptr);
                    Wrote(&o, spareEnd);
                }
                HostFree(in);
            } else {
                // A chunk of unknown type, or an empty one.
                memset(chunkOut, 0, end - done);
                Wrote(&o, end);
            }
        } else {
            // The chunk reaches past the kept output. What it gives is
            // wanted where it is kept, for the window when a tail is asked
            // for or later output is kept (FAST and NUKE matches reach back
            // into it), and while the header may still say what is kept.
            const bool wanted = KeptBefore(o, end) > o.Held || tail != 0 || KeptFrom(o, end) || headerPending;
            Segment segment = {done, nullptr, 0};
            uint8_t* work = nullptr;
            if (!wanted) {
                // Read and dropped, so that a cut file fails as it would.
                if (readLength != 0 && (type == ChunkStored || type == ChunkPacked)) {
                    if (!o.Scratch) {
                        o.Scratch = (uint8_t*)HostAlloc(kScratchSize);
                        if (!o.Scratch) return Fail(&o);
                    }
                    for (uint32_t left = (uint32_t)readLength; left != 0;) {
                        const int32_t piece = (int32_t)(left < kScratchSize ? left : kScratchSize);
                        if (YAFA_TRUNCATED(HostRead(file, o.Scratch, piece) != piece, "XPK chunk data")) {
                            return Fail(&o);
                        }
                        left -= (uint32_t)piece;
                    }
                }
                done = end;
                continue;
            }
            if (type == ChunkStored && readLength != 0) {
                // Only the first U bytes of the data are output; the
                // padding behind them lands in the spare area.
                work = ReadChunkData(file, (uint32_t)readLength);
                if (!work) return Fail(&o);
                segment.Bytes = work;
                segment.Length = (uint32_t)readLength < unpackedLength ? (uint32_t)readLength : unpackedLength;
            } else if (type == ChunkPacked && readLength != 0) {
                uint8_t* in = ReadChunkData(file, (uint32_t)readLength);
                if (!in) return Fail(&o);
                const uint64_t most = MaxChunkOutput(packer, in, rounded);
                // Decoded as in the whole buffer: FAST and NUKE after the
                // history, RAKE down from the chunk's end (it copies only
                // from above); where the declared length is beyond what
                // the decoder can write, the room it cannot reach is left
                // out, and NUKE's end test is one it cannot reach either.
                const bool capped = unpackedLength > most;
                const uint32_t reach = capped ? (uint32_t)most : unpackedLength;
                const uint32_t history = packer == PackerRake ? 0 : done < kXpkHistory ? done : kXpkHistory;
                const uint32_t workSize = history + reach + kXpkSpare;
                work = (uint8_t*)HostAlloc(workSize);
                if (!work) {
                    HostFree(in);
                    return Fail(&o);
                }
                CopyOutput(o, done, work, done - history, done);
                memset(work + history, 0, reach + kXpkSpare);
                uint8_t* chunkOut = work + history;
                switch (packer) {
                    case PackerFast:
                        DecodeFast(in, packedLength, chunkOut, work, work + workSize);
                        break;
                    case PackerNuke:
                        DecodeNuke(in, packedLength, chunkOut, chunkOut + reach, work, work + workSize);
                        break;
                    case PackerRake:
                        DecodeRake(in, packedLength, chunkOut, chunkOut + reach, work + workSize);
                        break;
                }
                HostFree(in);
                segment.Start = packer == PackerRake ? end - reach : done;
                segment.Bytes = chunkOut;
                segment.Length = reach;
            }
            bool ok = true;
            if (headerPending) {
                const PayloadRegions keep = o.Keep;
                SetKeep(&o, header);
                ok = KeepSegment(&o, segment, done, end);
                SetKeep(&o, keep);
                if (ok && o.Held >= part->HeaderBytes) {
                    TakeRegions(&o, part);
                    headerPending = false;
                }
            }
            if (ok) ok = KeepSegment(&o, segment, done, end);
            if (ok && (tail != 0 || KeptFrom(o, end))) ok = MoveHistory(&o, done, end, segment);
            if (work) HostFree(work);
            if (!ok) return Fail(&o);
        }
        done = end;
        if (headerPending && o.Held >= part->HeaderBytes) {
            TakeRegions(&o, part);
            headerPending = false;
        }
    }
}
