#pragma once

#include <stdint.h>

#include "host/host_api.h"

// Unpacks the S404 stream that follows the tag "S404" in `file`.
// `inOutSize` holds the stored payload size (tag and header included) on the
// way in and the unpacked size on success. Returns 1 with the output in
// `outData` (owned by the caller), or 0 with everything released.
int32_t UnpackS404(HostFile file, uint8_t** outData, uint32_t* inOutSize);
