// Byte-range locks that order appends between processes. Each lock covers one byte at the highest
// file offset, so it never blocks reads or writes of data, and belongs to the open file (not the
// process): two handles of one file in one process exclude each other.
#pragma once

enum FileLockKind {
    FileUnlock = 0,
    FileLockShared = 1,           // waits until granted
    FileLockExclusive = 2,        // waits until granted
    FileLockSharedNoWait = 3,     // fails at once when another handle holds a conflicting lock
    FileLockExclusiveNoWait = 4,  // likewise
};

class FileLock {
public:
    // Called after each waiting step of a pending lock; returning 0 gives up.
    using Callback = int (*)(void* data);

    // Takes or releases the lock on descriptor fd. 0 on success; -1 with errno set on failure
    // (EAGAIN when a no-wait kind meets a conflicting lock, EINVAL for an unknown kind).
    static int Lock(int fd, int kind);

    // As Lock, but a waiting kind waits in steps of "filesys.locktimeout" milliseconds and calls
    // `callback` after each; when it returns 0 the request is given up (-1, errno ECANCELED).
    // Without a callback, or with the tunable at 0, it waits until granted.
    static int Lock(int fd, int kind, Callback callback, void* data);
};
