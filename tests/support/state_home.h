#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace vemo {

// A state folder ($XDG_STATE_HOME) of the test's own while the object lives, so that no test
// reaches the user's; every user may write to it, as a test run as another user must. Removed
// with everything in it afterwards.
class ScopedStateHome {
public:
    ScopedStateHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vemo-state-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
        std::filesystem::permissions(m_path, std::filesystem::perms::all);
        if (const char* previous = ::getenv("XDG_STATE_HOME")) m_previous = previous;
        ::setenv("XDG_STATE_HOME", m_path.c_str(), 1);
    }
    ~ScopedStateHome() {
        if (m_previous) {
            ::setenv("XDG_STATE_HOME", m_previous->c_str(), 1);
        } else {
            ::unsetenv("XDG_STATE_HOME");
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScopedStateHome(const ScopedStateHome&) = delete;
    ScopedStateHome& operator=(const ScopedStateHome&) = delete;

    // Where the program keeps the redo of a store rewritten in place.
    std::filesystem::path RedoFolder() const { return m_path / "vemo-creator"; }

private:
    std::filesystem::path m_path;
    std::optional<std::string> m_previous;
};

}  // namespace vemo
