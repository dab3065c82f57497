#pragma once

#include <cstddef>
#include <string_view>

#include "client/history/file_mapping.h"

namespace vemo {

// Bytes of a store line: either a read-only mapping of the store file, which costs neither a
// copy nor zero-filled pages, or memory of its own. Unlike std::string its own memory is never
// zeroed before a read fills it, and a large buffer that is let go is kept as the one spare that
// the next read of a store of about that size takes over.
class LineBuffer {
public:
    LineBuffer() = default;
    ~LineBuffer() { Release(); }
    LineBuffer(LineBuffer&& other) noexcept;
    LineBuffer& operator=(LineBuffer&& other) noexcept;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    // Writable only while not Mapped().
    char* Data() { return m_data; }
    const char* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }
    std::size_t Capacity() const { return m_capacity; }
    std::string_view View() const { return {m_data, m_size}; }

    // Bytes [0, size) of `fd` as the content, mapped; false (the buffer then empty) when the
    // file cannot be mapped.
    bool MapFile(int fd, std::size_t size);
    bool Mapped() const { return m_mapping.Data() != nullptr; }
    // True when the mapped file was cut short while mapped, so part of the content read zeros.
    bool MappingCut() const { return m_mapping.Cut(); }
    // The mapped file's bytes [0, size), size not below Size(); false when it cannot (the content
    // then unchanged).
    bool GrowMapped(std::size_t size);
    // See FileMapping::Prefetch.
    void Prefetch(std::size_t begin, std::size_t length) const {
        m_mapping.Prefetch(begin, length);
    }

    // See FileMapping::Drop.
    void Drop(std::size_t begin, std::size_t length) const { m_mapping.Drop(begin, length); }

    // Room for at least `capacity` bytes of its own memory, the content kept (copied out of a
    // mapping); false when memory runs out.
    bool Reserve(std::size_t capacity);
    // Up to Capacity() (a mapping's length); bytes beyond the old size are whatever the memory
    // held.
    void Resize(std::size_t size) { m_size = size < m_capacity ? size : m_capacity; }
    // Gives back what a short content does not need.
    void ShrinkToFit();
    // Empty, its memory handed to the spare.
    void Release();

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    FileMapping m_mapping;
};

}  // namespace vemo
