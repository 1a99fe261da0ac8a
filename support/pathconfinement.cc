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

// Where a root lies in a walk's stack of components: the number of components left once the
// root's have been taken, or 0 when the path does not go on past the root. A walk of the path
// reaches what a walk of the root ends in when its stack is down to that many: the components
// below the root's own in the stack are taken only after the root's and whatever its links put
// on top of them. Only an absolute root is placed, as the walk's own start is absolute; a root
// too long for a walk of its own is left to that walk, which refuses it.
size_t RootDepth(const std::string& root, const std::vector<std::string>& todo) {
    if (root.empty() || root[0] != '/' || root.size() >= PATH_MAX) return 0;
    std::vector<std::string> parts;
    PushComponents(root, &parts);
    if (parts.size() >= todo.size()) return 0;
    // Both stacks hold their first component at the back.
    if (!std::equal(parts.rbegin(), parts.rend(), todo.rbegin())) return 0;
    return todo.size() - parts.size();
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

// Where a root lies along a plain path (IsPlainPath), as RootDepth places it in the walk of that
// path: the length of the path's text that the root's components take (0 for "/"), or npos when
// the root is not absolute, is too long for a walk, or its components are not the path's first
// ones with at least one more after them. The root's empty names are skipped, as the split of
// the walk skips them; a "." or ".." of the root never matches a plain path's name. Compared in
// place: this runs for every root of every received file.
size_t RootPrefixOfPlainPath(const std::string& root, const std::string& path) {
    if (root.empty() || root[0] != '/' || root.size() >= PATH_MAX) return std::string::npos;
    size_t r = 0;
    size_t p = 0;  // at the '/' before the path's next name, or at its end
    for (;;) {
        while (r < root.size() && root[r] == '/') r++;
        if (r == root.size()) break;
        if (p == path.size()) return std::string::npos;
        const size_t rootEnd = std::min(root.find('/', r), root.size());
        const size_t name = p + 1;
        const size_t pathEnd = std::min(path.find('/', name), path.size());
        if (rootEnd - r != pathEnd - name ||
            root.compare(r, rootEnd - r, path, name, pathEnd - name))
            return std::string::npos;
        r = rootEnd;
        p = pathEnd;
    }
    return p < path.size() ? p : std::string::npos;
}

// The roots a path passes through when QuickWalk found its directory part free of links: each
// resolves to its own components as they stand in the path, as the walk would have found them.
void ResolveRootsOfPlainPath(const std::string& path, RootsOnTheWay* roots) {
    roots->resolved.assign(roots->texts.size(), std::string());
    for (size_t i = 0; i < roots->texts.size(); i++) {
        const size_t taken = RootPrefixOfPlainPath(roots->texts[i], path);
        if (taken == std::string::npos) continue;
        roots->resolved[i] = taken ? path.substr(0, taken) : "/";
    }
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
// which the same walk reaches on its way, and what it saw there (seen, which needs entry),
// resolves the roots it passes through (roots) and notes its way (trace).
bool Walk(const StrPtr& path, bool followFinal, std::string* out, std::string* entry,
          EntrySeen* seen, RootsOnTheWay* roots, bool quick = true,
          const WalkTrace& trace = WalkTrace()) {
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
        if (roots) ResolveRootsOfPlainPath(start, roots);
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
    // Per root: the stack size at which the walk holds its resolved form (0: not on the way).
    std::vector<size_t> rootDepths;
    if (roots) {
        roots->resolved.assign(roots->texts.size(), std::string());
        for (const std::string& root : roots->texts) rootDepths.push_back(RootDepth(root, todo));
    }
    std::string done;  // resolved so far; empty stands for "/"
    bool exists = true;
    bool entryKnown = !entry || trailingSlash;
    int links = 0;
    while (!todo.empty()) {
        for (size_t i = 0; i < rootDepths.size(); i++) {
            if (rootDepths[i] != todo.size()) continue;
            roots->resolved[i] = done.empty() ? "/" : done;
            rootDepths[i] = 0;
        }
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
    return Walk(path, followFinal, out, nullptr, nullptr, nullptr);
}

bool ResolvePathOnTheWay(const StrPtr& path, std::string* out, std::vector<std::string>* onTheWay) {
    onTheWay->clear();
    WalkTrace trace;
    trace.onTheWay = onTheWay;
    return Walk(path, true, out, nullptr, nullptr, nullptr, true, trace);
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
    Walk(path, true, &out, nullptr, nullptr, nullptr, true, trace);
    names->erase(names->begin(), names->begin() + ptrdiff_t(before));
}

namespace {

bool EntryAndTarget(const StrPtr& path, std::string* entry, std::string* target, EntrySeen* seen,
                    RootsOnTheWay* roots, bool quick) {
    if (seen) *seen = {};
    const bool ok = Walk(path, true, target, entry, seen, roots, quick);
    if (!ok && seen) *seen = {};
    if (!ok && roots) roots->resolved.assign(roots->texts.size(), std::string());
    return ok;
}

}  // namespace

bool ResolveEntryAndTarget(const StrPtr& path, std::string* entry, std::string* target,
                           EntrySeen* seen, RootsOnTheWay* roots) {
    return EntryAndTarget(path, entry, target, seen, roots, true);
}

bool ResolveOrCreate(const StrPtr& path, int mode, std::string* entry, std::string* target,
                     EntrySeen* seen, RootsOnTheWay* roots, int* fd) {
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
                if (roots) ResolveRootsOfPlainPath(text, roots);
                *entry = std::move(text);
                *fd = made;
                return true;
            }
            // A link or a missing directory on the way: the quick walk would meet it too.
            quick = errno != ELOOP && errno != ENOENT;
        }
    }
    return EntryAndTarget(path, entry, target, seen, roots, quick);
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

PathConfinement::PathConfinement(const StrPtr& roots, const std::vector<std::string>& extra,
                                 const StrPtr& shown)
    : shown(shown) {
    std::vector<std::string> texts;
    ExpandRoots(roots, &texts);
    texts.insert(texts.end(), extra.begin(), extra.end());
    for (const std::string& t : texts) Resolve(t);
}

PathConfinement::PathConfinement(RootsOnTheWay roots, const StrPtr& shown) : shown(shown) {
    resolvedRoots.reserve(roots.texts.size());
    for (size_t i = 0; i < roots.texts.size(); i++) {
        if (i < roots.resolved.size() && !roots.resolved[i].empty())
            resolvedRoots.push_back(std::move(roots.resolved[i]));
        else
            Resolve(roots.texts[i]);
    }
}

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

void PathConfinement::Resolve(const std::string& text) {
    std::string resolved;
    if (!text.empty() && ResolvePath(StrPtr(text.data(), (uint32_t)text.size()), true, &resolved))
        resolvedRoots.push_back(resolved);
}

bool PathConfinement::Under(const std::string& resolved) const {
    if (anywhere) return true;
    for (const std::string& root : resolvedRoots) {
        if (root == "/") return true;
        if (resolved.compare(0, root.size(), root) == 0 &&
            (resolved.size() == root.size() || resolved[root.size()] == '/'))
            return true;
    }
    return false;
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

void PathConfinement::Refuse(const StrPtr& path, Error* e) const {
    if (e) e->Set(MsgClient::NotUnderClientPath) << path << shown;
}

bool PathConfinement::Holds(const StrPtr& path, bool followFinal, Error* e) const {
    std::string resolved;
    if (ResolvePath(path, followFinal, &resolved) && Under(resolved) && !Guarded(resolved))
        return true;
    Refuse(path, e);
    return false;
}

bool PathConfinement::HoldsLinkFrom(const StrPtr& dir, const StrPtr& text, const StrPtr& shownPath,
                                    Error* e) const {
    std::string joined(text.Text(), text.Length());
    if (joined.empty() || joined[0] != '/')
        joined = std::string(dir.Text(), dir.Length()) + "/" + joined;
    std::string resolved;
    if (ResolvePath(StrPtr(joined.data(), (uint32_t)joined.size()), true, &resolved) &&
        Under(resolved))
        return true;
    Refuse(shownPath, e);
    return false;
}
