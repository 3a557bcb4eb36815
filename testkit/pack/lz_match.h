// A hash-chain LZ77 match finder and parser shared by the test kit's
// packers. It knows no format: the caller gives the limits (shortest and
// longest length, largest distance) and, where a format allows only some
// pairs of length and distance, a test for them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

namespace testkit {

struct LzMatch {
    size_t length = 0;    // 0: no match
    size_t distance = 0;  // bytes back from the position, 1 or more
};

struct LzLimits {
    size_t minLength = 3;     // 2 or more
    size_t maxLength = 18;
    size_t maxDistance = 4095;
    size_t maxChain = 128;    // candidates tried per position
};

// Whether a format can code a match of this length at this distance. A
// candidate that it refuses is passed over (shorter lengths of the same
// candidate are not tried).
using LzAccept = std::function<bool(size_t length, size_t distance)>;

// Longest-match search over one buffer `data[0, size)`. Every position
// below the search position is a candidate source once inserted; matches
// may overlap the bytes they produce (distance below length).
class LzMatchFinder {
  public:
    LzMatchFinder(const uint8_t* data, size_t size, const LzLimits& limits,
                  LzAccept accept = nullptr);

    // Makes every position below `pos` a candidate (positions are inserted
    // once, in rising order).
    void InsertUpTo(size_t pos);

    // The longest acceptable match at `pos` that ends at or before `end`;
    // of equally long ones the nearest. Inserts the positions below `pos`
    // first.
    LzMatch Find(size_t pos, size_t end);

  private:
    uint32_t Hash(size_t pos) const;

    const uint8_t* data_;
    size_t size_;
    LzLimits limits_;
    LzAccept accept_;
    size_t keyLength_;
    size_t inserted_ = 0;
    std::vector<int64_t> head_;
    std::vector<int64_t> prev_;
};

// One token of a parse: a literal byte, or a match.
struct LzToken {
    bool literal = true;
    size_t length = 1;
    size_t distance = 0;
};

// Parses `data[start, end)`; the bytes before `start` are history that
// matches may copy from. Greedy takes the longest match at each position;
// lazy emits a literal instead when the next position has a longer match.
std::vector<LzToken> ParseLz77(const uint8_t* data, size_t start, size_t end,
                               const LzLimits& limits, bool lazy, LzAccept accept = nullptr);

// Counts a match that starts at output position `pos` in a packer's
// statistics: any record with the fields matches, maxDistance, maxLength,
// overlapping (distance below length) and intoHistory (source before
// `history`, where the chunk starts).
template <typename Stats>
void CountLzMatch(Stats* stats, const LzToken& match, size_t pos, size_t history) {
    ++stats->matches;
    if (match.distance > stats->maxDistance) stats->maxDistance = match.distance;
    if (match.length > stats->maxLength) stats->maxLength = match.length;
    if (match.distance < match.length) ++stats->overlapping;
    if (pos - match.distance < history) ++stats->intoHistory;
}

}  // namespace testkit
