// Big-endian numbers, from a file through the host's ReadByte and from
// memory. Every number in YAFA, XPK and S404 data is big-endian; these
// helpers are the only place that knows it, so the same code runs on big-
// and little-endian machines.
#pragma once

#include <stdint.h>
#include <string.h>

#include "host/host_api.h"

// A byte source over a host file that remembers the end of the file: once
// ReadByte has delivered a value outside 0..255, Ended is set and every
// further value read is 0. Callers test Ended once after a group of reads.
struct FileBytes {
    HostFile File;
    bool Ended;
};

inline FileBytes MakeFileBytes(HostFile file) { return FileBytes{file, false}; }

uint32_t ReadU8(FileBytes* source);
uint32_t ReadBE16(FileBytes* source);
uint32_t ReadBE32(FileBytes* source);

inline uint32_t LoadBE16(const uint8_t* p) { return ((uint32_t)p[0] << 8) | p[1]; }
inline uint32_t LoadBE32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
// One 8-byte load, its bytes swapped on little-endian machines.
inline uint64_t LoadBE64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    v = __builtin_bswap64(v);
#endif
    return v;
}
