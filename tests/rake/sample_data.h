// Inputs for round trips and differential runs of the LZ77 decoders (also
// used by the S404 tests): random, repetitive, text-like and mixed bytes,
// all from a fixed seed.
#pragma once

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

namespace sample_data {

using Bytes = std::vector<uint8_t>;

inline Bytes Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = (uint8_t)rng();
    return b;
}

// Words from a small vocabulary with spaces, punctuation and line breaks:
// many short and middle-distance matches.
inline Bytes Text(size_t n, uint32_t seed) {
    static const char* const words[] = {"the",   "frame", "delta", "plane",  "colour", "palette",
                                        "of",    "and",   "a",     "pixel",  "word",   "chunk",
                                        "is",    "to",    "in",    "stream", "packed", "output"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += words[rng() % (sizeof(words) / sizeof(words[0]))];
        const uint32_t r = rng() % 16;
        s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
    }
    return Bytes(s.begin(), s.begin() + (long)n);
}

// Runs of one byte and short repeating patterns.
inline Bytes Repetitive(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const size_t period = 1 + rng() % 6;
        const size_t count = 1 + rng() % 2000;
        Bytes pattern = Random(period, rng());
        for (size_t i = 0; i < count && b.size() < n; ++i) b.push_back(pattern[i % period]);
    }
    return b;
}

inline void Append(Bytes* to, const Bytes& more) { to->insert(to->end(), more.begin(), more.end()); }

// Text, random stretches, runs and copies of earlier stretches from far back.
inline Bytes Mixed(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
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
    b.resize(n);
    return b;
}

inline Bytes AllByteValues() {
    Bytes b(256);
    for (size_t i = 0; i < 256; ++i) b[i] = (uint8_t)i;
    return b;
}

// A random block followed by a copy of itself: matches exist only at
// exactly `distance`.
inline Bytes RepeatAtDistance(size_t distance, size_t copy, uint32_t seed) {
    Bytes b = Random(distance, seed);
    for (size_t i = 0; i < copy; ++i) b.push_back(b[i]);
    return b;
}

}  // namespace sample_data
