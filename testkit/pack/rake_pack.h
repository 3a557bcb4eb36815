// Test-kit packer for RAKE chunks: LZ77 with hash chains over the input
// read back to front (RAKE output is produced from the end downwards), coded
// with the fixed token code. PackRake gives the chunk's bytes; its length is
// the chunk's packed length P (the XPK writer pads it to 4). The chunk
// decodes to exactly the input when the decoder's place is the input's size.
#pragma once

#include <stdint.h>

#include <vector>

namespace testkit {

// One token, in decoding order (the first token produces the last bytes).
// Length 1 is a literal of `Byte`; 3..257 a match copying each byte from
// Offset + 1 bytes above it (Offset 0..18687).
struct RakeToken {
    uint16_t Length = 1;
    uint8_t Byte = 0;
    uint16_t Offset = 0;
};

// E is a 16-bit field and a chunk holds E - 4 tokens.
constexpr uint32_t kRakeMaxTokens = 65531;
constexpr uint32_t kRakeMaxDistance = 18688;

struct RakePackOptions {
    // Low bits of the first stream word left out of the stream, 0..32; -1
    // picks the count that makes the last stream word full.
    int K = -1;
    uint32_t MaxDistance = kRakeMaxDistance;  // 1..18688
    uint32_t MaxLength = 257;                 // 3..257; below 3 packs literals only
    uint32_t ChainDepth = 128;                // candidates tried per position
    // Fill the bits and bytes the decoder must ignore (the first word's low K
    // bits, the pad byte behind an odd E) with ones instead of zeros.
    bool FillIgnoredWithOnes = false;
};

// Codes a token list into a chunk. Throws std::invalid_argument for a token
// outside the ranges above and std::length_error for more than
// kRakeMaxTokens tokens. No tokens give the 4-byte chunk with E = 4, which
// decodes to nothing (the decoder treats it as damaged and stops at once).
std::vector<uint8_t> EncodeRakeTokens(const std::vector<RakeToken>& tokens,
                                      const RakePackOptions& options = RakePackOptions());

// The greedy LZ77 parse of `bytes` (tokens in decoding order).
std::vector<RakeToken> ParseRake(const std::vector<uint8_t>& bytes,
                                 const RakePackOptions& options = RakePackOptions());

// Parse and code. Throws std::length_error when the parse needs more than
// kRakeMaxTokens tokens (never for inputs of up to 65531 bytes).
std::vector<uint8_t> PackRake(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> PackRakeWith(const std::vector<uint8_t>& bytes, const RakePackOptions& options);

}  // namespace testkit
