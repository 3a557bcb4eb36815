// Big-endian numbers from a file, byte by byte through the host's ReadByte,
// for the chunk walk and the XPK and S404 headers. Numbers in memory are
// read with the loads of host/bytes.h.
#pragma once

#include <stdint.h>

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
