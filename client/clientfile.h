// ClientFile: one workspace file being received from the server, kept in the client's handle
// table between client-OpenFile and client-CloseFile, and the pieces the workspace-file
// handlers share: file-type codes, digest names, the check-file type table, path confinement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/filesys.h"
#include "support/handletable.h"
#include "support/md5digest.h"
#include "support/progressreport.h"
#include "support/strbuf.h"
#include "support/strbufdict.h"

class Client;
class ClientProgress;
class Error;
struct EntrySeen;
class HeldRoots;
class PathConfinement;

// A progress report that drives one ClientProgress (owned): changed description or units,
// total and position are passed on, and a final report ends it (Done(1) when it failed).
class ClientProgressReport : public ProgressReport {
public:
    explicit ClientProgressReport(std::unique_ptr<ClientProgress> progress,
                                  TickTimer::Clock clock = TickTimer::SystemTicks);
    ~ClientProgressReport() override;

    void DoReport(int final) override;

private:
    std::unique_ptr<ClientProgress> progress;
};

class ClientFile : public LastChance {
public:
    ClientFile(std::unique_ptr<FileSys> file) : file(std::move(file)) {}
    ~ClientFile() override = default;

    std::unique_ptr<FileSys> file;    // written to (a temporary when a target exists)
    std::unique_ptr<FileSys> target;  // the workspace file the temporary replaces at commit
    int diffMode = 0;
    StrBuf diffPath;
    StrBuf diffFlags;
    StrBuf linkText;
    StrBuf expectedDigest;
    std::unique_ptr<Md5Digest> runningDigest;
    std::unique_ptr<StrBufDict> matchParameters;
    std::unique_ptr<ClientProgressReport> progress;
};

// The server's "type" variable (null when absent) as a FileSysType. Bad codes set an E_FATAL
// message in `e` and still give the type the code's usable characters describe.
FileSysType ParseFileType(const StrPtr* type, Error* e);

// Digests travel as hexadecimal text in either case; an absent digest (null) matches nothing.
bool SameDigest(const StrPtr& a, const StrPtr* b);

// A digest type name: "md5" 1, "GitText" 2, "GitBinary" 3, "sha256" 4, anything else 0.
int DigestTypeNumber(const StrPtr& name);

// One row of the check-file type table.
struct CheckFileTypeRow {
    FileSysType detected;
    int xfilesLevel;
    int actionBelow;
    int actionAtOrAbove;
    const char* name;
    const char* fallback;  // null: none
    const char* large;     // null: none
};

extern const CheckFileTypeRow CheckFileTypeTable[20];

// What client-CheckFile answers for a file whose type the client detected.
struct CheckFileAnswer {
    int action = 0;  // 0 .. 4 (4: the file can't be added; no answer is sent)
    StrBuf type;     // the type answered (actions 0 .. 3)
};

// The server variables the decision reads; null pointers stand for absent variables.
struct CheckFileVars {
    const StrPtr* forceType = nullptr;
    const StrPtr* type2 = nullptr;
    const StrPtr* type3 = nullptr;
    const StrPtr* fileSize = nullptr;
};

// Decides the answer from the table. A message for the user (an E_INFO telling, or the E_FAILED
// "can't be added" of action 4) is left in `tell`.
void CheckFileDecide(FileSysType detected, int xfiles, int64_t size, const StrPtr& path,
                     const CheckFileVars& vars, CheckFileAnswer* out, Error* tell);

// The last name of a path: what follows its last '/', or the whole path without one.
StrPtr LastPathName(const StrPtr& path);

// What the checks of one command keep between them. The roots, held open (HeldRoots): every
// file object of the command reaches its path from their descriptors. And about each protected
// file, whether it was a link when last looked at, which would otherwise cost an lstat(2) per
// protected file per file received. A check asks the disk again once this process has renamed
// an entry or made a link since (FileSys::LinkChanges): every link the server can have had made
// goes through those calls. What other processes do is not counted, so the owner forgets at the
// start of each command, and Forget makes every check ask again.
class ProtectedFileKinds {
public:
    static constexpr int kSlots = 8;
    // Whether the protected file in `slot` ends in its own name `name` once resolved (it is not
    // a link), as the disk stood when last asked.
    bool EndsInOwnName(int slot, const StrPtr& path, const StrPtr& name);
    // The confinement of the roots `roots` (ExpandRoots of `clientPath`, then `temp`) that
    // keeps the protected files out of reach.
    std::shared_ptr<const PathConfinement> Confinement(const StrPtr& clientPath, const StrPtr& temp,
                                                       const std::vector<std::string>& roots,
                                                       const StrPtr* protectedFiles,
                                                       int protectedCount);
    void Forget();

private:
    struct Kind {
        StrBuf path;
        uint64_t linkChanges = 0;
        bool known = false;
        bool endsInOwnName = false;
    };
    Kind kinds[kSlots];
    // The roots held for the texts that name them (the client path, the temporary directory).
    StrBuf heldFor;
    std::shared_ptr<const HeldRoots> held;
    // The confinement made of them and of the protected files as they were (their texts).
    std::shared_ptr<const PathConfinement> confinement;
    std::vector<StrBuf> protectedTexts;
    uint64_t confinementChanges = 0;
};

// Path confinement: the path must name none of the protected files (ticket, trust, settings and
// registry stand-in files; empty entries are skipped), neither as the entry it names nor
// through a link it ends in, and lie under one of the roots (a semicolon-separated list; empty
// admits every path) or under the temp directory `temp`, both as written and where it leads.
// Paths are compared exactly. With roots, the path is reached from the roots' descriptors, and
// the file object keeps them and reaches its path from them again for each later operation.
// Returns 1, or 0 with the error set. With `seen`, what the walk through the path's links saw at
// its last name (unknown when there were no roots or protected files to walk for); when its
// `createAs` is set, the walk may be the creation of the new file at the path, which the file
// object then holds (FileSys::TakeCreated). With `kinds`, what the checks keep between them.
int CheckClientPathAgainst(FileSys* f, const StrPtr& clientPath, const StrPtr& temp,
                           const StrPtr* protectedFiles, int protectedCount, Error* e,
                           EntrySeen* seen = nullptr, ProtectedFileKinds* kinds = nullptr);

// 1 when the client's ignore rules (Z8IGNORE, with the Z8CONFIG file name) leave the file or
// directory alone.
int ClientIgnores(Client* client, const StrPtr& path, bool directory);

// The two registry stand-in files of this platform (user and machine key).
void RegistryStandInFiles(StrBuf* user, StrPtr* machine);
