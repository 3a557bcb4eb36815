// Runs UnpackS404 the way the payload fetch does: on a file of the
// reference host, positioned behind the tag, with the payload's size.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "host/host.h"
#include "refhost/host_services.h"
#include "unpack/s404.h"

namespace s404_test {

using Bytes = std::vector<uint8_t>;

struct HostFaults {
    uint64_t failAllocation = 0;  // refhost::FailAllocationNumber
    int32_t readLimit = 0;        // refhost::SetReadLimit
    bool guardPages = false;      // refhost::SetGuardPages
};

struct S404Run {
    int32_t result = 0;
    uint32_t size = 0;  // inOutSize after the call
    Bytes output;       // the output buffer's U bytes on success
    uint64_t allocations = 0;
};

// `file` holds the payload from its tag on and whatever follows it in the
// file. The call gets `payloadSize` (the file's size by default). Checks
// that the call leaves nothing allocated but its result.
inline S404Run RunS404(const Bytes& file, int64_t payloadSize = -1, HostFaults faults = {}) {
    refhost::ResetHost();
    gHostApi = refhost::Api();
    refhost::AddMemoryFile("payload.s404", file);
    HostFile handle = refhost::Api()->File->Open("payload.s404", 0);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(refhost::Api()->File->Seek(handle, 4, SeekStart), 4);
    refhost::FailAllocationNumber(faults.failAllocation);
    refhost::SetReadLimit(faults.readLimit);
    refhost::SetGuardPages(faults.guardPages);
    const uint64_t before = refhost::AllocationRequests();

    S404Run run;
    uint8_t* out = nullptr;
    run.size = payloadSize >= 0 ? (uint32_t)payloadSize : (uint32_t)file.size();
    run.result = UnpackS404(handle, &out, &run.size);
    run.allocations = refhost::AllocationRequests() - before;
    if (run.result) {
        size_t blockSize = 0;
        EXPECT_TRUE(refhost::IsLiveBlock(out, &blockSize));
        EXPECT_GE(blockSize, run.size);
        run.output.assign(out, out + run.size);
        HostFree(out);
    }
    refhost::SetGuardPages(false);
    refhost::Api()->File->Close(handle);
    const refhost::MemoryStats m = refhost::Memory();
    EXPECT_EQ(m.liveBlocks, 0u);
    EXPECT_EQ(m.badFrees, 0u);
    EXPECT_EQ(m.nullFrees, 0u);
    return run;
}

}  // namespace s404_test
