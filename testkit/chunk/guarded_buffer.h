// A buffer that ends (or starts) right at an inaccessible page, so that a
// read or write one byte outside it faults in every build, not only under
// the address sanitizer.
#pragma once

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

class GuardedBuffer {
  public:
    enum Side { GuardAfter, GuardBefore };

    explicit GuardedBuffer(size_t size, Side side = GuardAfter) : size_(size) {
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        const size_t dataPages = (size + page - 1) / page;
        mapped_ = (dataPages + 2) * page;
        void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) abort();
        base_ = static_cast<uint8_t*>(m);
        mprotect(base_, page, PROT_NONE);
        mprotect(base_ + (dataPages + 1) * page, page, PROT_NONE);
        data_ = side == GuardAfter ? base_ + (dataPages + 1) * page - size : base_ + page;
    }
    GuardedBuffer(size_t size, const uint8_t* bytes, Side side = GuardAfter)
        : GuardedBuffer(size, side) {
        if (size) memcpy(data_, bytes, size);
    }
    ~GuardedBuffer() { munmap(base_, mapped_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return data_; }
    uint8_t* end() { return data_ + size_; }
    size_t size() const { return size_; }

  private:
    size_t size_;
    size_t mapped_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};
