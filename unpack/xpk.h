#pragma once

#include <stdint.h>

#include "host/host_api.h"

// Bytes of spare room behind the declared length of an XPK output buffer.
// Chunk decoders may write up to this far past their chunk's end.
constexpr uint32_t kXpkSpare = 16384;

// Unpacks the XPK stream that follows the tag "XPKF" in `file`. On success
// returns 1 with the payload in `outData` (a host block, owned by the caller;
// null when the stream has no chunk) and its length in `outSize`. On failure
// returns 0, has released everything it allocated and writes neither
// out-parameter.
int32_t UnpackXpk(HostFile file, uint8_t** outData, uint32_t* outSize);
