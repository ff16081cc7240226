// A large block of address space for the tests that read grids and maps past 2^31 elements or
// bytes: mapped without reserving memory, so that only the pages a test writes are ever
// backed, and unmapped when the block goes.
#pragma once

#if defined(__linux__)
#include <sys/mman.h>

#include <cstddef>

namespace scatter::test {

class ReservedSpace {
public:
    explicit ReservedSpace(size_t bytes) : bytes_(bytes) {
        void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        block_ = block == MAP_FAILED ? nullptr : block;
    }
    ~ReservedSpace() {
        if (block_ != nullptr) munmap(block_, bytes_);
    }
    ReservedSpace(const ReservedSpace&) = delete;
    ReservedSpace& operator=(const ReservedSpace&) = delete;

    // False where the system gave no such block.
    explicit operator bool() const { return block_ != nullptr; }
    template <class T>
    T* as() const {
        return static_cast<T*>(block_);
    }

private:
    size_t bytes_;
    void* block_ = nullptr;
};

}  // namespace scatter::test
#endif
