// FileIO and its family: the file objects that act on real files through POSIX calls. FileIO holds
// the path operations (status, times, permissions, unlink, rename); FileIOBinary adds an open
// descriptor for unbuffered bytes; FileIOResource, FileIODir and FileIOSymlink specialise it.
#pragma once

#include <sys/stat.h>

#include "support/filesys.h"
#include "support/uniquefd.h"

class FileIO : public FileSys {
public:
    FileIO();

    int Stat() override;
    bool StatIsOfPath() const override { return true; }
    int64_t StatModeTime() override;
    FileTimeFine StatModeTimeFine() override;
    void Truncate(int64_t length, Error* e) override;
    void Truncate(Error* e) override;
    void Unlink(Error* e) override;
    void Rename(FileSys* target, Error* e) override;
    void Chmod(int perm, Error* e) override;
    void ChmodTime(Error* e) override;
    void ChmodTimeFine(const FileTimeFine& t, Error* e) override;
    void SetExtendedAttribute(const StrPtr& name, const StrPtr& value, Error* e) override;
    void GetExtendedAttribute(const StrPtr& name, StrBuf* out, Error* e) override;
    void GetExtendedAttributes(StrDict* out, Error* e) override;
    bool HasOnlyPermissions() override;
    int GetOwnerUid() override;

    virtual void ChmodTimeTo(int64_t seconds, Error* e);
    virtual void RenameFileToDir(StrBuf* source, FileSys* target, Error* e);
    virtual void RenameDirToFile(StrBuf* source, FileSys* target, Error* e);
    // Returns non-zero on failure, with errno set.
    virtual int RenameRaw(const StrPtr& from, const StrPtr& to, FileSys* target);

    // The process umask, read once when the first FileIO is built.
    static int Umask();
    // The Stat bits of what an lstat(2) or stat(2) found (FSF_SYMLINK is never among them).
    static int StatBits(const struct stat& sb);
    // Under a confinement, a symbolic link at this path moved to `to` must still point under
    // the roots; false with the refusal set in `e` when it would not.
    bool LinkStaysConfined(const StrPtr& to, Error* e);

    // An unlink or rename that failed with this errno may succeed if tried again later (the
    // file is busy, or the call was interrupted); every other failure is permanent.
    static bool IsTransientError(int err);

protected:
    // The status of what the path leads to, its last link followed (beneath the roots under a
    // confinement); false when that cannot be reached or examined.
    bool StatTarget(struct stat* sb);
    // The descriptor of what the path leads to, opened with `flags` (and without waiting) for
    // a truncation; -1 when there is none (the system error "truncate" set for any failure but
    // a missing file, the refusal for a path that leads out).
    int OpenTarget(int flags, Error* e);
    // Sets the modification time of what the path leads to.
    void SetModTime(time_t seconds, long nanoseconds, Error* e);
    // Reaches `to` for a rename of this file onto `target`: beneath this file's roots and the
    // target's own where they differ.
    bool ReachTarget(FileSys* target, const StrPtr& to, ReachedPath* at, Error* e) const;
};

// An open descriptor and what was asked of it.
struct OsFileHandle {
    int fd = -1;
    int flags = 0;
    bool isStd = false;

    // A byte-range lock of the given kind on this open file (see FileLock): 0 or -1.
    int Lock(int kind) const;
};

class FileIOBinary : public FileIO {
public:
    FileIOBinary() = default;
    ~FileIOBinary() override;

    void Open(FileOpenMode mode, Error* e) override;
    void Write(const char* bytes, int n, Error* e) override;
    int Read(char* buffer, int n, Error* e) override;
    void Close(Error* e) override;
    void* GetHandle() override { return handle.fd >= 0 ? &handle : nullptr; }
    int64_t GetSize() override;
    void GetSizeInto(int64_t* out) override { *out = GetSize(); }
    void Seek(int64_t offset, Error* e) override;
    int64_t Tell() override { return position; }
    bool OpenFailedExists() override;
    int NewFileMode(int perm) const override;
    void TakeCreated(int fd, int mode) override;
    void DropCreated() override;

    bool IsOpen() const { return handle.fd >= 0; }

protected:
    // Opens with explicit open(2) flags; shared by the binary and append forms.
    void OpenWithFlags(FileOpenMode mode, int flags, Error* e);
    // Waits until the open descriptor takes more bytes (true), asking Ctrl-C every kWriteWaitMs;
    // false when Ctrl-C came (the error set) or the wait failed (errno set).
    bool WaitToWrite(Error* e);
    static constexpr int kWriteWaitMs = 100;
    // openat(2) of the reached path with `flags` and create mode `mode`; -1 with errno set, and
    // `refused` with the refusal in `e` when the path leads out.
    int OpenReached(int flags, int mode, Error* e, bool* refused);

    OsFileHandle handle;
    int64_t position = 0;
    // Where reads of an open for reading end: the size the file had when it was opened (-1: no
    // end but the file's own, for standard input, other modes and AllowSpecialFiles).
    int64_t readEnd = -1;
    // The modification time the file had when it was opened for reading to readEnd, and whether
    // the reading reached that end and found the file's status as it was then (checked once).
    struct timespec readMtime = {};
    bool readEndChecked = false;
    // Whether the reading is at readEnd: once, the file's status must still be what it was when
    // it was opened (its size and modification time), else what was read is no content the file
    // ever had whole and the error is set: false.
    bool ReadEndHolds(Error* e);
    int64_t written = 0;  // the highest offset written since Open
    int lastOpenError = 0;
    // The permission word the last open created the file with; -1 when it created none for
    // writing (it opened an existing file, or created it owner-only).
    int createdMode = -1;
    // Removes the file a path check created (newFile) when it still stands at the path, and
    // closes it; the delete-on-close mark is left as it is.
    void RemoveNewFile();
    // A new file a path check created at the path (TakeCreated), until an open takes it.
    UniqueFd newFile;
    int newFileMode = -1;
};

class FileIOResource : public FileIOBinary {};

// A directory: nothing to open or read; marked delete-on-close it takes its tree with it.
class FileIODir : public FileIOBinary {
public:
    ~FileIODir() override;
    void Open(FileOpenMode mode, Error* e) override { openMode = mode; }
    void Write(const char* bytes, int n, Error* e) override {}
    int Read(char* buffer, int n, Error* e) override { return 0; }
    void Close(Error* e) override {}
    void Cleanup() override;
};

// A symbolic link, read and written as its target text followed by "\n".
class FileIOSymlink : public FileIO {
public:
    ~FileIOSymlink() override;

    void Open(FileOpenMode mode, Error* e) override;
    void Write(const char* bytes, int n, Error* e) override;
    int Read(char* buffer, int n, Error* e) override;
    void Close(Error* e) override;
    int64_t StatModeTime() override;
    void Truncate(int64_t length, Error* e) override {}
    void Truncate(Error* e) override {}
    void Chmod(int perm, Error* e) override {}
    void ChmodTimeTo(int64_t seconds, Error* e) override {}
    void GetSizeInto(int64_t* out) override {}

private:
    StrBuf linkText;
    uint32_t readOffset = 0;
    bool isOpen = false;
};

// No content at all.
class FileIOEmpty : public FileSys {
public:
    void Open(FileOpenMode mode, Error* e) override {}
    void Write(const char* bytes, int n, Error* e) override {}
    int Read(char* buffer, int n, Error* e) override { return 0; }
    void Close(Error* e) override {}
    int Stat() override { return FSF_EMPTY; }
    int64_t StatModeTime() override { return 0; }
    void Truncate(int64_t length, Error* e) override {}
    void Truncate(Error* e) override {}
    void Unlink(Error* e) override {}
    void Rename(FileSys* target, Error* e) override {}
    void Chmod(int perm, Error* e) override {}
    void ChmodTime(Error* e) override {}
};
