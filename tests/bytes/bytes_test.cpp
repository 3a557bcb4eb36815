// The byte-order helpers of host/bytes.h against bytes written out by hand:
// the same answers on the little-endian native build and the big-endian
// PowerPC build, at odd addresses too.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "host/bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes of `value` as the machine stores it.
template <class T>
Bytes Stored(T value) {
    Bytes out(sizeof(T));
    memcpy(out.data(), &value, sizeof(T));
    return out;
}

TEST(Bytes, LoadsReadTheirOrderAtAnyAddress) {
    const uint8_t raw[] = {0xEE, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const uint8_t* p = raw + 1;  // odd address
    EXPECT_EQ(LoadBE16(p), 0x0123u);
    EXPECT_EQ(LoadBE32(p), 0x01234567u);
    EXPECT_EQ(LoadBE64(p), 0x0123456789ABCDEFull);
    EXPECT_EQ(LoadLE64(p), 0xEFCDAB8967452301ull);
}

TEST(Bytes, StoresWriteTheirOrderAndNothingElse) {
    Bytes buffer(10, 0x55);
    StoreBE64(buffer.data() + 1, 0x0123456789ABCDEFull);
    EXPECT_EQ(buffer, (Bytes{0x55, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x55}));
    StoreLE64(buffer.data() + 1, 0x0123456789ABCDEFull);
    EXPECT_EQ(buffer, (Bytes{0x55, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0x55}));
}

TEST(Bytes, WordsBuiltInMemoryOrder) {
    EXPECT_EQ(Stored(WordOfBytes(0x11, 0x22, 0x33, 0x44)), (Bytes{0x11, 0x22, 0x33, 0x44}));
    // Two pixels: the first at the lower address, each in the machine's
    // own order.
    const Bytes pair = Stored(WordOfHalves(0x00A1B2C3u, 0x00D4E5F6u));
    Bytes want = Stored(0x00A1B2C3u);
    const Bytes second = Stored(0x00D4E5F6u);
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(pair, want);

    // Walking a stored word byte by byte from its lowest address.
    const uint8_t raw[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    uint64_t w;
    memcpy(&w, raw, 8);
    for (uint32_t i = 0; i < 8; ++i, w = NextByteOf(w)) EXPECT_EQ(FirstByteOf(w), raw[i]) << i;
}

TEST(Bytes, HostOrderFlagMatchesTheMachine) {
    const uint32_t one = 1;
    uint8_t first;
    memcpy(&first, &one, 1);
    EXPECT_EQ(kHostBigEndian, first == 0);
}

TEST(Bytes, TagsCompareAllFourBytes) {
    const uint8_t tag[4] = {'F', 'O', 'R', 'M'};
    EXPECT_TRUE(TagIs(tag, "FORM"));
    for (const char* other : {"XORM", "FXRM", "FOXM", "FORX", "form"}) EXPECT_FALSE(TagIs(tag, other)) << other;
}

}  // namespace
