// ResolvePath walks a path one component at a time, reading each symbolic link it meets, so
// that a check sees the file an operation would reach; PathConfinement checks such paths.
#include "support/pathconfinement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "support/error.h"
#include "support/filesys.h"
#include "support/msgclient.h"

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

// The walk of ResolvePath; given entry, it also yields the form with the last name not followed,
// which the same walk reaches on its way, and what it saw there (seen, which needs entry).
bool Walk(const StrPtr& path, bool followFinal, std::string* out, std::string* entry,
          EntrySeen* seen) {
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
    std::vector<std::string> todo;
    PushComponents(start, &todo);
    std::string done;  // resolved so far; empty stands for "/"
    bool exists = true;
    bool entryKnown = !entry || trailingSlash;
    int links = 0;
    while (!todo.empty()) {
        std::string c = std::move(todo.back());
        todo.pop_back();
        if (c == ".") continue;
        if (c == "..") {
            ToParent(&done);
            continue;
        }
        std::string next = done + "/" + c;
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

bool ResolveEntryAndTarget(const StrPtr& path, std::string* entry, std::string* target,
                           EntrySeen* seen) {
    if (seen) *seen = {};
    const bool ok = Walk(path, true, target, entry, seen);
    if (!ok && seen) *seen = {};
    return ok;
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
    for (const std::string& t : texts) {
        std::string resolved;
        if (!t.empty() && ResolvePath(StrPtr(t.data(), (uint32_t)t.size()), true, &resolved))
            resolvedRoots.push_back(resolved);
    }
}

bool PathConfinement::Under(const std::string& resolved) const {
    for (const std::string& root : resolvedRoots) {
        if (root == "/") return true;
        if (resolved.compare(0, root.size(), root) == 0 &&
            (resolved.size() == root.size() || resolved[root.size()] == '/'))
            return true;
    }
    return false;
}

void PathConfinement::Refuse(const StrPtr& path, Error* e) const {
    if (e) e->Set(MsgClient::NotUnderClientPath) << path << shown;
}

bool PathConfinement::Holds(const StrPtr& path, bool followFinal, Error* e) const {
    std::string resolved;
    if (ResolvePath(path, followFinal, &resolved) && Under(resolved)) return true;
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
