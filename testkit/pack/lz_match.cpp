/*
 * Finds repeats through hash chains and cuts a buffer into literal and match tokens. `head_` holds
 * the newest inserted position for each hash and `prev_` links a position to the next older one,
 * with -1 ending the chain. Find inserts what lies below its position before it walks a chain, so
 * calls on one finder need rising positions, which ParseLz77 keeps to.
 */
#include "testkit/pack/lz_match.h"

namespace testkit {

namespace {
constexpr int kHashBits = 16;
}

LzMatchFinder::LzMatchFinder(const uint8_t* data, size_t size, const LzLimits& limits,
                             LzAccept accept)
    : data_(data),
      size_(size),
      limits_(limits),
      accept_(std::move(accept)),
      keyLength_(limits.minLength < 3 ? 2 : 3),
      head_(size_t(1) << kHashBits, -1),
      prev_(size, -1) {}

uint32_t LzMatchFinder::Hash(size_t pos) const {
    // Two bytes index the 65536 entries exactly; three-byte keys can collide, so Find compares the
    // real bytes.
    if (keyLength_ == 2) return (uint32_t)data_[pos] << 8 | data_[pos + 1];
    const uint32_t key = (uint32_t)data_[pos] << 16 | (uint32_t)data_[pos + 1] << 8 | data_[pos + 2];
    return (key * 2654435761u) >> (32 - kHashBits);
}

void LzMatchFinder::InsertUpTo(size_t pos) {
    for (; inserted_ < pos && inserted_ < size_; ++inserted_) {
        // Too near the end for a full key: the position counts as inserted but joins no chain.
        if (inserted_ + keyLength_ > size_) continue;
        const uint32_t h = Hash(inserted_);
        prev_[inserted_] = head_[h];
        head_[h] = (int64_t)inserted_;
    }
}

LzMatch LzMatchFinder::Find(size_t pos, size_t end) {
    InsertUpTo(pos);
    LzMatch best;
    if (end > size_) end = size_;
    if (pos + keyLength_ > end || pos + limits_.minLength > end) return best;
    size_t limit = end - pos;
    if (limit > limits_.maxLength) limit = limits_.maxLength;
    size_t chain = limits_.maxChain;
    for (int64_t candidate = head_[Hash(pos)]; candidate >= 0 && chain > 0;
         candidate = prev_[candidate], --chain) {
        const size_t distance = pos - (size_t)candidate;
        // Chains run from near to far, so the remaining candidates are out of range too.
        if (distance > limits_.maxDistance) break;
        const uint8_t* a = data_ + candidate;
        const uint8_t* b = data_ + pos;
        // A longer match must also agree at offset best.length, which is below `limit` here
        // because a match of full length ends the loop.
        if (best.length > 0 && a[best.length] != b[best.length]) continue;
        size_t length = 0;
        while (length < limit && a[length] == b[length]) ++length;
        if (length < limits_.minLength || length <= best.length) continue;
        if (accept_ && !accept_(length, distance)) continue;
        best.length = length;
        best.distance = distance;
        if (length == limit) break;
    }
    return best;
}

std::vector<LzToken> ParseLz77(const uint8_t* data, size_t start, size_t end,
                               const LzLimits& limits, bool lazy, LzAccept accept) {
    std::vector<LzToken> tokens;
    LzMatchFinder finder(data, end, limits, std::move(accept));
    size_t pos = start;
    LzMatch current = finder.Find(pos, end);
    while (pos < end) {
        if (current.length == 0) {
            tokens.push_back(LzToken{});
            ++pos;
            current = finder.Find(pos, end);
            continue;
        }
        if (lazy && pos + 1 < end) {
            const LzMatch next = finder.Find(pos + 1, end);
            // With 4 bytes here and 5 one byte on, a literal goes out and the 5 is then tested
            // against its own successor.
            if (next.length > current.length) {
                tokens.push_back(LzToken{});
                ++pos;
                current = next;
                continue;
            }
        }
        tokens.push_back(LzToken{false, current.length, current.distance});
        pos += current.length;
        current = finder.Find(pos, end);
    }
    return tokens;
}

}  // namespace testkit
