#pragma once
// Pages for machine code the tests write and the decoder reads (nothing is ever executed): mapped
// below 2 GB so that 32-bit addresses inside the code reach them, between two PROT_NONE guard
// pages so that nothing else borders them.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace txdv::vel::testing {

class CodeBuffer {
public:
    static constexpr std::size_t kPage = 4096;

    explicit CodeBuffer(std::size_t pages = 1, int prot = PROT_READ | PROT_WRITE) : pages_(pages) {
        void* p = ::mmap(nullptr, (pages + 2) * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<std::uint8_t*>(p);
        if (::mprotect(base_ + kPage, pages * kPage, prot) != 0) throw std::runtime_error("mprotect failed");
    }
    ~CodeBuffer() { ::munmap(base_, (pages_ + 2) * kPage); }
    CodeBuffer(const CodeBuffer&) = delete;
    CodeBuffer& operator=(const CodeBuffer&) = delete;

    std::uint8_t* data() const { return base_ + kPage; }
    std::uintptr_t addr(std::size_t offset = 0) const { return reinterpret_cast<std::uintptr_t>(data()) + offset; }
    std::uintptr_t end() const { return addr(pages_ * kPage); }
    std::size_t size() const { return pages_ * kPage; }

    void Put(std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
        std::memcpy(data() + offset, bytes.begin(), bytes.size());
    }
    void Put(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
        std::memcpy(data() + offset, bytes.data(), bytes.size());
    }
    void Put32(std::size_t offset, std::uint32_t v) { std::memcpy(data() + offset, &v, 4); }
    void Put64(std::size_t offset, std::uint64_t v) { std::memcpy(data() + offset, &v, 8); }
    void Protect(int prot) { ::mprotect(data(), pages_ * kPage, prot); }

private:
    std::uint8_t* base_ = nullptr;
    std::size_t pages_;
};

// Little-endian bytes of a 32-bit value, for writing displacements into instruction bytes.
inline std::vector<std::uint8_t> Le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

inline std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace txdv::vel::testing
