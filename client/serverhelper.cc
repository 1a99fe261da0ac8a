// ServerHelper: the steps that make a personal server (settings and ignore files, root, server
// spec, streams) and fill it from a remote server, each step a command on a connection of its
// own; ServerHelperApi, the facade over one helper.
#include "client/serverhelper.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "map/ignore.h"
#include "support/charsetapi.h"
#include "support/charsetcvt.h"
#include "support/commandrunner.h"
#include "support/environmentstore.h"
#include "support/fileio.h"
#include "support/filelock.h"
#include "support/filesys.h"
#include "support/hostfacts.h"
#include "support/msgclient.h"
#include "support/pathsys.h"
#include "support/strarray.h"
#include "support/strdict.h"
#include "support/strutil.h"

namespace {

// Settings file name used when the environment store has no Z8CONFIG; the constructor then stores
// this name into it, so the environment and configName agree.
constexpr char kConfigDefault[] = "z8config.txt";
// Ignore file name used when the ignore setting yields no plain file name; Exists then also
// appends it to the setting after a ';'.
constexpr char kIgnoreDefault[] = "z8ignore.txt";
// Name of the server root directory under directory; it is also named in the settings file's
// Z8PORT line and listed in the ignore file.
constexpr char kRootName[] = ".z8root";

// A non-owning view over the StrPtr's bytes; it stays valid only while that buffer is not changed
// or freed.
std::string_view View(const StrPtr& s) {
    return std::string_view(s.Text(), s.Length());
}

// True for any byte below a blank or equal to DEL. Bytes 0x80 and above pass, so multi-byte UTF-8
// names are accepted. The cast keeps such bytes from reading as negative where char is signed.
bool HasControl(const StrPtr& s) {
    for (uint32_t i = 0; i < s.Length(); ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// Letters and digits only, at least one.
bool IsWord(const StrPtr& s) {
    // The empty string is refused before the loop, which would otherwise accept it.
    if (!s.Length()) return false;
    // Each byte is cast to unsigned char because passing a negative value to isalnum is undefined.
    for (uint32_t i = 0; i < s.Length(); ++i)
        if (!std::isalnum((unsigned char)s[i])) return false;
    return true;
}

// substr clamps to the string's size, so a string shorter than the prefix just compares unequal:
// "/" does not start with "//".
bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// A depot path of at least three levels: "//depot/stream/" and something after it.
bool IsDeep(std::string_view p) {
    // For example, "//depot/main/x" gives second 7 and third 12, and 13 < 14 holds, so it is deep.
    // "//depot/main/" fails because nothing follows the third slash. "///x" fails on p[2], and
    // "//depot//x" fails on the empty second level.
    if (p.size() < 3 || !StartsWith(p, "//") || p[2] == '/') return false;
    size_t second = p.find('/', 2);
    if (second == std::string_view::npos || second + 1 >= p.size() || p[second + 1] == '/')
        return false;
    size_t third = p.find('/', second + 1);
    return third != std::string_view::npos && third + 1 < p.size();
}

// The left side of a mapping line: up to the closing quote of a quoted line, else the first
// blank. The quote itself is not part of it.
std::string_view LeftSide(std::string_view line) {
    // A quoted line loses its opening quote and is cut at the next quote; with no closing quote,
    // find gives npos and the rest of the line is kept. For example, "\"//d/a b/...\" //x" gives
    // "//d/a b/...".
    if (!line.empty() && line[0] == '"') {
        line.remove_prefix(1);
        return line.substr(0, line.find('"'));
    }
    // An unquoted line is cut at its first blank, or kept whole when it has none.
    return line.substr(0, line.find(' '));
}

// The stream of a mapping line, "//depot/name", and what follows it and its '/' on the left
// side; false when the left side names no stream.
bool SplitStream(std::string_view line, std::string_view& stream, std::string_view& rest) {
    // Any mix of leading '-' and '"' is skipped, so both -"//… and "-//… are handled.
    size_t start = 0;
    while (start < line.size() && (line[start] == '-' || line[start] == '"')) ++start;
    // The line counts as quoted when any skipped character was a quote; rest is then cut at the
    // closing quote instead of at a blank.
    const bool quoted = start > 0 && line.substr(0, start).find('"') != std::string_view::npos;
    std::string_view p = line.substr(start);
    if (!StartsWith(p, "//")) return false;
    size_t second = p.find('/', 2);
    if (second == std::string_view::npos) return false;
    size_t third = p.find('/', second + 1);
    if (third == std::string_view::npos) return false;
    // stream stops before the third slash and rest starts after it. For example,
    // "-//depot/main/src/... //x/..." gives stream "//depot/main" and rest "src/...", cut at the
    // blank.
    stream = p.substr(0, third);
    rest = p.substr(third + 1);
    rest = rest.substr(0, rest.find(quoted ? '"' : ' '));
    return true;
}

// The depot name of a mapping line's left side: between the leading "//" and the next '/'.
std::string_view DepotName(std::string_view value) {
    // An opening quote is stripped, then a '-', in that order only; "\"-//depot/a b/...\"" gives
    // "depot".
    if (!value.empty() && value[0] == '"') value.remove_prefix(1);
    if (!value.empty() && value[0] == '-') value.remove_prefix(1);
    // A left side that does not start with "//" yields an empty name.
    if (!StartsWith(value, "//")) return {};
    value.remove_prefix(2);
    // The name ends at the first '/', blank or quote, or at the end of the value when none
    // follows.
    size_t end = value.find_first_of("/ \"");
    return value.substr(0, end);
}

// A value with a tab after each newline but a final one, as a form's text field wants it.
void AppendIndentedValue(StrBuf& out, const StrPtr& value) {
    // For example, "a\nb\n" becomes "a\n\tb\n". The final newline gets no tab because nothing
    // follows it.
    for (uint32_t i = 0; i < value.Length(); ++i) {
        out.Extend(value[i]);
        if (value[i] == '\n' && i + 1 < value.Length()) out.Extend('\t');
    }
}

// Each call makes a fresh FileSys bound to path. The binary type is the default, and callers pass
// another type where needed.
std::unique_ptr<FileSys> FileAt(const StrPtr& path, FileSysType type = FST_BINARY) {
    std::unique_ptr<FileSys> f = FileSys::Create(type);
    f->SetPath(path);
    return f;
}

// For example, "/home/x" and "a" give "/home/x/a", and "/home/x/" gives no doubled slash. An empty
// dir yields just the name, relative to the current directory.
StrBuf Join(const StrPtr& dir, const char* name) {
    StrBuf out(dir);
    if (out.Length() && out[out.Length() - 1] != '/') out.Extend('/');
    out.Append(name);
    return out;
}

// Writes text as the file's content, or appends it when the file already held something
// (before), starting a new line first when the old last line has no newline, so that neither
// that line nor the new first one changes.
void AddToFile(const StrPtr& path, const StrPtr& before, const StrBuf& text, Error* e) {
    // With nothing there before, the text replaces the file's content whole.
    if (!before.Length()) {
        FileAt(path)->WriteAll(text, e);
        return;
    }
    StrBuf all;
    // For example, old content "A=1" with no final newline gets "\n" before the new text, so the
    // two lines are not joined.
    if (before[before.Length() - 1] != '\n') all.Extend('\n');
    all.Append(text);
    FileAt(path, FST_ATEXT)->WriteAll(all, e);
}

}  // namespace

// ---- ServerHelper ----

ServerHelper::ServerHelper(Error* e)
    : ClientUser(0, -1),
      prog("z8api"),
      version("2023.1/LINUXX64/2468153"),
      configName(kConfigDefault),
      ignoreSetting(kIgnoreDefault),
      serverExecutable("z8d"),
      stream("//stream/main") {
    // Z8CONFIG comes from the environment store. When it is set, its value names the settings file
    // used by WriteConfigFile and RestoreConfigFile.
    EnvironmentStore env;
    if (const char* v = env.Get("Z8CONFIG"))
        configName.Set(v);
    else
        env.Set("Z8CONFIG", kConfigDefault, e);
    // cwd is the base against which Exists resolves a relative directory, and it is also the
    // directory used when none was given.
    HostFacts::GetCwd(cwd, &env);
}

ServerHelper::~ServerHelper() = default;

// Only the first error is kept. Later errors never overwrite saved, so the earliest cause is the
// one reported.
void ServerHelper::SaveError(Error* e) {
    if (e->Test() && !saved.Test()) saved = *e;
}

// A null ui leaves the saved error unreported but still set.
void ServerHelper::ReportSaved(ClientUser* ui) {
    if (saved.Test() && ui) ui->Message(&saved);
}

// saved is copied into e first, and the connection's own Final error is discarded so it cannot
// replace it. The 0 return lets callers write return FailStep(c, e).
int ServerHelper::FailStep(Client& c, Error* e) {
    *e = saved;
    Error ignored;
    c.Final(&ignored);
    return 0;
}

// Accepts "-C2" or a bare "2". The prefix is dropped before parsing.
void ServerHelper::SetCaseSensitive(const StrPtr& text, Error* e) {
    std::string_view t = View(text);
    if (StartsWith(t, "-C")) t.remove_prefix(2);
    StrBuf number(StrPtr(t.data(), uint32_t(t.size())));
    int64_t n = StrUtil::ParseInt64(number.Text());
    // Values outside 0..2 set an error and leave any earlier caseFlag unchanged.
    if (n < 0 || n > 2) {
        e->Set(MsgClient::ServerBadCaseFlag);
        return;
    }
    // The flag is rebuilt from the parsed number, so "-C02" is stored as "-C2".
    caseFlag.Set("-C");
    caseFlag << int(n);
}

// Blanks around the names are trimmed, and blank names are filled in. A blank user becomes the
// connection's user. A blank client becomes the user name followed by "-dvcs-" and the current
// time in seconds. Names that are not blank are never replaced, so repeated calls keep the first
// result.
void ServerHelper::MakeServerId(Client& c, Error* e) {
    user.TrimBlanks();
    if (!user.Length()) user.Set(c.GetUser());
    client.TrimBlanks();
    if (!client.Length()) {
        client.Set(user);
        client << "-dvcs-" << int64_t(time(nullptr));
    }
    // Both names are written into the settings file and the server's forms line by line; a
    // line break in one would add settings or fields of its own.
    if (HasControl(user))
        e->Set(MsgClient::ServerBadName) << "user";
    else if (HasControl(client))
        e->Set(MsgClient::ServerBadName) << "client";
}

// For a remote connection, port, user and client are set from the helper, with remotePort
// defaulting to the connection's own port. A local connection (local nonzero) keeps the Client's
// defaults for these and works from directory.
void ServerHelper::SetupClient(Client& c, int local, Error* e) {
    if (!local) {
        if (!remotePort.Length()) remotePort.Set(c.GetPort());
        MakeServerId(c, e);
        if (e->Test()) return;
        c.SetPort(remotePort);
        c.SetUser(user);
        c.SetClient(client);
    }
    // Tagged output is requested, which is why replies arrive as dictionaries in OutputStat.
    c.SetProtocol("tag", "");
    c.SetProtocol("enableStreams", "");
    c.SetCwd(directory);
    c.SetProg(prog);
    c.SetVersion(version);
    c.SetBreak(breakCallback);
    // Init comes after every setting so the connection opens with all of them in place.
    c.Init(e);
}

// step tells the output slots which command's output they are handling, and forward is replaced on
// each run. A null ui therefore silences everything forwarded for that command. The helper itself
// is the client user passed to Run.
void ServerHelper::RunStep(Client& c, const char* name, const char* command, int argc,
                           const char* const* argv, ClientUser* ui) {
    step.Set(name);
    forward = ui;
    c.SetArgv(argc, argv);
    c.Run(command, this);
}

// ---- the client user's slots ----

void ServerHelper::InputData(StrBuf* buffer, Error*) {
    // Form input is supplied only for the two "-i" steps. Each sends the specText built just
    // before the step runs; other steps get an unchanged buffer.
    if (step == "remote-in" || step == "server-in") buffer->Set(specText);
}

// During "remotes" and "login-s", a password prompt or an expired-session message is counted
// rather than shown; NotLoggedIn later turns the count into an error. Each length equals its
// literal's length, so both tests are prefix matches.
void ServerHelper::OutputError(const char* text) {
    if ((step == "remotes" || step == "login-s") &&
        (!std::strncmp(text, "Quarlane password", 17) ||
         !std::strncmp(text, "Your session has expired", 24))) {
        ++notLoggedIn;
        return;
    }
    if (forward) forward->OutputError(text);
}

void ServerHelper::OutputInfo(char level, const char* text) {
    // The informational output of the form-writing and switch steps is dropped; all other steps
    // forward it.
    if (step == "remote-in" || step == "switch") return;
    if (forward) forward->OutputInfo(level, text);
}

void ServerHelper::OutputText(const char* data, int length) {
    if (forward) forward->OutputText(data, length);
}

// The forward target's progress is used when there is one; otherwise a text progress is created.
std::unique_ptr<ClientProgress> ServerHelper::CreateProgress(int type) {
    if (forward) return forward->CreateProgress(type);
    return CreateTextProgress(type);
}

int ServerHelper::ProgressIndicator() {
    // Returns 1 when nothing is set to forward to.
    return forward ? forward->ProgressIndicator() : 1;
}

void ServerHelper::SetQuiet() {
    quiet = 1;
}

// Reads the record that "remote -o" returns from the remote server into depotMap, archiveLimits,
// description and remoteOptions, and checks each field as it goes. The first check that fails sets
// saved and stops the walk.
void ServerHelper::ReadRemoteSpec(StrDict* dict) {
    StrPtr name, value;
    StrBuf left;
    for (int i = 0; dict->GetVarAt(i, name, value); ++i) {
        std::string_view n = View(name);
        // Every field whose name starts with DepotMap is one map line.
        if (StartsWith(n, "DepotMap")) {
            std::string_view v = View(value);
            std::string_view depot = DepotName(v);
            // Every line goes into the remote spec written to the personal server, one per
            // line: a line break would add fields of the remote server's choosing.
            if (StartsWith(depot, "...") || HasControl(value)) {
                saved.Set(MsgClient::ServerBadCloneSpec);
                return;
            }
            StrBuf d(StrPtr(depot.data(), uint32_t(depot.size())));
            // The first line's depot is remembered. A line naming another depot stops the walk
            // with an error that lists every map line, each after a newline.
            if (!firstDepot.Length()) {
                firstDepot.Set(d);
            } else if (!(firstDepot == d)) {
                StrBuf all;
                StrPtr n2, v2;
                for (int j = 0; dict->GetVarAt(j, n2, v2); ++j)
                    if (StartsWith(View(n2), "DepotMap")) all << "\n" << v2;
                saved.Set(MsgClient::ServerMultipleDepots) << all;
                return;
            }
            std::string_view l = LeftSide(v);
            if (!l.empty() && l[0] == '-') l.remove_prefix(1);
            // A left side with fewer than three levels records an error, but the walk goes on and
            // the line is still kept; a later check in this loop can replace that error.
            if (!IsDeep(l)) {
                left.Set(l.data(), uint32_t(l.size()));
                saved.Set(MsgClient::ServerMapNoStream) << left;
            }
            depotMap.SetVar(name, value);
        } else if (StartsWith(n, "ArchiveLimits")) {
            if (HasControl(value)) {
                saved.Set(MsgClient::ServerBadCloneSpec);
                return;
            }
            archiveLimits.SetVar(name, value);
        } else if (n == "Description") {
            // Description is not checked for control bytes because CloneFromRemote writes it
            // through AppendIndentedValue, which keeps each of its lines inside the field.
            description.Append(value);
        } else if (n == "Options") {
            if (HasControl(value)) {
                saved.Set(MsgClient::ServerBadCloneSpec);
                return;
            }
            remoteOptions.Append(value);
        }
    }
}

void ServerHelper::OutputStat(StrDict* dict) {
    if (step == "info") {
        // unicode becomes 1 when the server reports a unicode field at all, whatever its value.
        unicode = dict->GetVar("unicode") ? 1 : 0;
        StrPtr* ch = dict->GetVar("caseHandling");
        // A missing caseHandling counts as sensitive (-C0). An unknown value leaves caseFlag as it
        // was.
        if (!ch || *ch == "sensitive")
            caseFlag.Set("-C0");
        else if (*ch == "insensitive")
            caseFlag.Set("-C1");
        else if (*ch == "hybrid")
            caseFlag.Set("-C2");
        StrPtr* af = dict->GetVar("allowFetch");
        // Fetching counts as allowed only above 1: "2" gives 1, while "1" or a missing field gives
        // 0.
        allowFetch = af && StrUtil::ParseInt64(af->Text()) > 1 ? 1 : 0;
    } else if (step == "remote-out") {
        ReadRemoteSpec(dict);
    } else if (step == "remote-out2") {
        // The record is written back as the remote spec, a field per name and a line per
        // value: a name that is not a plain word, or a line break in a value other than the
        // description, would add fields of the personal server's choosing.
        depotMap.VClear();
        StrPtr name, value;
        for (int i = 0; dict->GetVarAt(i, name, value); ++i) {
            if (!IsWord(name) || (!(name == "Description") && HasControl(value))) {
                saved.Set(MsgClient::ServerBadCloneSpec);
                // On a refused field the partial record is dropped as well.
                depotMap.VClear();
                return;
            }
            depotMap.SetVar(name, value);
        }
    } else if (step == "counter") {
        // maxCommitChange decides in CloneFromRemote whether the spec is written back.
        if (StrPtr* v = dict->GetVar("value")) maxCommitChange = StrUtil::ParseInt64(v->Text());
    } else if (step == "remotes") {
        // If several records arrive, the last RemoteID wins.
        if (StrPtr* v = dict->GetVar("RemoteID")) remoteName.Set(*v);
    } else if (step == "fetch") {
        // The fetch summary is shown only when both counts are present, output is not quiet and
        // there is a target to forward to.
        StrPtr* changes = dict->GetVar("changeCount");
        StrPtr* revs = dict->GetVar("totalFileCount");
        if (changes && revs && !quiet && forward) {
            Error msg;
            msg.Set(MsgClient::ServerFetched) << *changes << *revs;
            forward->Message(&msg);
        }
    }
}

// ---- the personal server in its directory ----

int ServerHelper::Exists(ClientUser* ui, Error* e) {
    // An empty directory means the current one; a relative directory is resolved against cwd.
    if (!directory.Length()) directory.Set(cwd);
    auto path = PathSys::Create();
    path->SetFromLocal(cwd, directory);
    StrBuf dir(*path);
    while (dir.Length() > 1 && dir[dir.Length() - 1] == '/') dir.SetLength(dir.Length() - 1);

    bool changed = false;
    // A missing directory is created by making the parents of a child path inside it.
    if (!(FileAt(dir)->Stat() & FSF_EXISTS)) FileAt(dir)->MakeParentDirs(Join(dir, "file"), e);
    if (!e->Test()) {
        // chdir moves the whole process. CheckDatabase's relative "db.check" depends on this, and
        // so do later relative paths.
        if (chdir(dir.Text()) < 0)
            e->Set(MsgClient::ServerChdirFailed) << dir;
        else
            changed = true;
    }
    if (changed) {
        EnvironmentStore env;
        // The settings found in the new directory are loaded, so Z8CHARSET, Z8IGNORE and
        // Z8INITROOT below reflect that directory.
        env.Update("PWD", dir.Text());
        env.LoadConfig(dir);
        directory.Set(dir);
        // A Z8CHARSET of "none", in any case, gives unicode 0; any other value gives 1.
        if (const char* cs = env.Get("Z8CHARSET")) unicode = strcasecmp(cs, "none") ? 1 : 0;
        if (const char* ig = env.Get("Z8IGNORE")) ignoreSetting.Set(ig);
        StrArray plain;
        Ignore names;
        names.ListFileNames(ignoreSetting, 0, 1, plain);
        // The first plain file name from the ignore setting becomes ignoreFile. When there is
        // none, for example with setting "x", the setting becomes "x;z8ignore.txt" and the default
        // file is used.
        if (plain.Count()) {
            ignoreFile.Set(*plain.Get(0));
        } else {
            ignoreSetting << ";" << kIgnoreDefault;
            ignoreFile.Set(kIgnoreDefault);
        }

        const char* initRoot = env.Get("Z8INITROOT");
        StrBuf rootPath = Join(dir, kRootName);
        // A server counts as present when the loaded settings have Z8INITROOT or the root
        // directory exists. Either case returns 1, with a message unless quiet.
        if (initRoot || (FileAt(rootPath)->Stat() & FSF_EXISTS)) {
            if (ui && !quiet) {
                Error msg;
                msg.Set(MsgClient::ServerExists) << (initRoot ? StrBuf(initRoot) : rootPath);
                ui->Message(&msg);
            }
            return 1;
        }
    }

    if (!e->Test()) {
        // The lock check runs only when no server was found and nothing failed. Its error is also
        // recorded in saved as a lock-check message.
        CheckDatabase(e);
        if (e->Test()) saved.Set(MsgClient::ServerLockCheck);
    }
    SaveError(e);
    // A reported saved error is cleared so later steps start clean. The return stays 0 even after
    // an error.
    if (saved.Test() && ui) {
        ui->Message(&saved);
        saved.Clear();
    }
    return 0;
}

// The server's database depends on byte-range locks that exclude each other between two open
// files of one process; a file system without them cannot hold a server.
void ServerHelper::CheckDatabase(Error* e) {
    // A relative name, so the test file is made in the directory Exists has just changed to.
    StrBuf name("db.check");
    std::unique_ptr<FileSys> writer = FileAt(name);
    std::unique_ptr<FileSys> reader = FileAt(name);
    writer->Open(FOM_WRITE, e);
    if (!e->Test()) reader->Open(FOM_READ, e);
    if (!e->Test()) {
        auto* w = static_cast<OsFileHandle*>(writer->GetHandle());
        auto* r = static_cast<OsFileHandle*>(reader->GetHandle());
        // The required sequence is: the writer's exclusive lock holds and the reader's shared lock
        // is refused, then after unlocking the reader's shared lock holds and the writer's
        // exclusive lock is refused. Evaluation stops at the first mismatch.
        bool ok = w && r && w->Lock(FileLockExclusiveNoWait) == 0 &&
                  r->Lock(FileLockSharedNoWait) != 0 && w->Lock(FileUnlock) == 0 &&
                  r->Lock(FileLockSharedNoWait) == 0 && w->Lock(FileLockExclusiveNoWait) != 0 &&
                  r->Lock(FileUnlock) == 0;
        if (!ok) e->SysError("lockFile", name);
    }
    // Both handles are closed and the test file removed whether or not the check passed, with
    // their errors ignored so they cannot mask e.
    Error ignored;
    reader->Close(&ignored);
    writer->Close(&ignored);
    writer->Unlink(&ignored);
}

int ServerHelper::InitLocalServer(ClientUser* ui, Error* e) {
    {
        // The scoped Client only supplies user and client defaults and is gone before any file is
        // written.
        Client defaults;
        MakeServerId(defaults, e);
    }
    if (e->Test()) return 0;
    // After one success or failure, later calls return 0 and do nothing.
    if (flags & (Initialised | InitFailed)) return 0;
    // caseFlag is empty unless SetCaseSensitive or the info step filled it, and a negative unicode
    // is refused.
    if (!caseFlag.Length())
        e->Set(MsgClient::ServerBadCaseFlag);
    else if (unicode < 0)
        e->Set(MsgClient::ServerBadUnicode);
    else if (std::memchr(directory.Text(), '"', directory.Length()))
        e->Set(MsgClient::ServerBadDirectory) << directory;
    if (e->Test()) return 0;

    int result = 0;
    // The order is settings file, root, server spec, ignore file. The ignore file is written only
    // when the spec step returned 1.
    WriteConfigFile(e);
    if (!e->Test()) {
        result = CreateServerRoot(ui, e);
        if (!result && !e->Test() && WriteServerSpec(ui)) WriteIgnoreFile(e);
    }
    // Any error marks failure even when CreateServerRoot returned 0. A saved error from the spec
    // steps also marks failure, and is copied into e when e is empty.
    if (e->Test()) {
        if (ui) ui->Message(e);
        if (!result) result = 1;
    }
    if (saved.Test()) {
        if (!result) result = 1;
        if (!e->Test()) *e = saved;
    }
    flags |= result ? InitFailed : Initialised;
    return result;
}

void ServerHelper::WriteConfigFile(Error* e) {
    StrBuf path = Join(directory, configName.Text());
    std::unique_ptr<FileSys> f = FileAt(path);
    const int st = f->Stat();
    // Whether the file existed, and its old text, are kept so that RestoreConfigFile can put it
    // back if the root cannot be made.
    configExisted = (st & FSF_EXISTS) != 0;
    configBefore.Clear();
    if (configExisted && !(st & FSF_EMPTY)) {
        f->ReadAll(&configBefore, e);
        if (e->Test()) return;
    }

    StrBuf text;
    // One setting per line: the ignore setting, the charset, the root marker, user, port and
    // client. The port runs the server executable through rsh against the quoted root under
    // $configdir.
    text << "Z8IGNORE=" << ignoreSetting;
    text << "\nZ8CHARSET=" << (unicode ? "auto" : "none");
    text << "\nZ8INITROOT=$configdir\nZ8USER=" << user;
    text << "\nZ8PORT=rsh:" << serverExecutable << " -i "
         << "-J off"
         << " -r \"$configdir/" << kRootName << "\"\n";
    text << "Z8CLIENT=" << client << "\n";

    AddToFile(path, configBefore, text, e);
}

void ServerHelper::RestoreConfigFile() {
    StrBuf path = Join(directory, configName.Text());
    std::unique_ptr<FileSys> f = FileAt(path);
    Error ignored;
    // A settings file that did not exist before is removed; otherwise its earlier text is written
    // back. Errors are ignored because this runs only while undoing a failed start.
    if (!configExisted) {
        f->Unlink(&ignored);
        return;
    }
    f->WriteAll(configBefore, &ignored);
}

int ServerHelper::CreateServerRoot(ClientUser* ui, Error* e) {
    StrBuf root = Join(directory, kRootName);
    StrBuf idPath = Join(root, "server.id");
    // Nothing of a start that failed stays behind, and the user's own settings file is put
    // back as it was: settings that name the root would make the directory look like a server.
    auto undo = [&] {
        RestoreConfigFile();
        Error ignored;
        std::unique_ptr<FileSys> cleaner = FileAt(idPath);
        cleaner->Unlink(&ignored);
        cleaner->stopDir.Set(directory);
        cleaner->RemoveEmptyParents(idPath, &ignored);
    };
    CommandArgs args;
    args.AddArg(serverExecutable);
    args.AddArg("-r");
    args.AddArg(root);

    // server.id holds the client name.
    StrBuf serverId(client);
    // When unicode is set, user and server id are converted from the charset looked up as "auto".
    // If the lookup gives no charset, cvt stays null, the loop stops at once and both names are
    // used as given.
    if (unicode) {
        const int charset = CharSetApi::Lookup("auto");
        std::unique_ptr<CharSetCvt> cvt = charset > 0 ? CharSetCvt::Create(charset, 1) : nullptr;
        StrBuf utf8User(user);
        for (StrBuf* name : {&utf8User, &serverId}) {
            if (!cvt) break;
            StrBuf original(*name);
            size_t n = 0;
            cvt->ResetErr();
            const char* out = cvt->FastCvt(original.Text(), original.Length(), &n);
            // A failed conversion reports the name and both charsets, undoes the start and returns
            // 1.
            if (!out) {
                e->Set(MsgClient::TranslationFailed)
                    << original << CharSetApi::Name(charset) << CharSetApi::Name(1);
                undo();
                return 1;
            }
            name->Set(out, uint32_t(n));
        }
        StrBuf encoded;
        utf8User.PercentEncode(encoded, true, true);
        // The user is passed percent-encoded. The flag differs according to whether encoding
        // changed the name, so a plain name is passed with "-xn".
        args.AddArg(encoded == utf8User ? "-xn" : "-xne");
        args.AddArg("-u");
        args.AddArg(encoded);
    } else {
        args.AddArg("-xnn");
        args.AddArg("-u");
        args.AddArg(user);
    }
    args.AddArg(caseFlag);
    args.AddArg("-q");
    args.AddArg("-Joff");

    std::unique_ptr<FileSys> dirMaker = FileAt(root, FST_DIRECTORY);
    // The root is made by creating the parents of a child path inside it, and its attribute is set
    // before server.id is written.
    dirMaker->MakeParentDirs(Join(root, "file"), e);
    if (!e->Test()) dirMaker->SetAttribute(1, e);
    if (!e->Test()) {
        // server.id gets the (possibly converted) client name plus a newline, written as text.
        serverId.Extend('\n');
        FileAt(idPath, FST_TEXT)->WriteAll(serverId, e);
    }
    if (e->Test()) {
        undo();
        return 1;
    }

    CommandRunnerIO runner;
    StrBuf output;
    // The server runs with empty input. Its trimmed output is shown to ui whatever the status.
    const int status = runner.Run(args, StrBuf(), &output, e);
    output.TrimBlanks();
    if (output.Length() && ui) {
        Error msg;
        msg.Set(MsgClient::ServerOutput) << output;
        ui->Message(&msg);
    }
    // A nonzero status undoes the start and replaces e with a failed-start error. The status
    // itself is returned, so callers treat any nonzero value as failure.
    if (status != 0) {
        undo();
        e->Set(MsgClient::ServerInitFailed);
    }
    return status;
}

int ServerHelper::WriteServerSpec(ClientUser* ui) {
    // Two connections to the personal server are used. The first registers the server spec through
    // "server -i" with specText. The second switches to each stream in the map.
    Error le;
    {
        Client c;
        SetupClient(c, 1, &le);
        if (le.Test()) {
            SaveError(&le);
            return 0;
        }
        specText.Clear();
        specText << "\nServerID: " << client << "\nType: server"
                 << "\nServices: local"
                 << "\nDescription:\n\tDVCS local personal repo\n";
        const char* argv[] = {"-i"};
        RunStep(c, "server-in", "server", 1, argv, ui);
        c.Final(&le);
    }
    // A failure here returns 0, so InitLocalServer skips writing the ignore file.
    if (le.Test() || saved.Test()) {
        if (ui) ui->Message(le.Test() ? &le : &saved);
        SaveError(&le);
        return 0;
    }

    Client c;
    SetupClient(c, 1, &le);
    if (le.Test()) {
        SaveError(&le);
        ReportSaved(ui);
        return 0;
    }
    bool switched = false;
    StrPtr name, value, laterName, laterValue;
    // The loop stops as soon as any step has saved an error.
    for (int i = 0; !saved.Test() && depotMap.GetVarAt(i, name, value); ++i) {
        std::string_view lineStream, rest;
        if (!SplitStream(View(value), lineStream, rest)) continue;
        StrBuf streamText(StrPtr(lineStream.data(), uint32_t(lineStream.size())));
        // streamsSwitched makes each stream switch once. All of its lines are gathered when it is
        // first met, so later lines of the same stream are skipped.
        if (streamsSwitched.GetVar(streamText)) continue;
        streamsSwitched.SetVar(streamText, streamText);

        StrArray args;
        // For example, lines "//depot/main/src/... //x/..." and "//depot/main/doc/... //y/..."
        // become "switch -i -s src/... -s doc/... //depot/main". Switches after the first use -m
        // -c instead of -i.
        if (!switched) {
            args.Put()->Set("-i");
        } else {
            args.Put()->Set("-m");
            args.Put()->Set("-c");
        }
        args.Put()->Set("-s");
        args.Put()->Set(rest.data(), uint32_t(rest.size()));
        for (int j = i + 1; depotMap.GetVarAt(j, laterName, laterValue); ++j) {
            std::string_view s2, rest2;
            if (!SplitStream(View(laterValue), s2, rest2) || s2 != lineStream) continue;
            args.Put()->Set("-s");
            args.Put()->Set(rest2.data(), uint32_t(rest2.size()));
        }
        args.Put()->Set(streamText);
        std::vector<const char*> argv;
        for (int k = 0; k < args.Count(); ++k) argv.push_back(args.Get(k)->Text());
        RunStep(c, "switch", "switch", int(argv.size()), argv.data(), ui);
        switched = true;
    }
    // A map with no stream lines still gets one plain "switch -i".
    if (!switched) {
        const char* argv[] = {"-i"};
        RunStep(c, "switch", "switch", 1, argv, ui);
    }
    c.Final(&le);
    SaveError(&le);
    if (saved.Test()) {
        ReportSaved(ui);
        return 0;
    }
    return 1;
}

void ServerHelper::WriteIgnoreFile(Error* e) {
    StrBuf path = Join(directory, ignoreFile.Text());
    std::unique_ptr<FileSys> f = FileAt(path);
    const int st = f->Stat();
    StrBuf before;
    if ((st & FSF_EXISTS) && !(st & FSF_EMPTY)) {
        // An existing, non-empty ignore file is left untouched when a remote is named, or when it
        // already lists the root directory. Lines ending in "\r\n" are matched too.
        if (remoteName.Length()) return;
        f->ReadAll(&before, e);
        if (e->Test()) return;
        for (std::string_view rest = View(before); !rest.empty();) {
            size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line == kRootName) return;
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        }
    }
    StrBuf text;
    // Lists the settings file name, the ignore setting, common tool directories, the root
    // directory and editor swap files.
    text << configName << "\n"
         << ignoreSetting << "\n.svn\n.git\n.DS_Store\n"
         << kRootName << "\n*.swp\n";
    AddToFile(path, before, text, e);
}

// ---- the remote server ----

int ServerHelper::Discover(const StrPtr* port, ClientUser* ui, Error* e) {
    // port is another facade's port. When null, remotePort is kept, and it falls back to the
    // connection's port in SetupClient.
    if (port) remotePort.Set(*port);
    Client c;
    SetupClient(c, 0, e);
    if (e->Test()) {
        SaveError(e);
        return 0;
    }
    // The info step fills unicode, caseFlag and allowFetch through OutputStat, and SettingsRead
    // records that it ran.
    RunStep(c, "info", "info", 0, nullptr, ui);
    flags |= SettingsRead;
    Error ignored;
    c.Final(&ignored);
    // Returns 1 once info has run, whatever Final reports.
    return 1;
}

int ServerHelper::StartClone(Client& c, const StrPtr* port, Error* e) {
    // After Discover, a remote that refused fetching fails at once, and a given port is ignored in
    // favour of the one already used.
    if ((flags & SettingsRead) && allowFetch == 0)
        saved.Set(MsgClient::ServerNoFetch) << remotePort;
    if (port && !(flags & SettingsRead)) remotePort.Set(*port);
    // A remote already named by an earlier prepare call makes a second prepare call fail.
    if (remoteName.Length()) saved.Set(MsgClient::ServerRemoteCached) << remoteName;
    if (saved.Test()) {
        *e = saved;
        return 0;
    }
    SetupClient(c, 0, e);
    if (e->Test()) {
        SaveError(e);
        return 0;
    }
    if (!(flags & SettingsRead)) {
        // When Discover did not run, the info step runs here on the clone connection, and the same
        // fetch check follows.
        RunStep(c, "info", "info", 0, nullptr, forward);
        flags |= SettingsRead;
        if (allowFetch == 0) {
            saved.Set(MsgClient::ServerNoFetch) << remotePort;
            return FailStep(c, e);
        }
    }
    return 1;
}

int ServerHelper::NotLoggedIn(Client& c, Error* e) {
    // Turns the prompts counted by OutputError into an error and closes the connection. The 1
    // return tells the caller to stop.
    if (notLoggedIn <= 0) return 0;
    saved.Set(MsgClient::ServerRunLogin) << user << remotePort;
    saved.Set(MsgClient::ServerNotLoggedIn) << user << remotePort;
    FailStep(c, e);
    return 1;
}

int ServerHelper::PrepareCloneFromRemote(const StrPtr* port, const StrPtr& remote, ClientUser* ui,
                                         Error* e) {
    forward = ui;
    Client c;
    if (!StartClone(c, port, e)) return 0;
    const char* remotesArgs[] = {"-E", remote.Text()};
    // "remotes -E" finds the named remote, and OutputStat keeps its RemoteID in remoteName.
    RunStep(c, "remotes", "remotes", 2, remotesArgs, ui);
    if (NotLoggedIn(c, e)) return 0;
    if (remoteName.Length()) {
        const char* outArgs[] = {"-o", remoteName.Text()};
        // "remote -o" sends the record through ReadRemoteSpec. Any error saved there wins over
        // Final's.
        RunStep(c, "remote-out", "remote", 2, outArgs, ui);
        c.Final(e);
        if (saved.Test()) {
            *e = saved;
            return 0;
        }
        flags |= ClonePrepared;
        return 1;
    }
    // No matching remote was found, so the clone cannot go on.
    saved.Set(MsgClient::ServerNoRemoteSpec) << remotePort << remote;
    return FailStep(c, e);
}

int ServerHelper::PrepareCloneFromFile(const StrPtr* port, const StrPtr& pathText, ClientUser* ui,
                                       Error* e) {
    forward = ui;
    Client c;
    if (!StartClone(c, port, e)) return 0;

    const std::string_view p = View(pathText);
    // Deep paths map as given, or "/..." under stream when they end in "/...". A shallow "/..."
    // path is too wide. Anything else is one file: "//depot/f.c" maps as stream + "/f.c" and must
    // start with "//", contain a second '/' and not end in '/'.
    const bool deep = IsDeep(p);
    const bool allFiles = p.size() >= 4 && p.substr(p.size() - 4) == "/...";
    bool oneFile = false;
    std::string_view lastPart;
    if (!deep && !allFiles) {
        if (!StartsWith(p, "//") || p.find('/', 2) == std::string_view::npos || p.back() == '/')
            saved.Set(MsgClient::ServerPathUnmapped) << pathText;
        oneFile = true;
        lastPart = p.substr(p.rfind('/') + 1);
    } else if (!deep) {
        saved.Set(MsgClient::ServerPathTooWide) << pathText;
    }
    if (!saved.Test()) {
        const std::string_view head = p.substr(0, p.size() >= 4 ? p.size() - 4 : 0);
        // The last four characters are left out. Any of #%*@ before the first "..." is illegal;
        // with no "..." at all, npos makes any such character count. For example,
        // "//depot/a...b/..." is refused as a wildcard.
        const size_t illegal = head.find_first_of("#%*@");
        const size_t wildcard = head.find("...");
        if (illegal != std::string_view::npos && illegal < wildcard)
            saved.Set(MsgClient::ServerPathIllegal) << pathText;
        else if (wildcard != std::string_view::npos)
            saved.Set(MsgClient::ServerPathWildcard) << pathText;
    }
    if (saved.Test()) return FailStep(c, e);

    const char* loginArgs[] = {"-s"};
    // "login -s" only checks the session; a prompt or expiry message counted by OutputError stops
    // the clone.
    RunStep(c, "login-s", "login", 1, loginArgs, ui);
    if (NotLoggedIn(c, e)) return 0;
    Error ignored;
    c.Final(&ignored);

    // A side that holds a blank is quoted, so that the line still reads as two paths.
    auto side = [](StrBuf& line, std::string_view s) {
        const bool quote = s.find(' ') != std::string_view::npos;
        if (quote) line.Extend('"');
        line.Append(s.data(), uint32_t(s.size()));
        if (quote) line.Extend('"');
    };
    StrBuf local;
    if (oneFile)
        local << stream << "/" << StrBuf(StrPtr(lastPart.data(), uint32_t(lastPart.size())));
    else if (allFiles)
        local << stream << "/...";
    else
        local.Set(pathText);
    StrBuf line;
    side(line, View(local));
    line.Extend(' ');
    side(line, p);
    // The single line is stored under "depotMap". CloneFromRemote writes every value in depotMap,
    // whatever its name.
    depotMap.SetVar("depotMap", line);
    description.Set("auto-generated from clone command");
    // remoteName is set to "origin", which lets CloneFromRemote proceed and blocks a second
    // prepare call through StartClone.
    remoteName.Set("origin");
    flags |= ClonePrepared;
    return 1;
}

int ServerHelper::CloneFromRemote(int depth, int noArchive, ClientUser* ui, Error* e) {
    // One of the two prepare calls must have named a remote first.
    if (!remoteName.Length()) {
        saved.Set(MsgClient::ServerNoRemote);
        *e = saved;
        return 0;
    }
    Client c;
    SetupClient(c, 1, e);
    if (e->Test()) {
        SaveError(e);
        return 0;
    }

    StrPtr name, value;
    specText.Clear();
    // The remote spec is written to the personal server as a form: Address is the remote port, the
    // options come from the remote record, and each map line and limit goes on its own
    // tab-indented line.
    specText << "\nRemoteID: origin"
             << "\nAddress: " << remotePort << "\nOwner: " << user << "\nOptions: " << remoteOptions
             << "\nDescription: ";
    AppendIndentedValue(specText, description);
    specText << "\nDepotMap:\n";
    for (int i = 0; depotMap.GetVarAt(i, name, value); ++i) specText << "\t" << value << "\n";
    if (archiveLimits.GetVarCount()) {
        specText << "\nArchiveLimits:\n";
        for (int i = 0; archiveLimits.GetVarAt(i, name, value); ++i)
            specText << "\t" << value << "\n";
    }

    const char* inArgs[] = {"-i"};
    RunStep(c, "remote-in", "remote", 1, inArgs, ui);
    if (saved.Test()) {
        ReportSaved(ui);
        return FailStep(c, e);
    }

    Error cloning;
    cloning.Set(MsgClient::ServerCloning) << remotePort;
    if (ui) ui->Message(&cloning);
    // Errors saved up to this point have been handled, so the fetch starts with saved empty.
    saved.Clear();

    StrBuf depthText;
    depthText << depth;
    std::vector<const char*> fetchArgs;
    // A depth of 0 passes no -m, and noArchive adds -A.
    if (depth) {
        fetchArgs.push_back("-m");
        fetchArgs.push_back(depthText.Text());
    }
    if (noArchive) fetchArgs.push_back("-A");
    RunStep(c, "fetch", "fetch", int(fetchArgs.size()), fetchArgs.data(), ui);
    const char* counterArgs[] = {"maxCommitChange"};
    RunStep(c, "counter", "counter", 1, counterArgs, ui);

    // A zero counter (nothing fetched, or no counter reported) closes the connection and returns
    // 0. The spec is then not rewritten.
    if (!maxCommitChange) {
        c.Final(e);
        return 0;
    }
    const char* outArgs[] = {"-o", "origin"};
    // The spec just written is read back from the personal server through OutputStat into
    // depotMap, then rewritten with LastPush set to maxCommitChange.
    RunStep(c, "remote-out2", "remote", 2, outArgs, ui);
    if (saved.Test()) {
        ReportSaved(ui);
        return FailStep(c, e);
    }
    specText.Clear();
    bool mapHeader = false, limitsHeader = false;
    for (int i = 0; depotMap.GetVarAt(i, name, value); ++i) {
        std::string_view n = View(name);
        // These two fields are left out of the form that is written back.
        if (n == "specFormatted" || n == "func") continue;
        if (n == "Description") {
            specText << name << ": ";
            AppendIndentedValue(specText, value);
            // Guarantees the Description field ends in a newline so the next field starts its own
            // line.
            if (!specText.Length() || specText[specText.Length() - 1] != '\n')
                specText.Extend('\n');
        } else if (StartsWith(n, "DepotMap")) {
            if (!mapHeader) specText << "DepotMap:\n";
            mapHeader = true;
            specText << "\t" << value << "\n";
        } else if (StartsWith(n, "ArchiveLimits")) {
            if (!limitsHeader) specText << "ArchiveLimits:\n";
            limitsHeader = true;
            specText << "\t" << value << "\n";
        } else if (n == "LastPush") {
            // LastPush takes the fetched counter, but only when the record already has a LastPush
            // field.
            specText << "LastPush:\n\t" << maxCommitChange << "\n";
        } else {
            specText << name << ":\n\t" << value << "\n";
        }
    }
    RunStep(c, "remote-in", "remote", 1, inArgs, ui);
    c.Final(e);
    return 1;
}

// ---- ServerHelperApi ----

ServerHelperApi::ServerHelperApi(Error* e) : helper(std::make_unique<ServerHelper>(e)) {}

ServerHelperApi::~ServerHelperApi() = default;

// A facade is either local (directory set) or remote (port set). Setting one after the other
// fails, and a null argument counts as empty.
int ServerHelperApi::SetDirectory(const char* dir, Error* e) {
    if (port.Length()) {
        e->Set(MsgClient::ServerApiIsRemote);
        return 0;
    }
    helper->SetDirectory(StrBuf(dir ? dir : ""));
    return 1;
}

int ServerHelperApi::SetPort(const char* p, Error* e) {
    if (helper->GetDirectory().Length()) {
        e->Set(MsgClient::ServerApiIsLocal);
        return 0;
    }
    port.Set(p ? p : "");
    return 1;
}

void ServerHelperApi::SetUser(const char* v) {
    helper->SetUser(StrBuf(v ? v : ""));
}

void ServerHelperApi::SetClient(const char* v) {
    helper->SetClient(StrBuf(v ? v : ""));
}

void ServerHelperApi::SetUnicode(int v) {
    helper->SetUnicode(v);
}

void ServerHelperApi::SetCaseSensitive(const char* v, Error* e) {
    helper->SetCaseSensitive(StrBuf(v ? v : ""), e);
}

int ServerHelperApi::Exists(ClientUser* ui, Error* e) {
    return helper->Exists(ui, e);
}

// The remote facade's port is passed. A null remote leaves the helper's remote port as it was.
int ServerHelperApi::Discover(ServerHelperApi* remote, ClientUser* ui, Error* e) {
    return helper->Discover(remote ? &remote->port : nullptr, ui, e);
}

int ServerHelperApi::InitLocalServer(ClientUser* ui, Error* e) {
    return helper->InitLocalServer(ui, e);
}

int ServerHelperApi::PrepareCloneFromRemote(ServerHelperApi* remote, const char* name,
                                            ClientUser* ui, Error* e) {
    return helper->PrepareCloneFromRemote(remote ? &remote->port : nullptr,
                                          StrBuf(name ? name : ""), ui, e);
}

int ServerHelperApi::PrepareCloneFromFile(ServerHelperApi* remote, const char* path, ClientUser* ui,
                                          Error* e) {
    return helper->PrepareCloneFromFile(remote ? &remote->port : nullptr, StrBuf(path ? path : ""),
                                        ui, e);
}

int ServerHelperApi::CloneFromRemote(int depth, int noArchive, ClientUser* ui, Error* e) {
    return helper->CloneFromRemote(depth, noArchive, ui, e);
}
