// A 5 x 7 pixel font for the player's messages: capital letters, digits and
// the punctuation that messages use, column by column (bit 0 the top row).
#pragma once

#include <stdint.h>

namespace cli {

// The five columns of `c` (letters in either case; anything unknown as '?').
const uint8_t* GlyphColumns(char c);

}  // namespace cli
