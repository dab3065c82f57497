#include "client/history/line_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace vemo {

namespace {

// Smaller buffers come and go cheaply from the allocator's arena.
constexpr std::size_t kSpareMinimum = std::size_t{1} << 20;
// Big enough that huge pages save most of the page faults of a fresh read.
constexpr std::size_t kHugePageWorthwhile = std::size_t{8} << 20;

struct Spare {
    std::mutex mutex;
    char* data = nullptr;
    std::size_t capacity = 0;
};

Spare& TheSpare() {
    static Spare spare;
    return spare;
}

// Takes the spare when it holds at least `capacity` bytes; otherwise frees it, as a buffer too
// small for this read will not fit the next one either.
char* TakeSpare(std::size_t capacity, std::size_t& taken) {
    Spare& spare = TheSpare();
    const std::lock_guard<std::mutex> guard(spare.mutex);
    char* data = std::exchange(spare.data, nullptr);
    taken = std::exchange(spare.capacity, 0);
    if (data != nullptr && taken >= capacity) return data;
    std::free(data);
    taken = 0;
    return nullptr;
}

void AdviseHugePages(char* data, std::size_t capacity) {
#ifdef MADV_HUGEPAGE
    if (capacity < kHugePageWorthwhile) return;
    constexpr std::uintptr_t kPage = 4096;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (start + capacity) & ~(kPage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)capacity;
#endif
}

}  // namespace

LineBuffer::LineBuffer(LineBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_mapping(std::move(other.m_mapping)) {}

LineBuffer& LineBuffer::operator=(LineBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_mapping = std::move(other.m_mapping);
    }
    return *this;
}

bool LineBuffer::MapFile(int fd, std::size_t size) {
    Release();
    if (!m_mapping.Map(fd, size)) return false;
    // Stores of this size are mapped from now on: a spare kept for their reads would only hold
    // memory.
    std::size_t taken = 0;
    std::free(TakeSpare(static_cast<std::size_t>(-1), taken));
    m_data = const_cast<char*>(m_mapping.Data());  // never written through: Data() says so
    m_size = size;
    m_capacity = size;
    return true;
}

bool LineBuffer::GrowMapped(std::size_t size) {
    if (!Mapped() || size < m_size || !m_mapping.Grow(std::max(size, m_mapping.Length()))) {
        return false;
    }
    m_data = const_cast<char*>(m_mapping.Data());
    m_capacity = m_mapping.Length();
    m_size = size;
    return true;
}

bool LineBuffer::Reserve(std::size_t capacity) {
    if (Mapped()) {
        // Its own memory from here on: the mapping cannot be written.
        LineBuffer owned;
        if (!owned.Reserve(std::max(capacity, m_size))) return false;
        if (m_size > 0) std::memcpy(owned.m_data, m_data, m_size);
        owned.m_size = m_size;
        *this = std::move(owned);
        return true;
    }
    if (capacity <= m_capacity) return true;
    if (m_data == nullptr && capacity >= kSpareMinimum / 4) {
        std::size_t taken = 0;
        if (char* spare = TakeSpare(capacity, taken)) {
            m_data = spare;
            m_capacity = taken;
            return true;
        }
    }
    // realloc moves a large block by remapping its pages, not by copying them.
    auto* grown = static_cast<char*>(std::realloc(m_data, capacity));
    if (grown == nullptr) return false;
    m_data = grown;
    m_capacity = capacity;
    AdviseHugePages(m_data, m_capacity);
    return true;
}

void LineBuffer::ShrinkToFit() {
    if (Mapped()) return;
    if (m_capacity <= kSpareMinimum / 4 || m_capacity / 2 < m_size) return;
    if (m_size == 0) {
        std::free(std::exchange(m_data, nullptr));
        m_capacity = 0;
        return;
    }
    if (auto* shrunk = static_cast<char*>(std::realloc(m_data, m_size))) {
        m_data = shrunk;
        m_capacity = m_size;
    }
}

void LineBuffer::Release() {
    char* data = std::exchange(m_data, nullptr);
    const std::size_t capacity = std::exchange(m_capacity, 0);
    m_size = 0;
    if (Mapped()) {
        m_mapping.Unmap();
        return;
    }
    if (data == nullptr) return;
    if (capacity >= kSpareMinimum) {
        Spare& spare = TheSpare();
        const std::lock_guard<std::mutex> guard(spare.mutex);
        if (capacity >= spare.capacity) {
            std::free(spare.data);
            spare.data = data;
            spare.capacity = capacity;
            return;
        }
    }
    std::free(data);
}

}  // namespace vemo
