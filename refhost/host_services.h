// The reference host's services: the HostApi tables it hands a module, with
// files through POSIX stdio or held in memory, memory through the malloc
// family, and the instruments tests need: accounting of every live block,
// fault injection, allocation caps, short reads and a record of every call.
//
// The tables are plain C function pointers without a context argument, as
// the host application's are, so the host's state is one per process.
// Everything here is single-threaded, like the module's callers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/host_api.h"

namespace refhost {

enum class Op : uint8_t {
    Open, OpenTags, Close, Seek, Read, ReadByte,
    Alloc, AllocWithFlags, Realloc, Free, RegisterFileType,
    CopyMem,  // exec's CopyMem, through the emulated exec (refhost/exec_emulation.h)
};

// One call as the host saw it. Arguments that are numbers are kept; a size
// or length goes into `a`, a mode or flags into `b`; `result` is the result
// as a number (pointers as 0 or 1). A CopyMem keeps its addresses too.
struct CallRecordEntry {
    Op op;
    int64_t a;
    int64_t b;
    int64_t result;
    uintptr_t source = 0;
    uintptr_t destination = 0;
};

struct CallCounts {
    uint64_t open = 0, openTags = 0, close = 0, seek = 0, read = 0, readByte = 0;
    uint64_t alloc = 0, allocWithFlags = 0, realloc = 0, free = 0, registerFileType = 0;
    uint64_t copyMem = 0;
    uint64_t bytesRead = 0;  // through Read and ReadByte
};

struct MemoryStats {
    uint64_t liveBlocks = 0;
    uint64_t liveBytes = 0;
    uint64_t peakBytes = 0;
    uint64_t badFrees = 0;     // Free of a block the host never handed out (or freed twice)
    uint64_t nullFrees = 0;    // Free(null)
    uint64_t refused = 0;      // allocations refused by fault injection or caps
    // What the module has had the host give it since the reset: the largest
    // block granted, the bytes of all grants (a Realloc counts what it
    // adds), and the bytes the host cleared for AllocWithFlags.
    uint64_t largestBlock = 0;
    uint64_t allocatedBytes = 0;
    uint64_t clearedBytes = 0;
};

struct RegisteredFileType {
    const PluginInfo* info;
    int32_t kind;
    std::string displayName;
    int32_t reserved1;
    std::string extension;
    int32_t reserved2;
    int32_t reserved3;
};

// Forgets every file, block record, fault, cap, short-read setting and call
// record, and sets the host version back to 5 revision 3. Blocks still live
// are not freed (they are reported by Memory() until then).
void ResetHost();

// The tables to hand to InitPlugin. Their Version field follows SetHostVersion.
const HostApi* Api();

// The host's version as HostApi.Version and as the numbers MakePluginInfo
// puts into PluginInfo.
void SetHostVersion(int32_t version, int32_t revision);
PluginInfo MakePluginInfo();

// Files. A name added here opens the bytes held in memory; any other name is
// opened from disk with stdio.
void AddMemoryFile(const std::string& name, std::vector<uint8_t> bytes);
void RemoveMemoryFile(const std::string& name);
// Every Read returns at most `maxBytes` bytes (0: no limit).
void SetReadLimit(int32_t maxBytes);
size_t OpenFileCount();
uint64_t BadCloses();  // Close of something that is not an open file
// Tags handed to the last OpenTags call (pairs up to the 0 tag).
std::vector<uintptr_t> LastOpenTags();

// Memory. The n-th allocation request from now on (Alloc, AllocWithFlags or
// Realloc, counted from 1) fails; 0 switches it off.
void FailAllocationNumber(uint64_t n);
// Every allocation request from now on fails when set.
void FailAllAllocations(bool on);
// Refuse a single request above `singleMax` bytes, or one that would take
// the live total above `totalMax` (0: no cap).
void SetAllocationCaps(uint64_t singleMax, uint64_t totalMax);
uint64_t AllocationRequests();  // requests so far, refused ones included
// While on, every block allocated (Alloc, AllocWithFlags, Realloc) ends
// exactly where a page the process may not touch begins, so that a read or
// write of one byte past it faults, also in builds without a sanitizer.
// Blocks keep their exact size and so may start at any address.
void SetGuardPages(bool on);
// Whether fresh Alloc blocks (and what a Realloc adds) are filled with
// 0xCD, so that a module relying on zeroed memory from them shows it in
// tests. On by default and after ResetHost; the yafa command, which needs
// no such aid, turns it off and so spares a pass over every block.
void SetFreshFill(bool on);
MemoryStats Memory();
// Whether `block` is a live block of this host, and its size.
bool IsLiveBlock(const void* block, size_t* size = nullptr);

// Call record. Counts are always kept; the detailed record only while on.
void SetRecording(bool on);
const std::vector<CallRecordEntry>& Record();
CallCounts Counts();
void ClearRecord();  // counts and record

const std::vector<RegisteredFileType>& RegisteredFileTypes();

// Counts (and, while recording, records) one exec CopyMem: length in `a`.
void RecordCopyMem(uintptr_t source, uintptr_t destination, uint32_t length);

}  // namespace refhost
