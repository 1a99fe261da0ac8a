// HostFacts on POSIX: getcwd of any length with a checked PWD, gethostname, the user from the
// environment or the password database, and the ticket and trust file defaults under home.
#include "support/hostfacts.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "support/environmentstore.h"
#include "support/filesys.h"

namespace {

// The caller's store, or a temporary one that lives as long as this object.
class StoreRef {
public:
    // Creates and owns a store only when the caller gave none. That store is freed when this
    // object goes out of scope.
    explicit StoreRef(EnvironmentStore* given) : store(given) {
        if (!store) {
            own = std::make_unique<EnvironmentStore>();
            store = own.get();
        }
    }
    EnvironmentStore* operator->() const { return store; }

private:
    EnvironmentStore* store;
    std::unique_ptr<EnvironmentStore> own;
};

}  // namespace

void HostFacts::GetOsCwd(StrBuf& out, int charset) {
    out.Set("");
    // Doubles the buffer on ERANGE, from 4096 bytes up to 16 MiB, 13 tries in all. Any other
    // failure, or a longer path, leaves out empty.
    for (uint32_t size = 4096; size <= (1u << 24); size *= 2) {
        char* p = out.Alloc(size);
        if (getcwd(p, size)) {
            out.SetLength((uint32_t)std::strlen(p));
            return;
        }
        out.Set("");
        if (errno != ERANGE) return;
    }
}

void HostFacts::GetCwd(StrBuf& out, EnvironmentStore* given) {
    StoreRef store(given);
    GetOsCwd(out, store->GetCharSet());
    const char* pwd = store->Get("PWD");
    // Without PWD or an operating-system directory there is nothing to compare.
    if (!pwd || !out.Length()) return;
    // Equal device and inode mean PWD names the same directory, so its spelling, possibly through
    // symbolic links, is kept.
    struct stat a, b;
    if (stat(pwd, &a) == 0 && stat(out.Text(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        out.Set(pwd);
}

bool HostFacts::GetConfigFilePath(const char* defaultName, StrBuf& out, EnvironmentStore* given,
                                  const char* variable) {
    StoreRef store(given);
    if (const char* v = variable ? store->Get(variable) : nullptr) {
        out.Set(v);
    } else {
        out.Set("");
        if (store->GetHome(out)) {
            // Adds the separator only when home lacks one: home /h gives /h/z8tickets.txt for the
            // ticket file.
            if (out.Text()[out.Length() - 1] != '/') out << "/";
            out << defaultName << ".txt";
        }
    }
    return out.Length() > 0;
}

bool HostFacts::GetTicketFile(StrBuf& out, EnvironmentStore* store) {
    return GetConfigFilePath("z8tickets", out, store, "Z8TICKETS");
}

bool HostFacts::GetTrustFile(StrBuf& out, EnvironmentStore* store) {
    return GetConfigFilePath("z8trust", out, store, "Z8TRUST");
}

void HostFacts::GetTempDirectory(StrBuf& out, EnvironmentStore* given) {
    StoreRef store(given);
    // Only a store made here gets the file character set; a caller's store is read as configured.
    if (!given) store->SetCharSet(FileSys::FileCharset());
    // The first of these that is set wins, in this order.
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
        if (const char* v = store->Get(name)) {
            out.Set(v);
            return;
        }
    }
    out.Set("/tmp");
}

StrBuf HostFacts::TempDirectory() {
    StrBuf out;
    GetTempDirectory(out, nullptr);
    return out;
}

bool HostFacts::GetHost(StrBuf& out) {
    char name[256];
    if (gethostname(name, sizeof(name)) == 0) {
        // Forces a terminator, since a truncated name need not end in one.
        name[sizeof(name) - 1] = 0;
        out.Set(name);
        if (out.Length()) return true;
    }
    // Falls back to the uname node name when gethostname fails or gives an empty name.
    struct utsname u;
    if (uname(&u) == 0) {
        out.Set(u.nodename);
        if (out.Length()) return true;
    }
    out.Set("");
    return false;
}

bool HostFacts::GetUser(StrBuf& out, EnvironmentStore* given) {
    StoreRef store(given);
    for (const char* name : {"USERNAME", "USER"}) {
        if (const char* v = store->Get(name)) {
            out.Set(v);
            return true;
        }
    }
    out.Set("");
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, and any answer under 1024 is replaced by
    // 16384.
    if (size < 1024) size = 16384;
    StrBuf buf;
    struct passwd pw;
    struct passwd* found = nullptr;
    // The buffer holds the strings the entry points into, so it must outlive the read of pw_name.
    // found stays null when the user id has no entry.
    if (getpwuid_r(getuid(), &pw, buf.Alloc((uint32_t)size), (size_t)size, &found) == 0 && found &&
        found->pw_name)
        out.Set(found->pw_name);
    return out.Length() > 0;
}

int64_t HostFacts::GetThreadId() {
    return (int64_t)gettid();
}

int64_t HostFacts::GetProcessId() {
    return (int64_t)getpid();
}
