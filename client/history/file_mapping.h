#pragma once

#include <cstddef>

namespace vemo {

// A read-only mapping of the start of a file that another program may shorten at any moment.
//
// Touching a mapped page that lies wholly behind a file's new end raises SIGBUS, which would end
// the program. Every live mapping is therefore listed where a SIGBUS handler can find it without
// a lock; for a fault inside one, the handler lays pages of zeros over the rest of that mapping
// and marks it cut, so the access reads NUL bytes (a line end) and the program goes on. Faults
// anywhere else get their previous or default action.
class FileMapping {
public:
    FileMapping() = default;
    ~FileMapping() { Unmap(); }
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    // Maps bytes [0, length) of `fd`; false (nothing mapped) when it cannot, also when too many
    // mappings are live at once.
    bool Map(int fd, std::size_t length);
    // The same file's bytes [0, length), length not below Length(); may move the mapping. False
    // (the mapping unchanged) when it cannot, among others once it is cut.
    bool Grow(std::size_t length);
    void Unmap();
    // Asks for bytes [begin, begin + length) to be mapped in now, in one call rather than a page
    // fault per few pages as they are first read. Only a hint: failures are ignored.
    void Prefetch(std::size_t begin, std::size_t length) const;
    // Lets go of the pages of bytes [begin, begin + length) that lie wholly inside it: they stay
    // in the page cache and are mapped in again when next read, but no longer count as this
    // process's memory. For a range scanned once and then mostly left alone.
    void Drop(std::size_t begin, std::size_t length) const;

    const char* Data() const { return m_data; }
    std::size_t Length() const { return m_length; }
    // True once an access behind the file's end read zeros instead of the file's bytes.
    bool Cut() const;

private:
    char* m_data = nullptr;
    std::size_t m_length = 0;
    int m_slot = -1;
};

}  // namespace vemo
