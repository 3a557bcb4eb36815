/*
 * Builds big-endian numbers from single host bytes, all fetched through ReadU8, which keeps the
 * end-of-file state.
 */
#include "yafa/big_endian.h"

#include "host/host.h"

uint32_t ReadU8(FileBytes* source) {
    if (source->Ended) return 0;
    const int32_t value = HostReadByte(source->File);
    if (!IsByte(value)) {
        source->Ended = true;
        return 0;
    }
    return (uint32_t)value;
}

uint32_t ReadBE16(FileBytes* source) {
    // Separate statements fix the read order; the operands of | have no set evaluation order.
    const uint32_t b0 = ReadU8(source);
    const uint32_t b1 = ReadU8(source);
    return ((b0 << 8) | b1) & 0xFFFFu;
}

uint32_t ReadBE32(FileBytes* source) {
    // A file ending after bytes 0x12 0x34 gives 0x12340000 with Ended set.
    const uint32_t b0 = ReadU8(source);
    const uint32_t b1 = ReadU8(source);
    const uint32_t b2 = ReadU8(source);
    const uint32_t b3 = ReadU8(source);
    return (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
}
