// EnvironmentStore and the registry stand-in files: lookup through the origins with a cache,
// configuration files found by walking up, the enviro file rewrite, and the tunables that every
// settings line may carry.
#include "support/environmentstore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "support/debugout.h"
#include "support/error.h"
#include "support/fileio.h"
#include "support/filesys.h"
#include "support/msgsupp.h"
#include "support/strutil.h"
#include "support/uniquefd.h"

namespace {

// IsKnownVariable compares names against this list exactly; Set warns about a Z8 name that is
// neither listed here nor of the per-server charset form.
const char* const knownVariables[] = {
    "Z8ALIASES",        "Z8ALTSYNC",         "Z8AUDIT",       "Z8AUTH",        "Z8BROKEROPTIONS",
    "Z8CHANGE",         "Z8CHARSET",         "Z8CLIENT",      "Z8CLIENTPATH",  "Z8COLORS",
    "Z8COMMANDCHARSET", "Z8CONFIG",          "Z8DEBUG",       "Z8DESCRIPTION", "Z8DIAGLOG",
    "Z8DIFF",           "Z8DIFFUNICODE",     "Z8EDITOR",      "Z8EXTENSIONS",  "Z8ENVIRO",
    "Z8FTPCHANGE",      "Z8FTPDEBUG",        "Z8FTPLOG",      "Z8FTPOPTIONS",  "Z8FTPPORT",
    "Z8FTPPREFIX",      "Z8FTPSYSLOG",       "Z8FTPTEMPLATE", "Z8HOST",        "Z8IGNORE",
    "Z8INITROOT",       "Z8JOURNAL",         "Z8LANGUAGE",    "Z8LOG",         "Z8LOGINSSO",
    "Z8MERGE",          "Z8MERGEUNICODE",    "Z8NAME",        "Z8PAGER",       "Z8PASSWD",
    "Z8PCACHE",         "Z8PFSIZE",          "Z8POPTIONS",    "Z8PORT",        "Z8ROOT",
    "Z8SSLDIR",         "Z8TARGET",          "Z8TICKETS",     "Z8TRUST",       "Z8USER",
    "Z8WEBPORT",        "Z8WEBSERVICEFLAGS", "Z8WEBVIEWER",   "Z8ZEROSYNC",
};
// Holds the count at 54, so adding or dropping a name without changing this check stops the build.
static_assert(sizeof(knownVariables) / sizeof(knownVariables[0]) == 54);

// The process-wide service name and the test override of the machine key's path.
std::mutex processMutex;
// Each is allocated on first use under processMutex and is not freed in this file; every store in
// the process shares them, unlike a store's own serviceName.
StrBuf* processServiceName = nullptr;
StrBuf* machineKeyOverride = nullptr;

// The last stamp handed out; stamps are process-wide so that no two stores share one.
std::atomic<uint64_t> lastStamp{0};

// True when the bytes are fit to be one NAME=value line: no line break, no NUL.
bool IsOneLine(const char* text) {
    // CR is refused as well as LF, because RegistryKey::Load strips a CR before each line end and
    // would change the value that was written.
    return !std::strpbrk(text, "\r\n");
}

bool IsFitName(const char* name) {
    // An empty name, or one holding '=', is refused because Find and Lookup split each line at its
    // first '=' and such a name could never be found again.
    return *name && IsOneLine(name) && !std::strchr(name, '=');
}

// Replaces every "$home" of the value with the home directory.
void ExpandHome(EnvironmentStore* store, StrBuf& value) {
    static const StrPtr token("$home", 5);
    if (!std::strstr(value.Text(), "$home")) return;
    // GetHome resolves HOME through this same store; Resolve and ReadSettingsFile skip expansion
    // for HOME and USERPROFILE, which keeps this from recursing.
    StrBuf home;
    store->GetHome(home);
    StrBuf out;
    StrUtil::Replace(out, value, token, home);
    value = out;
}

// A configuration file found by walking up is taken only when it is a regular file owned by us
// or by root and nobody else may write it: a file planted in a shared parent directory by
// another user must not choose our server, editor or extension scripts.
bool IsTrustedConfig(FileSys* f) {
    struct stat sb;
    // With an open handle, fstat checks the very file that was opened rather than whatever the
    // path names now; stat of the path is used only when the FileSys has no handle.
    auto* h = static_cast<OsFileHandle*>(f->GetHandle());
    int rc = h ? fstat(h->fd, &sb) : stat(f->Path().Text(), &sb);
    if (rc < 0 || !S_ISREG(sb.st_mode)) return false;
    // A file owned by any other uid is refused even with mode 0600.
    if (sb.st_uid != geteuid() && sb.st_uid != 0) return false;
    // Mode 0644 passes; 0664 or 0646 fails.
    return !(sb.st_mode & (S_IWGRP | S_IWOTH));
}

bool HomeFromPasswd(StrBuf& out) {
    // sysconf may return -1 when there is no fixed limit; any answer under 1024 becomes 16384
    // bytes.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size < 1024) size = 16384;
    StrBuf buf;
    struct passwd pw;
    struct passwd* found = nullptr;
    // getpwuid_r places the strings inside buf, so pw_dir is copied into out before buf is freed
    // at return.
    if (getpwuid_r(getuid(), &pw, buf.Alloc((uint32_t)size), (size_t)size, &found) != 0 || !found ||
        !found->pw_dir)
        return false;
    out.Set(found->pw_dir);
    return true;
}

// The operating system's major and minor release, as "6.1".
void OsVersion(StrBuf& out) {
    out.Set("");
    struct utsname u;
    if (uname(&u) < 0) return;
    const char* p = u.release;
    // Digits and at most one dot are taken; a second dot or any other character ends the copy, so
    // "5.15.0-91" gives "5.15" and "6.1.3" gives "6.1".
    int dots = 0;
    while (*p && (StrUtil::IsDigit(*p) || (*p == '.' && dots++ == 0))) out.Extend(*p++);
    // A release such as "6.-rc" stops at "6.", and the trailing dot is dropped to give "6".
    if (out.Length() && out.Text()[out.Length() - 1] == '.') out.SetLength(out.Length() - 1);
}

}  // namespace

// The cache: owns its entries.
class EnvironmentStore::EntryArray : public VVarArray {
public:
    // The array holds raw owned pointers; DestroyElements calls Destroy on each one, so the
    // entries are freed with the cache.
    ~EntryArray() override { DestroyElements(); }
    int Compare(const void* a, const void* b) const override {
        return StrUtil::Compare(static_cast<const EnvironmentEntry*>(a)->name.Text(),
                                static_cast<const EnvironmentEntry*>(b)->name.Text());
    }
    void Destroy(void* p) const override { delete static_cast<EnvironmentEntry*>(p); }
    EnvironmentEntry* At(int i) const { return static_cast<EnvironmentEntry*>(Get(i)); }
};

// ---- RegistryKey ----

void RegistryKey::Load() {
    // loaded is set before the read, so a missing or unreadable file is tried once and then
    // behaves as empty until loaded is cleared again, as SetValue and a failed Store do.
    if (loaded) return;
    loaded = true;
    entries.Clear();
    if (!path.Length()) return;
    UniqueFd fd(open(path.Text(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.IsOpen()) return;
    StrBuf text;
    char block[4096];
    for (;;) {
        ssize_t n = read(fd.Get(), block, sizeof(block));
        // A read interrupted by a signal is retried; any other error ends the read with what was
        // gathered so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.Append(block, (uint32_t)n);
    }
    fd.Reset();
    const char* p = text.Text();
    const char* end = text.End();
    while (p < end) {
        const char* nl = static_cast<const char*>(memchr(p, '\n', (size_t)(end - p)));
        const char* lineEnd = nl ? nl : end;
        const char* stop = lineEnd;
        // CRLF line endings lose their CR, so names still match and values come back without it.
        if (stop > p && stop[-1] == '\r') --stop;
        *entries.Put() = StrBuf(StrPtr(p, (uint32_t)(stop - p)));
        p = nl ? nl + 1 : end;
    }
}

void RegistryKey::CopyFrom(const RegistryKey& other) {
    path = other.path;
    loaded = other.loaded;
    entries.Clear();
    // Lines are copied by value, and the loaded flag comes along, so a copy of a loaded key does
    // not read the file again.
    for (int i = 0; i < other.entries.Count(); ++i) *entries.Put() = *other.entries.Get(i);
}

int RegistryKey::Find(const char* name) const {
    size_t n = std::strlen(name);
    for (int i = 0; i < entries.Count(); ++i) {
        const StrBuf* line = entries.Get(i);
        const char* eq = std::strchr(line->Text(), '=');
        // Lines without '=' or with a name of another length are skipped before the
        // case-insensitive compare.
        if (!eq || (size_t)(eq - line->Text()) != n) continue;
        StrBuf lineName(StrPtr(line->Text(), (uint32_t)n));
        // Names match regardless of case: "z8port=1" is found by Lookup("Z8PORT"), and the first
        // matching line wins.
        if (!StrUtil::CompareNoCase(lineName.Text(), name)) return i;
    }
    return -1;
}

bool RegistryKey::Lookup(const char* name, StrBuf& out) {
    Load();
    int i = Find(name);
    if (i < 0) return false;
    const StrBuf* line = entries.Get(i);
    // The value is everything after the first '=': "A=b=c" gives "b=c".
    out.Set(std::strchr(line->Text(), '=') + 1);
    return true;
}

namespace {

// Makes the missing directories of a path, each mode 0700.
bool MakeDirs(const StrBuf& dir) {
    struct stat sb;
    // A path that already exists, of any kind, ends the recursion; an empty path stands for the
    // current directory and is left alone.
    if (!dir.Length() || stat(dir.Text(), &sb) == 0) return true;
    const char* slash = std::strrchr(dir.Text(), '/');
    // When the only slash is the leading one, the parent would be "/", which is never created.
    if (slash && slash != dir.Text()) {
        StrBuf parent(StrPtr(dir.Text(), (uint32_t)(slash - dir.Text())));
        if (!MakeDirs(parent)) return false;
    }
    // EEXIST counts as success, so another process making the same directory at the same moment
    // does not fail this one.
    return mkdir(dir.Text(), 0700) == 0 || errno == EEXIST;
}

bool WriteFully(int fd, const char* p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin forever.
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

}  // namespace

void RegistryKey::Store(Error* e) {
    StrBuf dir(path);
    const char* slash = std::strrchr(dir.Text(), '/');
    // dir is the directory of the key file: "/home/u/.config/quarlane/environment" gives
    // "/home/u/.config/quarlane".
    dir.SetLength(slash ? (uint32_t)(slash - dir.Text()) : 0);
    if (!MakeDirs(dir)) {
        e->SysError("registry", "create key");
        return;
    }
    StrBuf text;
    for (int i = 0; i < entries.Count(); ++i) text << *entries.Get(i) << "\n";

    // Written beside the file and renamed over it, so that a reader sees the old file or the new
    // one, and a failed write (a full disk) leaves the old one in place.
    StrBuf temp;
    UniqueFd fd;
    // O_EXCL makes a name that already exists fail with EEXIST, and another name is tried, up to
    // 10 in all; any other error stops at once.
    for (int tries = 0; !fd.IsOpen() && tries < 10; ++tries) {
        char base[32];
        FileSys::MakeTempName(base);
        temp = dir;
        temp << "/" << base;
        // O_NOFOLLOW keeps a symbolic link placed at the temporary name from sending the write
        // elsewhere.
        fd.Reset(open(temp.Text(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.IsOpen() && errno != EEXIST) break;
    }
    if (!fd.IsOpen()) {
        e->SysError("registry", "set key");
        return;
    }
    // fsync runs before the rename so the new content is on disk before it replaces the old file.
    bool ok = WriteFully(fd.Get(), text.Text(), text.Length()) && fsync(fd.Get()) == 0;
    // errno is saved so the error reported is the first failure, not one left by the close or the
    // unlink.
    int saved = errno;
    if (fd.Close() < 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && FileSys::RenameEntry(temp.Text(), path.Text()) < 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(temp.Text());
        errno = saved;
        e->SysError("registry", "set key");
        // After a failure the lines in memory were never saved, so loaded is cleared and the next
        // lookup reads what is really on disk.
        loaded = false;
    }
}

void RegistryKey::SetValue(const char* name, const char* value, Error* e) {
    if (!IsFitName(name) || !IsOneLine(value)) {
        e->Set(MsgSupp::EnvBadSetting) << name;
        return;
    }
    // A key with no path, as when no home directory was found or for the service key, cannot be
    // written; ENOTSUP gives SysError a reason to report.
    if (!path.Length()) {
        errno = ENOTSUP;
        e->SysError("registry", "create key");
        return;
    }
    // Other processes of the user may write the same file: take its lock and read it afresh,
    // so that their values are not lost.
    StrBuf dir(path);
    const char* slash = std::strrchr(dir.Text(), '/');
    dir.SetLength(slash ? (uint32_t)(slash - dir.Text()) : 0);
    if (!MakeDirs(dir)) {
        e->SysError("registry", "create key");
        return;
    }
    std::unique_ptr<FileSys> keyFile = FileSys::Create(FST_BINARY);
    keyFile->SetPath(path);
    // lock lives until the function returns, so whatever it holds covers the fresh read, the edit
    // and Store.
    std::unique_ptr<FileSys> lock = keyFile->CreateLockFile(e);
    if (e->Test()) return;
    // Clearing loaded makes Load read the file again instead of reusing lines from an earlier
    // read.
    loaded = false;
    Load();
    int i = Find(name);
    bool remove = !*value;
    // Removing a name that is not present returns without rewriting the file.
    if (remove && i < 0) return;
    if (remove) {
        // The lines are copied out and back in, which drops line i and keeps every other line in
        // its order.
        StrArray kept;
        for (int j = 0; j < entries.Count(); ++j)
            if (j != i) *kept.Put() = *entries.Get(j);
        entries.Clear();
        for (int j = 0; j < kept.Count(); ++j) *entries.Put() = *kept.Get(j);
    } else {
        // A new name is appended at the end; an existing line is rewritten in place, keeping its
        // position but taking the spelling of name given here.
        StrBuf* line = i < 0 ? entries.Put() : entries.Get(i);
        line->Clear();
        *line << name << "=" << value;
    }
    Store(e);
}

void RegistryKey::DeleteValue(const char* name) {
    // Reads never create anything: a missing file has nothing to delete.
    if (!path.Length() || access(path.Text(), F_OK) != 0) return;
    Error ignored;
    // An empty value makes SetValue remove the line; any error is dropped.
    SetValue(name, "", &ignored);
}

// ---- EnvironmentStore ----

EnvironmentStore::EnvironmentStore() {
    // Each new store gets its own stamp at once, distinct from every other store's.
    Touch();
}
EnvironmentStore::~EnvironmentStore() = default;

void EnvironmentStore::GetUserKeyPath(StrBuf& out) {
    // The user key follows HOME of the process environment, not a HOME set in the store; an empty
    // HOME falls back to the password database.
    const char* home = getenv("HOME");
    if (home && *home)
        out.Set(home);
    else if (!HomeFromPasswd(out))
        out.Set("");
    if (!out.Length()) return;
    // The result is "<home>/.config/quarlane/environment"; with no home at all the path stays
    // empty, and such a key finds nothing and cannot be set.
    if (out.Text()[out.Length() - 1] != '/') out << "/";
    out << ".config/quarlane/environment";
}

void EnvironmentStore::GetMachineKeyPath(StrBuf& out) {
    std::lock_guard<std::mutex> hold(processMutex);
    // The test override, once set, applies to every store in the process.
    out.Set(machineKeyOverride ? machineKeyOverride->Text() : "/etc/quarlane/environment");
}

void EnvironmentStore::SetMachineKeyPathForTest(const char* path) {
    std::lock_guard<std::mutex> hold(processMutex);
    if (!machineKeyOverride) machineKeyOverride = new StrBuf;
    machineKeyOverride->Set(path);
}

void EnvironmentStore::ClearServiceNameForTest() {
    std::lock_guard<std::mutex> hold(processMutex);
    if (processServiceName) processServiceName->Clear();
}

bool EnvironmentStore::SetServiceKey(const char* name, bool check) {
    if (name && *name) {
        serviceName.Set(name);
        {
            std::lock_guard<std::mutex> hold(processMutex);
            if (!processServiceName) processServiceName = new StrBuf;
            processServiceName->Set(name);
        }
        // There is no service key here: it finds nothing and cannot be written.
        serviceKeyPath.Clear();
        serviceKey = std::make_unique<RegistryKey>(serviceKeyPath);
        writeKey = WK_SERVICE;
        // With check set the call returns false, since no service key exists here; without it the
        // name is simply taken and true returned.
        return !check;
    }
    // A null or empty name sends writes to the machine key and leaves the process-wide service
    // name as it was.
    writeKey = WK_MACHINE;
    serviceName.Clear();
    return true;
}

const char* EnvironmentStore::GetServiceName() {
    std::lock_guard<std::mutex> hold(processMutex);
    // An empty process-wide name counts as none.
    return processServiceName && processServiceName->Length() ? processServiceName->Text()
                                                              : nullptr;
}

bool EnvironmentStore::IsKnownVariable(const char* name) {
    for (const char* known : knownVariables)
        if (!StrUtil::Compare(name, known)) return true;
    // The per-server character set: "Z8_" + anything + "_CHARSET".
    size_t n = std::strlen(name);
    // The shortest match is "Z8_" and "_CHARSET" with nothing between them: 3 + 8 = 11 characters.
    if (n < 11) return false;
    auto sameAs = [](const char* a, const char* b, size_t len) {
        for (size_t i = 0; i < len; ++i)
            if (StrUtil::CompareChar((unsigned char)a[i], (unsigned char)b[i])) return false;
        return true;
    };
    // "Z8_MYSERVER_CHARSET" passes both the prefix and the suffix test.
    return sameAs(name, "Z8_", 3) && sameAs(name + n - 8, "_CHARSET", 8);
}

void EnvironmentStore::GetLocaleName(StrBuf& out) {
    // A null second argument only asks for the current setting and changes nothing.
    const char* name = std::setlocale(LC_ALL, nullptr);
    out.Set(name ? name : "");
}

bool EnvironmentStore::GetHome(StrBuf& out) {
    // HOME is read through the store, so a line in the enviro file or a config file may set it.
    const char* home = Get("HOME");
    if (home)
        out.Set(home);
    else if (!HomeFromPasswd(out))
        out.Set("");
    // One trailing slash is removed but "/" itself stays: "/home/u/" gives "/home/u"; false means
    // no home was found at all.
    if (out.Length() > 1 && out.Text()[out.Length() - 1] == '/') out.SetLength(out.Length() - 1);
    return out.Length() > 0;
}

EnvironmentEntry* EnvironmentStore::Find(const char* name) const {
    if (!entries) return nullptr;
    // Names of another length never match, in any case mode: most entries are passed over
    // without a character compare (each command looks up a few names that all begin "Z8").
    const size_t length = std::strlen(name);
    for (int i = 0; i < entries->Count(); ++i) {
        EnvironmentEntry* entry = entries->At(i);
        // Compare decides the match; the length test comes first only to save work.
        if (entry->name.Length() == length && !StrUtil::Compare(entry->name.Text(), name))
            return entry;
    }
    return nullptr;
}

EnvironmentEntry* EnvironmentStore::GetOrAddEntry(const char* name) {
    // EnsureCache may read the enviro file, which adds entries of its own, before this name is
    // searched for.
    EnsureCache();
    if (EnvironmentEntry* entry = Find(name)) return entry;
    auto* entry = new EnvironmentEntry;
    entry->name.Set(name);
    // The new entry is added with no value; GetEntry resolves it on first use.
    entries->Put(entry);
    return entry;
}

void EnvironmentStore::Touch() {
    // fetch_add returns the old value, so the first stamp is 1; only uniqueness between stores
    // matters, so relaxed order is used.
    stamp = lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

void EnvironmentStore::EnsureCache() {
    if (entries) return;
    Touch();
    // The array exists before the enviro file is read, because reading it adds entries through
    // GetOrAddEntry, which would otherwise come back here.
    entries = std::make_unique<EntryArray>();
    LoadEnviroFile();
}

void EnvironmentStore::DropEntries(int minOrigin) {
    Touch();
    // The registry keys are dropped too, so the dropped names are looked up again against the
    // files as they are now.
    ForgetRegistry();
    if (!entries) return;
    // The walk runs backward so that removing entry i does not shift the entries still to be
    // visited.
    for (int i = entries->Count() - 1; i >= 0; --i) {
        EnvironmentEntry* entry = entries->At(i);
        // Entries whose origin is below minOrigin are kept; a lower origin wins over a higher one
        // in ReadSettingsFile, so this drops the given origin and every weaker one.
        if (entry->origin < minOrigin) continue;
        entries->Remove(i);
        delete entry;
    }
}

void EnvironmentStore::ForgetRegistry() {
    // The key objects are made again on the next lookup, so that they follow HOME.
    userKey.reset();
    machineKey.reset();
    // The service key object itself is kept, and only told to forget what it read.
    if (serviceKey) serviceKey->Forget();
}

RegistryKey* EnvironmentStore::UserKey() {
    if (!userKey) {
        StrBuf path;
        GetUserKeyPath(path);
        userKey = std::make_unique<RegistryKey>(path);
    }
    return userKey.get();
}

RegistryKey* EnvironmentStore::MachineKey() {
    if (!machineKey) {
        StrBuf path;
        GetMachineKeyPath(path);
        machineKey = std::make_unique<RegistryKey>(path);
    }
    return machineKey.get();
}

RegistryKey* EnvironmentStore::WriteKey() {
    switch (writeKey) {
        case WK_SERVICE:
            return serviceKey.get();
        case WK_MACHINE:
            return MachineKey();
        case WK_USER:
        default:
            // Any value not listed here writes to the user key.
            return UserKey();
    }
}

void EnvironmentStore::Resolve(EnvironmentEntry* entry) {
    const char* name = entry->name.Text();
    entry->source.Set("");
    // Lookup order: service key, process environment, user key, machine key, then two built-in
    // names; the first that answers sets the value and the origin.
    if (serviceKey && serviceKey->Lookup(name, entry->value)) {
        entry->origin = ENV_SERVICE;
    } else if (const char* v = getenv(name)) {
        entry->value.Set(v);
        entry->origin = ENV_PROCESS;
    } else {
        if (UserKey()->Lookup(name, entry->value)) {
            entry->origin = ENV_USER;
        } else if (MachineKey()->Lookup(name, entry->value)) {
            entry->origin = ENV_MACHINE;
        } else if (!std::strcmp(name, "CurrentVersion")) {
            OsVersion(entry->value);
            entry->origin = ENV_MACHINE;
        } else if (!std::strcmp(name, "CSDVersion")) {
            entry->value.Set("");  // no service packs here
            entry->origin = ENV_MACHINE;
        } else {
            entry->value.Set("");
            // A name found nowhere returns before home expansion, with an empty value that Get
            // reports as null.
            entry->origin = ENV_NOTFOUND;
            return;
        }
    }
    // HOME and USERPROFILE are not expanded, since GetHome reads HOME and would recurse; any other
    // value may use $home.
    if (std::strcmp(name, "HOME") && std::strcmp(name, "USERPROFILE"))
        ExpandHome(this, entry->value);
}

const EnvironmentEntry* EnvironmentStore::GetEntry(const char* name) {
    EnvironmentEntry* entry = GetOrAddEntry(name);
    // An entry is resolved once; later calls reuse the cached value until its origin is reset or
    // the entry is dropped.
    if (entry->origin == ENV_UNRESOLVED) Resolve(entry);
    return entry;
}

const char* EnvironmentStore::Get(const char* name) {
    const EnvironmentEntry* entry = GetEntry(name);
    // An empty value comes back as null, so a name set to "" reads as unset.
    return entry->value.Length() ? entry->value.Text() : nullptr;
}

bool EnvironmentStore::IsFromRegistry(const char* name) {
    int origin = GetEntry(name)->origin;
    // Values from the enviro file or a config file are not counted as coming from the registry.
    return origin == ENV_SERVICE || origin == ENV_USER || origin == ENV_MACHINE;
}

void EnvironmentStore::Update(const char* name, const char* value) {
    Touch();
    EnvironmentEntry* entry = GetOrAddEntry(name);
    entry->value.Set(value ? value : "");
    // A value set here is not written anywhere; it lasts until Reload clears the cache or a drop
    // removes its origin.
    entry->origin = ENV_MEMORY;
    entry->source.Set("");
}

std::unique_ptr<FileSys> EnvironmentStore::MakeSettingsFile(int type) const {
    std::unique_ptr<FileSys> f = FileSys::Create(type);
    // Until the buffered text classes are in the factory, settings files are read as bytes
    // (LF line endings).
    if (!f) f = FileSys::Create(FST_BINARY);
    // The user names these files and may name /dev/null or a pipe: read as they always were.
    f->AllowSpecialFiles();
    // A charset of 0 leaves the FileSys defaults as they are.
    if (charset) {
        f->pathCharset = charset;
        f->contentCharset = charset;
    }
    return f;
}

bool EnvironmentStore::ReadSettingsFile(const StrPtr& path, int origin, const StrPtr* configDir) {
    std::unique_ptr<FileSys> f = MakeSettingsFile(FST_CONFIG);
    f->SetPath(path);
    Error e;
    f->Open(FOM_READ, &e);
    // A file that does not open is not an error: false tells LoadConfig that no file was taken
    // here.
    if (e.Test()) return false;
    // Only files found by walking up, where configDir is given, face the ownership test; the
    // enviro file is named directly and is read without it.
    if (configDir && !IsTrustedConfig(f.get())) {
        f->Close(&e);
        return false;
    }
    StrBuf source(path);
    StrBuf line;
    for (;;) {
        int rc = f->ReadLine(&line, &e);
        // A read error ends the file; the settings read before it are kept.
        if (rc == 0 || e.Test()) break;
        line.TrimTrailingBlanks();
        const char* eq = std::strchr(line.Text(), '=');
        if (!eq) continue;
        // Every settings line also goes to SetDebug; since it holds '=', it reaches the tunables
        // parser, so a line like "rpc=3" both sets a tunable and is stored as a variable.
        DebugOut::SetDebug(line.Text());
        StrBuf name(StrPtr(line.Text(), (uint32_t)(eq - line.Text())));
        EnvironmentEntry* entry = GetOrAddEntry(name.Text());
        if (entry->origin == ENV_UNRESOLVED) Resolve(entry);
        // A stronger, lower origin keeps its value, and at the same origin the first file to set a
        // name wins, so a config file nearer the starting directory beats the ones above it.
        if (entry->origin < origin || (entry->origin == origin && entry->source.Length())) continue;
        StrBuf value(eq + 1);
        // $configdir becomes the directory where this file was found: in "/a/b/cfg",
        // "P=$configdir/x" gives "/a/b/x".
        if (configDir && std::strstr(value.Text(), "$configdir")) {
            StrBuf replaced;
            StrUtil::Replace(replaced, value, StrPtr("$configdir", 10), *configDir);
            value = replaced;
        }
        if (std::strcmp(name.Text(), "HOME") && std::strcmp(name.Text(), "USERPROFILE"))
            ExpandHome(this, value);
        // The stamp moves only when an entry really changes.
        Touch();
        entry->value = value;
        entry->origin = origin;
        entry->source = source;
    }
    Error ce;
    f->Close(&ce);
    return true;
}

void EnvironmentStore::LoadEnviroFile() {
    if (const char* path = GetEnviroFilePath()) {
        StrBuf copy(path);
        ReadSettingsFile(copy, ENV_ENVIRO, nullptr);
    }
}

const char* EnvironmentStore::GetEnviroFilePath() {
    // A store running under a service name reads no enviro file.
    if (GetServiceName()) return nullptr;
    // Making the cache reads the enviro file, which asks for its path: that inner call fills it.
    if (!enviroPathKnown && !entries) EnsureCache();
    if (!enviroPathKnown) {
        enviroPathKnown = true;
        const char* v = Get("Z8ENVIRO");
        // The path is fixed the first time it is asked for; a later change of Z8ENVIRO takes
        // effect only through SetEnviroFile.
        enviroPath.Set(v ? v : "");
    }
    return enviroPath.Length() ? enviroPath.Text() : nullptr;
}

void EnvironmentStore::SetEnviroFile(const char* path) {
    StrBuf wanted(path ? path : "");
    // Setting the same path again keeps the cache as it is.
    if (enviroPathKnown && wanted == enviroPath) return;
    enviroPath = wanted;
    enviroPathKnown = true;
    // Entries of the enviro origin and every weaker origin are dropped and resolved again on their
    // next use.
    DropEntries(ENV_ENVIRO);
}

namespace {

std::unique_ptr<RegistryKey> CopyKey(const std::unique_ptr<RegistryKey>& key) {
    if (!key) return nullptr;
    // The copy keeps the path and the lines already read, so the two stores can reload
    // independently afterwards.
    auto copy = std::make_unique<RegistryKey>(key->Path());
    copy->CopyFrom(*key);
    return copy;
}

}  // namespace

void EnvironmentStore::CopyState(const EnvironmentStore& other) {
    // Copying from itself returns early, because the reset below would free the very entries being
    // copied.
    if (&other == this) return;
    Touch();
    entries.reset();
    if (other.entries) {
        entries = std::make_unique<EntryArray>();
        for (int i = 0; i < other.entries->Count(); ++i) {
            // The unique_ptr frees the copy if Put throws; release comes only after the array
            // holds the pointer.
            auto entry = std::make_unique<EnvironmentEntry>(*other.entries->At(i));
            entries->Put(entry.get());
            entry.release();
        }
    }
    configFile = other.configFile;
    configFiles.Clear();
    for (int i = 0; i < other.configFiles.Count(); ++i)
        *configFiles.Put() = *other.configFiles.Get(i);
    enviroPath = other.enviroPath;
    enviroPathKnown = other.enviroPathKnown;
    serviceName = other.serviceName;
    writeKey = other.writeKey;
    serviceKey = CopyKey(other.serviceKey);
    userKey = CopyKey(other.userKey);
    machineKey = CopyKey(other.machineKey);
    serviceKeyPath = other.serviceKeyPath;
    charset = other.charset;
}

void EnvironmentStore::Reload() {
    Touch();
    // Dropping the whole array makes the next lookup rebuild it, which reads the enviro file
    // again; the registry keys are remade as well.
    entries.reset();
    ForgetRegistry();
}

void EnvironmentStore::SetCharSet(int id) {
    charset = id;
    // The charset changes how every file is read, so everything read under the old one is dropped.
    Reload();
}

const char* EnvironmentStore::GetConfigFileName() const {
    return configFile.Length() ? configFile.Text() : "noconfig";
}

void EnvironmentStore::LoadConfig(const StrPtr& directory) {
    const char* configName = Get("Z8CONFIG");
    if (!configName) return;
    // The name is copied because DropEntries below may delete the entry that holds it, when the
    // value itself came from an earlier config file.
    StrBuf name(configName);

    EnsureCache();
    // Config values and weaker ones are dropped, and the enviro file is read again so its values
    // take their place before the walk.
    DropEntries(ENV_CONFIG);
    LoadEnviroFile();
    configFile.Clear();
    configFiles.Clear();

    // Trailing slashes are stripped but "/" is kept: "/a/b//" gives "/a/b"; an empty directory
    // reads nothing.
    StrBuf dir(directory);
    while (dir.Length() > 1 && dir.Text()[dir.Length() - 1] == '/') dir.SetLength(dir.Length() - 1);
    if (!dir.Length()) return;
    // Each directory from the start up to the root is tried in turn: "/a/b" tries "/a/b/N",
    // "/a/N", then "/N".
    for (;;) {
        StrBuf path(dir);
        if (!(dir == "/")) path << "/";
        path << name;
        if (ReadSettingsFile(path, ENV_CONFIG, &dir)) {
            // Every file taken is listed, and configFile ends as the last one found, the one
            // nearest the root.
            configFile = path;
            *configFiles.Put() = path;
        }
        if (dir == "/") break;
        const char* slash = std::strrchr(dir.Text(), '/');
        if (!slash) break;
        // The parent of "/a" is "/"; a relative path with no slash ends the walk after its own
        // directory.
        dir.SetLength(slash == dir.Text() ? 1 : (uint32_t)(slash - dir.Text()));
    }
}

bool EnvironmentStore::SetInEnviroFile(const char* name, const char* value, Error* e) {
    const char* enviro = GetEnviroFilePath();
    if (!enviro) return false;
    StrBuf path(enviro);
    // An empty value removes the name's line instead of writing one.
    bool hasValue = *value != 0;

    std::unique_ptr<FileSys> in = MakeSettingsFile(FST_CONFIG);
    in->SetPath(path);
    bool exists = (in->Stat() & FSF_EXISTS) != 0;
    // Removing from a file that does not exist changes nothing: no file with an empty line.
    if (!exists && !hasValue) return false;

    Error re;
    if (exists) {
        // A file that exists but does not open is reported, never replaced by a new one.
        in->Open(FOM_READ, &re);
        if (re.Test()) {
            e->Merge(re);
            return false;
        }
    }

    // The new file is written beside the old one and renamed over it only when every write and
    // the close succeeded, so a full disk leaves the old settings in place.
    std::unique_ptr<FileSys> out = MakeSettingsFile(FST_TEXT | FST_L_LF);
    out->MakeTempBeside(path);
    out->SetDeleteOnClose();
    out->perms = FPM_RWO;
    Error we;
    out->Open(FOM_WRITE, &we);

    bool changed = false;
    bool matched = false;
    StrBuf newLine;
    newLine << name << "=" << value << "\n";
    // When the temporary file did not open, the old file is not read at all and we carries the
    // error.
    if (exists && !we.Test()) {
        StrBuf line;
        for (;;) {
            int rc = in->ReadLine(&line, &re);
            if (rc == 0 || re.Test()) break;
            line.TrimTrailingBlanks();
            // A comment line is copied as it stands, even when it looks like NAME=value.
            if (!matched && line.Text()[0] != '#') {
                if (const char* eq = std::strchr(line.Text(), '=')) {
                    StrBuf lineName(StrPtr(line.Text(), (uint32_t)(eq - line.Text())));
                    // The name compare here is case-sensitive, unlike RegistryKey::Find.
                    if (!StrUtil::Compare(lineName.Text(), name)) {
                        // Only the first line with the name is replaced, or dropped when removing;
                        // later lines with the same name are copied as they stand.
                        matched = changed = true;
                        if (hasValue) out->Write(newLine.Text(), (int)newLine.Length(), &we);
                        if (we.Test()) break;
                        continue;
                    }
                }
            }
            line << "\n";
            out->Write(line.Text(), (int)line.Length(), &we);
            if (we.Test()) break;
        }
    }
    if (exists) {
        Error ce;
        in->Close(&ce);
    }
    // A name not found in the file is appended at its end.
    if (!matched && hasValue && !we.Test() && !re.Test()) {
        out->Write(newLine.Text(), (int)newLine.Length(), &we);
        changed = true;
    }
    if (!we.Test()) out->Close(&we);
    // When nothing changed there is no rename, and the old file is left exactly as it was.
    if (changed && !we.Test() && !re.Test()) out->Rename(in.get(), &we);
    if (re.Test()) e->Merge(re);
    if (we.Test()) e->Merge(we);
    if (re.Test() || we.Test() || !changed) return false;

    EnvironmentEntry* entry = GetOrAddEntry(name);
    // The cache takes the new value only when no process environment value, or anything stronger,
    // holds the entry.
    if (entry->origin > ENV_PROCESS) {
        entry->value.Set(value);
        if (std::strcmp(name, "HOME") && std::strcmp(name, "USERPROFILE"))
            ExpandHome(this, entry->value);
        entry->origin = ENV_ENVIRO;
        entry->source = path;
    }
    // The file was written, but an environment variable of the same name still hides the value;
    // the message goes into e while true is still returned.
    if (hasValue && getenv(name)) e->Set(MsgSupp::EnvHidesRegistry) << name;
    return true;
}

void EnvironmentStore::Set(const char* name, const char* value, Error* e) {
    Touch();
    if (!value) value = "";
    EnsureCache();
    // A name or value that would make more than one line (or change the name) is refused
    // before anything is written.
    if (!IsFitName(name) || !IsOneLine(value)) {
        e->Set(MsgSupp::EnvBadSetting) << name;
        return;
    }
    // Z8PASSWD, in any case, never goes to the enviro file; it always goes to a registry key.
    if (StrUtil::CompareNoCase(name, "Z8PASSWD")) {
        Error fe;
        bool handled = SetInEnviroFile(name, value, &fe);
        if (fe.Test()) {
            e->Merge(fe);
            // A message that is not an error, such as the hides message, still lets a handled
            // write return; an error stops here.
            if (fe.IsError()) return;
        }
        // With no enviro file, or when nothing there changed, the write falls through to the
        // registry key.
        if (handled) return;
    }

    // WriteKey gives the service, machine or user key, as SetServiceKey chose.
    RegistryKey* key = WriteKey();
    if (*value) {
        Error ke;
        key->SetValue(name, value, &ke);
        if (ke.Test()) {
            e->Merge(ke);
            return;
        }
    } else {
        // Removal reports no error, even when the file cannot be rewritten.
        key->DeleteValue(name);
    }
    if (*value && getenv(name)) e->Set(MsgSupp::EnvHidesRegistry) << name;
    // The entry is resolved again on next use, unless a value at enviro strength or stronger still
    // holds it.
    if (EnvironmentEntry* entry = Find(name))
        if (entry->origin > ENV_ENVIRO) entry->origin = ENV_UNRESOLVED;
    // Only names spelled "Z8..." are checked against the known list; the warning comes after the
    // value was already stored.
    if (!StrUtil::CompareChar((unsigned char)name[0], 'Z') && name[1] == '8' &&
        !IsKnownVariable(name))
        e->Set(MsgSupp::EnvUnknownName) << name;
}
