// UniqueFd: closing and pipe creation.
#include "support/uniquefd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

void UniqueFd::Reset(int descriptor) {
    if (fd >= 0 && fd != descriptor) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    fd = descriptor;
}

int UniqueFd::Close() {
    if (fd < 0) return 0;
    // Linux releases the descriptor even when close fails, so it is never closed again.
    return close(Release());
}

bool UniqueFd::Pipe(UniqueFd& readEnd, UniqueFd& writeEnd, int flags) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | flags) < 0) {
        readEnd.Reset();
        writeEnd.Reset();
        return false;
    }
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    return true;
}
