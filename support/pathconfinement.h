// Path resolution as the kernel walks a path (symbolic links followed where they stand), and
// PathConfinement: the permitted roots a file object checks each path against when it acts.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "support/strbuf.h"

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

// Roots that a walk may resolve on its way. The walk of a path whose components start with all
// the components of an absolute root (and go on past them) has reached ResolvePath(root, true)
// once it has taken those components, links among them included: it fills in that form then,
// in the same walk, instead of a walk of the root of its own.
struct RootsOnTheWay {
    std::vector<std::string> texts;
    // Per text: its resolved form, or empty while no walk has resolved it.
    std::vector<std::string> resolved;
};

// ResolvePath(path, false, entry) and ResolvePath(path, true, target) from one walk: the two
// differ only once they reach the last name. False when either would be. With `seen`, also
// what the walk saw at the last name; with `roots`, the roots it passed through resolved.
bool ResolveEntryAndTarget(const StrPtr& path, std::string* entry, std::string* target,
                           EntrySeen* seen = nullptr, RootsOnTheWay* roots = nullptr);

// ResolveEntryAndTarget of a path at which a new file is wanted, creating it when it can: one
// exclusive create with permission word `mode` that refuses every symbolic link on the way.
// Once that has succeeded the path holds no link and its last name did not exist, so both forms
// are the path itself (given in `entry` only; `target` is left as it was), `seen` is "known,
// not found", the roots on the way are their own components, and `fd` is the descriptor of the
// new, empty file. It is tried only for an absolute plain path (no empty, "." or ".." names, no
// NUL); whenever it is not made (`fd` -1) the path is walked as ResolveEntryAndTarget walks it.
bool ResolveOrCreate(const StrPtr& path, int mode, std::string* entry, std::string* target,
                     EntrySeen* seen, RootsOnTheWay* roots, int* fd);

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

// The roots a server may reach, resolved once. A path is held when its resolved form lies
// under one of them; an empty confinement holds every path.
class PathConfinement {
public:
    // `roots` is a ';'-separated list (a root starting with '.' is relative to the current
    // directory) plus any extra roots; `shown` is the text that refusals quote.
    PathConfinement(const StrPtr& roots, const std::vector<std::string>& extra,
                    const StrPtr& shown);
    // The roots given as texts; those a walk has just resolved are taken as it left them (moved
    // out of a caller's roots that are no longer needed), the others are resolved now.
    PathConfinement(RootsOnTheWay roots, const StrPtr& shown);
    // The roots of `roots` (null: every path) less the guarded places, which are refused like
    // paths outside.
    static std::shared_ptr<const PathConfinement> Guarding(
        const std::shared_ptr<const PathConfinement>& roots, std::vector<GuardedPlace> places,
        const StrPtr& shown);

    // Whether the path, resolved (its last component followed when `followFinal`), lies under
    // a root and names no guarded place; when it does not, the refusal is set in `e` (when
    // given).
    bool Holds(const StrPtr& path, bool followFinal, Error* e) const;
    // Whether a form ResolvePath has just given lies under a root (no refusal is set).
    bool HoldsResolved(const std::string& resolved) const { return Under(resolved); }
    // The same for a symbolic link's text as it would resolve from the directory `dir`.
    bool HoldsLinkFrom(const StrPtr& dir, const StrPtr& text, const StrPtr& shownPath,
                       Error* e) const;

private:
    void Resolve(const std::string& text);
    PathConfinement() = default;
    bool Under(const std::string& resolved) const;
    bool Guarded(const std::string& resolved) const;
    void Refuse(const StrPtr& path, Error* e) const;

    std::vector<std::string> resolvedRoots;
    // Made with no roots: every path lies under them.
    bool anywhere = false;
    std::vector<GuardedPlace> guarded;
    StrBuf shown;
};
