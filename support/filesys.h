// FileSys: the one abstract file object through which every workspace, settings, ticket, lock and
// temporary file is read and written; with the file-type codes, status bits, open modes and the
// factory that picks the concrete class for a type.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "support/strbuf.h"

class Error;
class PathConfinement;
class ReachedPath;
enum class ReachResult : int;
class StrArray;
class StrDict;
class CharSetCvt;
class Md5Digest;

// A file-type code: the kind in the low five bits, modifiers above.
using FileSysType = int;

enum FileSysTypeBits : int {
    FST_TEXT = 0x0001,
    FST_BINARY = 0x0002,
    FST_DIRECTORY = 0x0005,
    FST_SYMLINK = 0x0006,
    FST_RESOURCE = 0x0007,
    FST_SPECIAL = 0x0008,
    FST_MISSING = 0x0009,
    FST_CANT = 0x000a,
    FST_EMPTY = 0x000b,
    FST_UNICODE = 0x000c,
    FST_UTF16 = 0x000e,
    FST_UTF8 = 0x000f,
    FST_ATEXT = 0x0011,
    FST_MASK = 0x001f,

    FST_M_EXCL = 0x0020,
    FST_M_SYNC = 0x0040,
    FST_M_EXEC = 0x0100,
    FST_M_APPLE = 0x0200,
    FST_M_COMP = 0x0400,
    FST_C_GZIP = 0x0800,
    FST_C_GUNZIP = 0x0c00,
    FST_C_MASK = 0x0c00,
    FST_L_MASK = 0xf000,

    FST_L_LOCAL = 0x0000,
    FST_L_LF = 0x1000,
    FST_L_CR = 0x2000,
    FST_L_CRLF = 0x3000,
    FST_L_LFCRLF = 0x4000,

    FST_LOCKFILE = 0x0022,
    FST_CONFIG = 0x3001,
    FST_TICKET = 0x4001,
};

// Text kinds: the ones whose content the file layer translates (line endings, character
// sets) and that an editor or the diff programs are given.
inline bool IsTextKind(FileSysType type) {
    switch (type & FST_MASK) {
        case FST_TEXT:
        case FST_UNICODE:
        case FST_UTF16:
        case FST_UTF8:
            return true;
        default:
            return false;
    }
}

inline bool IsUnicodeKind(FileSysType type) {
    switch (type & FST_MASK) {
        case FST_UNICODE:
        case FST_UTF16:
        case FST_UTF8:
            return true;
        default:
            return false;
    }
}

// Line-ending modes of the buffered text classes.
enum LineType { LineRaw, LineCr, LineCrLf, LineMixed };

// Status bits returned by Stat.
enum FileStatBits : int {
    FSF_EXISTS = 0x01,
    FSF_WRITEABLE = 0x02,
    FSF_DIRECTORY = 0x04,
    FSF_SYMLINK = 0x08,
    FSF_SPECIAL = 0x10,
    FSF_EXECUTABLE = 0x20,
    FSF_EMPTY = 0x40,
};

enum FileOpenMode { FOM_READ = 0, FOM_WRITE = 1, FOM_RW = 2, FOM_UWRITE = 3 };

// One row of the open-mode table: the label of open errors and the open(2) flags.
struct FileOpenModeInfo {
    const char* name;
    int flags;
    int appendFlags;
    int standardFd;  // the stream used for the path "-"
};
extern const FileOpenModeInfo fileOpenModes[4];

// Permission kinds passed to Chmod.
enum FilePerm {
    FPM_RO = 0,
    FPM_RW = 1,
    FPM_ROO = 2,
    FPM_RXO = 3,
    FPM_RWO = 4,
    FPM_RWXO = 5,
};

// Path-form flags.
enum FilePathFlags { FPF_LONG = 1, FPF_UNC = 2, FPF_UNICODE = 4, FPF_ATOMIC = 8 };

// Seconds and nanoseconds of a file time.
struct FileTimeFine {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
};

// An optional stand-in for the operating system under a file object's Open, Read, Write,
// Close, Seek and size hint. Nothing in this system installs one; it is kept as a hook.
class FileSysHandler {
public:
    virtual ~FileSysHandler() = default;
    virtual void Release() {}
    virtual void Open(const StrPtr& path, FileOpenMode mode, Error* e) = 0;
    virtual void Write(const char* bytes, int n, Error* e) = 0;
    virtual int Read(char* buffer, int n, Error* e) = 0;
    virtual void Close(Error* e) = 0;
    virtual void Seek(int64_t offset, Error* e) = 0;
    virtual void SizeHint(int64_t size) = 0;
};

class FileSys {
public:
    // The factory: a new object for the type, owned by the caller, or null when the code
    // names no class.
    static std::unique_ptr<FileSys> Create(FileSysType type, FileSysHandler* handler = nullptr);
    static void CreateOwned(FileSys** out, FileSysType type);

    static bool FileExists(const char* path);
    static int BufferSize();
    static bool IsRelativePath(const StrPtr& path);
    static bool IsRwPerms(const StrPtr& text);
    static void MakeTempName(char* buffer);
    static bool SymlinksSupported() { return true; }
    // The permission word of a kind for a type, with the process umask applied: writable
    // 0666, read-only 0444 (0777 and 0555 for executables), owner kinds as they say. An
    // owner-only file (temporary files, locks) keeps to the owner's bits.
    static int PermissionWord(int kind, FileSysType type, bool ownerOnly = false);
    // The current directory, or an empty text when it cannot be read.
    static void CurrentDirectory(StrBuf& out);
    // The process-wide character set of new file objects' paths and contents.
    static int FileCharset();
    static void SetFileCharset(int charset);
    // rename(2), renameat(2) and symlinkat(2) as this process makes them: each call is counted
    // once it has returned, whether or not it succeeded (errno is as the call left it).
    static int RenameEntry(const char* from, const char* to);
    static int RenameEntryAt(int fromDir, const char* from, int toDir, const char* to);
    static int MakeLinkAt(const char* text, int dir, const char* at);
    // How many of those calls have returned: a reader that sees the count unchanged since it
    // looked at a path has seen every link this process made on the way.
    static uint64_t LinkChanges();

    virtual void SetBufferSize(int size) {}
    virtual void SetOptionFlag() { optionFlag = 1; }
    virtual int SetDigest(Md5Digest* digest) {
        runningDigest = digest;
        return 0;
    }
    virtual Md5Digest* GetDigest() { return runningDigest; }
    virtual ~FileSys();
    // Deleting a file object first takes its Ctrl-C clean-up off the list (waiting for it when
    // it runs on another thread), and only then runs the destructors: the derived ones close
    // and remove what the clean-up would, and a clean-up must never meet a half-destroyed
    // object.
    static void operator delete(FileSys* f, std::destroying_delete_t);
    virtual void CheckPathForm(const StrPtr& path);
    virtual int GetPathFlags() { return pathFlags; }
    virtual void EnableAtomicRename() {}
    virtual void SetPathChecked(const StrPtr& path, Error* e);
    virtual void SetPath(const StrPtr& path);
    virtual const StrPtr& Path() const { return pathText; }
    virtual bool HasNoHandler() { return handler == nullptr; }
    virtual void SetConverter(CharSetCvt* cvt) {}

    virtual void Open(FileOpenMode mode, Error* e) = 0;
    virtual void Write(const char* bytes, int n, Error* e) = 0;
    virtual int Read(char* buffer, int n, Error* e) = 0;
    virtual void Close(Error* e) = 0;

    virtual int Stat() = 0;
    // Why the last Stat found nothing (no bit set): ENOENT or ENOTDIR when nothing stands at the
    // path (also where the path leads out of the roots: nothing is there for this object), or
    // another errno when the path could not be examined (a folder on the way that may not be
    // searched, a name too long); 0 after a Stat that found an entry, or of a class that does
    // not tell.
    virtual int StatErrno() const { return statErrno; }
    // Whether Stat reads nothing but lstat(2) of the path (and stat(2) of a link's target), so
    // that an lstat of the same path just made can stand in for it.
    virtual bool StatIsOfPath() const { return false; }
    virtual int StatExtra() { return -1; }
    virtual int64_t StatModeTime() = 0;
    virtual FileTimeFine StatModeTimeFine() { return {}; }
    virtual void Truncate(int64_t length, Error* e) = 0;
    virtual void Truncate(Error* e) = 0;
    virtual void Unlink(Error* e) = 0;
    virtual void Rename(FileSys* target, Error* e) = 0;
    virtual void Chmod(int perm, Error* e) = 0;
    virtual void ChmodTime(Error* e) = 0;
    virtual void ChmodTimeFine(const FileTimeFine& t, Error* e) {}
    virtual void SetAttribute(int attribute, Error* e) {}
    virtual void SetExtendedAttribute(const StrPtr& name, const StrPtr& value, Error* e) {}
    virtual void GetExtendedAttribute(const StrPtr& name, StrBuf* out, Error* e) {}
    virtual void GetExtendedAttributes(StrDict* out, Error* e) {}
    virtual void SyncToDisk(Error* e) {}
    virtual bool HasOnlyPermissions() { return true; }
    virtual void* GetHandle() { return nullptr; }
    virtual int GetOwnerUid() { return 0; }
    virtual int64_t GetSize() { return 0; }
    virtual int64_t GetCurrentSize() { return 0; }
    virtual void Seek(int64_t offset, Error* e) {}
    virtual int64_t Tell() { return 0; }
    virtual void GetSizeInto(int64_t* out) { *out = -1; }
    virtual void MakeTempBeside(const StrPtr& path);
    // Reads of this object open what the path names whatever it is (a device, a pipe), waiting
    // for it as it may, and read on to its end: for the files the user names (settings, tickets,
    // trust), which may be /dev/null or a pipe. Every other open for reading takes a regular
    // file only, opened without waiting, reads no further than the size it had when opened and
    // stops at Ctrl-C (the thread's WorkInterrupt) between blocks (FileIOBinary).
    void AllowSpecialFiles() { allowSpecial = true; }
    // The path was found free: the next open for writing creates the file exclusively, with
    // its final permissions at once; when that fails it opens as it would have.
    void ExpectNewFile() { expectNew = true; }
    // Asks the next Close of what an open for writing made to read the file's modification time
    // from its descriptor before letting it go (ModTimeAtClose): the time of the file written,
    // with no path looked up again. Unless modTime is set: Close gives the file that time.
    void NoteModTimeAtClose() { noteModTime = true; }
    // The modification time (seconds) the last Close noted, or -1 when it noted none (not asked,
    // not opened for writing, modTime set, or a file object that closes in its own way).
    int64_t ModTimeAtClose() const { return closedModTime; }
    // For a path check of a file about to be written: the permission word, for permission kind
    // `perm`, that Open(FOM_WRITE) would create a new file with, when that open does nothing
    // but create one plain file at the path; then the check may create it (TakeCreated). -1
    // for any other file object.
    virtual int NewFileMode(int perm) const { return -1; }
    // Takes the descriptor of a new, empty file just created at the path with permission word
    // `mode` (NewFileMode): marked delete-on-close, it is what the next Open(FOM_WRITE) that
    // creates the file writes to. A file object deleted or opened otherwise before that first
    // removes the file (DropCreated).
    virtual void TakeCreated(int fd, int mode);
    // Closes a descriptor taken by TakeCreated and not yet used, removes the file it was
    // created as when that still stands at the path, and clears the delete-on-close mark.
    virtual void DropCreated() {}
    virtual void SetDeleteOnClose() { deleteOnClose = 1; }
    virtual void ClearDeleteOnClose() { deleteOnClose = 0; }
    virtual bool OpenFailedExists() { return false; }
    // The names in the directory (none where the path, followed, leads out of the roots: the
    // refusal is set in e).
    virtual std::unique_ptr<StrArray> ListDirectory(Error* e);
    virtual void MakeParentDirs(const StrPtr& path, Error* e);
    // MakeParentDirs for a path whose directory the caller has just seen exist: the same checks
    // of the path (the error set when one fails), and no directory looked up or made.
    void ParentDirsExist(const StrPtr& path, Error* e);
    virtual void RemoveTree(const StrPtr& path, Error* e);
    virtual void RemoveEmptyParents(const StrPtr& path, Error* e);
    virtual int ReadLine(StrBuf* out, Error* e);
    virtual void ContentMD5(StrBuf* out, Error* e);
    virtual void Cleanup();
    virtual void ContentBlobDigest(int kind, StrBuf* out, Error* e);

    // Shared operations built on the virtual ones.
    bool IsUnderRoots(const StrPtr& roots);
    // The same for the roots of a list that ExpandRoots has split (none: no path is under them).
    bool IsUnderRoots(const std::vector<std::string>& roots);
    FileSysType DetectType(int64_t scanSize = -1);
    int ContentsDiffer(FileSys* other, Error* e);
    void CopyTo(FileSys* target, int perm, Error* e);
    void ChmodByCopy(int perm, Error* e);
    void ReadAll(StrBuf* out, Error* e);
    void WriteAll(const StrPtr& text, Error* e);
    // A fresh temporary name in the directory for temporary files (HostFacts::GetTempDirectory).
    void MakeTempInTempDir(const StrPtr& tempDir);
    std::unique_ptr<FileSys> CreateLockFile(Error* e);

    // The roots this object's operations must stay under, checked through links at the moment
    // each operation acts (null: anywhere), status reads included. Shared by the objects made
    // for one file; a file object made of others passes them on.
    virtual void SetConfinement(std::shared_ptr<const PathConfinement> c) {
        confinement = std::move(c);
    }
    const std::shared_ptr<const PathConfinement>& GetConfinement() const { return confinement; }
    // Places the object at the entry `name` of a directory held open as `dirFd`, one a walk
    // reached beneath the roots and keeps open while the object is used: every operation on the
    // object's own path acts on that entry relative to the descriptor, and never follows a link
    // found there (an open for reading of a link fails, its status is the link's). Called after
    // SetPath, whose path the errors name; SetPath clears it.
    void AtEntry(int dirFd, const StrPtr& name);
    // Reaches `path` for an act (PathConfinement::ReachPath): beneath the roots under a
    // confinement, at the held entry for the object's own path after AtEntry, as spelled
    // otherwise. False when it leads out (the refusal set in `e`) or cannot be reached (errno
    // set, and the system error of operation `op` in `e` when both are given). The test hook
    // (SetReachHook) runs between a reach and the act.
    bool Reach(const StrPtr& path, bool followFinal, ReachedPath* at, Error* e,
               const char* op) const;
    // The same, telling how the reach ended and setting no error.
    ReachResult ReachFor(const StrPtr& path, bool followFinal, ReachedPath* at) const;

    FileSysType GetType() const { return fileType; }
    bool IsDeleteOnClose() const { return deleteOnClose != 0; }

    int openMode = FOM_READ;
    int perms = FPM_RW;
    int64_t modTime = 0;
    int64_t sizeHint = 0;
    int stopAtCwd = 0;
    StrBuf stopDir;
    int pathCharset;
    int contentCharset;

protected:
    FileSys();
    // The length report of SetPathChecked and the directory walkers.
    void CheckPathLength(const StrPtr& path, Error* e);
    // Whether an operation on `path` stays under the confinement (its last component
    // followed when the operation follows it); the refusal is set in `e` when given.
    bool Confined(const StrPtr& path, bool followFinal, Error* e) const;
    // The checks of MakeParentDirs before it looks for directories: false with the error set.
    bool ParentDirsAllowed(const StrPtr& path, Error* e);

    StrBuf pathText;
    FileSysType fileType = FST_TEXT;
    Md5Digest* runningDigest = nullptr;
    int optionFlag = 0;
    std::unique_ptr<FileSysHandler> handler;
    int pathFlags = 0;
    int deleteOnClose = 0;
    int statErrno = 0;
    // The path is a fresh temporary name: the first open for writing creates it exclusively.
    bool isTempName = false;
    // Set by ExpectNewFile until the next open for writing.
    bool expectNew = false;
    // Set by NoteModTimeAtClose; what the last Close noted.
    bool noteModTime = false;
    int64_t closedModTime = -1;
    // Only the owner may read or write the file, whatever its permission kind says.
    bool ownerOnly = false;
    // Set by AllowSpecialFiles.
    bool allowSpecial = false;
    std::shared_ptr<const PathConfinement> confinement;
    // Set by AtEntry: the held directory (-1: none) and the entry's name in it.
    int entryDir = -1;
    StrBuf entryName;

private:
    static void OnInterrupt(void* self);
    // Whether the interrupt list may still hold this object: cleared once it was taken out, so
    // that a deleted object does not search the list again from its destructor.
    bool registered = false;
};
