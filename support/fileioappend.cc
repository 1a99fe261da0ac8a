// FileIOAppend: opens with O_APPEND and serialises each write with an open-file-description
// lock, which also excludes other handles of the same file within this process.
#include "support/fileioappend.h"

#include <sys/stat.h>

#include <cstring>

#include "support/error.h"
#include "support/filelock.h"

FileIOAppend::~FileIOAppend() {
    Error e;
    FileIOAppend::Close(&e);
}

void FileIOAppend::Open(FileOpenMode mode, Error* e) {
    ResetBuffer();
    FreeStream();
    compressMode = CompressNone;
    textSink = false;
    // No size hint, exclusive create or temporary-name handling: the file only grows.
    int64_t hint = sizeHint;
    sizeHint = 0;
    OpenWithFlags(mode, fileOpenModes[mode].appendFlags, e);
    sizeHint = hint;
}

void FileIOAppend::Write(const char* bytes, int n, Error* e) {
    if (n <= 0 || !IsOpen()) return;
    bool lock = !handle.isStd;
    if (lock && handle.Lock(FileLockExclusive) < 0) {
        e->SysError("lock", pathText);
        return;
    }
    // Appends store the bytes unchanged on this platform.
    WriteBlock(bytes, n, e);
    if (lock && handle.Lock(FileUnlock) < 0 && !e->Test()) e->SysError("unlock", pathText);
}

void FileIOAppend::Close(Error* e) {
    // An append file keeps its permissions: Close never applies perms or modTime.
    openMode = FOM_READ;
    FileIOBuffer::Close(e);
}

int64_t FileIOAppend::GetSize() {
    if (IsOpen() && !handle.isStd && handle.Lock(FileLockShared) == 0) {
        struct stat sb;
        int rc = fstat(handle.fd, &sb);
        handle.Lock(FileUnlock);
        if (rc == 0) return (int64_t)sb.st_size;
    }
    struct stat sb;
    return StatTarget(&sb) ? (int64_t)sb.st_size : -1;
}

void FileIOAppend::Rename(FileSys* target, Error* e) {
    // Readers may hold the file open: copy it away read-only and empty it in place.
    CopyTo(target, FPM_RO, e);
    if (!e->Test()) Truncate(e);
}
