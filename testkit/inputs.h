// Inputs for packer round trips and differential runs of every chunk
// decoder and the XPK reader, all from a fixed seed: each stresses a
// different part of a packer and decoder.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testkit/yafa_writer.h"

namespace testkit::inputs {

using testkit::Bytes;

inline Bytes Random(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (uint8_t& b : out) b = (uint8_t)rng();
    return out;
}

// `block` random bytes, then filler that shares no 3-byte sequence with
// them, then `block` again: the only long match lies exactly `distance`
// bytes back.
inline Bytes RepeatAt(size_t distance, size_t block, uint32_t seed) {
    Bytes out = Random(block, seed);
    std::mt19937 rng(seed + 1);
    // Filler bytes from 0x80 up, the block's bytes below: no match between them.
    for (uint8_t& b : out) b &= 0x7F;
    while (out.size() < distance) out.push_back((uint8_t)(0x80 | (rng() & 0x7F)));
    for (size_t i = 0; i < block; ++i) out.push_back(out[i]);
    return out;
}

// Words from a small vocabulary with spaces, punctuation and line breaks:
// many short and middle-distance matches.
inline Bytes Text(size_t size, uint32_t seed) {
    static const char* const kWords[] = {"the",   "frame", "delta", "plane",  "colour", "palette",
                                         "of",    "and",   "a",     "pixel",  "word",   "chunk",
                                         "is",    "to",    "in",    "stream", "packed", "output"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) {
        s += kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
        const uint32_t r = rng() % 16;
        s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
    }
    return Bytes(s.begin(), s.begin() + (long)size);
}

inline void Append(Bytes* to, const Bytes& more) { to->insert(to->end(), more.begin(), more.end()); }

// Runs of one byte and short repeating patterns.
inline Bytes Repetitive(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < size) {
        const size_t period = 1 + rng() % 6;
        const size_t count = 1 + rng() % 2000;
        Bytes pattern = Random(period, rng());
        for (size_t i = 0; i < count && b.size() < size; ++i) b.push_back(pattern[i % period]);
    }
    return b;
}

// Long stretches of text, random bytes and runs, and copies of earlier
// stretches from anywhere back: matches at every distance a window allows.
inline Bytes MixedFar(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < size) {
        const size_t part = 256 + rng() % 4096;
        switch (rng() % 5) {
            case 0: Append(&b, Random(part / 4, rng())); break;
            case 1: Append(&b, Repetitive(part, rng())); break;
            case 2:
                if (b.size() > part) {
                    const size_t from = rng() % (b.size() - part);
                    Bytes copy(b.begin() + (long)from, b.begin() + (long)(from + part));
                    Append(&b, copy);
                    break;
                }
                // fall through
            default: Append(&b, Text(part, rng())); break;
        }
    }
    b.resize(size);
    return b;
}

// A random block followed by a copy of itself: matches exist only at
// exactly `distance`.
inline Bytes RepeatAtDistance(size_t distance, size_t copy, uint32_t seed) {
    Bytes b = Random(distance, seed);
    for (size_t i = 0; i < copy; ++i) b.push_back(b[i]);
    return b;
}

// Runs of one byte, short periodic patterns (distances 2..7), copies from
// near and far, random stretches: every kind of match in one input.
inline Bytes Mixed(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        const uint32_t kind = rng() % 5;
        const size_t n = 1 + rng() % 300;
        if (kind == 0) {
            out.insert(out.end(), n, (uint8_t)rng());
        } else if (kind == 1) {
            const size_t period = 2 + rng() % 6;
            Bytes pattern = Random(period, rng());
            for (size_t i = 0; i < n; ++i) out.push_back(pattern[i % period]);
        } else if (kind == 2 && out.size() > 8) {
            const size_t back = 1 + rng() % std::min<size_t>(out.size(), 30000);
            const size_t from = out.size() - back;
            for (size_t i = 0; i < n; ++i) out.push_back(out[from + i]);
        } else if (kind == 3) {
            Bytes r = Random(n, rng());
            out.insert(out.end(), r.begin(), r.end());
        } else {
            Bytes t = Text(n, rng());
            out.insert(out.end(), t.begin(), t.end());
        }
    }
    out.resize(size);
    return out;
}

inline Bytes AllByteValues() {
    Bytes out;
    for (int i = 0; i < 256; ++i) out.push_back((uint8_t)i);
    for (int i = 255; i >= 0; --i) out.push_back((uint8_t)i);
    return out;
}

struct Case {
    std::string name;
    Bytes data;
};

// The round-trip table. `maxDistance` is the format's largest distance, so
// that one case has its only match right there.
inline std::vector<Case> RoundTripCases(size_t maxDistance) {
    return {
        {"Empty", {}},
        {"OneByte", {0x5A}},
        {"TwoBytes", {0x5A, 0x5A}},
        {"AllByteValues", AllByteValues()},
        {"Random", Random(5000, 1)},
        {"Zeros", Bytes(20000, 0)},
        {"Periodic3", [] { Bytes b; for (int i = 0; i < 3000; ++i) b.push_back((uint8_t)"xyz"[i % 3]); return b; }()},
        {"Text", Text(12000, 2)},
        {"Mixed100K", Mixed(100000, 3)},
        {"AtMaxDistance", RepeatAt(maxDistance, 40, 4)},
        {"BeyondMaxDistance", RepeatAt(maxDistance + 1, 40, 5)},
    };
}

}  // namespace testkit::inputs
