// Plain reference decoder for S404 payloads, straight from the format
// description: a 16-bit bit reader that fetches one word when it runs out,
// and byte-by-byte copies. It applies the same limits as UnpackS404 and
// gives the same result, so that the two can be compared on any input.
#pragma once

#include <stdint.h>

#include <vector>

namespace testkit {

// `file` holds the bytes of the file from the tag "S404" on (everything up
// to the file's end); `payloadSize` is the size the caller passes to
// UnpackS404. Returns true with the unpacked bytes in `output`, or false
// where UnpackS404 returns 0 (allocation failures aside).
bool RefUnpackS404(const std::vector<uint8_t>& file, uint32_t payloadSize,
                   std::vector<uint8_t>* output);

}  // namespace testkit
