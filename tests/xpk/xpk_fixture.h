// Runs UnpackXpk on a stream held as an in-memory file of the reference
// host, positioned behind the tag as the payload fetch leaves it, and
// checks what every call must leave behind: on success one live block (the
// result, of the declared length plus the spare bytes), on failure the
// out-parameters untouched and nothing held.
#pragma once

#include <gtest/gtest.h>

#include "host/host.h"
#include "refhost/host_services.h"
#include "testkit/pack/xpk_writer.h"
#include "unpack/xpk.h"

using testkit::Bytes;
using testkit::XpkOptions;
using testkit::XpkRawChunk;

struct Unpacked {
    int32_t result = 0;
    bool hadBuffer = false;  // outData was not null
    uint32_t size = 0;
    Bytes bytes;  // the payload (outSize bytes)
    Bytes spare;  // the buffer's bytes behind the payload
};

class XpkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        refhost::ResetHost();
        gHostApi = refhost::Api();
    }

    // `setup` runs after the file is open and positioned, right before the
    // call (fault injection, read limits, recording).
    template <typename Setup>
    Unpacked Unpack(const Bytes& stream, Setup setup) {
        refhost::AddMemoryFile("payload", stream);
        HostFile file = gHostApi->File->Open("payload", 0);
        EXPECT_NE(file, nullptr);
        HostSeek(file, 4, SeekStart);
        setup();
        uint8_t* const sentinel = reinterpret_cast<uint8_t*>(&sentinelByte_);
        uint8_t* data = sentinel;
        uint32_t size = 0xDEADBEEF;
        Unpacked u;
        u.result = UnpackXpk(file, &data, &size);
        refhost::SetReadLimit(0);
        refhost::FailAllocationNumber(0);
        refhost::SetAllocationCaps(0, 0);
        if (u.result == 0) {
            EXPECT_EQ(data, sentinel);
            EXPECT_EQ(size, 0xDEADBEEFu);
            EXPECT_EQ(refhost::Memory().liveBlocks, 0u);
        } else {
            EXPECT_EQ(u.result, 1);
            u.size = size;
            u.hadBuffer = data != nullptr;
            if (data) {
                size_t blockSize = 0;
                EXPECT_TRUE(refhost::IsLiveBlock(data, &blockSize));
                EXPECT_EQ(blockSize, (size_t)size + kXpkSpare);
                EXPECT_EQ(refhost::Memory().liveBlocks, 1u);
                u.bytes.assign(data, data + size);
                u.spare.assign(data + size, data + size + kXpkSpare);
                HostFree(data);
            } else {
                EXPECT_EQ(size, 0u);
            }
        }
        gHostApi->File->Close(file);
        const refhost::MemoryStats m = refhost::Memory();
        EXPECT_EQ(m.liveBlocks, 0u);
        EXPECT_EQ(m.badFrees, 0u);
        EXPECT_EQ(m.nullFrees, 0u);
        return u;
    }
    Unpacked Unpack(const Bytes& stream) {
        return Unpack(stream, [] {});
    }

    static XpkOptions Options(const char* id, bool longHeaders = false) {
        XpkOptions o;
        o.packerId = id;
        o.longHeaders = longHeaders;
        return o;
    }

  private:
    uint8_t sentinelByte_ = 0;
};
