// FAST packer for tests: real LZ77 (hash chains, lazy parse) into FAST
// chunks that the module's decoder turns back into the input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "testkit/yafa_writer.h"

namespace testkit {

constexpr size_t kFastMaxDistance = 4095;
constexpr size_t kFastMaxLength = 18;
constexpr size_t kFastMinLength = 3;

// What a packed chunk holds, for tests that want to see that a case was
// really produced.
struct FastPackStats {
    size_t literals = 0;         // literal flags for input bytes
    size_t matches = 0;
    size_t paddingLiterals = 0;  // spare flags of the last control word
    size_t maxDistance = 0;
    size_t maxLength = 0;
    size_t overlapping = 0;      // matches with distance below length
    size_t intoHistory = 0;      // matches whose source starts before the chunk
};

// Packs `data[history, size)` into one FAST chunk; matches may reach back
// into `data[0, history)`, which the decoder must find in its output buffer
// right before the chunk (the earlier chunks of a stream). The result is
// the chunk's P bytes, unpadded. The last control word's spare flags are
// literal flags whose bytes are added to the literal area, so that the
// decoder ends exactly on its own end test (ChunkDone); they produce up to
// 15 bytes behind the chunk's end (up to 16 for empty input, which still
// needs one control word).
Bytes PackFast(const Bytes& data, size_t history = 0, FastPackStats* stats = nullptr,
               bool lazy = true);

// One FAST control word, match word and chunk assembly, for hand-made
// streams: literals first, then the words in the order the decoder needs
// them (the first word ends up at P - 2).
uint16_t FastMatchWord(size_t distance, size_t length);
Bytes FastChunk(const Bytes& literals, const std::vector<uint16_t>& wordsInOrder);

}  // namespace testkit
