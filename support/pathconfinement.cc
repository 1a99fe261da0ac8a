// ResolvePath walks a path one component at a time, reading each symbolic link it meets, so
// that a check sees the file an operation would reach; PathConfinement checks such paths.
#include "support/pathconfinement.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"
#include "support/filesys.h"
#include "support/msgclient.h"
#include "support/uniquefd.h"

namespace {

// The links a walk may follow before it counts as a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;

// Pushes the components of `text` onto `todo` (a stack: the next component is at the back).
void PushComponents(const std::string& text, std::vector<std::string>* todo) {
    size_t end = text.size();
    while (end > 0) {
        size_t slash = text.rfind('/', end - 1);
        size_t start = slash == std::string::npos ? 0 : slash + 1;
        if (end > start) todo->emplace_back(text, start, end - start);
        if (slash == std::string::npos) break;
        end = slash;
    }
}

void ToParent(std::string* done) {
    size_t slash = done->rfind('/');
    done->resize(slash == std::string::npos ? 0 : slash);
}

// Whether an absolute path is plain: no empty component, no "." or "..", no trailing '/', no NUL
// (a system call would see only what stands before it), and at least `minNames` components.
bool IsPlainPath(const std::string& path, int minNames) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
    const char* p = path.data();
    const char* end = p + path.size();
    if (memchr(p, '\0', path.size())) return false;
    // Asked for every received file: only the names' starts are looked at, found by memchr. No
    // '/' is last, so a name follows each one.
    int slashes = 0;
    for (const char* slash = p; slash;
         slash = static_cast<const char*>(memchr(slash + 1, '/', size_t(end - slash - 1)))) {
        slashes++;
        const char* name = slash + 1;
        if (*name == '/') return false;
        if (*name == '.' && (name + 1 == end || name[1] == '/' ||
                             (name[1] == '.' && (name + 2 == end || name[2] == '/'))))
            return false;
    }
    return slashes >= minNames;
}

// A plain path whose directory part has at least two components, where one call costs no more
// than an lstat(2) of each component.
bool IsPlainDeepPath(const std::string& path) {
    return IsPlainPath(path, 3);
}

// Cleared when the system has no openat2(2): every walk then goes component by component.
std::atomic<bool> haveOpenat2{true};

// openat2(2) of an absolute path that refuses every symbolic link on the way, the last name
// included; -1 with errno set when it fails (and openat2 marked missing when the system has none).
int OpenNoLinks(const char* path, int flags, int mode) {
    struct open_how how = {};
    how.flags = uint64_t(flags | O_CLOEXEC);
    how.mode = uint64_t(mode);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = int(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
    if (fd < 0 && errno == ENOSYS) haveOpenat2.store(false, std::memory_order_relaxed);
    return fd;
}

// The walk of a plain path in few calls: openat2(2) that refuses every symbolic link opens the
// directory part at once (it holds no link, so the path resolves to itself up to the last name),
// and fstatat(2) in that directory looks at the last name when the answer needs it. False when
// this cannot answer (a link or a missing name on the way, a link at the last name that the walk
// must follow, no openat2): the caller walks component by component instead, as for any path.
// What it answers is what that walk would answer, seen in one look instead of several: when
// true, the path resolves to itself, both with and without its last name followed. The path is
// shorter than PATH_MAX.
bool QuickWalk(const std::string& path, bool followFinal, EntrySeen* seen) {
    if (!haveOpenat2.load(std::memory_order_relaxed) || !IsPlainDeepPath(path)) return false;
    const size_t slash = path.rfind('/');
    // The directory part, terminated on the stack: this runs for every received file.
    char dir[PATH_MAX];
    memcpy(dir, path.data(), slash);
    dir[slash] = '\0';
    UniqueFd fd(OpenNoLinks(dir, O_PATH | O_DIRECTORY, 0));
    if (!fd.IsOpen()) return false;
    if (followFinal) {
        struct stat sb;
        if (fstatat(fd.Get(), path.c_str() + slash + 1, &sb, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(sb.st_mode)) return false;
            if (seen) *seen = {true, true, sb};
        } else if (seen && errno == ENOENT) {
            seen->known = true;
        }
    }
    return true;
}

// The names a walk of a plain path (IsPlainPath) takes when no link stands on its way: each
// leading part of the path.
void PlainPathOnTheWay(const std::string& path, std::vector<std::string>* onTheWay) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        onTheWay->emplace_back(path, 0, slash);
    onTheWay->push_back(path);
}

// What a walk notes on its way besides its result: every name it takes, as the entry that name
// led to (onTheWay), and what it found at each name of the path as written (names, one per
// name; those the walk did not reach are left as they were).
struct WalkTrace {
    std::vector<std::string>* onTheWay = nullptr;
    std::vector<NameSeen>* names = nullptr;
};

// The walk of ResolvePath; given entry, it also yields the form with the last name not followed,
// which the same walk reaches on its way, and what it saw there (seen, which needs entry), and
// notes its way (trace).
bool Walk(const StrPtr& path, bool followFinal, std::string* out, std::string* entry,
          EntrySeen* seen, bool quick = true, const WalkTrace& trace = WalkTrace()) {
    if (path.Length() >= PATH_MAX) return false;
    std::string start(path.Text(), path.Length());
    // "name/" names what the link "name" points to, as the kernel reads it: followed either way.
    const bool trailingSlash = !start.empty() && start.back() == '/';
    if (trailingSlash) followFinal = true;
    if (start.empty() || start[0] != '/') {
        StrBuf cwd;
        FileSys::CurrentDirectory(cwd);
        start = std::string(cwd.Text(), cwd.Length()) + "/" + start;
    }
    if (quick && start.size() < PATH_MAX && QuickWalk(start, followFinal, seen)) {
        if (trace.onTheWay) PlainPathOnTheWay(start, trace.onTheWay);
        if (trace.names) {
            // No link on the way: each name leads to the path's own leading part.
            std::vector<std::string> parts;
            PlainPathOnTheWay(start, &parts);
            for (size_t i = 0; i < parts.size() && i < trace.names->size(); i++)
                (*trace.names)[i] = {std::move(parts[i]), false};
        }
        if (entry) *entry = start;
        *out = std::move(start);
        return true;
    }
    std::vector<std::string> todo;
    PushComponents(start, &todo);
    // The path's own names lie at the bottom of the stack, below what links put on top: the
    // next of them is taken when the stack is down to the names left.
    const size_t written = todo.size();
    size_t nextWritten = 0;
    std::string done;  // resolved so far; empty stands for "/"
    bool exists = true;
    bool entryKnown = !entry || trailingSlash;
    int links = 0;
    while (!todo.empty()) {
        NameSeen* named = nullptr;
        if (todo.size() == written - nextWritten) {
            if (trace.names && nextWritten < trace.names->size())
                named = &(*trace.names)[nextWritten];
            nextWritten++;
        }
        std::string c = std::move(todo.back());
        todo.pop_back();
        if (c == ".") continue;
        if (c == "..") {
            ToParent(&done);
            continue;
        }
        std::string next = done + "/" + c;
        if (trace.onTheWay) trace.onTheWay->push_back(next);
        if (named) *named = {next, false};
        bool atEntry = false;
        if (!entryKnown && todo.empty()) {
            // The last name: a walk that does not follow it ends here, one that does goes on.
            if (next.size() >= PATH_MAX) return false;
            *entry = next;
            entryKnown = true;
            atEntry = true;
        }
        if (exists && (followFinal || !todo.empty())) {
            struct stat sb;
            if (lstat(next.c_str(), &sb) < 0) {
                // ENOENT at the last name: the directory that would hold it exists, it does not.
                if (atEntry && seen && errno == ENOENT) seen->known = true;
                // Nothing below a missing name exists either: the rest is taken as written.
                exists = false;
            } else if (S_ISLNK(sb.st_mode)) {
                if (named) named->link = true;
                if (++links > kMaxLinks) return false;
                char target[PATH_MAX];
                ssize_t n = readlink(next.c_str(), target, sizeof target);
                if (n < 0 || n == (ssize_t)sizeof target) return false;
                std::string text(target, (size_t)n);
                if (!text.empty() && text[0] == '/') done.clear();
                PushComponents(text, &todo);
                continue;
            } else if (atEntry && seen) {
                *seen = {true, true, sb};
            }
        }
        done = std::move(next);
        if (done.size() >= PATH_MAX) return false;
    }
    *out = done.empty() ? "/" : done;
    // No last name to stop at (the path ended in "." or ".."), or one followed either way.
    if (entry && (!entryKnown || trailingSlash)) *entry = *out;
    return true;
}

}  // namespace

bool ResolvePath(const StrPtr& path, bool followFinal, std::string* out) {
    return Walk(path, followFinal, out, nullptr, nullptr);
}

bool ResolvePathOnTheWay(const StrPtr& path, std::string* out, std::vector<std::string>* onTheWay) {
    onTheWay->clear();
    WalkTrace trace;
    trace.onTheWay = onTheWay;
    return Walk(path, true, out, nullptr, nullptr, true, trace);
}

void ResolveEachName(const StrPtr& path, std::vector<NameSeen>* names) {
    std::string text(path.Text(), path.Length());
    std::vector<std::string> written;
    PushComponents(text, &written);
    // A relative path is walked from the current directory, whose names come first.
    size_t before = 0;
    if (text.empty() || text[0] != '/') {
        StrBuf cwd;
        FileSys::CurrentDirectory(cwd);
        std::vector<std::string> cwdNames;
        PushComponents(std::string(cwd.Text(), cwd.Length()), &cwdNames);
        before = cwdNames.size();
    }
    names->assign(before + written.size(), NameSeen());
    WalkTrace trace;
    trace.names = names;
    std::string out;
    Walk(path, true, &out, nullptr, nullptr, true, trace);
    names->erase(names->begin(), names->begin() + ptrdiff_t(before));
}

namespace {

bool EntryAndTarget(const StrPtr& path, std::string* entry, std::string* target, EntrySeen* seen,
                    bool quick) {
    if (seen) *seen = {};
    const bool ok = Walk(path, true, target, entry, seen, quick);
    if (!ok && seen) *seen = {};
    return ok;
}

}  // namespace

bool ResolveEntryAndTarget(const StrPtr& path, std::string* entry, std::string* target,
                           EntrySeen* seen) {
    return EntryAndTarget(path, entry, target, seen, true);
}

bool ResolveOrCreate(const StrPtr& path, int mode, std::string* entry, std::string* target,
                     EntrySeen* seen, int* fd) {
    *fd = -1;
    bool quick = true;
    if (haveOpenat2.load(std::memory_order_relaxed) && path.Length() < PATH_MAX) {
        std::string text(path.Text(), path.Length());
        if (IsPlainPath(text, 1)) {
            const int made =
                OpenNoLinks(text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, mode);
            if (made >= 0) {
                // No link on the way and the last name was free: the path resolves to itself.
                if (seen) *seen = {true, false, {}};
                *entry = std::move(text);
                *fd = made;
                return true;
            }
            // A link or a missing directory on the way: the quick walk would meet it too.
            quick = errno != ELOOP && errno != ENOENT;
        }
    }
    return EntryAndTarget(path, entry, target, seen, quick);
}

void RemoveCreated(const StrPtr& path, int fd) {
    if (path.Length() >= PATH_MAX || !path.Length() || path.Text()[0] != '/') return;
    const char* slash = static_cast<const char*>(memrchr(path.Text(), '/', path.Length()));
    char dir[PATH_MAX];
    const size_t dirLength = slash == path.Text() ? 1 : size_t(slash - path.Text());
    memcpy(dir, path.Text(), dirLength);
    dir[dirLength] = '\0';
    const std::string name(slash + 1, size_t(path.End() - slash - 1));
    UniqueFd dirFd(OpenNoLinks(dir, O_PATH | O_DIRECTORY, 0));
    struct stat made, there;
    if (!dirFd.IsOpen() || fstat(fd, &made) < 0 ||
        fstatat(dirFd.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) < 0 ||
        made.st_dev != there.st_dev || made.st_ino != there.st_ino)
        return;
    unlinkat(dirFd.Get(), name.c_str(), 0);
}

void ExpandRoots(const StrPtr& roots, std::vector<std::string>* out) {
    StrBuf cwd;
    const char* r = roots.Text();
    const char* end = roots.End();
    while (r < end) {
        const char* semi = static_cast<const char*>(memchr(r, ';', (size_t)(end - r)));
        const char* stop = semi ? semi : end;
        if (stop > r) {
            if (*r == '.') {
                if (!cwd.Length()) FileSys::CurrentDirectory(cwd);
                out->emplace_back(cwd.Text(), cwd.Length());
                out->back().append(r + 1, (size_t)(stop - r - 1));
            } else {
                out->emplace_back(r, (size_t)(stop - r));
            }
        }
        r = stop + 1;
    }
}

// ---- held roots ----

namespace {

// A root's descriptor, opened along its resolved text with no link on the way, so that the
// descriptor is the directory that text names; -1 when there is none.
int OpenRoot(const std::string& resolved) {
    if (resolved.size() >= PATH_MAX) return -1;
    if (haveOpenat2.load(std::memory_order_relaxed)) {
        const int fd = OpenNoLinks(resolved.c_str(), O_PATH | O_DIRECTORY, 0);
        if (fd >= 0 || errno != ENOSYS) return fd;
    }
    return open(resolved.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Whether `text` (absolute, no trailing '/' but for "/") is `path` or a directory above it;
// the length of the path it takes then (0 for "/").
bool Prefixes(const std::string& text, const std::string& path, size_t* taken) {
    if (text == "/") {
        *taken = 0;
        return true;
    }
    if (path.compare(0, text.size(), text) != 0) return false;
    if (path.size() != text.size() && path[text.size()] != '/') return false;
    *taken = text.size();
    return true;
}

std::atomic<ReachHook> reachHook{nullptr};

}  // namespace

HeldRoots::HeldRoots(const std::vector<std::string>& texts) {
    StrBuf cwd;
    for (const std::string& text : texts) {
        if (text.empty()) continue;
        std::string spelled = text;
        if (spelled[0] != '/') {
            if (!cwd.Length()) FileSys::CurrentDirectory(cwd);
            spelled = std::string(cwd.Text(), cwd.Length()) + "/" + spelled;
        }
        while (spelled.size() > 1 && spelled.back() == '/') spelled.pop_back();
        std::string resolved;
        if (!ResolvePath(StrPtr(spelled.data(), uint32_t(spelled.size())), true, &resolved))
            continue;
        auto root = std::make_unique<Root>();
        root->spelled = std::move(spelled);
        root->resolved = std::move(resolved);
        root->fd.store(OpenRoot(root->resolved), std::memory_order_relaxed);
        roots.push_back(std::move(root));
    }
}

HeldRoots::~HeldRoots() {
    for (auto& root : roots) {
        const int fd = root->fd.load(std::memory_order_relaxed);
        if (fd >= 0) close(fd);
    }
}

int HeldRoots::Fd(size_t i) const {
    Root& root = *roots[i];
    const int fd = root.fd.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    // Made since it was taken (the first files of a new workspace make it): held from now on.
    const int opened = OpenRoot(root.resolved);
    if (opened < 0) return -1;
    int expected = -1;
    if (root.fd.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) return opened;
    close(opened);
    return expected;
}

bool HeldRoots::Under(const std::string& resolved) const {
    size_t taken;
    for (const auto& root : roots)
        if (Prefixes(root->resolved, resolved, &taken)) return true;
    return false;
}

// ---- reached paths ----

void ReachedPath::SetBorrowed(int borrowed, const StrPtr& last, bool confine, bool follow) {
    owned.Reset();
    dir = borrowed;
    name.assign(last.Text(), last.Length());
    confined = confine;
    followed = follow;
    resolved.clear();
}

void ReachedPath::SetUnconfined(const StrPtr& path, bool follow) {
    SetBorrowed(AT_FDCWD, path, false, follow);
}

void ReachedPath::SetEntry(int heldDir, const StrPtr& entry) {
    SetBorrowed(heldDir, entry, true, false);
}

void ReachedPath::Set(UniqueFd held, int borrowed, std::string last, bool follow) {
    owned = std::move(held);
    dir = owned.IsOpen() ? owned.Get() : borrowed;
    name = std::move(last);
    confined = true;
    followed = follow;
}

void SetReachHook(ReachHook hook) {
    reachHook.store(hook, std::memory_order_relaxed);
}

void RunReachHook(const StrPtr& path) {
    if (ReachHook hook = reachHook.load(std::memory_order_relaxed)) hook(path);
}

// ---- the walk beneath the roots ----

// One walk of a path from a root's descriptor, one component at a time: each directory is
// opened relative to the one before with no link followed, a link met on the way is read and
// its text walked in its place (beneath the same root when it stays there), ".." steps back to
// the descriptor before. A link or ".." that leaves a root goes on by the text of where it
// leads (lstat(2) and readlink(2) of what lies outside, never acting there) until it comes to
// a root's own resolved text, which it enters by that root's descriptor; a walk that ends
// outside every root leads out.
class ConfinedWalk {
public:
    enum Mode {
        Act,           // reach an existing directory for an act on the last name
        MakeDirs,      // make the missing directories on the way
        Hypothetical,  // where the path would lead: what does not exist is taken as written
    };
    using Reach = PathConfinement::Reach;

    ConfinedWalk(const PathConfinement& c, Mode mode) : c(c), roots(*c.roots), mode(mode) {}

    // `path` is absolute, shorter than PATH_MAX and holds no NUL.
    Reach Walk(const std::string& path, bool followFinal, ReachedPath* at) {
        if (!path.empty() && path.back() == '/') followFinal = true;
        size_t taken = 0;
        const int start = FindRoot(path, &taken);
        if (start >= 0) {
            PushComponents(path.substr(taken), &todo);
            if (!Enter(size_t(start), roots.Resolved(size_t(start)))) {
                if (mode == Hypothetical) return Textual(roots.Resolved(size_t(start)), at);
                if (mode == MakeDirs && !MakeRoot(size_t(start))) return Fail(errno);
                if (!Enter(size_t(start), roots.Resolved(size_t(start)))) return Fail(ENOENT);
            }
        } else {
            PushComponents(path, &todo);
            EnterIfRoot();
        }
        int madeDirs = 0;
        while (!todo.empty()) {
            std::string name = std::move(todo.back());
            todo.pop_back();
            const bool last = todo.empty();
            if (name == ".") continue;
            if (name == "..") {
                Up();
                continue;
            }
            if (root < 0) {
                // Outside every root: where the text leads, until it comes to one.
                std::string next = done + "/" + name;
                if (EnterIfRoot(next)) continue;
                struct stat sb;
                if (lstat(next.c_str(), &sb) < 0) {
                    if (mode == Hypothetical) return Textual(next, at);
                    return Reach::Outside;
                }
                if (S_ISLNK(sb.st_mode)) {
                    if (!FollowOutside(next)) return Fail(errno);
                    continue;
                }
                if (last || !S_ISDIR(sb.st_mode)) {
                    if (mode == Hypothetical) return Textual(next, at);
                    return Reach::Outside;
                }
                done = std::move(next);
                continue;
            }
            const int top = Top();
            if (last) {
                struct stat sb;
                if (followFinal && fstatat(top, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(sb.st_mode)) {
                    if (!FollowInside(top, name)) return Fail(errno);
                    continue;
                }
                return Finish(std::move(name), followFinal, at);
            }
            UniqueFd next(openat(top, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.IsOpen()) {
                below.push_back(std::move(next));
                done += "/";
                done += name;
                continue;
            }
            const int err = errno;
            struct stat sb;
            if (err == ENOTDIR && fstatat(top, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(sb.st_mode)) {
                if (!FollowInside(top, name)) return Fail(errno);
                continue;
            }
            if (mode == Hypothetical) {
                // Nothing below a name that is missing or no directory exists: the rest is taken
                // as written.
                return Textual(done + "/" + name, at);
            }
            if (err == ENOENT && mode == MakeDirs && madeDirs++ < PATH_MAX) {
                RunReachHook(StrPtr(path.data(), uint32_t(path.size())));
                if (mkdirat(top, name.c_str(), 0777) < 0 && errno != EEXIST) return Fail(errno);
                todo.push_back(std::move(name));
                continue;
            }
            return Fail(err);
        }
        if (root < 0) return Reach::Outside;
        // The path ends at a directory reached as itself ("." or "..", a root).
        return Finish(".", followFinal, at);
    }

private:
    // The root a path is spelled under (as given or as resolved), the longest one, and the
    // length of the path it takes; -1 for none.
    int FindRoot(const std::string& path, size_t* taken) const {
        int best = -1;
        for (size_t i = 0; i < roots.Count(); i++) {
            for (const std::string* text : {&roots.Spelled(i), &roots.Resolved(i)}) {
                size_t n;
                if (Prefixes(*text, path, &n) && (best < 0 || n > *taken)) {
                    best = int(i);
                    *taken = n;
                }
            }
        }
        return best;
    }
    // Makes a root that does not exist yet, along its own path, as the first files of a new
    // workspace do.
    bool MakeRoot(size_t i) const {
        const std::string& text = roots.Resolved(i);
        for (size_t slash = text.find('/', 1);; slash = text.find('/', slash + 1)) {
            const std::string dir = text.substr(0, slash);
            if (mkdir(dir.c_str(), 0777) < 0 && errno != EEXIST) return false;
            if (slash == std::string::npos) return true;
        }
    }
    bool Enter(size_t i, const std::string& text) {
        if (roots.Fd(i) < 0) return false;
        root = int(i);
        below.clear();
        done = text == "/" ? std::string() : text;
        return true;
    }
    // Enters the root whose resolved text the walk has come to (`text`; empty for "/").
    bool EnterIfRoot(const std::string& text = std::string()) {
        const std::string& at = text.empty() ? std::string("/") : text;
        for (size_t i = 0; i < roots.Count(); i++)
            if (roots.Resolved(i) == at && Enter(i, at)) return true;
        return false;
    }
    int Top() const { return below.empty() ? roots.Fd(size_t(root)) : below.back().Get(); }
    void Up() {
        if (root >= 0 && !below.empty()) {
            below.pop_back();
            ToParent(&done);
            return;
        }
        root = -1;
        below.clear();
        ToParent(&done);
        EnterIfRoot(done);
    }
    // A link's text walked in its place; an absolute one starts again from "/".
    bool Follow(const char* text, ssize_t n) {
        if (++links > kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        if (n == 0) {
            errno = ENOENT;
            return false;
        }
        const std::string target(text, size_t(n));
        if (target[0] == '/') {
            root = -1;
            below.clear();
            done.clear();
            EnterIfRoot();
        }
        PushComponents(target, &todo);
        return true;
    }
    bool FollowInside(int dir, const std::string& name) {
        char text[PATH_MAX];
        const ssize_t n = readlinkat(dir, name.c_str(), text, sizeof text);
        if (n < 0) return false;
        if (n == ssize_t(sizeof text)) {
            errno = ENAMETOOLONG;
            return false;
        }
        return Follow(text, n);
    }
    bool FollowOutside(const std::string& path) {
        char text[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), text, sizeof text);
        if (n < 0) return false;
        if (n == ssize_t(sizeof text)) {
            errno = ENAMETOOLONG;
            return false;
        }
        // The text replaces the link's own name: the walk stays at the directory that holds it.
        return Follow(text, n);
    }
    // A hypothetical walk past what exists: the rest applied to the text as written.
    Reach Textual(std::string text, ReachedPath* at) {
        std::vector<std::string> rest;
        rest.swap(todo);
        while (!rest.empty()) {
            std::string name = std::move(rest.back());
            rest.pop_back();
            if (name == ".") continue;
            if (name == "..")
                ToParent(&text);
            else
                text += "/" + name;
        }
        const std::string& resolved = text.empty() ? std::string("/") : text;
        if (!roots.Under(resolved) || c.Guarded(resolved)) return Reach::Outside;
        if (at) at->resolved = resolved;
        return Reach::Reached;
    }
    Reach Finish(std::string name, bool followFinal, ReachedPath* at) {
        std::string resolved = name == "." ? (done.empty() ? "/" : done) : done + "/" + name;
        if (c.Guarded(resolved)) return Reach::Outside;
        UniqueFd dir;
        if (!below.empty()) dir = std::move(below.back());
        const int fd = dir.IsOpen() ? dir.Get() : roots.Fd(size_t(root));
        if (name != "." && c.IsProtected(fd, name)) return Reach::Outside;
        if (at) {
            at->Set(std::move(dir), roots.Fd(size_t(root)), std::move(name), followFinal);
            at->resolved = std::move(resolved);
        }
        return Reach::Reached;
    }
    static Reach Fail(int err) {
        errno = err;
        return Reach::Failed;
    }

    const PathConfinement& c;
    const HeldRoots& roots;
    const Mode mode;
    std::vector<std::string> todo;
    int root = -1;
    // The directories below the root, each opened from the one before.
    std::vector<UniqueFd> below;
    // The resolved text of where the walk stands; empty for "/".
    std::string done;
    int links = 0;
};

namespace {

// The absolute form of a path a reach is asked for; false for a path no walk can take (a NUL,
// or too long for the system).
bool AbsolutePath(const StrPtr& path, std::string* out) {
    if (memchr(path.Text(), '\0', path.Length())) return false;
    if (path.Length() && path.Text()[0] == '/') {
        out->assign(path.Text(), path.Length());
    } else {
        StrBuf cwd;
        FileSys::CurrentDirectory(cwd);
        out->assign(cwd.Text(), cwd.Length());
        out->push_back('/');
        out->append(path.Text(), path.Length());
    }
    return out->size() < PATH_MAX;
}

// Whether the part of a path below its root is plain: names with no empty, "." or ".." among
// them, no trailing '/'.
bool IsPlainRest(const std::string& path, size_t from) {
    if (from >= path.size() || path.back() == '/') return false;
    for (size_t at = from; at < path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        const size_t n = end - at;
        if (n == 0 || (n == 1 && path[at] == '.') ||
            (n == 2 && path[at] == '.' && path[at + 1] == '.'))
            return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

PathConfinement::PathConfinement(const StrPtr& roots, const std::vector<std::string>& extra,
                                 const StrPtr& shown)
    : shown(shown) {
    std::vector<std::string> texts;
    ExpandRoots(roots, &texts);
    texts.insert(texts.end(), extra.begin(), extra.end());
    this->roots = std::make_shared<const HeldRoots>(texts);
}

PathConfinement::PathConfinement(std::shared_ptr<const HeldRoots> roots,
                                 std::vector<ProtectedEntry> protect, const StrPtr& shown)
    : roots(std::move(roots)), protect(std::move(protect)), shown(shown) {}

std::shared_ptr<const PathConfinement> PathConfinement::Guarding(
    const std::shared_ptr<const PathConfinement>& roots, std::vector<GuardedPlace> places,
    const StrPtr& shown) {
    std::shared_ptr<PathConfinement> guarding(roots ? new PathConfinement(*roots)
                                                    : new PathConfinement());
    if (!roots) {
        guarding->anywhere = true;
        guarding->shown.Set(shown);
    }
    for (GuardedPlace& place : places) guarding->guarded.push_back(std::move(place));
    return guarding;
}

bool PathConfinement::Under(const std::string& resolved) const {
    return anywhere || (roots && roots->Under(resolved));
}

bool PathConfinement::Guarded(const std::string& resolved) const {
    const size_t slash = resolved.rfind('/');
    const std::string_view dir = slash ? std::string_view(resolved).substr(0, slash) : "/";
    const std::string_view name = std::string_view(resolved).substr(slash + 1);
    for (const GuardedPlace& place : guarded) {
        if (dir == place.dir && name.size() >= place.suffix.size() &&
            name.substr(0, place.prefix.size()) == place.prefix &&
            name.substr(name.size() - place.suffix.size()) == place.suffix)
            return true;
        for (const std::string& way : place.onTheWay)
            if (resolved == way) return true;
    }
    return false;
}

bool PathConfinement::IsProtected(int dir, const std::string& name) const {
    // The names first: the directories are looked at only for a name that matches.
    for (const ProtectedEntry& entry : protect) {
        if (entry.name != name) continue;
        struct stat reached, held;
        if (fstat(dir, &reached) < 0) return true;
        if (stat(entry.dir.c_str(), &held) == 0 && reached.st_dev == held.st_dev &&
            reached.st_ino == held.st_ino)
            return true;
    }
    return false;
}

void PathConfinement::Refuse(const StrPtr& path, Error* e) const {
    if (e) e->Set(MsgClient::NotUnderClientPath) << path << shown;
}

PathConfinement::Reach PathConfinement::ReachPath(const StrPtr& path, bool followFinal,
                                                  ReachedPath* at) const {
    if (anywhere) {
        if (!guarded.empty() && !Holds(path, followFinal, nullptr)) return Reach::Outside;
        at->SetUnconfined(path, followFinal);
        return Reach::Reached;
    }
    std::string abs;
    if (!roots || !AbsolutePath(path, &abs)) return Reach::Outside;
    // The usual path: spelled under a root, with plain names below it. The kernel's walk
    // beneath the root's descriptor opens the directory that holds the last name; it refuses
    // any step out of the root (an absolute link, ".." above it), and then the walk below
    // takes over. With guarded places the resolved text is needed: no link is taken here.
    size_t taken = 0;
    int i = -1;
    for (size_t r = 0; r < roots->Count(); r++) {
        for (const std::string* text : {&roots->Spelled(r), &roots->Resolved(r)}) {
            size_t n;
            if (Prefixes(*text, abs, &n) && (i < 0 || n > taken)) {
                i = int(r);
                taken = n;
            }
        }
    }
    const int rootFd = i >= 0 ? roots->Fd(size_t(i)) : -1;
    if (rootFd >= 0 && haveOpenat2.load(std::memory_order_relaxed) && IsPlainRest(abs, taken + 1)) {
        const size_t slash = abs.rfind('/');
        UniqueFd dir;
        bool quick = true;
        if (slash > taken) {
            struct open_how how = {};
            how.flags = uint64_t(O_PATH | O_DIRECTORY | O_CLOEXEC);
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
            if (!guarded.empty()) how.resolve |= RESOLVE_NO_SYMLINKS;
            const std::string dirPart = abs.substr(taken + 1, slash - taken - 1);
            dir.Reset(int(syscall(SYS_openat2, rootFd, dirPart.c_str(), &how, sizeof how)));
            if (!dir.IsOpen()) {
                const int err = errno;
                if (err == ENOSYS) haveOpenat2.store(false, std::memory_order_relaxed);
                if (err == ENOENT || err == ENOTDIR || err == EACCES || err == ENAMETOOLONG)
                    return Reach::Failed;
                quick = false;
            }
        }
        std::string name = abs.substr(slash + 1);
        struct stat sb;
        if (quick && followFinal &&
            fstatat(dir.IsOpen() ? dir.Get() : rootFd, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) ==
                0 &&
            S_ISLNK(sb.st_mode))
            quick = false;
        if (quick) {
            const int fd = dir.IsOpen() ? dir.Get() : rootFd;
            std::string resolved;
            if (!guarded.empty()) {
                resolved = roots->Resolved(size_t(i));
                if (resolved == "/") resolved.clear();
                resolved.append(abs, taken, std::string::npos);
                if (Guarded(resolved)) return Reach::Outside;
            }
            if (IsProtected(fd, name)) return Reach::Outside;
            at->Set(std::move(dir), rootFd, std::move(name), followFinal);
            at->resolved = std::move(resolved);
            return Reach::Reached;
        }
    }
    ConfinedWalk walk(*this, ConfinedWalk::Act);
    return walk.Walk(abs, followFinal, at);
}

PathConfinement::Reach PathConfinement::MakeDirectories(const StrPtr& path) const {
    if (anywhere) return Reach::Reached;
    std::string abs;
    if (!roots || !AbsolutePath(path, &abs)) return Reach::Outside;
    // The directories are those of the path's last name: made by a walk to it.
    ReachedPath at;
    ConfinedWalk walk(*this, ConfinedWalk::MakeDirs);
    return walk.Walk(abs, false, &at);
}

bool PathConfinement::Holds(const StrPtr& path, bool followFinal, Error* e) const {
    if (anywhere) {
        std::string resolved;
        if (ResolvePath(path, followFinal, &resolved) && !Guarded(resolved)) return true;
        Refuse(path, e);
        return false;
    }
    // Where the path exists, a reach answers; where it does not, where it would lead.
    ReachedPath at;
    Reach reached = ReachPath(path, followFinal, &at);
    std::string abs;
    if (reached == Reach::Failed && AbsolutePath(path, &abs)) {
        ConfinedWalk walk(*this, ConfinedWalk::Hypothetical);
        reached = walk.Walk(abs, followFinal, nullptr);
    }
    if (reached == Reach::Reached) return true;
    Refuse(path, e);
    return false;
}

bool PathConfinement::HoldsLinkFrom(const StrPtr& dir, const StrPtr& text, const StrPtr& shownPath,
                                    Error* e) const {
    std::string joined(text.Text(), text.Length());
    if (joined.empty() || joined[0] != '/')
        joined = std::string(dir.Text(), dir.Length()) + "/" + joined;
    if (Holds(StrPtr(joined.data(), (uint32_t)joined.size()), true, nullptr)) return true;
    Refuse(shownPath, e);
    return false;
}
