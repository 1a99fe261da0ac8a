// Path resolution as the kernel walks a path (symbolic links followed where they stand), and
// PathConfinement: the permitted roots, held open, from which a file object reaches its path
// each time it acts.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "support/strbuf.h"
#include "support/uniquefd.h"

class Error;

// The absolute form of a path with every symbolic link on the way replaced by what it points
// to, "." and ".." applied where they stand; the last component is followed too when
// `followFinal`. The part that does not exist is appended as written (".." applied). False
// when the walk cannot end (a loop of links, or a path beyond the system's limit).
bool ResolvePath(const StrPtr& path, bool followFinal, std::string* out);
// ResolvePath(path, true, out), and in `onTheWay` every name the walk took on its way there, as
// the entry it named before a link there was followed: the places where a link or a directory
// put in place would change where the path leads.
bool ResolvePathOnTheWay(const StrPtr& path, std::string* out, std::vector<std::string>* onTheWay);
// What the walk of a path found at one of its names as written: the entry the name led to (the
// link there not followed; empty for "." and "..", which name no entry of their own) and
// whether that entry is a symbolic link.
struct NameSeen {
    std::string entry;
    bool link = false;
};
// The walk of ResolvePath(path, true, ...), telling what it found at each name of the path as
// written, in order (names split at '/', empty ones skipped). Names the walk never reached (it
// stopped at a loop of links or at the system's limit) have no entry and are no link.
void ResolveEachName(const StrPtr& path, std::vector<NameSeen>* names);
// What a walk saw at a path's last name. `known` when it looked at the name in a directory that
// exists and found no symbolic link there: then `found` says whether the name exists, and `sb`
// is its lstat(2) when it does.
struct EntrySeen {
    bool known = false;
    bool found = false;
    struct stat sb = {};
    // Set by a caller that is about to write a new file at the path, to the permission kind
    // (FPM_RW or FPM_RO) the file gets: a path check may then look at the last name by
    // creating the file there, and hand the descriptor to the file object. -1: nothing is made.
    int createAs = -1;
    // Set by the check when it created the file (the file object holds its descriptor).
    bool created = false;
};

// ResolvePath(path, false, entry) and ResolvePath(path, true, target) from one walk: the two
// differ only once they reach the last name. False when either would be. With `seen`, also
// what the walk saw at the last name.
bool ResolveEntryAndTarget(const StrPtr& path, std::string* entry, std::string* target,
                           EntrySeen* seen = nullptr);

// ResolveEntryAndTarget of a path at which a new file is wanted, creating it when it can: one
// exclusive create with permission word `mode` that refuses every symbolic link on the way.
// Once that has succeeded the path holds no link and its last name did not exist, so both forms
// are the path itself (given in `entry` only; `target` is left as it was), `seen` is "known,
// not found", and `fd` is the descriptor of the new, empty file. It is tried only for an absolute
// plain path (no empty, "." or ".." names, no NUL); whenever it is not made (`fd` -1) the path is
// walked as ResolveEntryAndTarget walks it.
bool ResolveOrCreate(const StrPtr& path, int mode, std::string* entry, std::string* target,
                     EntrySeen* seen, int* fd);

// Removes the file that ResolveOrCreate made at `path`, open as `fd`, when that file still
// stands there; no link is followed on the way, and nothing else is ever removed.
void RemoveCreated(const StrPtr& path, int fd);

// The non-empty roots of a ';'-separated list; a root starting with '.' is relative to the
// current directory.
void ExpandRoots(const StrPtr& roots, std::vector<std::string>* out);

// A place the user's programs read files from of their own accord: the names in the resolved
// directory `dir` that begin with `prefix` and end in `suffix`, and `onTheWay`, the names the
// walk to that directory takes (ResolvePathOnTheWay), where a link or a directory put in place
// would make another directory that one.
struct GuardedPlace {
    std::string dir;
    std::string prefix;
    std::string suffix;
    std::vector<std::string> onTheWay;
};

// The roots a server may reach, each held open as a directory descriptor: every operation on a
// path under them reaches the path from a root's descriptor (PathConfinement::Reach), so that a
// link or a directory swapped in on the way after a check leads nowhere outside. Shared by the
// confinements made for one command; immutable but for a root that did not exist when it was
// taken, which is opened the first time it is reached once it does.
class HeldRoots {
public:
    // `texts` as ExpandRoots gives them; a relative one is taken from the current directory.
    // Each is resolved (ResolvePath) and opened now; one that cannot be resolved is left out.
    explicit HeldRoots(const std::vector<std::string>& texts);
    ~HeldRoots();
    HeldRoots(const HeldRoots&) = delete;
    HeldRoots& operator=(const HeldRoots&) = delete;

    size_t Count() const { return roots.size(); }
    // The root as given (absolute, no trailing '/'), and as resolved when it was taken.
    const std::string& Spelled(size_t i) const { return roots[i]->spelled; }
    const std::string& Resolved(size_t i) const { return roots[i]->resolved; }
    // The root's descriptor (O_PATH, a directory), or -1 while no directory stands there.
    int Fd(size_t i) const;
    // Whether a resolved path lies under one of the roots (text only).
    bool Under(const std::string& resolved) const;

private:
    struct Root {
        std::string spelled;
        std::string resolved;
        mutable std::atomic<int> fd{-1};
    };
    std::vector<std::unique_ptr<Root>> roots;
};

// A file a confinement protects: no path may reach it, whatever it is spelled as. Known by its
// name in the directory that holds it, its links all followed, and a path of that directory:
// an entry of that name reached in the same directory (device and inode) is refused.
struct ProtectedEntry {
    std::string name;
    std::string dir;
};

// Where a path was reached for an operation: the directory that holds its last name, and that
// name. Beneath roots the directory is a descriptor reached from a root and the name is one
// component (or "." for a directory reached as itself, such as a root); the operation acts on
// the name relative to the descriptor and never follows a link found there (OpenFlags,
// StatFlags): a name that became a link since fails (ELOOP) or is taken as the link. An
// unconfined path is the whole path relative to the current directory, followed or not as the
// operation asked.
class ReachedPath {
public:
    int Dir() const { return dir; }
    const char* Name() const { return name.c_str(); }
    // Reached beneath roots, or at an entry of a held directory: the last name is never
    // followed by the act.
    bool Confined() const { return confined; }
    // The flags an act adds so that it follows the last name only where the reach would.
    int OpenFlags() const { return confined || !followed ? O_NOFOLLOW : 0; }
    int StatFlags() const { return confined || !followed ? AT_SYMLINK_NOFOLLOW : 0; }
    // The resolved form of what was reached, when the reach knows it (empty otherwise).
    const std::string& Resolved() const { return resolved; }

    // Set by the reaches.
    void SetUnconfined(const StrPtr& path, bool follow);
    void SetEntry(int heldDir, const StrPtr& entry);
    void Set(UniqueFd owned, int borrowed, std::string last, bool follow);
    std::string resolved;

private:
    void SetBorrowed(int borrowed, const StrPtr& last, bool confine, bool follow);

    UniqueFd owned;
    int dir = AT_FDCWD;
    std::string name;
    bool confined = false;
    bool followed = false;
};

// A test's hook run after every reach of a path for an act and before the act (null but in
// tests): what it changes on the way is what a racing process could have changed.
using ReachHook = void (*)(const StrPtr& path);
void SetReachHook(ReachHook hook);
void RunReachHook(const StrPtr& path);

// How a reach of a path ends.
enum class ReachResult : int { Reached, Outside, Failed };

// The roots a server may reach. A path is held when it leads under one of them and names no
// guarded place or protected file; an empty confinement holds every path.
class PathConfinement {
public:
    using Reach = ReachResult;

    // `roots` is a ';'-separated list (a root starting with '.' is relative to the current
    // directory) plus any extra roots; `shown` is the text that refusals quote.
    PathConfinement(const StrPtr& roots, const std::vector<std::string>& extra,
                    const StrPtr& shown);
    // Roots already held (shared by the confinements of one command), with the files no path
    // may reach.
    PathConfinement(std::shared_ptr<const HeldRoots> roots, std::vector<ProtectedEntry> protect,
                    const StrPtr& shown);
    // The roots of `roots` (null: every path) less the guarded places, which are refused like
    // paths outside.
    static std::shared_ptr<const PathConfinement> Guarding(
        const std::shared_ptr<const PathConfinement>& roots, std::vector<GuardedPlace> places,
        const StrPtr& shown);

    // Reaches the path beneath the roots for an act (its last name followed when
    // `followFinal`, beneath the roots as well): Reached with `at` set; Outside when it leads
    // out of the roots or to a guarded place or protected file; Failed with errno set when a
    // directory on the way cannot be reached (missing, not a directory, not searchable, a loop
    // of links). A confinement with no roots (anywhere) reaches every path unconfined.
    Reach ReachPath(const StrPtr& path, bool followFinal, ReachedPath* at) const;
    // Makes the missing directories of `path` beneath the roots (not its last name), as
    // `mkdir -p` would: Reached when they all stand, else as ReachPath. A root that does not
    // exist yet is made first, along its own path.
    Reach MakeDirectories(const StrPtr& path) const;

    // Whether the path, resolved (its last component followed when `followFinal`; the part
    // that does not exist taken as written), lies under a root and names no guarded place;
    // when it does not, the refusal is set in `e` (when given).
    bool Holds(const StrPtr& path, bool followFinal, Error* e) const;
    // Whether a form ResolvePath has just given lies under a root (no refusal is set).
    bool HoldsResolved(const std::string& resolved) const { return Under(resolved); }
    // The same for a symbolic link's text as it would resolve from the directory `dir`.
    bool HoldsLinkFrom(const StrPtr& dir, const StrPtr& text, const StrPtr& shownPath,
                       Error* e) const;
    // Sets the refusal of a path that leads out.
    void Refuse(const StrPtr& path, Error* e) const;
    // No roots: every path is held (guarded places aside) and reached unconfined.
    bool Anywhere() const { return anywhere; }
    const std::shared_ptr<const HeldRoots>& Roots() const { return roots; }

private:
    friend class ConfinedWalk;
    PathConfinement() = default;
    bool Under(const std::string& resolved) const;
    bool Guarded(const std::string& resolved) const;
    bool IsProtected(int dir, const std::string& name) const;

    std::shared_ptr<const HeldRoots> roots;
    // Made with no roots: every path lies under them.
    bool anywhere = false;
    std::vector<GuardedPlace> guarded;
    std::vector<ProtectedEntry> protect;
    StrBuf shown;
};
