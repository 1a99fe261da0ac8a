// FileLock over open-file-description locks (F_OFD_SETLK), which belong to the open file.
#include "support/filelock.h"

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "support/tunables.h"

namespace {

// The last byte a lock can name; no file data ever lies there.
constexpr off_t kLockOffset = INT64_MAX;

int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(int64_t ms) {
    timespec ts{(time_t)(ms / 1000), (long)(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

int SetLock(int fd, short type, bool wait) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockOffset;
    fl.l_len = 1;
    int r;
    do {
        r = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (r < 0 && errno == EINTR && wait);
    if (r < 0 && errno == EACCES) errno = EAGAIN;
    return r < 0 ? -1 : 0;
}

}  // namespace

int FileLock::Lock(int fd, int kind) {
    switch (kind) {
        case FileUnlock:
            return SetLock(fd, F_UNLCK, false);
        case FileLockShared:
            return SetLock(fd, F_RDLCK, true);
        case FileLockExclusive:
            return SetLock(fd, F_WRLCK, true);
        case FileLockSharedNoWait:
            return SetLock(fd, F_RDLCK, false);
        case FileLockExclusiveNoWait:
            return SetLock(fd, F_WRLCK, false);
        default:
            errno = EINVAL;
            return -1;
    }
}

int FileLock::Lock(int fd, int kind, Callback callback, void* data) {
    int step = Tunables::Get(TN_FILESYS_LOCKTIMEOUT);
    if ((kind != FileLockShared && kind != FileLockExclusive) || !callback || step <= 0)
        return Lock(fd, kind);
    short type = kind == FileLockShared ? F_RDLCK : F_WRLCK;
    // There is no timed form of the waiting lock call, so a pending lock is retried with a short
    // back-off that stays well inside one step.
    for (;;) {
        int64_t deadline = NowMs() + step;
        int64_t pause = 1;
        for (;;) {
            if (SetLock(fd, type, false) == 0) return 0;
            if (errno != EAGAIN) return -1;
            int64_t left = deadline - NowMs();
            if (left <= 0) break;
            SleepMs(std::min(pause, left));
            pause = std::min<int64_t>(pause * 2, 50);
        }
        if (!callback(data)) {
            SetLock(fd, F_UNLCK, false);
            errno = ECANCELED;
            return -1;
        }
    }
}
