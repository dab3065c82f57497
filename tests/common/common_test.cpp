/*
 * Tests UniqueFd's ownership of descriptors using pipe ends whose open state is probed with fcntl,
 * and the percent escaping of single bytes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "common/percent_escape.h"
#include "common/unique_fd.h"

namespace vemo {

namespace {

// fcntl with F_GETFD returns -1 for a descriptor that is not open.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Two ends of a pipe: the read end tells whether every writer has gone.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe(ends), 0); }
    int ends[2] = {-1, -1};
};

TEST(UniqueFdTest, ClosesWhatItOwnsExactlyOnce) {
    Pipe p;
    {
        UniqueFd reader(p.ends[0]);
        UniqueFd writer(p.ends[1]);
        UniqueFd moved(std::move(writer));
        EXPECT_FALSE(writer.Valid());
        EXPECT_EQ(moved.Get(), p.ends[1]);

        // Taking over another descriptor closes the one held before.
        UniqueFd other(dup(p.ends[0]));
        const int replaced = other.Get();
        other = std::move(reader);
        EXPECT_FALSE(IsOpen(replaced));
        EXPECT_TRUE(IsOpen(p.ends[0]));
        EXPECT_TRUE(moved.Close());
        EXPECT_FALSE(IsOpen(p.ends[1]));
        EXPECT_TRUE(moved.Close()) << "closing an empty owner is no error";
    }
    // reader was moved into other, so other's destruction at the end of the scope closed the read
    // end.
    EXPECT_FALSE(IsOpen(p.ends[0]));
}

TEST(UniqueFdTest, ReleaseHandsTheDescriptorOver) {
    Pipe p;
    int released = -1;
    {
        UniqueFd owner(p.ends[0]);
        released = owner.Release();
        EXPECT_FALSE(owner.Valid());
    }
    EXPECT_EQ(released, p.ends[0]);
    EXPECT_TRUE(IsOpen(released));
    // After Release the test owns the descriptor and must close both ends itself.
    close(p.ends[0]);
    close(p.ends[1]);
}

TEST(PercentEscapeTest, WritesTwoUpperCaseHexDigits) {
    const std::pair<unsigned char, const char*> cases[] = {
        {0x00, "%00"}, {0x0A, "%0A"}, {'&', "%26"}, {0x7F, "%7F"}, {0xAB, "%AB"}, {0xFF, "%FF"},
    };
    for (const auto& [byte, escaped] : cases) {
        // Starting from "x" checks that the escape is appended rather than overwriting.
        std::string out = "x";
        AppendPercentEscape(out, byte);
        EXPECT_EQ(out, std::string("x") + escaped) << int(byte);
    }
}

}  // namespace

}  // namespace vemo
