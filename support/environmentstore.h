// EnvironmentStore: resolves a setting through memory, configuration files, the process
// environment, the enviro file and the registry stand-in files, caches each answer with its origin
// and source, and writes settings back to the enviro file or the user's registry file.
#pragma once

#include <cstdint>
#include <memory>

#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/vararray.h"

class Error;
class FileSys;

// Where a value came from; the lower number wins.
enum EnvironmentOrigin {
    ENV_MEMORY = 0,      // EnvironmentStore::Update
    ENV_CONFIG = 1,      // the nearest configuration file named by Z8CONFIG
    ENV_SERVICE = 2,     // the service key (none on this platform)
    ENV_PROCESS = 3,     // the process environment
    ENV_ENVIRO = 4,      // the enviro file named by Z8ENVIRO
    ENV_USER = 5,        // the user's registry file
    ENV_MACHINE = 6,     // the machine's registry file, or an operating-system fact
    ENV_NOTFOUND = 7,    // looked up, found nowhere
    ENV_UNRESOLVED = 8,  // not yet looked up
};

// One cached setting.
struct EnvironmentEntry {
    StrBuf name;
    StrBuf value;
    int origin = ENV_UNRESOLVED;
    StrBuf source;  // the file the value came from; empty for other origins
};

// The registry stand-in: a file of NAME=value lines, names compared without case. Reads never
// create anything; writes replace the file atomically (mode 0600, in a 0700 directory). The
// parsed lines are kept until Forget, so a lookup costs no system call once the file was read.
class RegistryKey {
public:
    // A key with no path finds nothing and cannot be written (the service key).
    explicit RegistryKey(const StrPtr& path) : path(path) {}
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    const StrBuf& Path() const { return path; }
    // The value of a name into out; false when the file or the name is missing.
    bool Lookup(const char* name, StrBuf& out);
    // Writes or (with an empty value) deletes one value. A value or name holding CR, LF or NUL,
    // or a name holding '=' or empty, is refused with an error and nothing is written.
    // Failures: "registry: create key" when the file cannot be created beside its directory,
    // "registry: set key" when the new file cannot be written.
    void SetValue(const char* name, const char* value, Error* e);
    // A failed delete is not reported.
    void DeleteValue(const char* name);
    // Drops the parsed lines; the next Lookup reads the file again.
    void Forget() { loaded = false; }
    // Takes another key's path and parsed lines (and whether it was read) without reading.
    void CopyFrom(const RegistryKey& other);

private:
    void Load();
    int Find(const char* name) const;
    // Writes the lines to the file, replacing it.
    void Store(Error* e);

    StrBuf path;
    bool loaded = false;
    // The lines of the file as read (line ends removed); lookups parse NAME=value.
    StrArray entries;
};

class EnvironmentStore {
public:
    EnvironmentStore();
    ~EnvironmentStore();
    EnvironmentStore(const EnvironmentStore&) = delete;
    EnvironmentStore& operator=(const EnvironmentStore&) = delete;

    // The value, or null when the variable is unset or empty. The text lives in the cache: it
    // stays valid until the cache drops the entry (Reload, SetCharSet, LoadConfig, SetEnviroFile).
    const char* Get(const char* name);
    // The resolved cache entry; never null. Valid as long as Get's text.
    const EnvironmentEntry* GetEntry(const char* name);
    // True when the value came from a registry file or an operating-system fact (origins 2, 5, 6).
    bool IsFromRegistry(const char* name);
    // Changes whenever an answer of Get may change: an entry set, reopened or dropped, a
    // settings file applied, the cache rebuilt. A name once resolved is not looked up again
    // until then, so a caller that found a name unset need not ask again while the stamp is
    // the same. Never the same for two stores of the process, and never 0.
    uint64_t GetStamp() const { return stamp; }

    // Stores a setting in the enviro file (when one is in use; never for Z8PASSWD) or in the
    // registry write key. A null or empty value removes it. Leaves warnings for a name hidden by
    // the process environment and for an unknown name that looks like one of ours.
    void Set(const char* name, const char* value, Error* e);
    // Sets the cached value with origin 0 (memory only; nothing is written).
    void Update(const char* name, const char* value);

    // Reads the configuration files named by Z8CONFIG from directory up to the root.
    void LoadConfig(const StrPtr& directory);
    // The configuration file read last (the outermost), or "noconfig".
    const char* GetConfigFileName() const;
    // Every configuration file read, nearest first.
    const StrArray& GetConfigFiles() const { return configFiles; }

    // The enviro file path (null while a service name is set, or when none is configured).
    const char* GetEnviroFilePath();
    void SetEnviroFile(const char* path);
    // Becomes what other is now (its cached settings with their origins, the configuration and
    // enviro files it used, the registry lines it read) without reading any file. For a store
    // made beside another one from the same process state, so that both do not read the same
    // settings files: from then on each store goes its own way and reads again when it would.
    void CopyState(const EnvironmentStore& other);
    // Drops the whole cache; the next lookup rebuilds it.
    void Reload();
    void SetCharSet(int id);
    int GetCharSet() const { return charset; }

    // With a name: the service name (process-wide too) and the service key as the write key.
    // There is no service key on this platform: with check set this returns false. With no name:
    // the machine key becomes the write key and the store's service name is emptied.
    bool SetServiceKey(const char* name, bool check);
    // The process-wide service name, or null. Valid until the next SetServiceKey with a name.
    static const char* GetServiceName();

    // The home directory: HOME through the store, else the password database; one trailing '/'
    // is removed (except from "/"). False when there is none.
    bool GetHome(StrBuf& out);
    static bool IsKnownVariable(const char* name);
    static void GetLocaleName(StrBuf& out);

    // The registry stand-in files. The user key follows $HOME (else the password database); the
    // machine key is /etc/quarlane/environment unless a test has pointed it elsewhere.
    static void GetUserKeyPath(StrBuf& out);
    static void GetMachineKeyPath(StrBuf& out);
    static void SetMachineKeyPathForTest(const char* path);
    // Forgets the process-wide service name, so that one test's name never reaches the next.
    static void ClearServiceNameForTest();

private:
    class EntryArray;

    EnvironmentEntry* Find(const char* name) const;
    EnvironmentEntry* GetOrAddEntry(const char* name);
    void EnsureCache();
    void Resolve(EnvironmentEntry* entry);
    void LoadEnviroFile();
    // Applies the NAME=value lines of a settings file with an origin; configDir is given for a
    // configuration file. False when the file was not read (missing, unreadable, untrusted).
    bool ReadSettingsFile(const StrPtr& path, int origin, const StrPtr* configDir);
    // Drops the cached entries whose origin is at least minOrigin.
    void DropEntries(int minOrigin);
    bool SetInEnviroFile(const char* name, const char* value, Error* e);
    RegistryKey* UserKey();
    RegistryKey* MachineKey();
    RegistryKey* WriteKey();
    void ForgetRegistry();
    // The file object for reading or writing a settings file, in the store's character set.
    std::unique_ptr<FileSys> MakeSettingsFile(int type) const;
    // Takes a new stamp: called by everything that may change what Get answers.
    void Touch();

    std::unique_ptr<EntryArray> entries;
    StrBuf configFile;
    StrArray configFiles;
    StrBuf enviroPath;
    bool enviroPathKnown = false;
    StrBuf serviceName;
    enum WriteKeyKind { WK_USER, WK_MACHINE, WK_SERVICE };
    WriteKeyKind writeKey = WK_USER;
    std::unique_ptr<RegistryKey> serviceKey;
    std::unique_ptr<RegistryKey> userKey;
    std::unique_ptr<RegistryKey> machineKey;
    StrBuf serviceKeyPath;
    int charset = 0;
    uint64_t stamp = 0;
};
