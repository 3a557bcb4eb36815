// Test-kit packer for S404 payloads: LZ77 with hash chains over the input
// read back to front (S404 output is produced from the end), literal runs,
// and the three offset tiers. The result is the whole payload as it lies in
// a YAFA BODY: the tag "S404", the ignored first word, the unpacked size U,
// the end offset P and the packed data.
#pragma once

#include <stdint.h>

#include <vector>

namespace testkit {

enum class S404Tier : uint8_t { Auto, Near, Middle, Far };

// One code, in decoding order (the first produces the last byte).
struct S404Token {
    enum Kind : uint8_t { Literal, Run, Match };
    Kind kind = Literal;
    uint8_t Byte = 0;            // Literal
    std::vector<uint8_t> Bytes;  // Run: 14..45 bytes, the first lands highest
    uint32_t Length = 0;         // Match: 2 or more
    uint16_t Offset = 0;         // Match: each byte comes from Offset + 1 above
    // Match: the tier to code the offset with. Auto takes near below 32,
    // middle below 544, else far. A forced far tier codes (Offset - 544)
    // modulo 65536 in v bits, which must fit.
    S404Tier Tier = S404Tier::Auto;
};

struct S404PackOptions {
    uint32_t V = 16;  // far-offset width written at P - 4 (6..16 for a usable stream)
    // Stream bits placed in the initial word, 0..15; -1 picks the count that
    // makes the last stream word full.
    int K = -1;
    uint32_t FirstWord = 0;      // the header word the decoder ignores
    uint16_t KWordHighBits = 0;  // the ignored upper 12 bits of the word at P
    uint32_t LeadBytes = 0;      // unused bytes before the stream's last word (P grows)
    uint32_t MaxLength = 0;      // longest match the parser makes, 0: no limit
    uint32_t ChainDepth = 64;
    bool UseRuns = true;  // code 14 or more literals in a row as literal runs
};

// Codes a token list; `unpackedSize` goes into the header as U (normally
// the bytes the tokens produce). Throws std::invalid_argument for a token
// that cannot be coded.
std::vector<uint8_t> EncodeS404Tokens(const std::vector<S404Token>& tokens, uint32_t unpackedSize,
                                      const S404PackOptions& options = S404PackOptions());

// Greedy LZ77 parse of `bytes` for options.V (tokens in decoding order).
std::vector<S404Token> ParseS404(const std::vector<uint8_t>& bytes,
                                 const S404PackOptions& options = S404PackOptions());

std::vector<uint8_t> PackS404(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> PackS404With(const std::vector<uint8_t>& bytes, const S404PackOptions& options);

// The farthest copy distance (Offset + 1) a far offset of width v reaches.
uint32_t S404MaxDistance(uint32_t v);

}  // namespace testkit
