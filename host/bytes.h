// Byte order and compiler hints for the whole module, below every folder.
//
// Every number in YAFA, XPK and S404 data is big-endian, and the module
// runs on big-endian PowerPC as well as on little-endian machines (tests,
// tools). The loads and stores here are the only code that knows the
// machine's order; everything else reads and writes through them or asks
// kHostBigEndian, so the same code gives the same bytes on both. Multi-byte
// loads and stores go through memcpy, never through a cast of a byte
// pointer, so they may stand at any address.
#pragma once

#include <stdint.h>
#include <string.h>

#if !defined(__BYTE_ORDER__) || !defined(__ORDER_BIG_ENDIAN__) || !defined(__ORDER_LITTLE_ENDIAN__)
#error "the compiler must say the machine's byte order"
#endif

// True on a machine that keeps the most significant byte of a word at its
// lowest address.
constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
static_assert(kHostBigEndian || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "big- or little-endian");

// The machine's natural word: the widest integer one register holds, 32
// bits on 32-bit PowerPC and 64 on x86-64. Bit buffers, pixel lanes and
// copy blocks take it where a wider word would cost the narrow machine a
// register pair and a branch on every variable shift.
#if UINTPTR_MAX > 0xFFFFFFFFu
using MachineWord = uint64_t;
#else
using MachineWord = uint32_t;
#endif
constexpr unsigned kMachineWordBits = sizeof(MachineWord) * 8;
constexpr unsigned kMachineWordBytes = sizeof(MachineWord);

// Hints: a function inlined wherever it is called (also on a lambda: `[&]()
// YAFA_ALWAYS_INLINE { ... }`), one kept out of line so that its loop keeps
// its state in registers of its own, and the expected value of a condition.
#define YAFA_ALWAYS_INLINE __attribute__((always_inline))
#define YAFA_NOINLINE __attribute__((noinline))
#define YAFA_LIKELY(x) __builtin_expect(!!(x), 1)
#define YAFA_UNLIKELY(x) __builtin_expect(!!(x), 0)

// A value the compiler may no longer trace to where it came from (an empty
// asm that might change it). Two base pointers into one table then stay two
// registers, so that a load-store machine reads through each with one
// indexed load instead of adding the index to one base first.
template <class T>
YAFA_ALWAYS_INLINE inline T Opaque(T v) {
    asm("" : "+r"(v));
    return v;
}

// Big-endian 16- and 32-bit values from bytes; compilers make one load
// (and a swap where the machine needs it) of these.
YAFA_ALWAYS_INLINE inline uint32_t LoadBE16(const uint8_t* p) { return ((uint32_t)p[0] << 8) | p[1]; }
YAFA_ALWAYS_INLINE inline uint32_t LoadBE32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// A big-endian 32-bit value as four bytes: one store (and a swap where the
// machine needs it).
YAFA_ALWAYS_INLINE inline void StoreBE32(uint8_t* p, uint32_t v) {
    if (!kHostBigEndian) v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

// 64-bit words: one 8-byte load or store, its bytes swapped where the
// machine's order is the other one.
YAFA_ALWAYS_INLINE inline uint64_t LoadBE64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return kHostBigEndian ? v : __builtin_bswap64(v);
}
YAFA_ALWAYS_INLINE inline uint64_t LoadLE64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return kHostBigEndian ? __builtin_bswap64(v) : v;
}
YAFA_ALWAYS_INLINE inline void StoreBE64(uint8_t* p, uint64_t v) {
    if (!kHostBigEndian) v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}
YAFA_ALWAYS_INLINE inline void StoreLE64(uint8_t* p, uint64_t v) {
    if (kHostBigEndian) v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

// Words as the machine stores them, built from the values that are to lie
// at rising addresses: four bytes, or two 32-bit halves (two pixels).
YAFA_ALWAYS_INLINE constexpr uint32_t WordOfBytes(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
    return kHostBigEndian ? b0 << 24 | b1 << 16 | b2 << 8 | b3 : b0 | b1 << 8 | b2 << 16 | b3 << 24;
}
YAFA_ALWAYS_INLINE constexpr uint64_t WordOfHalves(uint32_t first, uint32_t second) {
    return kHostBigEndian ? (uint64_t)first << 32 | second : (uint64_t)second << 32 | first;
}

// The byte at the lowest address of a stored 64-bit word, and the word
// moved on by one address (the byte at the next address then comes first).
YAFA_ALWAYS_INLINE constexpr uint32_t FirstByteOf(uint64_t w) {
    return kHostBigEndian ? (uint32_t)(w >> 56) : (uint32_t)w & 0xFFu;
}
YAFA_ALWAYS_INLINE constexpr uint64_t NextByteOf(uint64_t w) { return kHostBigEndian ? w << 8 : w >> 8; }

// Byte `m` in memory order (0: the byte at the lowest address) of a stored
// 32- or 64-bit word. With `m` a constant it is one shift and mask, which
// 32-bit PowerPC does in one rotate-and-mask instruction.
template <class Word>
YAFA_ALWAYS_INLINE constexpr uint32_t MemoryByteOf(Word w, unsigned m) {
    return (uint32_t)(w >> (kHostBigEndian ? 8 * (sizeof(Word) - 1 - m) : 8 * m)) & 0xFFu;
}

// A 4-byte tag ("FORM", "XPKF", "NUKE", ...) compared with its name.
inline bool TagIs(const uint8_t tag[4], const char* name) { return memcmp(tag, name, 4) == 0; }
