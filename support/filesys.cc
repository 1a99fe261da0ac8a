// The FileSys base: the factory, path forms, temporary names, lock files, the directory walkers,
// content digests, copies and compares, and content detection shared by every file class.
#include "support/filesys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/charsetapi.h"
#include "support/charsetcvt.h"
#include "support/charsetutf8valid.h"
#include "support/charstep.h"
#include "support/datetime.h"
#include "support/error.h"
#include "support/evpdigest.h"
#include "support/fileio.h"
#include "support/fileioappend.h"
#include "support/fileioapple.h"
#include "support/fileiobuffer.h"
#include "support/fileiocompress.h"
#include "support/fileiounicode.h"

#include "support/hostfacts.h"
#include "support/interrupthandlers.h"
#include "support/md5digest.h"
#include "support/msgsupp.h"
#include "support/pathconfinement.h"
#include "support/pathsys.h"
#include "support/random.h"
#include "support/strarray.h"
#include "support/strutil.h"
#include "support/tunables.h"
#include "support/uniquefd.h"

const FileOpenModeInfo fileOpenModes[4] = {
    {"open for read", O_RDONLY, O_RDONLY, STDIN_FILENO},
    {"open for write", O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_APPEND, STDOUT_FILENO},
    {"open for read/write", O_RDWR | O_CREAT, O_RDWR | O_CREAT | O_APPEND, STDOUT_FILENO},
    {"open for untranslated write", O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_APPEND,
     STDOUT_FILENO},
};

namespace {

std::atomic<int> fileCharset{0};

// The per-thread counter of temporary names.
thread_local int tempCounter = 0;

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The path holds a ".." component: ".." followed by the end or a separator.
bool HasDotDot(const StrPtr& path) {
    uint32_t n = path.Length();
    for (uint32_t i = 0; i + 1 < n; ++i)
        if (path[i] == '.' && path[i + 1] == '.' && (i + 2 == n || IsSeparator(path[i + 2])))
            return true;
    return false;
}

}  // namespace

// ---- process-wide settings ----

int FileSys::FileCharset() {
    return fileCharset.load(std::memory_order_relaxed);
}

void FileSys::SetFileCharset(int charset) {
    fileCharset.store(charset, std::memory_order_relaxed);
}

int FileSys::BufferSize() {
    return Tunables::Get(TN_FILESYS_BUFSIZE);
}

namespace {
std::atomic<uint64_t> linkChanges{0};
}  // namespace

int FileSys::RenameEntry(const char* from, const char* to) {
    const int result = rename(from, to);
    linkChanges.fetch_add(1, std::memory_order_release);
    return result;
}

int FileSys::RenameEntryAt(int fromDir, const char* from, int toDir, const char* to) {
    const int result = renameat(fromDir, from, toDir, to);
    linkChanges.fetch_add(1, std::memory_order_release);
    return result;
}

int FileSys::MakeLinkAt(const char* text, int dir, const char* at) {
    const int result = symlinkat(text, dir, at);
    linkChanges.fetch_add(1, std::memory_order_release);
    return result;
}

uint64_t FileSys::LinkChanges() {
    return linkChanges.load(std::memory_order_acquire);
}

bool FileSys::IsRelativePath(const StrPtr& path) {
    if (!path.Length()) return true;
    if (IsSeparator(path[0])) return false;
    return !(path.Length() > 1 && path[1] == ':');
}

bool FileSys::IsRwPerms(const StrPtr& text) {
    return text == "rw";
}

int FileSys::PermissionWord(int kind, FileSysType type, bool ownerOnly) {
    // Workspace files are shared as other tools on this system share them: the umask decides
    // what group and others may do. Private files keep to the owner's bits.
    bool exec = (type & FST_M_EXEC) != 0;
    int word;
    switch (kind) {
        case FPM_RO:
        case FPM_ROO:
            word = exec ? 0555 : 0444;
            break;
        case FPM_RXO:
            word = 0500;
            break;
        case FPM_RWO:
            word = 0600;
            break;
        case FPM_RWXO:
            word = 0700;
            break;
        default:
            word = exec ? 0777 : 0666;
            break;
    }
    if (ownerOnly) word &= 0700;
    return word & ~FileIO::Umask();
}

void FileSys::CurrentDirectory(StrBuf& out) {
    HostFacts::GetCwdSimple(out, FileCharset());
}

bool FileSys::FileExists(const char* path) {
    FileIOBinary f;
    f.SetPath(StrPtr(path, (uint32_t)strlen(path)));
    return (f.Stat() & FSF_EXISTS) != 0;
}

// ---- factory ----

std::unique_ptr<FileSys> FileSys::Create(FileSysType type, FileSysHandler* handler) {
    std::unique_ptr<FileSys> f;
    LineType lineMode = FileIOBuffer::LineModeOf(type);
    switch (type & 0x21f) {
        case FST_TEXT:
            f = std::make_unique<FileIOBuffer>(lineMode);
            break;
        case FST_BINARY:
            if (type & FST_C_MASK)
                f = std::make_unique<FileIOCompress>();
            else
                f = std::make_unique<FileIOBinary>();
            break;
        case FST_UNICODE:
            f = std::make_unique<FileIOUnicode>(lineMode);
            break;
        case FST_UTF16:
            f = std::make_unique<FileIOUTF16>(lineMode);
            break;
        case FST_UTF8:
            f = std::make_unique<FileIOUTF8>(lineMode);
            break;
        case FST_ATEXT:
            f = std::make_unique<FileIOAppend>(lineMode);
            break;
        case FST_M_APPLE | FST_TEXT:
        case FST_M_APPLE | FST_BINARY:
            f = std::make_unique<FileIOApple>();
            break;
        case FST_DIRECTORY:
            f = std::make_unique<FileIODir>();
            break;
        case FST_SYMLINK:
            if (SymlinksSupported())
                f = std::make_unique<FileIOSymlink>();
            else
                f = std::make_unique<FileIOBinary>();
            break;
        case FST_RESOURCE:
            f = std::make_unique<FileIOResource>();
            break;
        case FST_EMPTY:
            f = std::make_unique<FileIOEmpty>();
            break;
        default:
            break;
    }
    if (!f) {
        delete handler;
        return f;
    }
    f->fileType = type;
    f->handler.reset(handler);
    return f;
}

void FileSys::CreateOwned(FileSys** out, FileSysType type) {
    *out = Create(type).release();
}

FileSys::FileSys() : pathCharset(FileCharset()), contentCharset(FileCharset()) {
    InterruptHandlers::Add(&FileSys::OnInterrupt, this);
    registered = true;
}

FileSys::~FileSys() {
    // Already done for an object that was deleted; an object on the stack gets here first.
    if (registered) InterruptHandlers::Remove(this);
    if (handler) handler->Release();
}

void FileSys::operator delete(FileSys* f, std::destroying_delete_t) {
    InterruptHandlers::Remove(f);
    f->registered = false;
    f->~FileSys();
    ::operator delete(f);
}

void FileSys::OnInterrupt(void* self) {
    auto* f = static_cast<FileSys*>(self);
    if (f->deleteOnClose) f->Cleanup();
}

void FileSys::TakeCreated(int fd, int mode) {
    // Only a class whose NewFileMode names a mode takes a descriptor; this one never asks.
    close(fd);
}

void FileSys::Cleanup() {
    Error e;
    Close(&e);
    if (deleteOnClose) {
        Error ue;
        Unlink(&ue);
    }
}

// ---- paths ----

void FileSys::CheckPathForm(const StrPtr& path) {
    int lfn = Tunables::Get(TN_FILESYS_WINDOWS_LFN);
    if (lfn) {
        bool absolute = !IsRelativePath(path) && path.Length();
        bool longForm;
        if (absolute) {
            longForm = lfn == 10 || path.Length() >= 256;
        } else {
            StrBuf cwd;
            CurrentDirectory(cwd);
            longForm = lfn == 10 || (uint64_t)cwd.Length() + path.Length() >= 256;
        }
        if (longForm) {
            pathFlags = FPF_LONG;
            if (path.Length() > 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
                for (uint32_t i = 2; i < path.Length(); ++i)
                    if (IsSeparator(path[i])) {
                        pathFlags |= FPF_UNC;
                        break;
                    }
            }
        }
    }
    if (CharSetApi::IsUnicode(pathCharset)) pathFlags |= FPF_UNICODE;
}

void FileSys::CheckPathLength(const StrPtr& path, Error* e) {
    if (e && pathFlags == 0 && path.Length() > 260)
        e->Set(MsgSupp::PathTooLong) << path << StrInt(path.Length()) << StrInt(260);
}

bool FileSys::Confined(const StrPtr& path, bool followFinal, Error* e) const {
    return !confinement || confinement->Holds(path, followFinal, e);
}

ReachResult FileSys::ReachFor(const StrPtr& path, bool followFinal, ReachedPath* at) const {
    if (entryDir >= 0 && path == pathText) {
        at->SetEntry(entryDir, entryName);
    } else if (!confinement) {
        at->SetUnconfined(path, followFinal);
    } else {
        const ReachResult reached = confinement->ReachPath(path, followFinal, at);
        if (reached != ReachResult::Reached) return reached;
    }
    RunReachHook(path);
    return ReachResult::Reached;
}

bool FileSys::Reach(const StrPtr& path, bool followFinal, ReachedPath* at, Error* e,
                    const char* op) const {
    switch (ReachFor(path, followFinal, at)) {
        case PathConfinement::Reach::Reached:
            return true;
        case PathConfinement::Reach::Outside:
            confinement->Refuse(path, e);
            errno = EACCES;
            return false;
        case PathConfinement::Reach::Failed:
            if (e && op) e->SysError(op, path);
            return false;
    }
    return false;
}

void FileSys::AtEntry(int dirFd, const StrPtr& name) {
    entryDir = dirFd;
    entryName.Set(name);
}

void FileSys::SetPathChecked(const StrPtr& path, Error* e) {
    if (!path.Length() || path[0] != '-') CheckPathForm(path);
    CheckPathLength(path, e);
    pathText.Set(path);
    entryDir = -1;
}

void FileSys::SetPath(const StrPtr& path) {
    if (!path.Length() || path[0] != '-') CheckPathForm(path);
    pathText.Set(path);
    entryDir = -1;
}

bool FileSys::IsUnderRoots(const StrPtr& roots) {
    if (!roots.Length()) return true;
    std::vector<std::string> expanded;
    ExpandRoots(roots, &expanded);
    return IsUnderRoots(expanded);
}

bool FileSys::IsUnderRoots(const std::vector<std::string>& roots) {
    if (HasDotDot(pathText)) return false;
    auto p = PathSys::Create();
    p->SetCharSet((uint32_t)pathCharset);
    if (IsRelativePath(pathText)) {
        // A relative path lies where the current directory puts it.
        StrBuf path;
        CurrentDirectory(path);
        if (pathText.Length()) {
            path.Extend('/');
            path.Append(pathText);
        }
        p->Set(path);
    } else {
        p->Set(pathText);
    }
    for (const std::string& root : roots)
        if (p->IsUnderRoot(StrPtr(root.data(), (uint32_t)root.size()))) return true;
    return false;
}

// ---- temporary names and lock files ----

void FileSys::MakeTempName(char* buffer) {
    int maxTmp = Tunables::Get(TN_FILESYS_MAXTMP);
    if (maxTmp <= 0) maxTmp = 1;
    tempCounter = (int)(((int64_t)tempCounter + RandomInRange(1, 100)) % maxTmp);
    snprintf(buffer, 32, "t%dt%dt%d.tmp", (int)getpid(), (int)(gettid() % 1000000), tempCounter);
}

void FileSys::MakeTempBeside(const StrPtr& path) {
    auto dir = PathSys::Create();
    dir->SetCharSet((uint32_t)pathCharset);
    dir->Set(path);
    dir->MoveToParent(nullptr);
    StrBuf root(*dir);
    int tries = Tunables::Get(TN_FILESYS_MAKETMP);
    for (int i = 0; i < tries; ++i) {
        char base[32];
        MakeTempName(base);
        dir->SetFromLocal(root, StrPtr(base, (uint32_t)strlen(base)));
        SetPath(*dir);
        // A name is only looked at where it is reached (beneath the roots under a
        // confinement); the first open creates it exclusively in any case.
        ReachedPath at;
        struct stat sb;
        if (!Reach(pathText, false, &at, nullptr, nullptr) ||
            fstatat(at.Dir(), at.Name(), &sb, AT_SYMLINK_NOFOLLOW) < 0)
            break;
    }
    isTempName = true;
}

void FileSys::MakeTempInTempDir(const StrPtr& dir) {
    auto p = PathSys::Create();
    for (int i = 0; i < 10; ++i) {
        char base[32];
        MakeTempName(base);
        p->SetFromLocal(dir, StrPtr(base, (uint32_t)strlen(base)));
        SetPath(*p);
        struct stat sb;
        if (lstat(pathText.Text(), &sb) < 0) break;
    }
    isTempName = true;
    // A shared temporary directory: what we put there is for no one else to read.
    ownerOnly = true;
}

std::unique_ptr<FileSys> FileSys::CreateLockFile(Error* e) {
    auto lock = Create(FST_LOCKFILE);
    lock->ownerOnly = true;
    StrBuf lockPath(pathText);
    lockPath.Append(".lck");
    lock->SetPath(lockPath);
    int passes = Tunables::Get(TN_FILESYS_LOCKTRY) - 1;
    for (int pass = 0; pass < passes; ++pass) {
        int64_t mtime = lock->StatModeTime();
        if (mtime > 0) {
            int64_t age = DateTime::Now() - mtime;
            if (age <= Tunables::Get(TN_FILESYS_LOCKDELAY)) {
                SleepMs(1000);
                continue;
            }
            // Stale. Look once more just before removing it: another process may have taken the
            // lock again in the meantime, and its fresh lock must not be removed.
            if (lock->StatModeTime() != mtime) continue;
            lock->Unlink(e);
            if (e->Test()) return nullptr;
            continue;
        }
        Error oe;
        lock->Open(FOM_WRITE, &oe);
        if (!oe.Test()) {
            lock->SetDeleteOnClose();
            return lock;
        }
        if (lock->OpenFailedExists()) {
            SleepMs(1000);
            continue;
        }
        StrBuf msg;
        oe.Fmt(msg, 0);
        e->Set(MsgSupp::LockUnrecoverable) << lockPath << msg;
        return nullptr;
    }
    e->Set(MsgSupp::LockTooManyTries) << lockPath;
    return nullptr;
}

// ---- directories ----

std::unique_ptr<StrArray> FileSys::ListDirectory(Error* e) {
    auto out = std::make_unique<StrArray>();
    ReachedPath at;
    if (!Reach(pathText, true, &at, e, nullptr)) return out;
    const int fd = openat(at.Dir(), at.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | at.OpenFlags());
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) close(fd);
        return out;
    }
    while (struct dirent* ent = readdir(d)) {
        const char* name = ent->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
        out->Put()->Set(name);
    }
    closedir(d);
    return out;
}

bool FileSys::ParentDirsAllowed(const StrPtr& path, Error* e) {
    if (pathFlags == 0 && (fileType & FST_MASK) == FST_TEXT) {
        CheckPathLength(path, e);
        if (e->Test()) return false;
    }
    // No directory can be made on a path the system would refuse anyway; the bound also
    // keeps the walk of MakeParentDirs short, however many components a path has.
    if (path.Length() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        e->SysError("mkdir", path);
        return false;
    }
    return true;
}

void FileSys::ParentDirsExist(const StrPtr& path, Error* e) {
    if (ParentDirsAllowed(path, e)) Confined(path, false, e);
}

void FileSys::MakeParentDirs(const StrPtr& path, Error* e) {
    if (!ParentDirsAllowed(path, e)) return;
    if (confinement && !confinement->Anywhere()) {
        // Beneath the roots: each missing directory made in the one before, held open.
        switch (confinement->MakeDirectories(path)) {
            case ReachResult::Reached:
                break;
            case ReachResult::Outside:
                confinement->Refuse(path, e);
                break;
            case ReachResult::Failed: {
                auto parent = PathSys::Create();
                parent->Set(path);
                parent->MoveToParent(nullptr);
                e->SysError("mkdir", *parent);
                break;
            }
        }
        return;
    }
    if (!Confined(path, false, e)) return;
    // Up to the nearest directory that exists, remembering the missing ones by their length
    // (each parent is a prefix of the path); then they are made downwards, in a loop.
    auto parent = PathSys::Create();
    parent->SetCharSet((uint32_t)pathCharset);
    parent->Set(path);
    std::vector<uint32_t> missing;
    struct stat sb;
    while (parent->MoveToParent(nullptr) && parent->Length()) {
        if (stat(parent->Text(), &sb) == 0 && S_ISDIR(sb.st_mode)) break;
        missing.push_back(parent->Length());
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        StrBuf dir(StrPtr(path.Text(), *it));
        if (mkdir(dir.Text(), 0777) < 0) {
            int err = errno;
            if (stat(dir.Text(), &sb) == 0 && S_ISDIR(sb.st_mode)) continue;
            errno = err;
            e->SysError("mkdir", dir);
            return;
        }
    }
}

namespace {

// Removes the entry `name` of the directory `dir` and, when it is a directory, everything in
// it first, each level opened from the one above with no link followed: a link (even one to a
// directory) is removed as an entry, and a directory swapped for a link on the way is never
// descended into. `shown` is the entry's path, for errors.
void RemoveTreeAt(int dir, const char* name, const StrPtr& shown, Error* e) {
    struct stat sb;
    if (fstatat(dir, name, &sb, AT_SYMLINK_NOFOLLOW) < 0) return;
    if (!S_ISDIR(sb.st_mode)) {
        if (!unlinkat(dir, name, 0)) return;
        int tries = Tunables::Get(TN_SYS_RENAME_MAX);
        while (FileIO::IsTransientError(errno) && tries-- > 0) {
            SleepMs(Tunables::Get(TN_SYS_RENAME_WAIT));
            if (!unlinkat(dir, name, 0)) return;
        }
        if (!e->Test()) e->SysError("unlink", shown);
        return;
    }
    const int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (DIR* d = fd >= 0 ? fdopendir(fd) : nullptr) {
        while (struct dirent* ent = readdir(d)) {
            const char* child = ent->d_name;
            if (!strcmp(child, ".") || !strcmp(child, "..")) continue;
            StrBuf childShown(shown);
            childShown << "/" << child;
            RemoveTreeAt(dirfd(d), child, childShown, e);
            if (e->Test()) break;
        }
        closedir(d);
    } else if (fd >= 0) {
        close(fd);
    }
    if (e->Test()) return;
    fchmodat(dir, name, 0700, AT_SYMLINK_NOFOLLOW);
    if (unlinkat(dir, name, AT_REMOVEDIR) < 0) {
        StrBuf msg;
        Error::StrSysError(msg);
        e->SysError("rmdir", msg);
    }
}

}  // namespace

void FileSys::RemoveTree(const StrPtr& path, Error* e) {
    ReachedPath at;
    if (!Reach(path, false, &at, e, nullptr)) return;
    RemoveTreeAt(at.Dir(), at.Name(), path, e);
}

void FileSys::RemoveEmptyParents(const StrPtr& path, Error* e) {
    CheckPathLength(path, e);
    if (e->Test()) return;
    StrBuf cwd;
    if (stopAtCwd) {
        CurrentDirectory(cwd);
        if (!cwd.Length()) {
            StrBuf msg;
            Error::StrSysError(msg);
            e->SysError("getcwd", msg);
            return;
        }
    }
    auto dir = PathSys::Create();
    dir->SetCharSet((uint32_t)pathCharset);
    dir->Set(path);
    while (dir->MoveToParent(nullptr) && dir->Length()) {
        if (stopAtCwd && !StrUtil::Compare(dir->Text(), cwd.Text())) return;
        if (stopDir.Length() && !StrUtil::Compare(dir->Text(), stopDir.Text())) return;
        ReachedPath at;
        struct stat sb;
        if (!Reach(*dir, false, &at, nullptr, nullptr) ||
            fstatat(at.Dir(), at.Name(), &sb, AT_SYMLINK_NOFOLLOW) < 0 || !S_ISDIR(sb.st_mode))
            return;
        if (unlinkat(at.Dir(), at.Name(), AT_REMOVEDIR) < 0) {
            // A directory that holds nothing but a desktop-metadata file is still empty to us.
            FileIODir lister;
            lister.SetPath(*dir);
            lister.AtEntry(at.Dir(), StrPtr(at.Name(), uint32_t(strlen(at.Name()))));
            Error le;
            auto entries = lister.ListDirectory(&le);
            if (!entries || entries->Count() != 1 || strcmp(entries->Get(0)->Text(), ".DS_Store"))
                return;
            UniqueFd held(
                openat(at.Dir(), at.Name(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!held.IsOpen() || unlinkat(held.Get(), ".DS_Store", 0) < 0 ||
                unlinkat(at.Dir(), at.Name(), AT_REMOVEDIR) < 0)
                return;
        }
    }
}

// ---- content ----

int FileSys::ReadLine(StrBuf* out, Error* e) {
    out->Clear();
    int limit = BufferSize();
    char c;
    int n;
    while ((int)out->Length() < limit && (n = Read(&c, 1, e)) == 1) {
        if (c == '\n') return 1;
        out->Extend(c);
    }
    if (e->Test()) return -1;
    return out->Length() ? -1 : 0;
}

void FileSys::ReadAll(StrBuf* out, Error* e) {
    out->Clear();
    Open(FOM_READ, e);
    if (e->Test()) return;
    int size = BufferSize();
    for (;;) {
        char* p = out->Alloc((uint32_t)size);
        int n = Read(p, size, e);
        out->SetLength(out->Length() - (uint32_t)size + (n > 0 ? (uint32_t)n : 0));
        if (n <= 0) break;
    }
    Error ce;
    Close(e->Test() ? &ce : e);
}

void FileSys::WriteAll(const StrPtr& text, Error* e) {
    Open(FOM_WRITE, e);
    if (e->Test()) return;
    Write(text.Text(), (int)text.Length(), e);
    Error ce;
    Close(e->Test() ? &ce : e);
}

void FileSys::ContentMD5(StrBuf* out, Error* e) {
    Md5Digest md5;
    Open(FOM_READ, e);
    if (e->Test()) return;
    int size = BufferSize();
    // Read into before it is looked at: no need to clear it first (a walk digests many files).
    auto buf = std::make_unique_for_overwrite<char[]>((size_t)size);
    int n;
    while ((n = Read(buf.get(), size, e)) > 0) md5.Update(StrPtr(buf.get(), (uint32_t)n));
    Error ce;
    Close(&ce);
    if (e->Test()) return;
    md5.FinalHex(out);
}

void FileSys::ContentBlobDigest(int kind, StrBuf* out, Error* e) {
    if (kind == 1) {
        ContentMD5(out, e);
        return;
    }
    if (kind < 2 || kind > 4) return;
    char piece[4096];
    auto readAll = [&](auto&& take) {
        Open(FOM_READ, e);
        if (e->Test()) return;
        int n;
        while ((n = Read(piece, sizeof piece, e)) > 0) take(piece, (uint32_t)n);
        Error ce;
        Close(&ce);
    };
    if (kind == 4) {
        Sha256Digest sha;
        readAll([&](const char* p, uint32_t n) { sha.Update(StrPtr(p, n)); });
        if (e->Test()) return;
        unsigned char digest[32];
        sha.Final(digest);
        Sha256Digest::Hex(digest, out);
        return;
    }
    // "blob <count>\0" and the content.
    int64_t count = 0;
    StrBuf linkText;
    bool isLink = fileType == FST_SYMLINK;
    if (kind == 2) {
        readAll([&](const char* p, uint32_t n) {
            count += n;
            if (isLink) linkText.Append(p, n);
        });
        if (e->Test()) return;
        if (isLink && linkText.Length() && linkText[linkText.Length() - 1] == '\n') {
            linkText.SetLength(linkText.Length() - 1);
            --count;
        }
    } else {
        count = GetSize();
    }
    Sha1Digest sha;
    StrBuf header("blob ");
    header << count;
    header.Extend(0);
    sha.Update(StrPtr(header.Text(), header.Length()));
    if (isLink && kind == 2) {
        sha.Update(linkText);
    } else {
        readAll([&](const char* p, uint32_t n) { sha.Update(StrPtr(p, n)); });
        if (e->Test()) return;
    }
    unsigned char digest[20];
    sha.Final(digest);
    Sha1Digest::Hex(digest, out);
}

int FileSys::ContentsDiffer(FileSys* other, Error* e) {
    Open(FOM_READ, e);
    if (e->Test()) return 0;
    other->Open(FOM_READ, e);
    if (e->Test()) {
        Error ce;
        Close(&ce);
        return 0;
    }
    int size = BufferSize();
    auto a = std::make_unique<char[]>((size_t)size);
    auto b = std::make_unique<char[]>((size_t)size);
    int differ = 0;
    for (;;) {
        int na = Read(a.get(), size, e);
        int nb = other->Read(b.get(), size, e);
        if (e->Test()) break;
        if (na != nb || (na > 0 && memcmp(a.get(), b.get(), (size_t)na))) {
            differ = 1;
            break;
        }
        if (na <= 0) break;
    }
    Error ce;
    Close(&ce);
    other->Close(&ce);
    return differ;
}

void FileSys::CopyTo(FileSys* target, int perm, Error* e) {
    Open(FOM_READ, e);
    if (e->Test()) return;
    target->perms = perm;
    target->Open(FOM_WRITE, e);
    if (e->Test()) {
        Error ce;
        Close(&ce);
        return;
    }
    int size = BufferSize();
    auto buf = std::make_unique<char[]>((size_t)size);
    int n;
    while (!e->Test() && (n = Read(buf.get(), size, e)) > 0) target->Write(buf.get(), n, e);
    Error ce;
    Close(&ce);
    target->Close(e->Test() ? &ce : e);
    if (!e->Test()) target->Chmod(perm, e);
}

void FileSys::ChmodByCopy(int perm, Error* e) {
    Chmod(perm, e);
    if (!e->Test()) return;
    auto copy = Create(fileType);
    if (!copy) return;
    copy->MakeTempBeside(pathText);
    // A copy that does not take this file's place (a full disk, a file that cannot be read)
    // goes: nothing is left beside the file, and the chmod's failure stands.
    copy->SetDeleteOnClose();
    copy->ownerOnly = ownerOnly;
    copy->SetConfinement(confinement);
    Error ce;
    CopyTo(copy.get(), perm, &ce);
    if (!ce.Test()) copy->Rename(this, &ce);
    if (!ce.Test()) e->Clear();
}

// ---- content detection ----

namespace {

enum class Verdict { Stands, Binary, Convert, Utf32Bom };

// Character-set ids that detection decides by.
constexpr int kCsNone = 0, kCsUtf8 = 1, kCsUtf16NoBom = 3, kCsUtf8Bom = 18;

bool IsUtf16Form(int cs) {
    return cs == kCsUtf16NoBom || (cs >= 13 && cs <= 17);
}

bool IsUtf32Form(int cs) {
    return cs >= 19 && cs <= 24;
}

// A sample of a file's content looked at as it is read, a block at a time: what content
// detection asks of the whole sample (the kinds of bytes seen, whether it is valid UTF-8, how
// a conversion to UTF-8 fares and how much white space it gives), with only the first bytes
// and one block's conversion held.
class SampleScan {
public:
    // The first bytes of the sample, as many as the decisions on its start look at.
    static constexpr int kHead = 8;
    unsigned char head[kHead] = {};
    int64_t n = 0;
    bool controlSeen = false, nulSeen = false, highSeen = false;
    bool utf8Valid = true;
    // With a converter: whether it met an untranslatable character, and the characters and the
    // white space of what it made.
    bool untranslatable = false;
    int64_t chars = 0, spaces = 0;

    // Converts every block from here on (from `charset` to UTF-8), counting characters.
    void Convert(int charset) {
        cvt = CharSetCvt::Create(charset, kCsUtf8);
        converting = cvt != nullptr;
    }
    bool HasConverter() const { return cvt != nullptr; }

    void Take(const char* p, size_t len) {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        for (size_t i = 0; i < len && n + (int64_t)i < kHead; ++i) head[n + (int64_t)i] = u[i];
        // Eight bytes at a time: only a word that holds a byte below 0x20 or DEL is looked at
        // byte by byte (text has a line end now and then), and the top bits are gathered.
        constexpr uint64_t kOnes = 0x0101010101010101, kTops = 0x8080808080808080;
        uint64_t tops = 0;
        size_t i = 0;
        for (; i + 8 <= len; i += 8) {
            uint64_t w;
            memcpy(&w, u + i, 8);
            tops |= w;
            const uint64_t del = w ^ (kOnes * 0x7f);
            if (((w - kOnes * 0x20) & ~w & kTops) | ((del - kOnes) & ~del & kTops)) Look(u + i, 8);
        }
        Look(u + i, len - i);
        for (; i < len; ++i) tops |= u[i];
        const bool high = tops & kTops;
        highSeen |= high;
        // A block of ASCII leaves the validity as it was, unless a character is pending.
        if (utf8Valid && (high || utf8Pending)) {
            const int r = validator.Valid(p, len, nullptr);
            utf8Valid = r != 0;
            utf8Pending = r == 3;
        }
        if (converting) ConvertBlock(p, len);
        n += (int64_t)len;
    }

    // The control (a byte below 0x20 that is no white space, 0x09 to 0x0d; or DEL) and NUL
    // bytes among n bytes.
    void Look(const unsigned char* p, size_t n) {
        for (size_t k = 0; k < n; ++k) {
            const unsigned char c = p[k];
            if (c == 0x7f || (c < 0x20 && (c < 0x09 || c > 0x0d))) controlSeen = true;
            if (!c) nulSeen = true;
        }
    }

    bool StartsWith(std::initializer_list<unsigned char> prefix) const {
        if (n < (int64_t)prefix.size()) return false;
        size_t i = 0;
        for (unsigned char c : prefix)
            if (head[i++] != c) return false;
        return true;
    }

private:
    void ConvertBlock(const char* p, size_t len) {
        // A character cut by the end of the last block comes first.
        std::string joined;
        if (!carry.empty()) {
            joined = carry + std::string(p, len);
            carry.clear();
            p = joined.data();
            len = joined.size();
        }
        const char* ss = p;
        const char* se = p + len;
        if (out.size() < 3 * len + 16) out.resize(3 * len + 16);
        while (ss < se) {
            char* ts = out.data();
            cvt->ResetErr();
            cvt->Cvt(ss, se, ts, out.data() + out.size());
            Count(out.data(), ts);
            if (ss == se) break;
            if (cvt->LastErr() == CharSetCvt::Untranslatable) {
                untranslatable = true;
                converting = false;
                return;
            }
            if (ts == out.data()) {
                // Nothing made with room to spare: the block ends inside a character, which
                // the next block completes (at the sample's end it is left, as a conversion of
                // the whole sample leaves it). A converter that takes no more is not asked again.
                if (se - ss > 16) converting = false;
                carry.assign(ss, (size_t)(se - ss));
                return;
            }
        }
    }

    void Count(const char* from, const char* to) {
        auto step = CharStep::Create(from, to, kCsUtf8);
        for (const char* q = from; q < to; q = step->Next()) {
            ++chars;
            if (StrUtil::IsSpace(*q)) ++spaces;
        }
    }

    CharSetUTF8Valid validator;
    bool utf8Pending = false;
    std::unique_ptr<CharSetCvt> cvt;
    bool converting = false;
    std::string carry;
    std::vector<char> out;
};

}  // namespace

FileSysType FileSys::DetectType(int64_t scanSize) {
    // The caller's scan size (a server's) is honoured as far as the file goes: the sample is
    // looked at a block at a time as it is read, so a large scan costs reading, never memory.
    // Without one, or where the user set "filesys.binaryscan", the tunable's size is used.
    if (scanSize < 0 || Tunables::IsSet(TN_FILESYS_BINARYSCAN))
        scanSize = Tunables::Get(TN_FILESYS_BINARYSCAN);
    int st = Stat();
    if (st & FSF_SYMLINK) return FST_SYMLINK;
    if (!(st & FSF_EXISTS)) {
        // Missing only when nothing is there: a file that cannot be examined cannot be told.
        const int err = StatErrno();
        return !err || err == ENOENT || err == ENOTDIR ? FST_MISSING : FST_CANT;
    }
    if (st & FSF_DIRECTORY) return FST_DIRECTORY;
    if (st & FSF_SPECIAL) return FST_SPECIAL;
    if (st & FSF_EMPTY) return FST_EMPTY;
    bool exec = (st & FSF_EXECUTABLE) != 0;

    Error e;
    Open(FOM_READ, &e);
    if (e.GetSeverity() >= E_WARN) return FST_CANT;
    const int detectUtf8 = Tunables::Get(TN_FILESYS_DETECTUTF8);
    const int cs = contentCharset;
    SampleScan scan;
    // What the start of the sample decides, once enough of it is read: whether it is UTF-16 by
    // its byte-order mark (then converted as such), and which conversion the rest is given.
    bool started = false, utf16Bom = false;
    auto start = [&]() {
        started = true;
        utf16Bom = scan.n > 1 && (scan.StartsWith({0xff, 0xfe}) || scan.StartsWith({0xfe, 0xff})) &&
                   !(scan.n > 3 && scan.head[2] == 0 && scan.head[3] == 0);
        if (utf16Bom) {
            contentCharset = kCsUtf16NoBom;
            scan.Convert(kCsUtf16NoBom);
        } else if (cs != kCsNone && cs != kCsUtf8 && cs != kCsUtf8Bom &&
                   !(scan.n > 2 && scan.StartsWith({0xef, 0xbb, 0xbf}) && !IsUtf16Form(cs) &&
                     !IsUtf32Form(cs))) {
            scan.Convert(cs);
        }
    };
    // Where a control byte decides the result whatever follows (the sample is binary), the
    // scan ends there.
    auto decided = [&]() {
        return started && scan.n > 4 && scan.controlSeen && !utf16Bom && !IsUtf16Form(cs) &&
               !IsUtf32Form(cs);
    };
    const int piece = BufferSize();
    auto block = std::make_unique_for_overwrite<char[]>((size_t)piece);
    // The first bytes are gathered before anything is converted: the start decides how.
    int held = 0;
    while (scan.n + held < scanSize && !decided()) {
        const int want = (int)std::min<int64_t>(piece - held, scanSize - scan.n - held);
        int got = Read(block.get() + held, want, &e);
        if (got <= 0) break;
        held += got;
        if (!started && held < SampleScan::kHead && scan.n + held < scanSize) continue;
        if (!started) {
            // The start is looked at before the block goes through a conversion.
            const int64_t before = scan.n;
            for (int i = 0; i < std::min(held, SampleScan::kHead); ++i) scan.head[i] = block[i];
            scan.n = held;
            start();
            scan.n = before;
        }
        scan.Take(block.get(), (size_t)held);
        held = 0;
    }
    if (held) {
        if (!started) {
            for (int i = 0; i < std::min(held, SampleScan::kHead); ++i) scan.head[i] = block[i];
            scan.n = held;
            start();
            scan.n = 0;
        }
        scan.Take(block.get(), (size_t)held);
    }
    if (!started) start();
    Error ce;
    Close(&ce);
    // A read error (Ctrl-C among them) is not an empty file: the content cannot be told.
    if (e.Test()) return FST_CANT;
    const int64_t n = scan.n;
    if (n == 0) return FST_EMPTY;

    auto binary = [&]() -> FileSysType {
        if (exec) return FST_BINARY | FST_M_EXEC;
        if (n > 4 &&
            (scan.StartsWith({'G', 'I', 'F'}) || scan.StartsWith({0xff, 0xd8, 0xff, 0xee}) ||
             scan.StartsWith({0xff, 0xd8, 0xff, 0xe0}) ||
             scan.StartsWith({0xff, 0xd8, 0xff, 0xe1}) || scan.StartsWith({0x1f, 0x8b}) ||
             scan.StartsWith({'P', 'K', 0x03, 0x04}) || scan.StartsWith({0xff, 0x1f}) ||
             scan.StartsWith({0x1f, 0x9d})))
            return FST_BINARY | FST_M_COMP;
        return FST_BINARY;
    };

    if (n > 4 && scan.StartsWith({'%', 'P', 'D', 'F', '-'})) return binary();

    FileSysType r = FST_TEXT;
    bool bomSeen = false;
    if (n > 2 && scan.StartsWith({0xef, 0xbb, 0xbf})) {
        if (scan.controlSeen) return binary();
        if (detectUtf8 > 0) r = scan.utf8Valid ? FST_UTF8 : FST_TEXT;
        bomSeen = true;
    }

    Verdict verdict = Verdict::Stands;
    if (utf16Bom) {
        r = FST_UTF16;
        verdict = Verdict::Convert;
    } else {
        bool plain = !(scan.nulSeen || scan.highSeen || scan.controlSeen) || bomSeen;
        if (cs == kCsNone) {
            if (scan.controlSeen) return binary();
        } else if (cs == kCsUtf8 || cs == kCsUtf8Bom) {
            if (scan.controlSeen) return binary();
            if (scan.highSeen && r == FST_TEXT && scan.utf8Valid) r = FST_UNICODE;
        } else if (IsUtf16Form(cs)) {
            if (!plain) {
                r = FST_UNICODE;
                unsigned first = n > 1 ? (unsigned)scan.head[0] << 8 | scan.head[1] : scan.head[0];
                verdict = (first == 0 || first == 0xfffe || first == 0xfeff) ? Verdict::Binary
                                                                             : Verdict::Convert;
            }
        } else if (IsUtf32Form(cs)) {
            if (!plain) {
                r = FST_UNICODE;
                if (scan.StartsWith({0xff, 0xfe, 0, 0}) || scan.StartsWith({0, 0, 0xfe, 0xff}))
                    verdict = Verdict::Utf32Bom;
                else if (scan.StartsWith({0xff, 0xfe}) || scan.StartsWith({0xfe, 0xff}))
                    verdict = Verdict::Binary;
                else
                    verdict = Verdict::Convert;
            }
        } else {
            if (scan.controlSeen) return binary();
            if (scan.highSeen && !bomSeen && scan.HasConverter() && !scan.untranslatable)
                r = FST_UNICODE;
        }
    }

    if (verdict == Verdict::Binary) return binary();
    if (verdict == Verdict::Convert && scan.HasConverter()) {
        if (scan.untranslatable) return binary();
        // Text has white space: at least one in every 40 characters.
        if (scan.chars > 40 * scan.spaces) return binary();
    }

    if (r == FST_UNICODE && scan.highSeen && detectUtf8 == 1 && scan.utf8Valid) r = FST_UTF8;
    if (r == FST_UNICODE && Tunables::Get(TN_FILESYS_DETECTUNICODE) == 0) r = FST_TEXT;
    return exec ? (r | FST_M_EXEC) : r;
}
