// FileIO, FileIOBinary, FileIODir and FileIOSymlink on POSIX: every descriptor close-on-exec,
// renames replace atomically, permissions never change through a symbolic link.
#include "support/fileio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "support/error.h"
#include "support/fileiobuffer.h"
#include "support/fileiounicode.h"
#include "support/filelock.h"
#include "support/md5digest.h"
#include "support/msgsupp.h"
#include "support/pathconfinement.h"
#include "support/pathsys.h"
#include "support/strarray.h"
#include "support/strbufdict.h"
#include "support/tunables.h"
#include "support/uniquefd.h"
#include "support/workinterrupt.h"

namespace {

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// b lies inside a directory named a: b starts with a followed by a separator.
bool Contains(const StrPtr& a, const StrPtr& b) {
    return b.Length() > a.Length() && b.StartsWith(a.Text(), (int)a.Length()) &&
           b[a.Length()] == '/';
}

const char kXattrPrefix[] = "user.";

// The modes that replace a file's content: the file holds nothing but what is written.
bool IsWriteOnly(FileOpenMode mode) {
    return mode == FOM_WRITE || mode == FOM_UWRITE;
}

}  // namespace

// ---- FileIO ----

FileIO::FileIO() {
    Umask();
}

int FileIO::Umask() {
    static const int mask = [] {
        mode_t m = umask(0);
        umask(m);
        return (int)m;
    }();
    return mask;
}

int FileIO::Stat() {
    // Outside the roots nothing is there; a link whose target lies outside is a link to nothing.
    ReachedPath at;
    struct stat sb;
    statErrno = ENOENT;
    switch (ReachFor(pathText, false, &at)) {
        case ReachResult::Outside:
            return 0;
        case ReachResult::Failed:
            statErrno = errno;
            return 0;
        case ReachResult::Reached:
            break;
    }
    if (fstatat(at.Dir(), at.Name(), &sb, AT_SYMLINK_NOFOLLOW) < 0) {
        statErrno = errno;
        return 0;
    }
    statErrno = 0;
    if (!S_ISLNK(sb.st_mode)) return StatBits(sb);
    // The other bits describe the link's target.
    if (!StatTarget(&sb)) return FSF_SYMLINK;
    return FSF_SYMLINK | StatBits(sb);
}

bool FileIO::StatTarget(struct stat* sb) {
    ReachedPath at;
    // Followed beneath the roots by the reach: a link found at the name now came since.
    return Reach(pathText, true, &at, nullptr, nullptr) &&
           fstatat(at.Dir(), at.Name(), sb, at.StatFlags()) == 0 && !S_ISLNK(sb->st_mode);
}

int FileIO::StatBits(const struct stat& sb) {
    int bits = FSF_EXISTS;
    if (sb.st_mode & S_IWUSR) bits |= FSF_WRITEABLE;
    if (sb.st_mode & S_IXUSR) bits |= FSF_EXECUTABLE;
    if (S_ISDIR(sb.st_mode)) bits |= FSF_DIRECTORY;
    if (!S_ISREG(sb.st_mode)) bits |= FSF_SPECIAL;
    if (sb.st_size == 0) bits |= FSF_EMPTY;
    return bits;
}

int64_t FileIO::StatModeTime() {
    struct stat sb;
    if (!StatTarget(&sb)) return -1;
    return (int64_t)sb.st_mtim.tv_sec;
}

FileTimeFine FileIO::StatModeTimeFine() {
    struct stat sb;
    if (!StatTarget(&sb)) return {-1, 0};
    return {(int64_t)sb.st_mtim.tv_sec, (int64_t)sb.st_mtim.tv_nsec};
}

int FileIO::OpenTarget(int flags, Error* e) {
    ReachedPath at;
    // A path that reaches nothing names no file: there is nothing to truncate.
    if (!Reach(pathText, true, &at, e, nullptr)) return -1;
    // Opened without waiting: a pipe with no reader refuses at once instead of blocking.
    const int fd =
        openat(at.Dir(), at.Name(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | at.OpenFlags());
    if (fd < 0 && errno != ENOENT) e->SysError("truncate", pathText);
    return fd;
}

void FileIO::Truncate(int64_t length, Error* e) {
    UniqueFd fd(OpenTarget(O_WRONLY, e));
    if (fd.IsOpen() && ftruncate(fd.Get(), (off_t)length) < 0) e->SysError("truncate", pathText);
}

void FileIO::Truncate(Error* e) {
    UniqueFd fd(OpenTarget(O_WRONLY | O_TRUNC, e));
    if (fd.IsOpen() && fd.Close() < 0) e->SysError("close", pathText);
}

void FileIO::Unlink(Error* e) {
    if (!pathText.Length()) return;
    Error* report = e && !e->Test() ? e : nullptr;
    ReachedPath at;
    if (!Reach(pathText, false, &at, report, "unlink")) return;
    // unlinkat(2) removes a link itself (never its target) and refuses a real directory. No
    // chmod first: write permission on the file plays no part in removing it here.
    if (!unlinkat(at.Dir(), at.Name(), 0)) return;
    int tries = Tunables::Get(TN_SYS_RENAME_MAX);
    while (IsTransientError(errno) && tries-- > 0) {
        SleepMs(Tunables::Get(TN_SYS_RENAME_WAIT));
        if (!unlinkat(at.Dir(), at.Name(), 0)) return;
    }
    if (report) e->SysError("unlink", pathText);
}

void FileIO::Chmod(int perm, Error* e) {
    if ((fileType & 0xf) == FST_SYMLINK) return;
    ReachedPath at;
    if (!Reach(pathText, false, &at, e, "chmod")) return;
    mode_t mode = (mode_t)PermissionWord(perm, fileType, ownerOnly);
    // Never through a symbolic link: a link found at the name is left alone. Never a directory:
    // a file's permission word takes the search permission from it, and all it holds out of
    // reach. What the name is is looked at through a descriptor of the entry itself, and that
    // same entry is changed.
    UniqueFd entry(openat(at.Dir(), at.Name(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat sb;
    if (!entry.IsOpen() || fstat(entry.Get(), &sb) < 0) {
        if (e) e->SysError("chmod", pathText);
        return;
    }
    if (S_ISLNK(sb.st_mode)) return;
    if (S_ISDIR(sb.st_mode)) {
        errno = EISDIR;
        if (e) e->SysError("chmod", pathText);
        return;
    }
    char through[32];
    snprintf(through, sizeof through, "/proc/self/fd/%d", entry.Get());
    if (chmod(through, mode) < 0 && e) e->SysError("chmod", pathText);
}

void FileIO::ChmodTime(Error* e) {
    if (modTime) ChmodTimeTo(modTime, e);
}

void FileIO::SetModTime(time_t seconds, long nanoseconds, Error* e) {
    ReachedPath at;
    if (!Reach(pathText, true, &at, e, "utime")) return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = seconds;
    times[1].tv_nsec = nanoseconds;
    if (utimensat(at.Dir(), at.Name(), times, at.StatFlags()) < 0) e->SysError("utime", pathText);
}

void FileIO::ChmodTimeTo(int64_t seconds, Error* e) {
    SetModTime((time_t)seconds, 0, e);
}

void FileIO::ChmodTimeFine(const FileTimeFine& t, Error* e) {
    SetModTime((time_t)t.seconds, (long)t.nanoseconds, e);
}

namespace {

// The object a reached path names, for the calls that take nothing but a path (extended
// attributes). Reached beneath roots, it is named through a descriptor of the object itself,
// /proc/self/fd/N, which leads to that object and nowhere else: a link found at the name is
// refused (ELOOP), never followed. An unconfined path is used as it is.
class ObjectPath {
public:
    explicit ObjectPath(const ReachedPath& at) {
        if (!at.Confined()) {
            text = at.Name();
            return;
        }
        fd.Reset(openat(at.Dir(), at.Name(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat sb;
        if (!fd.IsOpen() || fstat(fd.Get(), &sb) < 0) return;
        if (S_ISLNK(sb.st_mode)) {
            errno = ELOOP;
            return;
        }
        snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd.Get());
        text = procPath;
    }
    // Null when the object cannot be named (errno set).
    const char* Text() const { return text; }

private:
    UniqueFd fd;
    char procPath[32];
    const char* text = nullptr;
};

}  // namespace

void FileIO::SetExtendedAttribute(const StrPtr& name, const StrPtr& value, Error* e) {
    ReachedPath at;
    if (!Reach(pathText, true, &at, e, "SetExtendedAttribute")) return;
    ObjectPath object(at);
    StrBuf key(kXattrPrefix);
    key.Append(name);
    if (!object.Text() || setxattr(object.Text(), key.Text(), value.Text(), value.Length(), 0) < 0)
        e->SysError("SetExtendedAttribute", pathText);
}

void FileIO::GetExtendedAttributes(StrDict* out, Error* e) {
    ReachedPath at;
    if (!Reach(pathText, true, &at, e, "GetExtendedAttributes")) return;
    ObjectPath object(at);
    const char* path = object.Text();
    ssize_t n = path ? listxattr(path, nullptr, 0) : -1;
    if (n < 0) {
        e->SysError("GetExtendedAttributes", pathText);
        return;
    }
    StrBuf names;
    names.Alloc((uint32_t)n + 1);
    n = listxattr(path, names.Value(), (size_t)n);
    if (n < 0) {
        e->SysError("GetExtendedAttributes", pathText);
        return;
    }
    const size_t prefix = sizeof kXattrPrefix - 1;
    for (const char* p = names.Text(); p < names.Text() + n; p += strlen(p) + 1) {
        if (strncmp(p, kXattrPrefix, prefix) != 0) continue;
        ssize_t vn = getxattr(path, p, nullptr, 0);
        if (vn < 0) continue;
        StrBuf value;
        value.Alloc((uint32_t)vn + 1);
        vn = getxattr(path, p, value.Value(), (size_t)vn);
        if (vn < 0) continue;
        value.SetLength((uint32_t)vn);
        out->SetVar(StrPtr(p + prefix, (uint32_t)strlen(p + prefix)), value);
    }
}

void FileIO::GetExtendedAttribute(const StrPtr& name, StrBuf* out, Error* e) {
    out->Clear();
    StrBufDict all;
    GetExtendedAttributes(&all, e);
    if (const StrPtr* v = all.GetVar(name)) out->Set(*v);
}

bool FileIO::HasOnlyPermissions() {
    // Owner-only: neither the group nor others may do anything with the file.
    struct stat sb;
    if (!StatTarget(&sb)) return false;
    return (sb.st_mode & 077) == 0;
}

int FileIO::GetOwnerUid() {
    struct stat sb;
    if (!StatTarget(&sb)) return 0;
    return (int)sb.st_uid;
}

bool FileIO::LinkStaysConfined(const StrPtr& to, Error* e) {
    // A relative link means something else in another directory: moved, it must still
    // point under the roots.
    if (!confinement) return true;
    ReachedPath at;
    struct stat sb;
    if (!Reach(pathText, false, &at, nullptr, nullptr) ||
        fstatat(at.Dir(), at.Name(), &sb, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISLNK(sb.st_mode))
        return true;
    char text[PATH_MAX];
    ssize_t n = readlinkat(at.Dir(), at.Name(), text, sizeof text);
    if (n < 0 || n == (ssize_t)sizeof text) {
        e->SysError("readlink", pathText);
        return false;
    }
    auto dir = PathSys::Create();
    auto from = PathSys::Create();
    dir->Set(to);
    from->Set(pathText);
    bool hasDir = dir->MoveToParent(nullptr) && dir->Length();
    from->MoveToParent(nullptr);
    // In its own directory a link keeps its meaning (a replaced link is moved so).
    if (*dir == *from) return true;
    if (!hasDir) dir->Set(to.Length() && to[0] == '/' ? "/" : ".");
    return confinement->HoldsLinkFrom(*dir, StrPtr(text, (uint32_t)n), to, e);
}

bool FileIO::IsTransientError(int err) {
    return err == EBUSY || err == ETXTBSY || err == EINTR;
}

bool FileIO::ReachTarget(FileSys* target, const StrPtr& to, ReachedPath* at, Error* e) const {
    // The target keeps to its own roots too, where they are not this file's: they may refuse
    // more.
    const std::shared_ptr<const PathConfinement>& targetRoots = target->GetConfinement();
    if (!confinement && targetRoots) return target->Reach(to, false, at, e, nullptr);
    if (targetRoots && targetRoots != confinement && !targetRoots->Holds(to, false, e)) {
        errno = EACCES;
        return false;
    }
    return Reach(to, false, at, e, nullptr);
}

int FileIO::RenameRaw(const StrPtr& from, const StrPtr& to, FileSys* target) {
    // Both names are reached where the rename acts: the source beneath this file's roots, the
    // target beneath its own.
    ReachedPath src, dst;
    if (!Reach(from, false, &src, nullptr, nullptr) || !ReachTarget(target, to, &dst, nullptr))
        return -1;
    if (!RenameEntryAt(src.Dir(), src.Name(), dst.Dir(), dst.Name())) return 0;
    if (errno != EXDEV) return -1;
    // Across file systems: copy, then remove the source only when the copy is complete.
    auto source = FileSys::Create(FST_BINARY);
    auto copy = FileSys::Create(FST_BINARY);
    source->SetPath(from);
    source->SetConfinement(confinement);
    copy->SetPath(to);
    copy->SetConfinement(target->GetConfinement() ? target->GetConfinement() : confinement);
    Error e;
    source->CopyTo(copy.get(), FPM_RW, &e);
    if (!e.Test()) source->Unlink(&e);
    if (e.Test()) {
        errno = EXDEV;
        return -1;
    }
    return 0;
}

void FileIO::RenameFileToDir(StrBuf* source, FileSys* target, Error* e) {
    // The target lies inside a directory that has this file's name: park the file beside its
    // own name, then make the directories.
    if (!Contains(pathText, target->Path())) return;
    char base[32];
    MakeTempName(base);
    StrBuf parked(pathText);
    parked << base;
    if (RenameRaw(*source, parked, target)) {
        e->Set(MsgSupp::RenameTempFailed) << parked;
        return;
    }
    source->Set(parked);
    MakeParentDirs(target->Path(), e);
    if (e->Test()) e->Set(MsgSupp::RenameMkdirFailed) << pathText;
}

void FileIO::RenameDirToFile(StrBuf* source, FileSys* target, Error* e) {
    // The target is a directory on the way to this file. It may hold nothing but the chain of
    // single directories that leads to this file.
    if (!(target->Stat() & FSF_DIRECTORY) || !Contains(target->Path(), pathText)) return;
    StrBuf dir(target->Path());
    for (;;) {
        FileIODir lister;
        lister.SetPath(dir);
        lister.SetConfinement(confinement);
        Error le;
        std::unique_ptr<StrArray> entries = lister.ListDirectory(&le);
        if (le.Test() || !entries) {
            e->Set(MsgSupp::RenameDirSearch) << target->Path();
            return;
        }
        if (entries->Count() > 1) {
            e->Set(MsgSupp::RenameDirNotEmpty) << target->Path();
            return;
        }
        if (entries->Count() == 0) break;
        StrBuf next(dir);
        next << "/" << *entries->Get(0);
        FileIODir probe;
        probe.SetPath(next);
        probe.SetConfinement(confinement);
        const int stat = probe.Stat();
        if (!(stat & FSF_DIRECTORY) || (stat & FSF_SYMLINK)) break;
        dir.Set(next);
    }
    char base[32];
    MakeTempName(base);
    StrBuf parked(target->Path());
    parked << base;
    if (RenameRaw(*source, parked, target)) {
        e->Set(MsgSupp::RenameTempFailed) << parked;
        return;
    }
    source->Set(parked);
    Error re;
    RemoveEmptyParents(pathText, &re);
    if (target->Stat() & (FSF_EXISTS | FSF_SYMLINK)) e->Set(MsgSupp::RenameDirRemove) << pathText;
}

void FileIO::Rename(FileSys* target, Error* e) {
    // Neither name may lead out, before anything changes; the rename reaches both again where
    // it acts.
    // A name that cannot be reached (a missing directory) is left to the rename to report.
    {
        ReachedPath src, dst;
        Reach(pathText, false, &src, e, nullptr);
        if (e->Test()) return;
        ReachTarget(target, target->Path(), &dst, e);
        if (e->Test() || !LinkStaysConfined(target->Path(), e)) return;
    }
    Chmod(FPM_RW, e);
    if (e->Test()) return;
    bool wasWritable = (target->Stat() & FSF_WRITEABLE) != 0;

    // rename(2) replaces the target atomically, so the target is never removed first: if the
    // rename fails, the old target is still there.
    StrBuf source(pathText);
    int attempts = 1;
    bool done = !RenameRaw(source, target->Path(), target);
    int err = errno;
    if (!done && (Contains(pathText, target->Path()) || Contains(target->Path(), pathText))) {
        RenameFileToDir(&source, target, e);
        if (e->Test()) return;
        RenameDirToFile(&source, target, e);
        if (e->Test()) return;
        ++attempts;
        done = !RenameRaw(source, target->Path(), target);
        err = errno;
    }
    // Only a failure that can clear up is worth waiting for; any other is reported at once.
    int tries = Tunables::Get(TN_SYS_RENAME_MAX);
    for (int i = 0; !done && IsTransientError(err) && i < tries; ++i) {
        SleepMs(Tunables::Get(TN_SYS_RENAME_WAIT));
        ++attempts;
        done = !RenameRaw(source, target->Path(), target);
        err = errno;
    }
    if (!done) {
        StrBuf what("failed to rename ");
        what << target->Path() << " after " << attempts << " attempts";
        errno = err;
        e->SysError("rename", what);
        target->perms = wasWritable ? FPM_RW : FPM_RO;
        Error ce;
        target->Chmod(target->perms, &ce);
        return;
    }
    target->perms = perms;
    target->Chmod(perms, e);
    ClearDeleteOnClose();
}

// ---- FileIOBinary ----

int OsFileHandle::Lock(int kind) const {
    return FileLock::Lock(fd, kind);
}

FileIOBinary::~FileIOBinary() {
    DropCreated();
    Cleanup();
}

int FileIOBinary::NewFileMode(int perm) const {
    // Only the classes whose Open(FOM_WRITE) comes down to OpenWithFlags with the mode's own
    // flags at the path: a class derived from them elsewhere may open in its own way.
    const std::type_info& type = typeid(*this);
    if (type != typeid(FileIOBinary) && type != typeid(FileIOCompress) &&
        type != typeid(FileIOBuffer) && type != typeid(FileIOUnicode) &&
        type != typeid(FileIOUTF16) && type != typeid(FileIOUTF8))
        return -1;
    if (handler || isTempName || handle.fd >= 0 || newFile.IsOpen() || pathText == "-") return -1;
    return PermissionWord(perm, fileType, ownerOnly);
}

void FileIOBinary::TakeCreated(int fd, int mode) {
    DropCreated();
    newFile.Reset(fd);
    newFileMode = mode;
    SetDeleteOnClose();
}

void FileIOBinary::DropCreated() {
    if (!newFile.IsOpen()) return;
    RemoveNewFile();
    ClearDeleteOnClose();
}

void FileIOBinary::RemoveNewFile() {
    if (!newFile.IsOpen()) return;
    if (confinement || entryDir >= 0) {
        // Reached as any act on the path: removed only when the file made stands at the name.
        ReachedPath at;
        struct stat made, there;
        if (Reach(pathText, false, &at, nullptr, nullptr) && fstat(newFile.Get(), &made) == 0 &&
            fstatat(at.Dir(), at.Name(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            made.st_dev == there.st_dev && made.st_ino == there.st_ino)
            unlinkat(at.Dir(), at.Name(), 0);
    } else {
        RemoveCreated(pathText, newFile.Get());
    }
    newFile.Reset();
}

int FileIOBinary::OpenReached(int flags, int mode, Error* e, bool* refused) {
    // An exclusive create follows no link at the last name, as open(2) does not.
    const bool exclusive = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    // Beneath roots the name is first opened as the entry it is, with O_NOFOLLOW; only when a
    // link stands there is the path reached again with that link followed (beneath the roots
    // too). A name that keeps turning into a link between the reach and the open fails with
    // ELOOP after a few tries, and nothing is ever opened through it.
    const bool lazy = confinement && entryDir < 0 && !confinement->Anywhere() && !exclusive;
    constexpr int kTries = 4;
    ReachedPath at;
    for (int tries = 0;; tries++) {
        const bool follow = !exclusive && (!lazy || tries > 0);
        // The entry's own reach refuses what only its target may decide (a guarded name that
        // is a link): such a refusal is left to the reach that follows the link.
        const PathConfinement::Reach reached = ReachFor(pathText, follow, &at);
        if (reached == PathConfinement::Reach::Outside) {
            // The next try follows the link.
            if (lazy && !follow) continue;
            confinement->Refuse(pathText, e);
            *refused = true;
            errno = EACCES;
            return -1;
        }
        if (reached == PathConfinement::Reach::Failed) return -1;
        const int fd = openat(at.Dir(), at.Name(), flags | at.OpenFlags(), (mode_t)mode);
        if (fd >= 0 || errno != ELOOP || !lazy || tries + 1 >= kTries) return fd;
    }
}

void FileIOBinary::Open(FileOpenMode mode, Error* e) {
    int flags = fileOpenModes[mode].flags;
    if (fileType & FST_M_EXCL) flags |= O_EXCL;
    if (expectNew && mode == FOM_WRITE && !isTempName) {
        // Created exclusively, the file gets its final permissions from open(2) and Close need
        // not change them. Should the exclusive create fail for any reason (the name was taken
        // meanwhile), the open goes on as it would have without the hint.
        expectNew = false;
        int marked = deleteOnClose;
        Error oe;
        OpenWithFlags(mode, flags | O_EXCL, &oe);
        if (!oe.Test()) return;
        deleteOnClose = marked;
    }
    if (!isTempName || mode == FOM_READ) {
        OpenWithFlags(mode, flags, e);
        return;
    }
    // A temporary name is created, never reused: whatever stands at the name (a link another
    // user planted included) makes us pick a new name instead of writing through it.
    int tries = Tunables::Get(TN_FILESYS_MAKETMP);
    int marked = deleteOnClose;
    for (int i = 0;; ++i) {
        Error oe;
        deleteOnClose = marked;
        OpenWithFlags(mode, flags | O_CREAT | O_EXCL | O_NOFOLLOW, &oe);
        if (!oe.Test()) {
            isTempName = false;
            return;
        }
        if (lastOpenError != EEXIST && lastOpenError != ELOOP) {
            *e = oe;
            return;
        }
        if (i + 1 >= tries) {
            *e = oe;
            return;
        }
        MakeTempBeside(pathText);
    }
}

void FileIOBinary::OpenWithFlags(FileOpenMode mode, int flags, Error* e) {
    openMode = mode;
    position = written = 0;
    closedModTime = -1;
    readEnd = -1;
    readEndChecked = false;
    if (pathText == "-") {
        if (mode == FOM_WRITE) fflush(stdout);
        handle.fd = mode == FOM_READ ? STDIN_FILENO : STDOUT_FILENO;
        handle.isStd = true;
        handle.flags = flags;
        return;
    }
    const bool creates = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && mode == FOM_WRITE;
    // An open for reading takes a regular file and reads it to its size at the open.
    const bool bounded = mode == FOM_READ && !allowSpecial;
    // The path check has just created the file, exclusively and with no link on the way, and
    // this open is that create: it takes the descriptor and walks no path, so there is no path
    // to check again.
    const bool takesNew = creates && newFile.IsOpen();
    // A file this open creates for writing starts with the permissions Close would give it; any
    // other is created owner-only, and Close sets its permissions.
    createdMode = -1;
    int createMode;
    int fd;
    if (takesNew) {
        fd = newFile.Release();
        createMode = newFileMode;
    } else {
        // Any other open finds the path as it was before the check (the file it may have made
        // removed); the delete-on-close mark stays as the caller set it.
        const bool hadNew = newFile.IsOpen();
        RemoveNewFile();
        createMode = creates ? PermissionWord(perms, fileType, ownerOnly) : 0600;
        // A pipe opened for reading waits in open(2) for a writer: opened without waiting, it
        // is refused below. One opened for writing waits for a reader: without waiting, a pipe
        // no one reads fails here (ENXIO), and Write waits for one that reads slowly, asking
        // Ctrl-C meanwhile. A regular file takes no notice of O_NONBLOCK, so the flag stays. The
        // files the user names may wait as they always did.
        const int wait = bounded || (mode != FOM_READ && !allowSpecial) ? O_NONBLOCK : 0;
        bool refused = false;
        fd = OpenReached(flags | wait | O_CLOEXEC | O_NOCTTY, createMode, e, &refused);
        if (refused) {
            lastOpenError = EACCES;
            // A file the path check created goes with its mark.
            if (hadNew || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) ClearDeleteOnClose();
            return;
        }
    }
    if (fd < 0) {
        lastOpenError = errno;
        e->SysError(fileOpenModes[mode].name, pathText);
        // An exclusive create that failed found someone else's file: it is not ours to remove.
        if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) ClearDeleteOnClose();
        return;
    }
    if (bounded) {
        // Only a regular file has an end that its size tells: a device or a pipe may never
        // end, and a file that grows is read as it was.
        struct stat sb;
        const bool known = fstat(fd, &sb) == 0;
        if (!known || !S_ISREG(sb.st_mode)) {
            if (!known)
                e->SysError(fileOpenModes[mode].name, pathText);
            else
                e->Set(MsgSupp::NotRegularFile) << pathText;
            lastOpenError = known ? 0 : errno;
            close(fd);
            return;
        }
        readEnd = (int64_t)sb.st_size;
        readMtime = sb.st_mtim;
    }
    handle.fd = fd;
    handle.flags = flags;
    handle.isStd = false;
    if (creates) createdMode = createMode;
    struct stat sb;
    if (sizeHint > BufferSize() && mode != FOM_READ &&
        (IsWriteOnly(mode) || (fstat(fd, &sb) == 0 && sb.st_size < sizeHint))) {
        // Give the file its final size at once; Close cuts a write-only file back to what
        // was written. A file that one buffer holds gains nothing from it, and a file opened
        // read/write keeps every byte it already has.
        char zero = 0;
        if (pwrite(fd, &zero, 1, (off_t)(sizeHint - 1)) != 1) {
            e->SysError("write", pathText);
            return;
        }
    }
}

bool FileIOBinary::ReadEndHolds(Error* e) {
    if (readEndChecked) return true;
    readEndChecked = true;
    struct stat sb;
    if (fstat(handle.fd, &sb) == 0 && (int64_t)sb.st_size == readEnd &&
        sb.st_mtim.tv_sec == readMtime.tv_sec && sb.st_mtim.tv_nsec == readMtime.tv_nsec)
        return true;
    e->Set(MsgSupp::ChangedWhileRead) << pathText;
    return false;
}

int FileIOBinary::Read(char* buffer, int n, Error* e) {
    if (handle.fd < 0 || n <= 0) return 0;
    if (readEnd >= 0) {
        // The whole file was read: it must still be the file that was opened, or what was read
        // (a digest of it, a file sent) would pass for a content that never stood on disk.
        if (position >= readEnd) return ReadEndHolds(e) ? 0 : -1;
        if (readEnd - position < n) n = (int)(readEnd - position);
    }
    // Every read of a file's content comes down to this one, a block at a time: Ctrl-C ends
    // the reading of a large file here, whichever layer above reads it.
    if (WorkInterrupt::Ask()) {
        e->Set(MsgSupp::ReadInterrupted) << pathText;
        return -1;
    }
    ssize_t got;
    do {
        got = read(handle.fd, buffer, (size_t)n);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (errno == EPIPE) return 0;
        e->SysError("read", pathText);
        return -1;
    }
    if (!got && readEnd >= 0) {
        // The file ended before the size it had when it was opened: it was cut meanwhile.
        e->Set(MsgSupp::ChangedWhileRead) << pathText;
        return -1;
    }
    position += got;
    if (runningDigest && got) runningDigest->Update(StrPtr(buffer, (uint32_t)got));
    return (int)got;
}

bool FileIOBinary::WaitToWrite(Error* e) {
    // Only what is not a regular file (a pipe, a device) opened without waiting gets here: it
    // may never take more, so the wait is cut in slices and Ctrl-C is asked between them.
    for (;;) {
        if (WorkInterrupt::Ask()) {
            e->Set(MsgSupp::WriteInterrupted) << pathText;
            return false;
        }
        struct pollfd ready = {handle.fd, POLLOUT, 0};
        int got = poll(&ready, 1, kWriteWaitMs);
        if (got > 0) return true;
        if (got < 0 && errno != EINTR) return false;
    }
}

void FileIOBinary::Write(const char* bytes, int n, Error* e) {
    if (handle.fd < 0 || n <= 0) return;
    const char* p = bytes;
    size_t left = (size_t)n;
    while (left) {
        ssize_t put = write(handle.fd, p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && WaitToWrite(e)) continue;
            if (!e->Test()) e->SysError("write", pathText);
            break;
        }
        p += put;
        left -= (size_t)put;
    }
    int64_t done = p - bytes;
    position += done;
    if (position > written) written = position;
    if (runningDigest && done) runningDigest->Update(StrPtr(bytes, (uint32_t)done));
}

void FileIOBinary::Close(Error* e) {
    if (handle.fd < 0) return;
    if (handle.isStd) {
        handle.fd = -1;
        handle.isStd = false;
        return;
    }
    if (fileType & FST_M_SYNC) SyncToDisk(e);
    // A transfer that wrote less than its size hint must not leave the hint's zeros behind.
    // Only a write-only open starts from nothing: a read/write open keeps what is past the
    // bytes written.
    if (sizeHint > 0 && IsWriteOnly((FileOpenMode)openMode) && written < sizeHint &&
        ftruncate(handle.fd, (off_t)written) < 0)
        e->SysError("truncate", pathText);
    int fd = handle.fd;
    handle.fd = -1;
    if (openMode == FOM_WRITE) {
        // Time and permissions go on the open descriptor: one call each, and no path that
        // could have changed since the open is walked again.
        if (modTime) {
            struct timespec times[2] = {{0, UTIME_OMIT}, {(time_t)modTime, 0}};
            if (futimens(fd, times) < 0) e->SysError("utime", pathText);
        }
        const int word = PermissionWord(perms, fileType, ownerOnly);
        if (word != createdMode && fchmod(fd, (mode_t)word) < 0) e->SysError("chmod", pathText);
        // After the last change of the content and the time: what the file keeps once closed.
        struct stat sb;
        if (noteModTime && !modTime && fstat(fd, &sb) == 0)
            closedModTime = (int64_t)sb.st_mtim.tv_sec;
    }
    if (close(fd) < 0) e->SysError("close", pathText);
}

int64_t FileIOBinary::GetSize() {
    struct stat sb;
    const bool known = handle.fd >= 0 ? fstat(handle.fd, &sb) == 0 : StatTarget(&sb);
    return known ? (int64_t)sb.st_size : -1;
}

void FileIOBinary::Seek(int64_t offset, Error* e) {
    if (lseek(handle.fd, (off_t)offset, SEEK_SET) < 0) {
        e->SysError("Seek", pathText);
        return;
    }
    position = offset;
}

bool FileIOBinary::OpenFailedExists() {
    return lastOpenError == EEXIST || lastOpenError == EACCES;
}

// ---- FileIODir ----

FileIODir::~FileIODir() {
    Cleanup();
}

void FileIODir::Cleanup() {
    if (deleteOnClose && pathText.Length()) {
        Error e;
        RemoveTree(pathText, &e);
        deleteOnClose = 0;
    }
}

// ---- FileIOSymlink ----

FileIOSymlink::~FileIOSymlink() {
    Cleanup();
}

void FileIOSymlink::Open(FileOpenMode mode, Error* e) {
    openMode = mode;
    linkText.Clear();
    readOffset = 0;
    isOpen = true;
    if (mode != FOM_READ) {
        // The link is made at Close, reached there; a path that leads out is refused now.
        if (!Confined(pathText, false, e)) isOpen = false;
        return;
    }
    ReachedPath at;
    if (!Reach(pathText, false, &at, e, "readlink")) {
        isOpen = false;
        return;
    }
    char target[4096];
    ssize_t n = readlinkat(at.Dir(), at.Name(), target, sizeof target);
    if (n < 0 || n == (ssize_t)sizeof target) {
        e->SysError("readlink", pathText);
        isOpen = false;
        return;
    }
    linkText.Set(target, (uint32_t)n);
    linkText.Extend('\n');
}

int FileIOSymlink::Read(char* buffer, int n, Error* e) {
    if (n <= 0 || readOffset >= linkText.Length()) return 0;
    uint32_t k = linkText.Length() - readOffset;
    if (k > (uint32_t)n) k = (uint32_t)n;
    memcpy(buffer, linkText.Text() + readOffset, k);
    readOffset += k;
    if (runningDigest) runningDigest->Update(StrPtr(buffer, k));
    return (int)k;
}

void FileIOSymlink::Write(const char* bytes, int n, Error* e) {
    if (n <= 0) return;
    // A link's text ends at its first newline and can be at most PATH_MAX bytes long: keep no
    // more than tells a too long text apart, however much the writer sends.
    uint32_t room = PATH_MAX + 1 > linkText.Length() ? PATH_MAX + 1 - linkText.Length() : 0;
    linkText.Append(bytes, std::min((uint32_t)n, room));
    if (runningDigest) runningDigest->Update(StrPtr(bytes, (uint32_t)n));
}

void FileIOSymlink::Close(Error* e) {
    if (!isOpen) return;
    isOpen = false;
    if (openMode == FOM_WRITE && linkText.Length() && !e->Test()) {
        if (const char* nl = (const char*)memchr(linkText.Text(), '\n', linkText.Length()))
            linkText.SetLength((uint32_t)(nl - linkText.Text()));
        ReachedPath at;
        if (Reach(pathText, false, &at, e, "symlink") &&
            MakeLinkAt(linkText.Text(), at.Dir(), at.Name()) < 0)
            e->SysError("symlink", pathText);
    }
    linkText.Clear();
}

int64_t FileIOSymlink::StatModeTime() {
    ReachedPath at;
    struct stat sb;
    if (!Reach(pathText, false, &at, nullptr, nullptr) ||
        fstatat(at.Dir(), at.Name(), &sb, AT_SYMLINK_NOFOLLOW) < 0)
        return 0;
    return (int64_t)sb.st_mtim.tv_sec;
}
