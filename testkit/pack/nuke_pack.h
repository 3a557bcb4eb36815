// NUKE packer for tests: real LZ77 (hash chains, lazy parse) into NUKE
// chunks, and a writer of the four interleaved bit readers for hand-made
// streams.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "testkit/yafa_writer.h"

namespace testkit {

constexpr size_t kNukeMaxDistance = 27295;      // long lengths
constexpr size_t kNukeMaxDistance3 = 27279;     // length 3
constexpr size_t kNukeMaxDistance2 = 847;       // length 2
constexpr size_t kNukeMinLength = 2;

// Whether NUKE can code a match of this length at this distance.
bool NukeCanCode(size_t length, size_t distance);
// The match code for a length and a distance that NukeCanCode accepts: the
// narrowest distance field of the length's class.
int NukeMatchCode(size_t length, size_t distance);

struct NukePackStats {
    size_t codeCounts[16] = {};
    size_t singleLiterals = 0;   // literal steps of one byte
    size_t literalRuns = 0;      // literal steps of two or more
    size_t longestRun = 0;
    size_t matches = 0;
    size_t matchAfterMatch = 0;  // matches right after a match (flag 1)
    size_t extensionNibbles = 0;
    size_t maxDistance = 0;
    size_t maxLength = 0;
    size_t overlapping = 0;
    size_t intoHistory = 0;
};

// The forward stream as the decoder's four readers take it: each value is
// put into its reader's current word, and a reader that has none left gets
// a new word at the end of the stream, in the order the decoder will read
// them.
class NukeStreamWriter {
  public:
    void Flag(uint32_t bit);
    void Pair(uint32_t value);            // 0..3
    void Nibble(uint32_t value);          // 0..15
    void Offset(uint32_t value, int bits);  // 4..14 bits
    // A literal step of `count` literals (count >= 1): the flags and pairs
    // (the literal bytes themselves go into the literal area).
    void LiteralStep(size_t count);
    // A match after its leading flag, if any: code, distance, length.
    void Match(size_t length, size_t distance, NukePackStats* stats = nullptr);
    const Bytes& Stream() const { return stream_; }

  private:
    size_t Reserve(size_t bytes);
    Bytes stream_;
    size_t flagSlot_ = 0, flagsLeft_ = 0;
    size_t pairSlot_ = 0, pairsLeft_ = 0;
    size_t nibbleSlot_ = 0, nibblesLeft_ = 0;
    size_t offsetSlot_ = 0, offsetFree_ = 0;
};

// A NUKE chunk from its forward stream and its literals in output order
// (the first literal goes to offset P - 1).
Bytes NukeChunk(const Bytes& stream, const Bytes& literalsInOrder);

// Packs `data[history, size)` into one NUKE chunk; matches may reach into
// `data[0, history)` (the earlier chunks of a stream). The chunk ends with
// a literal step that ends exactly at the end of the data, so its output is
// exactly the data; empty data gives one literal step of one byte, written
// behind the (empty) chunk.
Bytes PackNuke(const Bytes& data, size_t history = 0, NukePackStats* stats = nullptr,
               bool lazy = true);

}  // namespace testkit
