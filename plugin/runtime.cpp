// The memory routines that the compiler may call on its own (for struct
// copies, array clears and the block copies of the decoders). The module
// file links against no C library, so it carries these, hidden from the
// outside. Built with -fno-builtin so that the loops are not turned back
// into calls to themselves.
#include <stddef.h>
#include <stdint.h>

#define YAFA_RUNTIME extern "C" __attribute__((visibility("hidden")))

namespace {

using Word = uintptr_t;
constexpr size_t kWord = sizeof(Word);

inline Word LoadWord(const unsigned char* p) {
    Word w;
    __builtin_memcpy(&w, p, kWord);
    return w;
}
inline void StoreWord(unsigned char* p, Word w) { __builtin_memcpy(p, &w, kWord); }

}  // namespace

YAFA_RUNTIME void* memcpy(void* destination, const void* source, size_t length) {
    unsigned char* d = static_cast<unsigned char*>(destination);
    const unsigned char* s = static_cast<const unsigned char*>(source);
    while (length >= 4 * kWord) {
        const Word a = LoadWord(s), b = LoadWord(s + kWord);
        const Word c = LoadWord(s + 2 * kWord), e = LoadWord(s + 3 * kWord);
        StoreWord(d, a);
        StoreWord(d + kWord, b);
        StoreWord(d + 2 * kWord, c);
        StoreWord(d + 3 * kWord, e);
        d += 4 * kWord;
        s += 4 * kWord;
        length -= 4 * kWord;
    }
    while (length >= kWord) {
        StoreWord(d, LoadWord(s));
        d += kWord;
        s += kWord;
        length -= kWord;
    }
    while (length--) *d++ = *s++;
    return destination;
}

YAFA_RUNTIME void* memmove(void* destination, const void* source, size_t length) {
    unsigned char* d = static_cast<unsigned char*>(destination);
    const unsigned char* s = static_cast<const unsigned char*>(source);
    if (d == s || length == 0) return destination;
    if ((uintptr_t)d - (uintptr_t)s >= length) return memcpy(destination, source, length);
    // Destination overlaps the source from above: copy from the end down.
    d += length;
    s += length;
    while (length--) *--d = *--s;
    return destination;
}

YAFA_RUNTIME void* memset(void* destination, int value, size_t length) {
    unsigned char* d = static_cast<unsigned char*>(destination);
    const Word pattern = (Word)(unsigned char)value * (~(Word)0 / 0xFF);
    while (length >= kWord) {
        StoreWord(d, pattern);
        d += kWord;
        length -= kWord;
    }
    while (length--) *d++ = (unsigned char)value;
    return destination;
}

YAFA_RUNTIME int memcmp(const void* a, const void* b, size_t length) {
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (; length; --length, ++x, ++y) {
        if (*x != *y) return *x < *y ? -1 : 1;
    }
    return 0;
}
