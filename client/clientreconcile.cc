// The reconcile services: client-ReconcileEdit (is a known file still there and unchanged?),
// client-ReconcileAdd with its two workspace walks (every new file, or one report per place that
// holds new files), client-ReconcileFlush, and the matching of moved files (client-ExactMatch,
// the scoring when client-CloseMatch has the file, client-AckMatch).
#include "client/clientreconcile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "client/client.h"
#include "client/clientfile.h"
#include "client/clientservices.h"
#include "client/clientuser.h"
#include "diff/diffanalysis.h"
#include "diff/diffflags.h"
#include "diff/sequence.h"
#include "map/ignore.h"
#include "map/mapapi.h"
#include "rpc/rpc.h"
#include "support/casemode.h"
#include "support/charsetcvt.h"
#include "support/error.h"
#include "support/filesys.h"
#include "support/msgsupp.h"
#include "support/pathconfinement.h"
#include "support/strbufdict.h"
#include "support/strutil.h"
#include "support/transdict.h"
#include "support/uniquefd.h"
#include "support/workinterrupt.h"

const char ReconcileHandle::HandleName[] = "skipAdd";

namespace {

// Files per reply of client-ReconcileAdd.
constexpr int kBatch = 1000;
// The match dictionary's local names of the candidates (indexed), next to their "toFile" texts.
constexpr char kLocalToFile[] = "localToFile";

Client* AsClient(Rpc* rpc) {
    return static_cast<Client*>(rpc);
}

StrPtr View(const char* text) {
    return StrPtr(text, uint32_t(strlen(text)));
}

unsigned char Fold(unsigned char c) {
    return (unsigned char)StrUtil::ToLower(char(c));
}

// The order of the sorted path lists: bytes, or bytes with ASCII letters folded.
int ComparePaths(const StrPtr& a, const StrPtr& b, bool fold) {
    const uint32_t n = std::min(a.Length(), b.Length());
    const auto* p = reinterpret_cast<const unsigned char*>(a.Text());
    const auto* q = reinterpret_cast<const unsigned char*>(b.Text());
    for (uint32_t i = 0; i < n; ++i) {
        int d = fold ? int(Fold(p[i])) - int(Fold(q[i])) : int(p[i]) - int(q[i]);
        if (d) return d;
    }
    return a.Length() < b.Length() ? -1 : a.Length() > b.Length() ? 1 : 0;
}

// A sorted view of path lists, searched by binary search.
class SortedPaths {
public:
    explicit SortedPaths(bool fold) : fold(fold) {}
    void Add(const StrArray& from) {
        for (int i = 0; i < from.Count(); ++i) paths.push_back(from.Get(i));
    }
    void Add(const StrPtr* path) { owned.emplace_back(*path); }
    void Sort() {
        for (const StrBuf& p : owned) paths.push_back(&p);
        std::sort(paths.begin(), paths.end(), [this](const StrPtr* x, const StrPtr* y) {
            return ComparePaths(*x, *y, fold) < 0;
        });
    }
    bool Has(const StrPtr& path) const {
        auto it = std::lower_bound(
            paths.begin(), paths.end(), &path,
            [this](const StrPtr* x, const StrPtr* y) { return ComparePaths(*x, *y, fold) < 0; });
        return it != paths.end() && !ComparePaths(**it, path, fold);
    }

private:
    bool fold;
    std::vector<StrBuf> owned;  // reserved before pointers are taken (see Sort)
    std::vector<const StrPtr*> paths;
};

void JoinPath(const StrPtr& dir, const StrPtr& name, StrBuf& out) {
    out.Set(dir);
    if (!dir.Length() || dir[dir.Length() - 1] != '/') out.Extend('/');
    out.Append(name);
}

StrBuf JoinedPath(const StrPtr& dir, const char* name) {
    StrBuf out;
    JoinPath(dir, View(name), out);
    return out;
}

// An entry of a directory listing.
struct Entry {
    enum Kind { File, Dir, LinkDir, Link };
    StrBuf name;
    Kind kind;
};

// Where a file the walk found stands: an entry of a folder the walk holds open, or the place
// that the reach of the path the server named gave (the whole path, from the current
// directory, when no roots confine it).
struct Place {
    int dir;
    const char* name;
};

// The content digest of a file the walk found, as the server computes it: the bytes of a
// regular file, the target text and a newline of a symbolic link (never followed), read as
// every workspace file's digest is (FileSys::ContentMD5): what is no longer a regular file is
// not read, a file no further than its size, and Ctrl-C ends the reading. The entry is opened
// in the folder the walk holds, with no link followed: what was put in its place since it was
// listed leads nowhere else.
bool Digest(const Place& at, const StrBuf& path, bool link,
            const std::shared_ptr<const PathConfinement>& roots, StrBuf& out) {
    std::unique_ptr<FileSys> f = FileSys::Create(link ? FST_SYMLINK : FST_BINARY);
    f->SetPath(path);
    if (at.dir >= 0)
        f->AtEntry(at.dir, View(at.name));
    else
        f->SetConfinement(roots);
    Error e;
    f->ContentMD5(&out, &e);
    return !e.Test();
}

// The folders from the top of a walk down to the one it is in, each opened from the one above
// by its name and never through a link (the top was reached beneath the roots): a folder
// swapped for a link while the walk is in it leads nowhere else. The nearest folders and every
// 32nd one above them keep their descriptors, so that a deep tree holds few; a folder that let
// its descriptor go opens it again the same way, from the nearest one above that kept its own.
class Folders {
public:
    // Opens the top at the place reached for it; false with errno set.
    bool Top(const ReachedPath& at) {
        levels.clear();
        levels.push_back(
            Level{std::string(), UniqueFd(openat(at.Dir(), at.Name(), kOpen | at.OpenFlags()))});
        return levels.back().fd.IsOpen();
    }
    // Opens the folder `name` in the current one and makes it the current one; false with
    // errno set (nothing changes then).
    bool Enter(const char* name) {
        const int parent = Fd();
        if (parent < 0) return false;
        UniqueFd fd(openat(parent, name, kOpen | O_NOFOLLOW));
        if (!fd.IsOpen()) return false;
        levels.push_back(Level{name, std::move(fd)});
        // The folder that is no longer among the nearest lets its descriptor go.
        if (levels.size() > kNear + 1) {
            const size_t far = levels.size() - 1 - kNear;
            if (far % kNear) levels[far].fd.Reset();
        }
        return true;
    }
    void Leave() { levels.pop_back(); }
    // The current folder's descriptor; -1 with errno set when it was let go and cannot be
    // opened again.
    int Fd() {
        const size_t current = levels.size() - 1;
        if (levels[current].fd.IsOpen()) return levels[current].fd.Get();
        size_t held = current;
        while (!levels[held].fd.IsOpen()) --held;  // the top always keeps its own
        for (size_t i = held + 1; i <= current; ++i) {
            levels[i].fd.Reset(
                openat(levels[i - 1].fd.Get(), levels[i].name.c_str(), kOpen | O_NOFOLLOW));
            if (!levels[i].fd.IsOpen()) return -1;
        }
        return levels[current].fd.Get();
    }

private:
    static constexpr int kOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    static constexpr size_t kNear = 32;
    struct Level {
        std::string name;
        UniqueFd fd;
    };
    std::vector<Level> levels;
};

// Sorts the entries with less, looking for Ctrl-C as it goes (a folder may hold millions):
// pieces of 4,096 entries are sorted, then merged two by two. False when Ctrl-C came.
template <class Less>
bool SortEntries(std::vector<Entry>& entries, Less less) {
    constexpr size_t kPiece = 4096;
    const size_t n = entries.size();
    const auto at = [&](size_t i) { return entries.begin() + std::ptrdiff_t(std::min(i, n)); };
    for (size_t from = 0; from < n; from += kPiece) {
        if (from && WorkInterrupt::Ask()) return false;
        std::sort(at(from), at(from + kPiece), less);
    }
    for (size_t width = kPiece; width < n; width *= 2)
        for (size_t from = 0; from + width < n; from += 2 * width) {
            if (WorkInterrupt::Ask()) return false;
            std::inplace_merge(at(from), at(from + width), at(from + 2 * width), less);
        }
    return true;
}

// The two walks of client-ReconcileAdd and what they share: listings, the names reported, the
// client's map and the ignore rules. Linked directories are reported, never entered, so a walk
// stays inside the directory the server named and cannot loop.
class Walker {
public:
    Walker(Client* client, Error* e, std::shared_ptr<const PathConfinement> roots)
        : client(client), e(e), roots(std::move(roots)) {
        // The walks compare paths by the client's case handling; the process-wide mode is
        // left as it is.
        fold = CaseMode != CaseSensitive;
        map.Table().SetCaseMode(fold ? 1 : 0);
        if (client->IsUnicode())
            if (auto* names = dynamic_cast<TransDict*>(client->GetFileNameDict()))
                if (names->ToLocal()) toProtocol = names->ToLocal()->ReverseCvt();
    }

    Client* client;
    Error* e;
    bool fold = false;
    bool traverse = false;
    bool skipIgnore = false;
    bool skipCurrent = false;
    MapApi map;
    // The roots of the directory the server named (null: every path), which the walk's
    // folders, digests and ignore files are reached beneath.
    std::shared_ptr<const PathConfinement> roots;

    // The name a local path is reported by: in the protocol's character set when the
    // connection translates file names.
    void Reported(const StrPtr& local, StrBuf& out) {
        size_t n = 0;
        const char* converted =
            toProtocol ? toProtocol->FastCvt(local.Text(), local.Length(), &n) : nullptr;
        if (converted)
            out.Set(converted, uint32_t(n));
        else
            out.Set(local);
    }

    // Whether the map covers the path. A translation that its bounds or Ctrl-C ended stops the
    // walk (Stopped): the files not yet looked at are not known to be outside the map.
    bool Mapped(const StrBuf& reported, bool linkedDirectory) {
        const StrPtr* probe = &reported;
        if (linkedDirectory) {
            linked.Set(reported);
            linked.Extend('/');
            probe = &linked;
        }
        // The translation's buffer is kept from one file to the next.
        if (map.Translate(*probe, translated, MapDirection::LeftToRight, &mapError, &translations))
            return true;
        if (mapError.Test()) stopped = true;
        return false;
    }
    // Whether the walk stops short: a translation's bounds stopped it (mapError says why), or
    // Ctrl-C ended map work of it, a translation or an ignore rule's check (whose answer then
    // means nothing).
    bool Stopped() {
        if (WorkInterrupt::Pending()) stopped = true;
        return stopped;
    }
    Error mapError;

    // Whether the ignore rules leave the path out. A check that its bounds ended stops the walk
    // (ignoreWalk.error says why), as a translation's does.
    bool Ignored(const StrPtr& path, bool directory) {
        if (skipIgnore) return false;
        const bool ignored = ClientIgnores(client, path, directory);
        if (ignoreWalk.error.Test()) stopped = true;
        return ignored;
    }
    // The walk's ignore checks: one budget for the walk, and none kept after it.
    IgnoreWalk ignoreWalk{client->GetIgnore(), roots};

    // Whether the symbolic link at the entry `name` of the folder (path) leads to a directory
    // that lies inside the roots, followed beneath them: one that leads out is a link to
    // nothing, as the file layer's status reads take it.
    bool LinksToDirectory(int folder, const char* name, const StrBuf& path) {
        if (roots) {
            std::unique_ptr<FileSys> probe = FileSys::Create(FST_DIRECTORY);
            probe->SetPath(path);
            probe->SetConfinement(roots);
            const int bits = FSF_SYMLINK | FSF_DIRECTORY;
            return (probe->Stat() & bits) == bits;
        }
        struct stat target;
        return fstatat(folder, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }

    // Reaches the directory the server named (beneath the roots), its last name not followed.
    // What cannot be reached is reported (nothing when it does not exist).
    bool ReachTop(const StrBuf& dir, ReachedPath& at) {
        if (!roots) {
            at.SetUnconfined(dir, false);
            return true;
        }
        switch (roots->ReachPath(dir, false, &at)) {
            case ReachResult::Reached:
                return true;
            case ReachResult::Outside:
                roots->Refuse(dir, e);
                client->ReportError(e);
                return false;
            case ReachResult::Failed:
                if (!Gone(errno)) Unreachable("lstat", dir, errno);
                return false;
        }
        return false;
    }

    // What the walk cannot reach is reported as a listing error is, and the walk goes on: a
    // walk never passes part of the workspace for all of it. The paths it reaches are the ones
    // every later call reaches (by path): a path too long for the system is not reported as a
    // file, since neither the digest nor any later operation the server asks for could open it.
    void Unreachable(const char* operation, const StrPtr& path, int error) {
        errno = error;
        e->SysError(operation, path);
        client->ReportError(e);
    }
    // Whether a path that cannot be reached went away meanwhile (nothing to report).
    static bool Gone(int error) { return error == ENOENT || error == ENOTDIR; }
    // Whether an entry of a listed directory is too long a path for the system to reach.
    static bool TooLong(const StrBuf& path) { return path.Length() >= PATH_MAX; }

    // A directory that may be read but not searched: its names are known, what they name
    // cannot be reached. It is reported once, as a directory that cannot be opened, when the
    // walk first meets an entry of it that it would have looked into or reported.
    struct Unsearchable {
        const StrBuf& dir;
        int error;
        bool told = false;
    };
    void Tell(Unsearchable& shut) {
        if (shut.told) return;
        shut.told = true;
        Unreachable("opendir", shut.dir, shut.error);
    }

    // The directory's entries (regular files, directories, symbolic links; nothing else) in
    // the order of the sorted path lists: a directory sorts as its name and a '/', so a walk
    // visits paths in that order. A directory that cannot be read is reported; one whose
    // entries cannot be reached (no search permission) sets searchError; an entry that cannot
    // be examined, and a listing cut short, are reported.
    bool List(int folder, const StrBuf& dir, std::vector<Entry>& out, int& searchError) {
        out.clear();
        searchError = 0;
        // The listing reads a descriptor of its own, held until its names are in order; the
        // folder's stays for its entries.
        const int fd = fcntl(folder, F_DUPFD_CLOEXEC, 0);
        std::unique_ptr<DIR, int (*)(DIR*)> d(fd >= 0 ? fdopendir(fd) : nullptr, closedir);
        if (!d) {
            const int error = errno;
            if (fd >= 0) close(fd);
            if (!Gone(error)) Unreachable("opendir", dir, error);
            return false;
        }
        // A directory that may be read but not searched lists names whose files cannot be
        // reached.
        struct stat self;
        if (fstatat(folder, ".", &self, 0) < 0) searchError = errno;
        StrBuf path;
        for (int n = 1;; ++n) {
            // Ctrl-C ends the reading of a large directory: what was read is no listing.
            if (!(n & 1023) && WorkInterrupt::Ask()) {
                stopped = true;
                return false;
            }
            errno = 0;
            dirent* ent = readdir(d.get());
            if (!ent) {
                if (errno) Unreachable("readdir", dir, errno);
                break;
            }
            const char* name = ent->d_name;
            if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
            int type = ent->d_type;
            struct stat sb;
            if (type == DT_UNKNOWN && searchError) {
                // Nothing in the directory can be examined: a name that stands there, which
                // the directory's one report covers.
                type = DT_REG;
            } else if (type == DT_UNKNOWN) {
                if (fstatat(folder, name, &sb, AT_SYMLINK_NOFOLLOW) < 0) {
                    const int error = errno;
                    JoinPath(dir, View(name), path);
                    if (!Gone(error)) Unreachable("lstat", path, error);
                    continue;
                }
                type = S_ISLNK(sb.st_mode)   ? DT_LNK
                       : S_ISDIR(sb.st_mode) ? DT_DIR
                       : S_ISREG(sb.st_mode) ? DT_REG
                                             : DT_UNKNOWN;
            }
            Entry::Kind kind;
            if (type == DT_REG)
                kind = Entry::File;
            else if (type == DT_DIR)
                kind = Entry::Dir;
            else if (type == DT_LNK)
                kind = LinksToDirectory(folder, name, JoinedPath(dir, name)) ? Entry::LinkDir
                                                                             : Entry::Link;
            else
                continue;
            out.push_back(Entry{StrBuf(name), kind});
        }
        const bool f = fold;
        const bool sorted = SortEntries(out, [f](const Entry& a, const Entry& b) {
            // A directory's own name ends with the '/' its paths continue with.
            const uint32_t la = a.name.Length(), lb = b.name.Length();
            const uint32_t n = std::min(la, lb);
            for (uint32_t i = 0; i < n; ++i) {
                unsigned char x = (unsigned char)a.name[i], y = (unsigned char)b.name[i];
                int diff = f ? int(Fold(x)) - int(Fold(y)) : int(x) - int(y);
                if (diff) return diff < 0;
            }
            auto next = [](const Entry& en, uint32_t at) {
                return at < en.name.Length()   ? int((unsigned char)en.name[at])
                       : en.kind == Entry::Dir ? int('/')
                                               : -1;
            };
            return next(a, n) < next(b, n);
        });
        if (!sorted) stopped = true;
        return sorted;
    }

    // Every file below dir (the whole tree with traverse) that the map covers, the ignore
    // rules leave and skip does not hold, in path order.
    template <class Found>
    void WalkDirs(const StrBuf& dir, const SortedPaths* skip, Found&& found) {
        ReachedPath at;
        if (!ReachTop(dir, at)) return;
        struct stat sb;
        if (fstatat(at.Dir(), at.Name(), &sb, AT_SYMLINK_NOFOLLOW) < 0) {
            if (!Gone(errno)) Unreachable("lstat", dir, errno);
            return;
        }
        if (!S_ISDIR(sb.st_mode)) {
            if (!S_ISLNK(sb.st_mode) && !S_ISREG(sb.st_mode)) return;
            Entry::Kind kind = Entry::File;
            if (S_ISLNK(sb.st_mode))
                kind = LinksToDirectory(at.Dir(), at.Name(), dir) ? Entry::LinkDir : Entry::Link;
            if (Ignored(dir, kind == Entry::LinkDir)) return;
            StrBuf reported;
            Reported(dir, reported);
            found(Place{at.Dir(), at.Name()}, dir, reported);
            return;
        }
        if (Ignored(dir, true) || Stopped()) return;
        Folders folders;
        if (!folders.Top(at)) {
            if (!Gone(errno)) Unreachable("opendir", dir, errno);
            return;
        }
        WalkDir(folders, dir, skip, found);
    }
    // The walk of the folder the walk is in (folders), which the ignore rules leave.
    template <class Found>
    void WalkDir(Folders& folders, const StrBuf& dir, const SortedPaths* skip, Found&& found) {
        std::vector<Entry> entries;
        Unsearchable shut{dir, 0};
        int folder = folders.Fd();
        if (folder < 0 || !List(folder, dir, entries, shut.error)) {
            if (folder < 0 && !Gone(errno)) Unreachable("opendir", dir, errno);
            return;
        }
        StrBuf path, reported;
        for (const Entry& entry : entries) {
            if (Stopped()) return;
            JoinPath(dir, entry.name, path);
            if (skip && skip->Has(path)) continue;
            if (entry.kind == Entry::Dir) {
                if (!traverse || Ignored(path, true) || Stopped()) continue;
                if (shut.error) {
                    Tell(shut);
                } else if (TooLong(path)) {
                    Unreachable("opendir", path, ENAMETOOLONG);
                } else if (folders.Enter(entry.name.Text())) {
                    WalkDir(folders, path, skip, found);
                    folders.Leave();
                } else if (!Gone(errno)) {
                    Unreachable("opendir", path, errno);
                }
                continue;
            }
            Reported(path, reported);
            if (!Mapped(reported, entry.kind == Entry::LinkDir)) continue;
            if (Ignored(path, false)) continue;
            if (Stopped()) return;
            if (shut.error) {
                Tell(shut);
            } else if (TooLong(path)) {
                Unreachable("lstat", path, ENAMETOOLONG);
            } else {
                // The folder again, after the walk of a folder below it.
                if ((folder = folders.Fd()) < 0) {
                    if (!Gone(errno)) Unreachable("opendir", dir, errno);
                    return;
                }
                found(Place{folder, entry.name.Text()}, path, reported);
            }
        }
    }

    // The summary walk: one report per place that holds files the depot does not know.
    // Returns 1 when a report ends the scan of the directory above.
    int WalkSummary(const StrBuf& dir, std::vector<StrBuf>& reports) {
        ReachedPath at;
        if (!ReachTop(dir, at)) return 0;
        struct stat sb;
        if (fstatat(at.Dir(), at.Name(), &sb, AT_SYMLINK_NOFOLLOW) < 0) {
            if (!Gone(errno)) Unreachable("lstat", dir, errno);
            return 0;
        }
        if (!S_ISDIR(sb.st_mode)) {
            if (!S_ISLNK(sb.st_mode) && !S_ISREG(sb.st_mode)) return 0;
            if (Ignored(dir, false)) return 1;
            reports.emplace_back();
            Reported(dir, reports.back());
            return 1;
        }
        Folders folders;
        if (!folders.Top(at)) {
            if (!Gone(errno)) Unreachable("opendir", dir, errno);
            return 0;
        }
        return WalkSummary(folders, dir, true, false, reports);
    }
    int WalkSummary(Folders& folders, const StrBuf& dir, bool top, bool newDir,
                    std::vector<StrBuf>& reports) {
        std::vector<Entry> entries;
        Unsearchable shut{dir, 0};
        const int folder = folders.Fd();
        if (folder < 0 || !List(folder, dir, entries, shut.error)) {
            if (folder < 0 && !Gone(errno)) Unreachable("opendir", dir, errno);
            return 0;
        }
        const bool goOn = top && !skipCurrent;  // the top level scans on after a report
        StrBuf path, reported;
        for (const Entry& entry : entries) {
            if (Stopped()) return 1;
            JoinPath(dir, entry.name, path);
            if (entry.kind == Entry::Dir) {
                if (!traverse) continue;
                if (shut.error) {
                    Tell(shut);
                    continue;
                }
                if (TooLong(path)) {
                    Unreachable("opendir", path, ENAMETOOLONG);
                    continue;
                }
                bool childNew = newDir;
                if (top) {
                    topDirs.emplace_back();
                    Reported(path, topDirs.back());
                    childNew = !depotDirs->Has(path);
                }
                if (!folders.Enter(entry.name.Text())) {
                    if (!Gone(errno)) Unreachable("opendir", path, errno);
                    continue;
                }
                const int below = WalkSummary(folders, path, false, childNew, reports);
                folders.Leave();
                if (below && !goOn) return 1;
                continue;
            }
            Reported(path, reported);
            if (!Mapped(reported, entry.kind == Entry::LinkDir)) continue;
            if (Ignored(path, false)) continue;
            // The summary needs no more of a file than its name: one in a directory that cannot
            // be searched is reported as any other, and the directory is told of once.
            if (shut.error) {
                Tell(shut);
            } else if (TooLong(path)) {
                Unreachable("lstat", path, ENAMETOOLONG);
                continue;
            }
            if (newDir) {
                reports.emplace_back();
                ExpandWildcard(reported, reports.back());
                return 1;
            }
            if (known->Has(path)) continue;
            reports.emplace_back();
            if (top && skipCurrent) {
                reports.back().Set(rootReported);
                reports.back().Append("/...");
            } else {
                ExpandWildcard(reported, reports.back());
            }
            if (!goOn) return 1;
        }
        return 0;
    }

    // The summary walk's report for a new file: the whole root with skipCurrent; a file
    // directly in the root itself; otherwise the top-level directory that holds it, + "/...".
    void ExpandWildcard(const StrBuf& reported, StrBuf& out) {
        if (skipCurrent) {
            out.Set(rootReported);
            out.Append("/...");
            return;
        }
        const char* slash = strrchr(reported.Text(), '/');
        uint32_t dirLength = slash ? uint32_t(slash - reported.Text()) : 0;
        if (dirLength == rootReported.Length() &&
            !ComparePaths(StrPtr(reported.Text(), dirLength), rootReported, fold)) {
            out.Set(reported);
            return;
        }
        for (; topIndex < topDirs.size(); ++topIndex) {
            const StrBuf& top = topDirs[topIndex];
            if (reported.Length() > top.Length() && reported[top.Length()] == '/' &&
                !ComparePaths(StrPtr(reported.Text(), top.Length()), top, fold)) {
                out.Set(top);
                out.Append("/...");
                return;
            }
        }
        out.Set(reported);
    }

    // The summary walk's inputs.
    StrBuf rootReported;
    const SortedPaths* known = nullptr;
    const SortedPaths* depotDirs = nullptr;

private:
    std::unique_ptr<CharSetCvt> toProtocol;
    StrBuf linked, translated;
    std::vector<StrBuf> topDirs;
    size_t topIndex = 0;
    // The translations of the walks share one budget, each adding its own allowance: what real
    // maps leave unused carries over, and a crafted map ends the walk within a few allowances.
    MapBudget translations = MapBudget::Walk();
    bool stopped = false;
};

// The replies of client-ReconcileAdd: files go out in batches, each answered with the
// "confirm" function; a last answer carries what is left.
class Batches {
public:
    Batches(Client* client, const StrBuf& confirm) : client(client), confirm(confirm) {}

    bool sendDigest = false;
    bool sendTime = false;
    bool sendSize = false;
    // The roots the walk's files are read under (null: anywhere).
    std::shared_ptr<const PathConfinement> roots;

    void Add(const Place& at, const StrBuf& path, const StrBuf& reported) {
        StrBuf digest;
        struct stat sb;
        // A file that went away, that is no longer a file or a link, or cannot be read is not
        // reported; a link read as its text, whatever stood there when it was listed.
        if (fstatat(at.dir, at.name, &sb, AT_SYMLINK_NOFOLLOW) < 0) return;
        const bool link = S_ISLNK(sb.st_mode);
        if (!link && !S_ISREG(sb.st_mode)) return;
        if (sendDigest && !Digest(at, path, link, roots, digest)) return;
        client->SetVar("file", index, reported);
        if (sendDigest)
            client->SetVar("digest", index, digest);
        else if (sendSize)
            client->SetVar("fileSize", index, StrInt(int64_t(sb.st_size)));
        if (sendTime) client->SetVar("time", index, StrInt(int64_t(sb.st_mtim.tv_sec)));
        Next();
    }
    void AddReport(const StrBuf& reported) {
        client->SetVar("file", index, reported);
        Next();
    }
    void Finish() { client->Confirm(confirm); }

private:
    void Next() {
        if (++index < kBatch) return;
        client->Confirm(confirm);
        index = 0;
    }

    Client* client;
    const StrBuf& confirm;
    int index = 0;
};

bool LinkKindAgrees(FileSys* f, int stat) {
    bool onDiskLink = stat & FSF_SYMLINK;
    bool linkKind = (f->GetType() & FST_MASK) == FST_SYMLINK;
    return onDiskLink == linkKind;
}

}  // namespace

ReconcileHandle* ReconcileHandle::Get(Client* client, bool create, Error* e) {
    StrPtr name = View(HandleName);
    if (HandleEntry* entry = client->GetHandles().Find(name, nullptr))
        if (auto* held = dynamic_cast<ReconcileHandle*>(entry->value.get())) return held;
    if (!create) return nullptr;
    auto handle = std::make_unique<ReconcileHandle>();
    ReconcileHandle* held = handle.get();
    return client->GetHandles().Register(name, std::move(handle), e) ? held : nullptr;
}

// client-ReconcileEdit

void ClientServices::ReconcileEdit(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    StrPtr* confirmVar = client->GetVar("confirm", e);
    if (!confirmVar) return;
    StrBuf confirm(*confirmVar);
    StrPtr* typeVar = client->GetVar("type");
    StrBuf type(typeVar ? *typeVar : View("text"));
    std::unique_ptr<FileSys> f = client->FileFromPathVar(e);
    if (!f) return;
    StrPtr* digest = client->GetVar("digest");
    StrPtr* digestType = client->GetVar("digestType");
    StrPtr* fileSizeVar = client->GetVar("fileSize");
    StrPtr* timeVar = client->GetVar("time");
    int64_t fileSize = Number(fileSizeVar);

    ReconcileHandle* handle = ReconcileHandle::Get(client, true, e);
    if (!handle) return;
    if (AltSyncFileCheck(client, confirm, type, e)) {
        handle->paths.Put()->Set(f->Path());
        return;
    }
    if (e->Test()) {
        if (e->IsFatal()) return;
        client->ReportError(e);
    }

    const char* status = "exists";
    int stat = f->Stat();
    if (!(stat & (FSF_EXISTS | FSF_SYMLINK))) {
        // A file that could not be examined may still be there: no answer says it is gone.
        if (!NothingThere(f.get(), e)) {
            client->ReportError(e);
            return;
        }
        handle->missingCount++;
        status = "missing";
    } else if (!LinkKindAgrees(f.get(), stat)) {
        handle->paths.Put()->Set(f->Path());
    } else if (digest) {
        handle->paths.Put()->Set(f->Path());
        StrBuf have;
        Error de;
        if (digestType) {
            if (int kind = DigestTypeNumber(*digestType)) {
                f->ContentBlobDigest(kind, &have, &de);
                if (!de.Test() && SameDigest(have, digest)) status = "same";
            }
        } else if (!fileSizeVar || fileSize == f->GetSize()) {
            f->SetConverter(client->GetContentConverter(1));
            int64_t time = f->StatModeTime();
            if (timeVar && Number(timeVar) == time) {
                status = "same";
            } else {
                f->ContentMD5(&have, &de);
                if (!de.Test() && SameDigest(have, digest)) {
                    status = "same";
                    client->SetVar("time", time);
                }
            }
        }
        // What stands there is no file to read (a pipe, a device), or it changed while it was
        // read: it differs, and the user is told why.
        WarnNotRead(client, de);
    }
    client->SetVar("type", type);
    client->SetVar("status", status);
    client->Confirm(confirm);
}

// client-ReconcileAdd

void ClientServices::ReconcileAdd(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    StrPtr* dirVar = client->GetFileNameDict()->GetVar("dir", e);
    StrPtr* confirmVar = client->GetVar("confirm", e);
    if (!dirVar || !confirmVar) return;
    StrBuf dir(*dirVar), confirm(*confirmVar);
    while (dir.Length() > 1 && dir[dir.Length() - 1] == '/') dir.SetLength(dir.Length() - 1);
    const bool summary = client->GetVar("summary") != nullptr;

    // The directory comes from the server: it must lie inside the permitted roots like every
    // other path it names.
    auto probe = FileSys::Create(FST_BINARY);
    probe->SetPathChecked(dir, e);
    if (e->Test() || !client->CheckClientPath(probe.get(), e)) {
        client->ReportError(e);
        return;
    }

    Walker walker(client, e, probe->GetConfinement());
    walker.traverse = client->GetVar("traverse") != nullptr;
    walker.skipIgnore = client->GetVar("skipIgnore") != nullptr;
    walker.skipCurrent = client->GetVar("skipCurrent") != nullptr;
    for (int i = 0;; ++i) {
        StrPtr* line = client->GetVar("mapTable", i);
        if (!line) break;
        StrBuf text(*line);
        int type = MapApi::Include;
        if (text.Length() && (text[0] == '-' || text[0] == '+' || text[0] == '&')) {
            type = text[0] == '-'   ? MapApi::Exclude
                   : text[0] == '+' ? MapApi::Overlay
                                    : MapApi::Include;
            text.Set(StrBuf(StrPtr(text.Text() + 1, text.Length() - 1)));
        }
        walker.map.Insert(text, text, type);
    }
    // Ctrl-C reaches the resolution of the map, the walk's translations, ignore checks, listings
    // and digests through the dispatch's WorkInterrupt: an interrupted map is not used, an
    // interrupted walk sends no last answer, and the next wait on the server ends the command.
    const ErrorId* failure = walker.map.Failure();
    if (WorkInterrupt::Pending()) return;
    // A map too costly to resolve holds no lines: say so rather than report no files.
    if (failure) {
        e->Set(*failure);
        client->ReportError(e);
        return;
    }

    ReconcileHandle* handle = ReconcileHandle::Get(client, summary, e);
    if (e->Test()) return;

    Batches out(client, confirm);
    out.sendDigest = client->GetVar("sendDigest") != nullptr;
    out.sendTime = client->GetVar("sendTime") != nullptr;
    out.roots = walker.roots;
    if (summary) {
        SortedPaths known(walker.fold), depotDirs(walker.fold);
        for (int i = 0; StrPtr* p = client->GetVar("depotFiles", i); ++i) known.Add(p);
        for (int i = 0; StrPtr* p = client->GetVar("depotDirs", i); ++i) {
            StrBuf d(*p);
            while (d.Length() > 1 && d[d.Length() - 1] == '/') d.SetLength(d.Length() - 1);
            depotDirs.Add(&d);
        }
        if (handle) known.Add(handle->paths);
        known.Sort();
        depotDirs.Sort();
        walker.known = &known;
        walker.depotDirs = &depotDirs;
        walker.Reported(dir, walker.rootReported);
        std::vector<StrBuf> reports;
        walker.WalkSummary(dir, reports);
        if (!walker.Stopped())
            for (const StrBuf& r : reports) out.AddReport(r);
    } else {
        std::unique_ptr<SortedPaths> skip;
        if (handle) {
            skip = std::make_unique<SortedPaths>(walker.fold);
            skip->Add(handle->paths);
            skip->Sort();
            out.sendSize = handle->missingCount != 0;
        }
        walker.WalkDirs(dir, skip.get(),
                        [&](const Place& at, const StrBuf& path, const StrBuf& reported) {
                            out.Add(at, path, reported);
                        });
    }
    // A walk that stopped short has not looked at every file: its answer would pass for a
    // complete one. A map too costly to translate through is reported instead.
    if (walker.Stopped()) {
        if (walker.mapError.Test())
            client->ReportError(&walker.mapError);
        else if (walker.ignoreWalk.error.Test())
            client->ReportError(&walker.ignoreWalk.error);
        return;
    }
    out.Finish();
}

// client-ReconcileFlush

void ClientServices::ReconcileFlush(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    delete ReconcileHandle::Get(client, false, e);
    if (StrPtr* confirm = client->GetVar("confirm")) client->Confirm(StrBuf(*confirm));
}

// client-ExactMatch: the first candidate whose content has the digest the server sent.

void ClientServices::ExactMatch(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    StrPtr* confirmVar = client->GetVar("confirm", e);
    if (!confirmVar) return;
    StrBuf confirm(*confirmVar);
    StrPtr* digest = client->GetVar("digest");
    Error te;
    FileSysType type = ParseFileType(client->GetVar("type"), &te);
    // The candidates already read: a file named again is no match the second time either, and
    // is not read again (a server may name one large file many times).
    std::unordered_set<std::string> looked;
    for (int i = 0; digest; ++i) {
        StrPtr* path = client->GetFileNameDict()->GetVar("toFile", i);
        if (!path) break;
        if (!looked.emplace(path->Text(), path->Length()).second) continue;
        std::unique_ptr<FileSys> f = client->FileInRoots(*path, type);
        if (!f) continue;
        int stat = f->Stat();
        if (!(stat & (FSF_EXISTS | FSF_SYMLINK)) || !LinkKindAgrees(f.get(), stat)) continue;
        StrBuf have;
        Error de;
        f->SetConverter(client->GetContentConverter(1));
        f->ContentMD5(&have, &de);
        if (de.Test() || !SameDigest(have, digest)) continue;
        StrBuf name(*client->GetVar("toFile", i));
        client->SetVar("toFile", name);
        client->SetVar("index", i);
        break;
    }
    client->Confirm(confirm);
}

// client-AckMatch: what the matching found for a file client-CloseMatch received.

void ClientServices::AckMatch(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    StrPtr* handleVar = client->GetVar("handle", e);
    StrPtr* confirmVar = client->GetVar("confirm", e);
    if (!handleVar || !confirmVar) return;
    StrBuf handle(*handleVar), confirm(*confirmVar);
    LastChance* held = client->GetHandles().Get(handle, e);
    if (!held) return;
    auto* file = dynamic_cast<ClientFile*>(held);
    StrBufDict* match = file ? file->matchParameters.get() : nullptr;
    StrPtr* from = match ? match->GetVar("fromFile") : nullptr;
    StrPtr* key = match ? match->GetVar("key") : nullptr;
    if (!from || !key) {
        e->Set(MsgSupp::Required) << "fromFile/key";
        return;
    }
    client->SetVar("fromFile", *from);
    client->SetVar("key", *key);
    StrPtr* to = match->GetVar("toFile");
    StrPtr* index = match->GetVar("index");
    StrPtr* lower = match->GetVar("lower");
    StrPtr* upper = match->GetVar("upper");
    if (to && index && lower && upper) {
        client->SetVar("toFile", *to);
        client->SetVar("index", *index);
        client->SetVar("lower", *lower);
        client->SetVar("upper", *upper);
    }
    client->Confirm(confirm);
    delete file;  // its received file goes with it
}

// The candidates of a file received for matching.

void Client::StartMatch(ClientFile* file, Error* e) {
    StrPtr* from = GetVar("fromFile", e);
    StrPtr* key = GetVar("key", e);
    if (!from || !key) return;
    auto match = std::make_unique<StrBufDict>();
    match->SetVar("fromFile", *from);
    match->SetVar("key", *key);
    if (StrPtr* flags = GetVar("diffFlags")) match->SetVar("diffFlags", *flags);
    for (int i = 0;; ++i) {
        StrPtr* index = GetVar("index", i);
        StrPtr* to = GetVar("toFile", i);
        if (!index || !to) break;
        match->SetVar("index", i, *index);
        match->SetVar("toFile", i, *to);
        // The candidate's local name, for opening it when the file has arrived.
        if (StrPtr* local = GetFileNameDict()->GetVar("toFile", i))
            match->SetVar(kLocalToFile, i, *local);
    }
    file->matchParameters = std::move(match);
}

void Client::FinishMatch(ClientFile* file, Error* e) {
    StrBufDict* match = file->matchParameters.get();
    if (!match) {
        e->Set(MsgSupp::Required) << "clientCloseMatch";
        return;
    }
    DiffFlags flags;
    flags.Parse(match->GetVar("diffFlags"));
    FileSys* received = file->file.get();
    int bestScore = 0;
    int bestCandidate = -1;
    int upper = 0;
    {
        // The received file is read once and compared with every candidate; a file that
        // cannot be read matches nothing.
        Error re;
        Sequence theirs(received, flags, &re);
        // A candidate named again scores as it did the first time, which wins a tie: it is not
        // read or compared again.
        std::unordered_set<std::string> looked;
        for (int i = 0; !re.Test() && !WorkInterrupt::Pending(); ++i) {
            StrPtr* local = match->GetVar(kLocalToFile, i);
            if (!local) break;
            if (!looked.emplace(local->Text(), local->Length()).second) continue;
            std::unique_ptr<FileSys> f = FileInRoots(*local, received->GetType());
            if (!f) continue;
            f->contentCharset = received->contentCharset;
            Error ce;
            Sequence mine(f.get(), flags, &ce);
            if (ce.Test()) continue;
            // Ctrl-C ended the reading or the comparison: nothing found so far counts.
            if (WorkInterrupt::Pending()) break;
            DiffAnalysis analysis(&theirs, &mine);
            if (analysis.Interrupted()) break;
            int score = 0;
            for (const DiffSnake* s = analysis.GetSnake(); s; s = s->next) {
                if (s->endA == s->startA) continue;
                score += s->endA - s->startA;
                upper = std::max(upper, s->endA);
            }
            if (score > bestScore) {
                bestScore = score;
                bestCandidate = i;
            }
        }
    }
    Error closeError;
    received->Close(&closeError);
    // After Ctrl-C the command ends as interrupted; the match keeps no result of a comparison it
    // cut short.
    if (bestCandidate < 0 || WorkInterrupt::Pending()) return;
    // Copies first: setting a variable may move the dictionary's texts.
    StrBuf index(*match->GetVar("index", bestCandidate));
    StrBuf to(*match->GetVar("toFile", bestCandidate));
    match->SetVar("index", index);
    match->SetVar("toFile", to);
    match->SetVar("lower", bestScore);
    match->SetVar("upper", upper + 1);
}
