// ClientFile and the shared pieces of the workspace-file handlers: file-type codes, digest
// names, the check-file type table, progress reports and path confinement.
#include "client/clientfile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/clientuser.h"
#include "support/error.h"
#include "support/filesys.h"
#include "support/msgclient.h"
#include "support/pathconfinement.h"
#include "support/strheld.h"
#include "support/strutil.h"

ClientProgressReport::ClientProgressReport(std::unique_ptr<ClientProgress> progress,
                                           TickTimer::Clock clock)
    : ProgressReport(clock), progress(std::move(progress)) {}

ClientProgressReport::~ClientProgressReport() = default;

void ClientProgressReport::DoReport(int final) {
    if (!progress) return;
    if (changes & (CHANGE_DESCRIPTION | CHANGE_UNITS)) progress->Description(description, units);
    if (changes & CHANGE_TOTAL) progress->Total(total);
    if (changes & CHANGE_POSITION) progress->Update(position);
    changes = 0;
    if (final) {
        progress->Done(final == 2 ? 1 : 0);
        position = 0;
    }
}

// A type-code character: "0"-"9" are 0-9, letters 10-35; anything else -1.
static int CodeValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return -1;
}

static FileSysType KindType(int kind) {
    switch (kind) {
        case 0:
            return FST_TEXT;
        case 2:
            return 0x101;
        case 3:
            return 0x102;
        case 4:
            return FST_SYMLINK;
        case 5:
            return FST_RESOURCE;
        case 6:
            return 0x106;
        case 7:
            return 0x107;
        case 8:
            return FST_UNICODE;
        case 9:
            return 0x1001;
        case 10:
            return 0x10C;
        case 11:
            return 0x1101;
        case 12:
            return 0x201;
        case 13:
            return 0x202;
        case 14:
            return 0x301;
        case 15:
            return 0x302;
        case 20:
            return FST_UTF8;
        case 22:
            return 0x10F;
        case 24:
            return FST_UTF16;
        case 26:
            return 0x10E;
        default:
            return FST_BINARY;
    }
}

FileSysType ParseFileType(const StrPtr* type, Error* e) {
    if (!type) return FST_TEXT;
    const char* text = type->Text();
    size_t length = type->Length();
    // One message per code: the messages share argument names, so a second would show the
    // first one's values.
    bool bad = false;
    if (length > 3) {
        bad = true;
        e->Set(MsgClient::BadFileType) << *type;
        if (length >= 6 && !memcmp(text, "binary", 6)) return FST_BINARY;
        length = 3;
    }
    int values[3] = {0, 0, 0};
    for (size_t i = 0; i < length; i++) {
        int v = CodeValue((unsigned char)text[i]);
        if (v < 0) {
            // Not a code character: transfer the bytes untouched.
            if (type->Length() <= 3) e->Set(MsgClient::BadFileType) << *type;
            return FST_BINARY;
        }
        values[i] = v;
    }
    FileSysType result = KindType(values[0]);
    int uncompress = values[2];
    if (uncompress) {
        result |= FST_C_GUNZIP;
        if (uncompress > 1 && !bad) {
            bad = true;
            e->Set(MsgClient::BadUncompressFlag) << StrInt(uncompress) << *type;
        }
    }
    int lineEnd = values[1];
    if (lineEnd > 4) {
        if (!bad) e->Set(MsgClient::BadLineEndFlag) << StrInt(lineEnd) << *type;
    } else if (lineEnd && result < 0x1000) {
        result |= lineEnd * 0x1000;
    }
    return result;
}

bool SameDigest(const StrPtr& a, const StrPtr* b) {
    return b && a.Length() == b->Length() && !strncasecmp(a.Text(), b->Text(), a.Length());
}

int DigestTypeNumber(const StrPtr& name) {
    static const char* const names[] = {"md5", "GitText", "GitBinary", "sha256"};
    for (int i = 0; i < 4; i++) {
        if (!StrUtil::Compare(name.Text(), names[i]) && strlen(names[i]) == name.Length())
            return i + 1;
    }
    return 0;
}

const CheckFileTypeRow CheckFileTypeTable[20] = {
    {FST_TEXT, 0, 0, 3, "text", "text", "ctext"},
    {0x101, 0, 2, 3, "xtext", "text", "text+Cx"},
    {FST_BINARY, 0, 0, 0, "binary", "binary", nullptr},
    {0x102, 0, 2, 0, "xbinary", "binary", nullptr},
    {0x202, 4, 2, 0, "apple", "binary", nullptr},
    {0x302, 4, 2, 0, "apple+x", "binary", nullptr},
    {0x402, 3, 2, 0, "ubinary", "binary", nullptr},
    {FST_SYMLINK, 1, 4, 0, "symlink", nullptr, nullptr},
    {FST_RESOURCE, 2, 4, 0, "resource", nullptr, nullptr},
    {FST_SPECIAL, -1, 4, 4, "special", nullptr, nullptr},
    {FST_DIRECTORY, -1, 4, 4, "directory", nullptr, nullptr},
    {FST_MISSING, -1, 1, 1, "missing", "text", nullptr},
    {FST_CANT, -1, 1, 1, "unreadable", "text", nullptr},
    {FST_EMPTY, -1, 1, 1, "empty", "text", nullptr},
    {FST_UNICODE, 5, 2, 3, "unicode", "text", "unicode+C"},
    {0x10C, 5, 2, 3, "xunicode", "text", "xunicode+C"},
    {FST_UTF16, 6, 2, 3, "utf16", "binary", "utf16+C"},
    {0x10E, 6, 2, 3, "xutf16", "binary", "xutf16+C"},
    {FST_UTF8, 7, 2, 3, "utf8", "text", "utf8+C"},
    {0x10F, 7, 2, 3, "xutf8", "text", "xutf8+C"},
};

void CheckFileDecide(FileSysType detected, int xfiles, int64_t size, const StrPtr& path,
                     const CheckFileVars& vars, CheckFileAnswer* out, Error* tell) {
    const CheckFileTypeRow* row = &CheckFileTypeTable[0];
    for (const CheckFileTypeRow& r : CheckFileTypeTable) {
        if (r.detected == detected) {
            row = &r;
            break;
        }
    }
    int action = xfiles < row->xfilesLevel ? row->actionBelow : row->actionAtOrAbove;
    out->action = action;
    out->type.Clear();
    const char* fallback = row->fallback ? row->fallback : row->name;
    switch (action) {
        case 0:
            if (vars.forceType)
                out->type.Set(*vars.forceType);
            else
                out->type.Set(row->name);
            break;
        case 1:
            if (vars.forceType)
                out->type.Set(*vars.forceType);
            else
                out->type.Set(fallback);
            if (vars.type2) {
                tell->Set(MsgClient::AssumingModified)
                    << path << row->name << out->type << *vars.type2;
            } else {
                tell->Set(MsgClient::Assuming)
                    << path << row->name << (vars.type3 ? *vars.type3 : (const StrPtr&)out->type);
            }
            break;
        case 2:
            out->type.Set(fallback);
            tell->Set(MsgClient::UsingInstead) << path << fallback << row->name;
            break;
        case 3: {
            if (vars.forceType) {
                out->type.Set(*vars.forceType);
                break;
            }
            bool large = false;
            if (vars.fileSize && row->large) {
                int64_t limit = 0;
                // A size hint that is not a number limits nothing.
                if (StrUtil::ParseInt64Strict(vars.fileSize->Text(), limit)) large = size > limit;
            }
            out->type.Set(large ? row->large : row->name);
            break;
        }
        default:
            tell->Set(MsgClient::CantAdd) << path << row->name;
            break;
    }
}

StrPtr LastPathName(const StrPtr& path) {
    const char* slash = static_cast<const char*>(memrchr(path.Text(), '/', path.Length()));
    return slash ? StrPtr(slash + 1, uint32_t(path.End() - slash - 1)) : path;
}

namespace {

// Whether the resolved form of an absolute path (ResolvePath, last name followed) can only end
// in the path's own last name: that name is a plain one and is not a symbolic link. lstat(2)
// follows the links before it as the walk does; a name it cannot reach is taken as written by
// the walk. A relative path is not judged: the walk puts its own idea of the current directory
// in front. `name` is the path's LastPathName.
bool EndsInOwnName(const StrPtr& path, const StrPtr& name) {
    if (!path.Length() || path.Text()[0] != '/') return false;
    if (!name.Length() || name == "." || name == "..") return false;
    struct stat sb;
    // Asked for every protected file of every received file: the terminated copy goes on the
    // stack unless the path is too long for any system call to take.
    const StrHeld<PATH_MAX> text(path);
    return lstat(text.Text(), &sb) < 0 || !S_ISLNK(sb.st_mode);
}

// Whether a resolved path ends in `name`, the last name of another path.
bool EndsWithName(const std::string& resolved, const StrPtr& name) {
    return resolved.size() > name.Length() &&
           resolved[resolved.size() - name.Length() - 1] == '/' &&
           !resolved.compare(resolved.size() - name.Length(), name.Length(), name.Text(),
                             name.Length());
}

}  // namespace

bool ProtectedFileKinds::EndsInOwnName(int slot, const StrPtr& path, const StrPtr& name) {
    if (slot < 0 || slot >= kSlots) return ::EndsInOwnName(path, name);
    Kind& kind = kinds[slot];
    // Read before the disk is: a link made while the disk is read counts after this.
    const uint64_t changes = FileSys::LinkChanges();
    if (kind.known && kind.linkChanges == changes && kind.path == path) return kind.endsInOwnName;
    kind.endsInOwnName = ::EndsInOwnName(path, name);
    kind.path.Set(path);
    kind.linkChanges = changes;
    kind.known = true;
    return kind.endsInOwnName;
}

void ProtectedFileKinds::Forget() {
    for (Kind& kind : kinds) kind.known = false;
    held.reset();
    heldFor.Clear();
    confinement.reset();
    protectedTexts.clear();
}

namespace {

// A protected file as a confinement refuses it: its name in the directory that holds it, where
// it resolves. A file that is no link there (as nearly all are) is its own name in its own
// directory, which the refusal looks at only when a name matches.
ProtectedEntry ProtectedEntryOf(const StrPtr& file) {
    ProtectedEntry entry;
    std::string path(file.Text(), file.Length());
    if (path[0] != '/') {
        StrBuf cwd;
        FileSys::CurrentDirectory(cwd);
        path = std::string(cwd.Text(), cwd.Length()) + "/" + path;
    }
    struct stat sb;
    std::string resolved;
    if (path.size() < PATH_MAX && lstat(path.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode) &&
        ResolvePath(file, true, &resolved))
        path = std::move(resolved);
    const size_t slash = path.rfind('/');
    entry.name = path.substr(slash + 1);
    entry.dir = slash ? path.substr(0, slash) : "/";
    return entry;
}

}  // namespace

std::shared_ptr<const PathConfinement> ProtectedFileKinds::Confinement(
    const StrPtr& clientPath, const StrPtr& temp, const std::vector<std::string>& roots,
    const StrPtr* protectedFiles, int protectedCount) {
    // The roots once per command; the current directory is part of what a relative root
    // names.
    StrBuf key(clientPath);
    key.Extend('\0');
    key.Append(temp);
    for (const std::string& root : roots) {
        if (!root.empty() && root[0] == '/') continue;
        StrBuf cwd;
        FileSys::CurrentDirectory(cwd);
        key.Extend('\0');
        key.Append(cwd);
        break;
    }
    if (!held || !(heldFor == key)) {
        std::vector<std::string> texts(roots);
        if (temp.Length()) texts.emplace_back(temp.Text(), temp.Length());
        held = std::make_shared<const HeldRoots>(texts);
        heldFor.Set(key);
        confinement.reset();
    }
    // The protected files again once a link may have moved them.
    const uint64_t changes = FileSys::LinkChanges();
    bool same = confinement && confinementChanges == changes &&
                protectedTexts.size() == size_t(protectedCount);
    for (int i = 0; same && i < protectedCount; i++)
        same = protectedTexts[size_t(i)] == protectedFiles[i];
    if (same) return confinement;
    std::vector<ProtectedEntry> protect;
    protectedTexts.clear();
    for (int i = 0; i < protectedCount; i++) {
        protectedTexts.emplace_back(protectedFiles[i]);
        if (protectedFiles[i].Length() &&
            !memchr(protectedFiles[i].Text(), '\0', protectedFiles[i].Length()))
            protect.push_back(ProtectedEntryOf(protectedFiles[i]));
    }
    confinement = std::make_shared<const PathConfinement>(held, std::move(protect), clientPath);
    confinementChanges = changes;
    return confinement;
}

namespace {

// Whether `path`, resolved (its last link followed when `followFinal`), is one of the protected
// files resolved: for what a reach beneath the roots cannot tell, a form that leads out or does
// not exist yet.
bool ResolvesToProtected(const StrPtr& path, bool followFinal, const StrPtr* protectedFiles,
                         int protectedCount) {
    std::string resolved;
    if (!ResolvePath(path, followFinal, &resolved)) return true;
    for (int i = 0; i < protectedCount; i++) {
        std::string protectedForm;
        if (protectedFiles[i].Length() && ResolvePath(protectedFiles[i], true, &protectedForm) &&
            protectedForm == resolved)
            return true;
    }
    return false;
}

// The check of a path under roots: spelled under one, and reached from the roots' descriptors
// to the entry it names, which must be no protected file, nor a link to one.
int CheckUnderRoots(FileSys* f, const StrPtr& clientPath, const StrPtr& temp,
                    const StrPtr* protectedFiles, int protectedCount, Error* e, EntrySeen* seen,
                    ProtectedFileKinds* kinds) {
    const int createAs = seen ? seen->createAs : -1;
    if (seen) *seen = {};
    const StrPtr& path = f->Path();
    std::vector<std::string> roots;
    ExpandRoots(clientPath, &roots);
    bool ok = memchr(path.Text(), '\0', path.Length()) == nullptr &&
              (f->IsUnderRoots(roots) || (temp.Length() && f->IsUnderRoots(temp)));
    std::shared_ptr<const PathConfinement> confinement;
    if (ok) {
        ProtectedFileKinds local;
        confinement = (kinds ? kinds : &local)
                          ->Confinement(clientPath, temp, roots, protectedFiles, protectedCount);
        ReachedPath at;
        switch (confinement->ReachPath(path, false, &at)) {
            case ReachResult::Outside:
                ok = false;
                break;
            case ReachResult::Failed:
                // A directory on the way is missing (or cannot be searched): where the path
                // would lead decides, the missing part taken as written.
                ok = confinement->Holds(path, false, nullptr) &&
                     !ResolvesToProtected(path, false, protectedFiles, protectedCount);
                break;
            case ReachResult::Reached: {
                struct stat sb;
                if (fstatat(at.Dir(), at.Name(), &sb, AT_SYMLINK_NOFOLLOW) == 0) {
                    if (S_ISLNK(sb.st_mode)) {
                        // The link's target is no protected file either: beneath the roots the
                        // reach refuses one; one outside is compared as resolved.
                        ReachedPath target;
                        if (confinement->ReachPath(path, true, &target) != ReachResult::Reached)
                            ok = !ResolvesToProtected(path, true, protectedFiles, protectedCount);
                    } else if (seen) {
                        *seen = {true, true, sb};
                    }
                    break;
                }
                if (errno != ENOENT || !seen) break;
                seen->known = true;
                f->SetConfinement(confinement);
                // A new file wanted here: made now, exclusively and with no link followed, in
                // the directory just reached; the file object writes to it.
                const int mode = createAs >= 0 ? f->NewFileMode(createAs) : -1;
                if (mode < 0) break;
                RunReachHook(path);
                const int fd = openat(
                    at.Dir(), at.Name(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode_t(mode));
                if (fd >= 0) {
                    f->TakeCreated(fd, mode);
                    seen->created = true;
                } else {
                    seen->known = false;
                }
                break;
            }
        }
    }
    if (ok) {
        f->SetConfinement(std::move(confinement));
        return 1;
    }
    e->Set(MsgClient::NotUnderClientPath) << path << clientPath;
    return 0;
}

}  // namespace

int CheckClientPathAgainst(FileSys* f, const StrPtr& clientPath, const StrPtr& temp,
                           const StrPtr* protectedFiles, int protectedCount, Error* e,
                           EntrySeen* seen, ProtectedFileKinds* kinds) {
    if (clientPath.Length())
        return CheckUnderRoots(f, clientPath, temp, protectedFiles, protectedCount, e, seen, kinds);
    // No roots: every path is allowed but the protected files, found by where the path leads.
    const int createAs = seen ? seen->createAs : -1;
    if (seen) *seen = {};
    const StrPtr& path = f->Path();
    bool ok = memchr(path.Text(), '\0', path.Length()) == nullptr;
    std::string entry, target;
    bool created = false;
    if (ok && protectedCount > 0) {
        // Through links: neither the entry the path names nor what it points to may be a
        // protected file, however either is spelled. For a new file wanted at a plain path,
        // creating it exclusively with no link followed is the walk in one call: the checks
        // below judge what it found once the file exists, and a refusal removes it.
        const int mode = createAs >= 0 ? f->NewFileMode(createAs) : -1;
        if (mode >= 0) {
            int fd = -1;
            ok = ResolveOrCreate(path, mode, &entry, &target, seen, &fd);
            if (fd >= 0) {
                f->TakeCreated(fd, mode);
                created = true;
            }
        } else {
            ok = ResolveEntryAndTarget(path, &entry, &target, seen);
        }
        for (int i = 0; i < protectedCount && ok; i++) {
            const StrPtr& file = protectedFiles[i];
            if (!file.Length()) continue;
            // One lstat(2) instead of a walk over every component, when that shows the protected
            // file's resolved form must end in its own name, which neither form of the path does.
            const StrPtr name = LastPathName(file);
            // A file the check created has one form, the entry (the target is not filled in).
            const bool ownName =
                kinds ? kinds->EndsInOwnName(i, file, name) : EndsInOwnName(file, name);
            if (ownName && !EndsWithName(entry, name) && (created || !EndsWithName(target, name)))
                continue;
            std::string resolved;
            if (ResolvePath(file, true, &resolved) &&
                (resolved == entry || (!created && resolved == target)))
                ok = false;
        }
    }
    if (ok) {
        if (created) seen->created = true;
        return 1;
    }
    // A refused path keeps nothing the check made.
    if (created) f->DropCreated();
    e->Set(MsgClient::NotUnderClientPath) << path << clientPath;
    return 0;
}

void RegistryStandInFiles(StrBuf* user, StrPtr* machine) {
    // Asked for every received file: the user's file is built in one allocation and the
    // machine's is a constant.
    static constexpr char kUserFile[] = "/.config/quarlane/environment";
    static constexpr char kMachineFile[] = "/etc/quarlane/environment";
    user->Clear();
    const char* home = getenv("HOME");
    if (home && *home) {
        const size_t n = strlen(home);
        if (n < StrBuf::MaxLength - sizeof kUserFile) {
            char* p = user->Alloc(uint32_t(n + sizeof kUserFile - 1));
            memcpy(p, home, n);
            memcpy(p + n, kUserFile, sizeof kUserFile - 1);
            user->Terminate();
        }
    }
    *machine = StrPtr(kMachineFile, uint32_t(sizeof kMachineFile - 1));
}
