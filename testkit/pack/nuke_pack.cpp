/*
 * Packs bytes into a NUKE chunk: a stream of control words at the front and the literals,
 * reversed, at the back. PackNuke takes tokens from ParseLz77, makes sure that the last one is a
 * literal, then drives NukeStreamWriter, which interleaves flags, pairs, nibbles and offset bits.
 * Each of these four kinds has its own current word, reserved when its first bit is due and filled
 * in by later calls, so the order of the calls fixes the layout of the stream.
 */
#include "testkit/pack/nuke_pack.h"

#include <stdlib.h>

#include "testkit/pack/lz_match.h"

namespace testkit {

namespace {

// Offset widths and smallest distances of the 16 match codes: 0 to 3 serve length 2, 4 to 9 length
// 3, and 10 to 15 longer matches. Within a class a base is the previous base plus the size of its
// range, as in 16 + 64 = 80, so the ranges adjoin without gaps.
constexpr int kBits[16] = {4, 6, 8, 9, 4, 7, 9, 11, 13, 14, 5, 7, 9, 11, 13, 14};
constexpr size_t kBase[16] = {0, 16, 80, 336, 0, 16, 144, 656, 2704, 10896, 0, 32, 160, 672, 2720, 10912};

int FirstCodeOfClass(size_t length) { return length == 2 ? 0 : length == 3 ? 4 : 10; }
int LastCodeOfClass(size_t length) { return length == 2 ? 3 : length == 3 ? 9 : 15; }

void SetBits16(Bytes& b, size_t slot, uint32_t value, int shift) {
    // Only ORs the value in, so the target bits must still be 0, as Reserve leaves them.
    const uint32_t word = ((uint32_t)b[slot] << 8 | b[slot + 1]) | (value << shift);
    b[slot] = (uint8_t)(word >> 8);
    b[slot + 1] = (uint8_t)word;
}

}  // namespace

bool NukeCanCode(size_t length, size_t distance) {
    if (length < 2) return false;
    if (length == 2) return distance <= kNukeMaxDistance2;
    if (length == 3) return distance <= kNukeMaxDistance3;
    return distance <= kNukeMaxDistance;
}

int NukeMatchCode(size_t length, size_t distance) {
    if (!NukeCanCode(length, distance)) abort();
    // The first range that reaches the distance needs the fewest offset bits: length 3 at distance
    // 200 is past codes 4 and 5 and takes code 6, with offset 200 - 144 = 56 in 9 bits.
    for (int k = FirstCodeOfClass(length); k <= LastCodeOfClass(length); ++k) {
        if (distance < kBase[k] + (size_t(1) << kBits[k])) return k;
    }
    abort();
}

size_t NukeStreamWriter::Reserve(size_t bytes) {
    const size_t slot = stream_.size();
    stream_.resize(slot + bytes, 0);
    return slot;
}

void NukeStreamWriter::Flag(uint32_t bit) {
    if (flagsLeft_ == 0) {
        flagSlot_ = Reserve(2);
        flagsLeft_ = 16;
    }
    --flagsLeft_;
    SetBits16(stream_, flagSlot_, bit & 1, (int)flagsLeft_);
}

void NukeStreamWriter::Pair(uint32_t value) {
    if (pairsLeft_ == 0) {
        pairSlot_ = Reserve(2);
        pairsLeft_ = 8;
    }
    --pairsLeft_;
    SetBits16(stream_, pairSlot_, value & 3, (int)(2 * pairsLeft_));
}

void NukeStreamWriter::Nibble(uint32_t value) {
    if (nibblesLeft_ == 0) {
        nibbleSlot_ = Reserve(4);
        nibblesLeft_ = 8;
    }
    const int index = 8 - (int)nibblesLeft_;  // lowest nibble first
    --nibblesLeft_;
    // The 32-bit word is big-endian: nibble i sits in byte 3 - i / 2.
    uint8_t& byte = stream_[nibbleSlot_ + 3 - index / 2];
    byte |= (uint8_t)((value & 15) << (4 * (index % 2)));
}

void NukeStreamWriter::Offset(uint32_t value, int bits) {
    // Highest bit first, and a value may straddle two words: with 3 bits free, a 7-bit offset puts
    // its low 4 bits into a new word.
    for (int i = bits - 1; i >= 0; --i) {
        if (offsetFree_ == 0) {
            offsetSlot_ = Reserve(2);
            offsetFree_ = 16;
        }
        --offsetFree_;
        SetBits16(stream_, offsetSlot_, (value >> i) & 1, (int)offsetFree_);
    }
}

void NukeStreamWriter::LiteralStep(size_t count) {
    Flag(0);
    if (count == 1) {
        Flag(1);
        return;
    }
    Flag(0);
    // A zero pair adds 3 literals and the last pair, 3 down to 1, stands for 2 to 4: a run of 7 is
    // written as 0, 1. The count must be at least 1, since 0 would wrap the subtraction.
    const size_t zeros = (count - 2) / 3;
    for (size_t i = 0; i < zeros; ++i) Pair(0);
    Pair((uint32_t)(5 - (count - 3 * zeros)));
}

void NukeStreamWriter::Match(size_t length, size_t distance, NukePackStats* stats) {
    const int k = NukeMatchCode(length, distance);
    Nibble((uint32_t)k);
    Offset((uint32_t)(distance - kBase[k]), kBits[k]);
    if (stats) ++stats->codeCounts[k];
    if (length < 4) return;
    if (length <= 6) {
        Pair((uint32_t)(7 - length));
        return;
    }
    Pair(0);
    // A zero nibble adds 15 and goes on, while the closing one holds 16 minus the rest: length 30
    // leaves 24, written as 0, 7.
    size_t rest = length - 6;
    while (rest > 15) {
        Nibble(0);
        rest -= 15;
        if (stats) ++stats->extensionNibbles;
    }
    Nibble((uint32_t)(16 - rest));
    if (stats) ++stats->extensionNibbles;
}

Bytes NukeChunk(const Bytes& stream, const Bytes& literalsInOrder) {
    Bytes chunk = stream;
    chunk.insert(chunk.end(), literalsInOrder.rbegin(), literalsInOrder.rend());
    return chunk;
}

Bytes PackNuke(const Bytes& data, size_t history, NukePackStats* stats, bool lazy) {
    NukePackStats local;
    NukePackStats& s = stats ? *stats : local;
    s = NukePackStats{};
    LzLimits limits;
    limits.minLength = kNukeMinLength;
    limits.maxLength = 1 << 16;
    limits.maxDistance = kNukeMaxDistance;
    std::vector<LzToken> tokens =
        ParseLz77(data.data(), history, data.size(), limits, lazy, &NukeCanCode);

    // The chunk must end with a literal step: a final match gives up its
    // last byte when the shorter match can still be coded, else all of it.
    if (!tokens.empty() && !tokens.back().literal) {
        LzToken last = tokens.back();
        tokens.pop_back();
        // Shortening can move a match into a class with a smaller reach, hence the second test; a
        // 2-byte match cannot shrink and becomes two literals.
        if (last.length > 2 && NukeCanCode(last.length - 1, last.distance)) {
            --last.length;
            tokens.push_back(last);
            tokens.push_back(LzToken{});
        } else {
            for (size_t i = 0; i < last.length; ++i) tokens.push_back(LzToken{});
        }
    }

    NukeStreamWriter writer;
    Bytes literals;
    size_t pos = history;
    bool afterLiterals = false;  // a match follows a literal step without a flag
    size_t i = 0;
    if (tokens.empty()) {
        // Nothing to produce, but the decoder ends only after a literal step.
        writer.LiteralStep(1);
        literals.push_back(0);
        ++s.singleLiterals;
    }
    while (i < tokens.size()) {
        if (tokens[i].literal) {
            size_t count = 0;
            // Neighbouring literals must share one step, because a literal step that is not the
            // last is followed by a match without a flag.
            while (i < tokens.size() && tokens[i].literal) {
                literals.push_back(data[pos++]);
                ++count;
                ++i;
            }
            writer.LiteralStep(count);
            if (count == 1) {
                ++s.singleLiterals;
            } else {
                ++s.literalRuns;
                if (count > s.longestRun) s.longestRun = count;
            }
            afterLiterals = true;
            continue;
        }
        const LzToken& t = tokens[i++];
        if (!afterLiterals) {
            writer.Flag(1);
            if (pos > history) ++s.matchAfterMatch;
        }
        writer.Match(t.length, t.distance, &s);
        CountLzMatch(&s, t, pos, history);
        pos += t.length;
        afterLiterals = false;
    }
    return NukeChunk(writer.Stream(), literals);
}

}  // namespace testkit
