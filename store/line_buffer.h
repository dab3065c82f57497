#pragma once

#include <cstddef>
#include <string_view>

// Bytes of a store line. Unlike std::string it never writes zeros before a read fills it, and
// a large buffer that is let go is kept as the one spare that the next read of a store of about
// that size takes over: a refresh then copies the file into memory that is already mapped
// instead of faulting in fresh pages.
class LineBuffer {
public:
    LineBuffer() = default;
    ~LineBuffer() { Release(); }
    LineBuffer(LineBuffer&& other) noexcept;
    LineBuffer& operator=(LineBuffer&& other) noexcept;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    char* Data() { return m_data; }
    const char* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }
    std::size_t Capacity() const { return m_capacity; }
    std::string_view View() const { return {m_data, m_size}; }

    // Room for at least `capacity` bytes, the content kept; false when memory runs out.
    bool Reserve(std::size_t capacity);
    // Up to Capacity(); bytes beyond the old size are whatever the memory held.
    void Resize(std::size_t size) { m_size = size < m_capacity ? size : m_capacity; }
    // Gives back what a short content does not need.
    void ShrinkToFit();
    // Empty, its memory handed to the spare.
    void Release();

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};
