#pragma once

namespace vemo {

// Owns one file descriptor and closes it when it goes, whether a file, a directory or a socket.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // Closes now and tells whether the close succeeded (a late write error shows up here).
    bool Close();
    // Hands the descriptor over; this object then owns none.
    int Release();

private:
    int m_fd = -1;
};

}  // namespace vemo
