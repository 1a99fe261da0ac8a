// UniqueFd: the descriptor is closed exactly once, by whichever owner holds it last, and a
// clean-up on an error path keeps the errno being reported.
#include "support/uniquefd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) >= 0;
}

TEST(UniqueFd, TheLastOwnerClosesOnce) {
    int readFd, writeFd;
    {
        UniqueFd r, w;
        ASSERT_TRUE(UniqueFd::Pipe(r, w));
        readFd = r.Get();
        writeFd = w.Get();
        EXPECT_TRUE(fcntl(readFd, F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(fcntl(writeFd, F_GETFD) & FD_CLOEXEC);

        UniqueFd moved(std::move(r));
        EXPECT_FALSE(r.IsOpen());
        EXPECT_EQ(moved.Get(), readFd);
        moved = std::move(w);  // closes the read end, takes the write end
        EXPECT_FALSE(IsOpen(readFd));
        EXPECT_TRUE(IsOpen(writeFd));
        EXPECT_EQ(moved.Close(), 0);
        EXPECT_FALSE(IsOpen(writeFd));
        EXPECT_EQ(moved.Close(), 0);  // nothing held: nothing closed
    }

    UniqueFd r, w;
    ASSERT_TRUE(UniqueFd::Pipe(r, w));
    const int released = r.Release();
    r.Reset();
    EXPECT_TRUE(IsOpen(released));
    close(released);
}

TEST(UniqueFd, ResetKeepsErrno) {
    UniqueFd r, w;
    ASSERT_TRUE(UniqueFd::Pipe(r, w));
    errno = ENOSPC;
    r.Reset();
    w.Reset(-1);
    EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
