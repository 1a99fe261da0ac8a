// The client services through which the server creates, replaces, deletes, moves, checks,
// converts and reads files in the workspace and asks the user to edit or type data, with the
// Client's lookup of the files a message names: every path is checked before a file is touched.
#include "client/clientservices.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "client/client.h"
#include "client/clientaltsynchandler.h"
#include "client/clientfile.h"
#include "client/clienthandles.h"
#include "client/clientscript.h"
#include "client/clientuser.h"
#include "map/ignore.h"
#include "support/charsetapi.h"
#include "support/charsetcvt.h"
#include "support/environmentstore.h"
#include "support/error.h"
#include "support/fileio.h"
#include "support/filesys.h"
#include "support/hostfacts.h"
#include "support/md5digest.h"
#include "support/msgclient.h"
#include "support/msgsupp.h"
#include "support/pathconfinement.h"
#include "support/pathsys.h"
#include "support/shellwords.h"
#include "support/strarray.h"
#include "support/strheld.h"
#include "support/strutil.h"
#include "support/tunables.h"
#include "support/workinterrupt.h"

namespace {

// Character sets a utf8 file is written in: without and with a byte-order mark.
constexpr int CharSetUtf8 = 1;
constexpr int CharSetUtf8Bom = 18;

// filesys.client.nullsync as the last client-OpenFile of this thread saw it: while set, the
// received file's writes and close do nothing either.
thread_local int nullSync = 0;

Client* AsClient(Rpc* rpc) {
    return static_cast<Client*>(rpc);
}

// Flags for which the value "false" counts as absent.
bool Flag(const StrPtr* value) {
    return value && !(*value == "false");
}

StrPtr Literal(const char* text) {
    return StrPtr(text, uint32_t(strlen(text)));
}

// An optional variable's value; empty when absent.
StrPtr Optional(const StrPtr* value) {
    return value ? *value : StrPtr("", 0);
}

bool IsRw(const StrPtr* perms) {
    return perms && *perms == "rw";
}

bool Exists(int stat) {
    return stat & (FSF_EXISTS | FSF_SYMLINK);
}

bool IsDirectory(int stat) {
    return (stat & FSF_EXISTS) && (stat & FSF_DIRECTORY) && !(stat & FSF_SYMLINK);
}

bool IsRegular(int stat) {
    return (stat & FSF_EXISTS) && !(stat & (FSF_DIRECTORY | FSF_SYMLINK | FSF_SPECIAL));
}

// The digest of an existing file's content by digest type name.
void FileDigest(FileSys* f, const StrPtr& typeName, StrBuf* out, Error* e) {
    out->Clear();
    f->ContentBlobDigest(DigestTypeNumber(typeName), out, e);
}

// The number of names in a directory; 0 for anything else, also where the path leads out of
// the roots, which each read checks as it acts.
int DirectoryEntryCount(const StrPtr& path, const std::shared_ptr<const PathConfinement>& roots) {
    auto dir = FileSys::Create(FST_DIRECTORY);
    dir->SetPath(path);
    dir->SetConfinement(roots);
    if (!IsDirectory(dir->Stat())) return 0;
    Error e;
    std::unique_ptr<StrArray> names = dir->ListDirectory(&e);
    return names && !e.Test() ? names->Count() : 0;
}

// The same for a path of the server's that nothing has checked yet.
int DirectoryEntryCount(Client* client, const StrPtr& path) {
    std::unique_ptr<FileSys> dir = client->FileInRoots(path, FST_DIRECTORY);
    return dir ? DirectoryEntryCount(dir->Path(), dir->GetConfinement()) : 0;
}

// Records a failure under a handle name, so that the acknowledgement that follows declines.
void MarkHandleFailed(Client* client, const StrPtr* handle) {
    if (!handle) return;
    if (HandleEntry* entry = client->GetHandles().Find(*handle, nullptr)) {
        entry->anyError = 1;
        return;
    }
    auto marker = std::make_unique<LastChance>();
    marker->SetError();
    Error e;
    // Deleting the registered marker leaves its failure flag in the new entry.
    delete client->GetHandles().Register(*handle, std::move(marker), &e);
}

// Which received files have their running digest fed by the handler with the data as it
// arrives (the server's form of the content): plain text kinds, whose bytes the file layer
// changes on the way to disk, and the Apple and resource files, which it splits. The file
// layer feeds the others with what it writes.
bool HandlerFeedsDigest(FileSysType type) {
    if (type & FST_M_APPLE) return true;
    if ((type & FST_MASK) == FST_RESOURCE) return true;
    return IsTextKind(type) && !(type & FST_C_MASK);
}

void Fail(Client* client, ClientFile* file, Error* e) {
    file->SetError();
    client->ReportError(e);
}

// Sets a file's permissions to writable or read-only; a file we cannot chmod in place is copied.
void MakeWritable(FileSys* f, bool writable, Error* e) {
    f->ChmodByCopy(writable ? FPM_RW : FPM_RO, e);
}

// client-OpenFile: prepares where the received file is written. Returns false when the file
// failed (the error is set). `seen` is what the path check's walk has just seen at the last name;
// `digestType` and `noclobber` are the message's variables of those names, which the caller has
// read already.
bool PrepareTarget(Client* client, ClientFile* cf, const StrPtr& path, const EntrySeen& seen,
                   const StrPtr* digestType, bool noclobber, Error* e) {
    FileSys* f = cf->file.get();
    if (digestType && FileSys::FileExists(f->Path().Text())) {
        StrBuf have;
        Error de;
        FileDigest(f, *digestType, &have, &de);
        if (de.Test() || !SameDigest(have, client->GetVar("digest"))) {
            e->Set(MsgClient::ModifiedFile) << "update" << path;
            return false;
        }
    }
    // The path check walked to the last name moments ago, in this same message: when the file
    // object's status is nothing but lstat(2) of its path, what the walk saw is that status, and
    // a missing name in a directory that exists needs no directory made.
    const bool useSeen = seen.known && f->StatIsOfPath();
    int stat = !useSeen ? f->Stat() : seen.found ? FileIO::StatBits(seen.sb) : 0;
    if (noclobber && (stat & FSF_WRITEABLE) && !(stat & FSF_SYMLINK)) {
        e->Set(MsgClient::CantClobber) << path;
        return false;
    }
    if (IsRegular(stat)) {
        // The workspace file stays as it is until the received one is complete and committed.
        ClientUser* ui = client->GetUi();
        std::unique_ptr<FileSys> temp = ui ? ui->File(f->GetType()) : FileSys::Create(f->GetType());
        if (!temp) {
            e->Set(MsgClient::ErrorOpeningFile);
            return false;
        }
        temp->contentCharset = f->contentCharset;
        temp->MakeTempBeside(f->Path());
        temp->SetDeleteOnClose();
        temp->SetConfinement(f->GetConfinement());
        cf->target = std::move(cf->file);
        cf->file = std::move(temp);
        return true;
    }
    if (stat & FSF_SYMLINK) {
        f->Unlink(e);
        if (e->Test()) return false;
        f->SetDeleteOnClose();
        return true;
    }
    if (stat & FSF_EXISTS) {
        Error ignored;
        f->ChmodByCopy(FPM_RW, &ignored);
        return true;
    }
    Error de;
    // A file the check created stands in its directory already, and the file object writes to
    // it through the descriptor of that create, which walks no path: nothing to make or check.
    if (!seen.created) {
        if (useSeen)
            f->ParentDirsExist(f->Path(), &de);
        else
            f->MakeParentDirs(f->Path(), &de);
    }
    if (de.Test()) {
        e->Set(MsgClient::CantMakeDir) << path;
        return false;
    }
    f->SetDeleteOnClose();
    f->ExpectNewFile();
    return true;
}

// client-CloseFile: a received symbolic link must point inside the permitted roots.
void CheckLinkTarget(Client* client, ClientFile* cf, Error* e) {
    const StrPtr& linkPath = cf->target ? cf->target->Path() : cf->file->Path();
    const char* text = cf->linkText.Text();
    const char* newline = static_cast<const char*>(memchr(text, '\n', cf->linkText.Length()));
    StrBuf link;
    link.Set(text, newline ? uint32_t(newline - text) : cf->linkText.Length());

    // The text is read from the directory the link really lives in: a path without a
    // directory part lies in the current directory, and ".." in the text climbs from there.
    std::unique_ptr<PathSys> dir = PathSys::Create();
    if (FileSys::IsRelativePath(linkPath)) {
        StrBuf cwd;
        FileSys::CurrentDirectory(cwd);
        dir->SetFromLocal(cwd, linkPath);
    } else {
        dir->Set(linkPath);
    }
    dir->MoveToParent(nullptr);
    std::unique_ptr<PathSys> resolved = PathSys::Create();
    resolved->SetFromLocal(*dir, link);
    auto probe = FileSys::Create(FST_BINARY);
    probe->SetPath(*resolved);
    client->CheckClientPath(probe.get(), e);
}

// Writes the type and status of client-CheckFile and answers.
void AnswerCheck(Client* client, const StrPtr& type, const char* status, const StrPtr& confirm) {
    StrBuf answerType(type);
    StrBuf name(confirm);
    client->SetVar("type", answerType);
    client->SetVar("status", status);
    client->Confirm(name);
}

// A message for the user that ends the handler without an answer: shown and counted.
void TellAndCount(Client* client, Error* message) {
    if (message->GetSeverity() >= E_FAILED) client->CountError();
    if (ClientUser* ui = client->GetUi()) ui->Message(message);
    message->Clear();
}

// client-CheckFile with "checkLinks": a symbolic link to a directory at the path, or a linked
// directory between the file and the "checkLinks" directory, keeps the file from being added.
// Only what lies inside the roots is looked at: a path that leads out is missing, and a link
// whose directory lies outside is no link to a directory. Returns the link found, or an empty
// text.
void FindLinkOnTheWay(Client* client, const StrPtr& path, const StrPtr& top, int64_t linkCount,
                      StrBuf* found) {
    found->Clear();
    std::unique_ptr<FileSys> probe = client->FileInRoots(path, FST_BINARY);
    if (!probe) return;
    const std::shared_ptr<const PathConfinement>& roots = probe->GetConfinement();
    if ((probe->Stat() & FSF_SYMLINK) && linkCount < 3) {
        auto through = FileSys::Create(FST_DIRECTORY);
        StrBuf slash(path);
        slash.Append("/");
        through->SetPath(slash);
        through->SetConfinement(roots);
        if (through->Stat() & FSF_DIRECTORY) {
            found->Set(path);
            return;
        }
    }
    // The directories from the file's own upwards, each checked in turn, are the leading parts
    // of its directory: one walk of that tells which of them are links, and where each is.
    std::unique_ptr<PathSys> dir = PathSys::Create();
    dir->Set(path);
    if (!dir->MoveToParent(nullptr) || !dir->Length()) return;
    std::vector<NameSeen> names;
    ResolveEachName(*dir, &names);
    std::vector<uint32_t> ends;
    for (uint32_t i = 0; i < dir->Length(); i++)
        if ((*dir)[i] != '/' && (i + 1 == dir->Length() || (*dir)[i + 1] == '/'))
            ends.push_back(i + 1);
    for (size_t i = std::min(ends.size(), names.size()); i-- > 0;) {
        const StrPtr leading(dir->Text(), ends[i]);
        if (names[i].link && (!roots || roots->HoldsResolved(names[i].entry))) {
            found->Set(leading);
            return;
        }
        if (leading.Length() == top.Length() &&
            !StrUtil::Compare(StrBuf(leading).Text(), top.Text()))
            return;
    }
}

}  // namespace

// The shared steps of the workspace handlers.

bool ClientServices::NothingThere(FileSys* f, Error* e) {
    const int err = f->StatErrno();
    if (!err || err == ENOENT || err == ENOTDIR) return true;
    errno = err;
    e->SysError("stat", f->Path());
    return false;
}

void ClientServices::WarnNotRead(Client* client, const Error& why) {
    for (const ErrorId* id : {&MsgSupp::NotRegularFile, &MsgSupp::ChangedWhileRead}) {
        if (!why.CheckId(*id)) continue;
        // The file layer's message, as a warning: the command goes on, and so does the
        // caller's run at its default exception level.
        const ErrorId warning = {ErrorId::MakeCode(id->SubSystem(), id->SubCode(), E_WARN,
                                                   id->Generic(), id->ArgCount()),
                                 id->fmt};
        StrPtr* file = why.GetDict() ? why.GetDict()->GetVar("file") : nullptr;
        Error told;
        told.Set(warning) << (file ? *file : StrPtr("", 0));
        if (ClientUser* ui = client->GetUi()) ui->Message(&told);
        return;
    }
}

std::unique_ptr<FileSys> Client::FileFromVars(const char* pathVar, const char* typeVar, Error* e,
                                              EntrySeen* seen) {
    StrPtr* path = GetFileNameDict()->GetVar(pathVar, e);
    if (!path) {
        ReportError(e);
        return nullptr;
    }
    StrPtr* typeText = typeVar ? GetVar(typeVar) : nullptr;
    FileSysType type = ParseFileType(typeText, e);
    if (e->Test()) {
        if (GetServerProtocol() > 53) {
            ReportError(e);
            return nullptr;
        }
        e->Clear();
    }
    ClientUser* ui = GetUi();
    std::unique_ptr<FileSys> f = ui ? ui->File(type) : FileSys::Create(type);
    if (!f) {
        e->Set(MsgClient::ErrorOpeningFile);
        ReportError(e);
        return nullptr;
    }
    f->contentCharset = GetContentCharset();
    // The file layer reads "-" as a standard stream; from the server it names a file.
    const StrPtr dashFile("./-", 3);
    f->SetPathChecked(*path == "-" ? dashFile : *path, e);
    if (e->Test() || !CheckClientPath(f.get(), e, seen)) {
        ReportError(e);
        return nullptr;
    }
    // Only a utf8 file reads the byte-order-mark choice: no look-up for the others.
    StrPtr* bom = (type & FST_MASK) == FST_UTF8 ? GetVar("utf8bom") : nullptr;
    if (bom) {
        int64_t v = 0;
        StrBuf text(*bom);
        if (StrUtil::ParseInt64Strict(text.Text(), v))
            f->contentCharset = v ? CharSetUtf8Bom : CharSetUtf8;
    }
    return f;
}

std::unique_ptr<FileSys> Client::FileFromPathVar(Error* e, EntrySeen* seen) {
    return FileFromVars("path", "type", e, seen);
}

std::unique_ptr<FileSys> Client::FileFromVar(const char* name, Error* e) {
    return FileFromVars(name, "type", e);
}

std::unique_ptr<FileSys> Client::FileInRoots(const StrPtr& path, FileSysType type) {
    Error e;
    ClientUser* ui = GetUi();
    std::unique_ptr<FileSys> f = ui ? ui->File(type) : FileSys::Create(type);
    if (!f) return nullptr;
    f->contentCharset = GetContentCharset();
    f->SetPathChecked(path, &e);
    if (e.Test() || !CheckClientPath(f.get(), &e)) return nullptr;
    return f;
}

int ClientIgnores(Client* client, const StrPtr& path, bool directory) {
    Ignore* ignore = client->GetIgnore();
    if (!ignore) return 0;
    EnvironmentStore* enviro = client->GetEnviro();
    const char* name = enviro ? enviro->Get("Z8CONFIG") : nullptr;
    StrBuf config(name ? name : "");
    const StrPtr* configName = name ? &config : nullptr;
    return directory ? ignore->RejectDir(path, client->GetIgnoreFile(), configName)
                     : ignore->Reject(path, client->GetIgnoreFile(), configName);
}

int Client::CheckClientPath(FileSys* f, Error* e, EntrySeen* seen) {
    // Built again for every file (it follows HOME), in a buffer kept for the next one.
    StrPtr registryMachine;
    RegistryStandInFiles(&registryUserFile, &registryMachine);
    const char* enviroFile = enviro ? enviro->GetEnviroFilePath() : nullptr;
    const StrPtr protectedFiles[] = {
        GetTicketFile(),
        GetTrustFile(),
        enviroFile ? StrPtr(enviroFile, uint32_t(strlen(enviroFile))) : StrPtr(),
        registryUserFile,
        registryMachine,
    };
    // The temporary directory is only asked for when there are roots to add it to.
    const StrPtr& clientPath = GetClientPath();
    return CheckClientPathAgainst(
        f, clientPath, clientPath.Length() ? GetTempDir() : StrPtr(), protectedFiles,
        int(sizeof protectedFiles / sizeof protectedFiles[0]), e, seen, &protectedKinds);
}

namespace {

// Whether a search of the list loads a script of this name (the last name of a path) from where
// its relative entries look.
bool RelativeEntriesLoad(const char* list, const StrPtr& name) {
    // Only a script name is looked at further: most files written are none, and every script
    // name ends in ".lua".
    return list && name.Length() >= 4 && !memcmp(name.End() - 4, ".lua", 4) &&
           ClientScript::RelativeEntryLoads(StrPtr(list, uint32_t(strlen(list))), name);
}

// The places the absolute entries of the list load scripts from, appended to out.
void ScriptPlaces(const char* list, std::vector<GuardedPlace>* out) {
    // Most lists name no absolute entry: those are not split.
    if (!list || !strchr(list, '/')) return;
    std::vector<std::pair<std::string, std::string>> entries;
    ClientScript::AbsoluteEntries(StrPtr(list, uint32_t(strlen(list))), &entries);
    for (auto& [dir, prefix] : entries) {
        GuardedPlace place;
        if (!ResolvePathOnTheWay(StrPtr(dir.data(), uint32_t(dir.size())), &place.dir,
                                 &place.onTheWay))
            continue;
        place.prefix = std::move(prefix);
        place.suffix = ClientScript::kScriptSuffix;
        out->push_back(std::move(place));
    }
}

}  // namespace

int Client::CheckNotReadByClient(FileSys* f, Error* e) {
    const StrPtr& path = f->Path();
    const StrPtr name = LastPathName(path);
    // Asked for every file written and mostly unset: not asked again until the store changes.
    const char* config = enviro ? LookupUnlessUnset("Z8CONFIG", configUnsetAt) : nullptr;
    const char* extensions =
        enviro ? LookupUnlessUnset("Z8EXTENSIONS", extensionsUnsetAt) : nullptr;
    // Single sign-on adds the first word of its setting to the search path.
    StrBuf signOn;
    if (const StrPtr& sso = GetLoginSSO(); !(sso == "unset")) {
        std::vector<StrBuf> words;
        Error split;
        SplitShellWords(sso, words, &split);
        if (!words.empty()) signOn.Set(words[0]);
    }
    const char* signOnList = signOn.Length() ? signOn.Text() : nullptr;
    bool refused = (config && *config && name == config) || RelativeEntriesLoad(extensions, name) ||
                   RelativeEntriesLoad(signOnList, name);
    if (!refused) {
        std::vector<GuardedPlace> places;
        ScriptPlaces(extensions, &places);
        ScriptPlaces(signOnList, &places);
        if (places.empty()) return 1;
        auto guarded =
            PathConfinement::Guarding(f->GetConfinement(), std::move(places), GetClientPath());
        if (guarded->Holds(path, false, nullptr)) {
            f->SetConfinement(std::move(guarded));
            return 1;
        }
    }
    e->Set(MsgClient::NotUnderClientPath) << path << GetClientPath();
    ReportError(e);
    return 0;
}

// client-OpenFile, client-OpenDiff, client-OpenMatch

void ClientServices::OpenFile(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    nullSync = Tunables::Get(TN_FILESYS_CLIENT_NULLSYNC);
    if (nullSync) return;
    client->ResetTransDicts();
    StrPtr* pathVar = client->GetVar("path", e);
    StrPtr* handleVar = client->GetVar("handle", e);
    StrPtr* funcVar = client->GetVar("func", e);
    if (!pathVar || !handleVar || !funcVar) return;
    // A copy of the name, which callbacks made below could replace with the received message;
    // handle names are short, so it stays on the stack.
    const StrHeld<64> heldHandle(*handleVar);
    const StrPtr& handle = heldHandle.Get();
    // What the function name decides, taken now rather than keeping a copy of the name.
    const bool match = *funcVar == "client-OpenMatch";
    const bool diff = match || *funcVar == "client-OpenDiff";
    client->SetSyncTime(0);

    EntrySeen seen;
    const bool rw = IsRw(client->GetVar("perms"));
    const StrPtr* digestType = client->GetVar("digestType");
    const bool noclobber = Flag(client->GetVar("noclobber"));
    // A file about to be written at its own path may be created by the path check, in the call
    // that looks at the path. Not for a diff or match (a temporary file is written instead), a
    // digest to compare or noclobber (what stands at the path is looked at first), nor while a
    // file object is open under the handle: registering deletes it, which removes what it made.
    if (!diff && !digestType && !noclobber) {
        HandleEntry* old = client->GetHandles().Find(handle, nullptr);
        if (!old || !old->value) seen.createAs = rw ? FPM_RW : FPM_RO;
    }
    std::unique_ptr<FileSys> f = client->FileFromPathVar(e, &seen);
    if (f && !diff && !client->CheckNotReadByClient(f.get(), e)) f.reset();
    auto owned = std::make_unique<ClientFile>(std::move(f));
    ClientFile* cf = owned.get();
    if (!cf->file) e->Set(MsgClient::ErrorOpeningFile);
    if (e->Test()) {
        // The cause was reported where it arose.
        e->Clear();
        cf->SetError();
    }
    // Registering deletes a file object still open under the handle, which removes a file it
    // created: what the walk saw may then no longer stand.
    if (HandleEntry* old = client->GetHandles().Find(handle, nullptr); old && old->value) seen = {};
    if (!client->GetHandles().Register(handle, std::move(owned), e)) return;
    if (cf->GetError()) return;
    if (handle == "sync") client->GetHandles().TakeAnyError(handle);

    FileSys* file = cf->file.get();
    if (diff) {
        cf->diffMode = 1;
        file->SetDeleteOnClose();
        cf->diffPath.Set(file->Path());
        if (StrPtr* flags = client->GetVar("diffFlags")) cf->diffFlags.Set(*flags);
        // In the Client's temporary directory: the one its client path check admits.
        file->MakeTempInTempDir(client->GetTempDir());
        // Kept for the matching that client-CloseMatch starts.
        if (match) client->StartMatch(cf, e);
        if (e->Test()) return;
    } else {
        // The workspace file's object lives as long as the handle's (as the file written or as
        // the target a temporary replaces), and its path stays: no copy of it is needed.
        const StrPtr& path = file->Path();
        if (!PrepareTarget(client, cf, path, seen, digestType, noclobber, e)) {
            // A file the path check created goes: a failed file leaves nothing behind.
            file->DropCreated();
            Fail(client, cf, e);
            return;
        }
        file = cf->file.get();
        file->perms = rw ? FPM_RW : FPM_RO;
        if (StrPtr* time = client->GetVar("time")) file->modTime = Number(time);
        // The sync time is the closed file's own time unless the server gives one: read from
        // the descriptor as it closes, which neither walks the path nor needs the roots.
        file->NoteModTimeAtClose();
        // The file layer reserves the announced size and cuts the file back to what was
        // written when it closes.
        if (StrPtr* size = client->GetVar("fileSize"))
            file->sizeHint = std::max<int64_t>(Number(size), 0);
        if (StrPtr* serverSize = client->GetVar("serverSize")) {
            int64_t size = Number(serverSize);
            ClientUser* ui = client->GetUi();
            std::unique_ptr<ClientProgress> progress = ui ? ui->CreateProgress(2, size) : nullptr;
            if (progress) {
                cf->progress = std::make_unique<ClientProgressReport>(std::move(progress));
                cf->progress->SetDescription(path);
                cf->progress->SetUnits(3);
                cf->progress->SetTotal(int(std::clamp<int64_t>(size / 1024, 0, INT_MAX)));
            }
        }
    }

    // The content converter goes in first: utf8 and utf16 files replace it with their own
    // when they open.
    file->SetConverter(client->GetContentConverter(0));
    file->Open(FOM_WRITE, e);
    StrPtr* digest = client->GetVar("digest");
    FileSysType type = file->GetType();
    if (!e->Test() && !digestType && digest && Tunables::Get(TN_LBR_VERIFY_OUT) &&
        (type & FST_MASK) != FST_SYMLINK) {
        cf->expectedDigest.Set(*digest);
        cf->runningDigest = std::make_unique<Md5Digest>();
        if (!HandlerFeedsDigest(type)) file->SetDigest(cf->runningDigest.get());
    }
    if (e->Test()) Fail(client, cf, e);
}

// client-WriteFile, client-WriteDiff, client-WriteMatch

void ClientServices::WriteFile(Rpc* rpc, Error* e) {
    if (nullSync) return;
    Client* client = AsClient(rpc);
    StrPtr* data = client->GetVar("data", e);
    if (!data) return;
    ClientFile* cf = HandleObject<ClientFile>(client, e);
    if (!cf || cf->GetError()) return;
    FileSys* file = cf->file.get();
    if (cf->runningDigest && HandlerFeedsDigest(file->GetType())) cf->runningDigest->Update(*data);
    // Received values are below 2^31 bytes: an int holds every length.
    file->Write(data->Text(), int(data->Length()), e);
    // Only the link text's first line counts, and no link is longer than PATH_MAX.
    if ((file->GetType() & FST_MASK) == FST_SYMLINK && cf->linkText.Length() <= PATH_MAX)
        cf->linkText.Append(data->Text(), std::min<uint32_t>(data->Length(), PATH_MAX + 1));
    if (cf->progress) cf->progress->Increment(int(data->Length() / 1024), e->Test() ? 2 : 0);
    if (e->Test()) Fail(client, cf, e);
}

// client-CloseFile, client-CloseDiff, client-CloseMatch

void ClientServices::CloseFile(Rpc* rpc, Error* e) {
    if (nullSync) return;
    Client* client = AsClient(rpc);
    StrPtr* handleVar = client->GetVar("handle", e);
    StrPtr* funcVar = client->GetVar("func", e);
    if (!handleVar || !funcVar) return;
    const bool match = *funcVar == "client-CloseMatch";
    bool commit = client->GetVar("commit") != nullptr;
    ClientFile* cf = HandleObject<ClientFile>(client, *handleVar, e);
    if (!cf) return;
    std::unique_ptr<ClientFile> owned(cf);  // deleted at the end, removing what was not kept
    FileSys* file = cf->file.get();
    if (!file) {
        cf->SetError();
        return;
    }

    if (!cf->GetError() && (file->GetType() & FST_MASK) == FST_SYMLINK &&
        Tunables::Get(TN_FILESYS_RESTRICTSYMLINKS) && client->GetClientPath().Length())
        CheckLinkTarget(client, cf, e);

    // Closing cuts a transfer shorter than its announced size back to what arrived, so no
    // reserved zeros are left in the file.
    Error closeError;
    file->Close(cf->GetError() || e->Test() ? &closeError : e);
    int64_t syncTime = file->modTime;
    if (!syncTime) {
        syncTime = file->ModTimeAtClose();
        if (syncTime < 0) syncTime = file->StatModeTime();
    }
    client->SetSyncTime(int(syncTime));

    if (commit && !cf->GetError() && !e->Test() && cf->runningDigest) {
        StrBuf computed;
        cf->runningDigest->FinalHex(&computed);
        if (!SameDigest(computed, &cf->expectedDigest))
            e->Set(MsgClient::DigestMisMatch) << (cf->target ? cf->target->Path() : file->Path())
                                              << computed << cf->expectedDigest;
    }

    if (!cf->GetError() && !e->Test()) {
        if (match) {
            // The received file stays under its handle for client-AckMatch.
            owned.release();
            client->FinishMatch(cf, e);
            if (cf->progress) cf->progress->Increment(0, e->Test() ? 2 : 1);
            return;
        }
        if (cf->diffMode) {
            ClientUser* ui = client->GetUi();
            std::unique_ptr<FileSys> workspace =
                ui ? ui->File(file->GetType()) : FileSys::Create(file->GetType());
            if (workspace && ui) {
                workspace->contentCharset = file->contentCharset;
                workspace->SetPath(cf->diffPath);
                // The workspace file is read under the roots its path was checked against.
                workspace->SetConfinement(file->GetConfinement());
                ui->Diff(file, workspace.get(), 0, cf->diffFlags.Text(), e);
            }
        } else if (commit) {
            if (cf->target) file->Rename(cf->target.get(), e);
            if (!e->Test()) file->ClearDeleteOnClose();
        }
    }

    bool failed = cf->GetError() || e->Test();
    if (cf->progress) cf->progress->Increment(0, failed ? 2 : 1);
    if (e->Test()) Fail(client, cf, e);
}

// client-DeleteFile

void ClientServices::DeleteFile(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    bool noclobber = Flag(client->GetVar("noclobber"));
    StrPtr* handle = client->GetVar("handle");
    StrPtr* rmdir = client->GetVar("rmdir");
    StrPtr* revertMoveRmdir = client->GetVar("revertmovermdir");
    StrPtr* digest = client->GetVar("digest");
    StrPtr* digestType = client->GetVar("digestType");
    StrPtr* confirm = client->GetVar("confirm");
    client->SetSyncTime(0);

    std::unique_ptr<FileSys> f = client->FileFromPathVar(e);
    if (!f) {
        // Nothing was deleted: the acknowledgement must not say it was.
        MarkHandleFailed(client, handle);
    } else {
        int stat = f->Stat();
        if (IsDirectory(stat)) {
            // A directory is left alone.
        } else if (digestType && Exists(stat) && [&] {
                       StrBuf have;
                       Error de;
                       FileDigest(f.get(), *digestType, &have, &de);
                       return de.Test() || !SameDigest(have, digest);
                   }()) {
            MarkHandleFailed(client, handle);
            e->Set(MsgClient::ModifiedFile) << "delete" << f->Path();
            client->ReportError(e);
        } else if (noclobber && handle && (stat & FSF_WRITEABLE) && !(stat & FSF_SYMLINK)) {
            MarkHandleFailed(client, handle);
            e->Set(MsgClient::CantClobber) << f->Path();
            client->ReportError(e);
        } else if (revertMoveRmdir && DirectoryEntryCount(client, *revertMoveRmdir) >= 2) {
            MarkHandleFailed(client, handle);
            e->Set(MsgClient::DirNotEmpty) << *revertMoveRmdir;
            client->ReportError(e);
            return;
        } else {
            f->Unlink(e);
            if (e->Test()) {
                // The failure matters when the file may still be there: it existed (for a file
                // with forks, one still exists after the delete), or it could not be examined.
                const int seen = (f->GetType() & FST_M_APPLE) ? f->Stat() : stat;
                Error unseen;
                if (Exists(seen) || !NothingThere(f.get(), &unseen)) {
                    // Never answered as deleted; without a handle the acknowledgement cannot
                    // say so, but the error counts all the same.
                    MarkHandleFailed(client, handle);
                    client->ReportError(e);
                    if (handle && Exists(stat) && !(stat & FSF_WRITEABLE)) {
                        Error ignored;
                        f->Chmod(FPM_RO, &ignored);
                    }
                } else {
                    e->Clear();
                }
            }
        }
        if (Flag(rmdir) || revertMoveRmdir) {
            f->stopAtCwd = rmdir && *rmdir == "preserveCWD";
            // The agent's workspace root stays, however empty it becomes.
            Error agentError;
            if (client->GetVar("altSync"))
                if (ClientAltSyncHandler* agent = ClientAltSyncHandler::Get(client, &agentError))
                    f->stopDir.Set(agent->ClientRootDir());
            Error ignored;
            f->RemoveEmptyParents(f->Path(), &ignored);
        }
    }
    if (confirm) AnswerAsAck(client, *confirm);
}

// client-ChmodFile

void ClientServices::ChmodFile(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    StrPtr* perms = client->GetVar("perms", e);
    if (!perms) return;
    bool writable = IsRw(perms);
    StrPtr* time = client->GetVar("time");
    StrPtr* confirm = client->GetVar("confirm");
    std::unique_ptr<FileSys> f = client->FileFromPathVar(e);
    if (f) {
        if (time && (f->Stat() & FSF_WRITEABLE)) {
            f->modTime = Number(time);
            f->ChmodTime(e);
        }
        if (!e->Test()) MakeWritable(f.get(), writable, e);
        // A file whose permissions stay as they were is no success to acknowledge.
        if (e->Test()) MarkHandleFailed(client, client->GetVar("handle"));
        client->ReportError(e);
    } else {
        MarkHandleFailed(client, client->GetVar("handle"));
    }
    if (confirm) AnswerAsAck(client, *confirm);
}

// client-MoveFile

void ClientServices::MoveFile(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    StrPtr* confirmVar = client->GetVar("confirm", e);
    if (!client->GetVar("path", e) || !client->GetVar("path2", e) || !confirmVar) return;
    StrBuf confirm(*confirmVar);
    bool rmdir = Flag(client->GetVar("rmdir"));
    bool force = client->GetVar("force") != nullptr;
    bool perm = client->GetVar("perm") != nullptr;

    std::unique_ptr<FileSys> source = client->FileFromPathVar(e);
    if (!source) return;
    int stat = source->Stat();
    if (!Exists(stat)) {
        if (NothingThere(source.get(), e)) e->Set(MsgClient::FileMissing) << source->Path();
        client->ReportError(e);
        return;
    }
    // The rename gives the destination the source's permission kind.
    source->perms = !perm || (stat & FSF_WRITEABLE) ? FPM_RW : FPM_RO;

    std::unique_ptr<FileSys> target = client->FileFromVar("path2", e);
    if (!target || !client->CheckNotReadByClient(target.get(), e)) return;
    const StrPtr& from = source->Path();
    const StrPtr& to = target->Path();
    int targetStat = target->Stat();
    bool overDirectory = false;
    if (IsDirectory(targetStat) &&
        (strstr(from.Text(), to.Text()) || strstr(to.Text(), from.Text()))) {
        int names = DirectoryEntryCount(to, target->GetConfinement());
        if (names > 1) {
            e->Set(MsgClient::DirNotEmpty) << to;
            client->ReportError(e);
            return;
        }
        overDirectory = names == 1;
    }
    bool differ = StrUtil::Compare(from.Text(), to.Text()) != 0 || from.Length() != to.Length();
    if (Exists(targetStat) && (client->GetServerNocase() || differ) && !force && !overDirectory) {
        e->Set(MsgClient::CantOverwrite) << to;
        client->ReportError(e);
        return;
    }
    target->MakeParentDirs(to, e);
    if (!e->Test()) source->Rename(target.get(), e);
    if (!e->Test() && rmdir) {
        Error ignored;
        source->RemoveEmptyParents(from, &ignored);
    }
    if (e->Test()) {
        client->ReportError(e);
        return;
    }
    client->Confirm(confirm);
}

// client-CheckFile

void ClientServices::CheckFile(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    StrPtr* pathVar = client->GetVar("path", e);
    StrPtr* confirmVar = client->GetVar("confirm", e);
    if (!pathVar || !confirmVar) return;
    StrBuf confirm(*confirmVar);
    StrPtr* type = client->GetVar("type");
    StrPtr* digest = client->GetVar("digest");
    StrPtr* digestType = client->GetVar("digestType");
    StrPtr* fileSize = client->GetVar("fileSize");
    StrPtr* scanSize = client->GetVar("scanSize");
    StrPtr* ignore = client->GetVar("ignore");
    StrPtr* checkLinks = client->GetVar("checkLinks");
    StrPtr* revertMoveCheck = client->GetVar("revertmovecheck");

    if (revertMoveCheck) {
        StrBuf path(*pathVar);
        if (DirectoryEntryCount(client, path) > 0) {
            if (StrPtr* notEmpty = client->GetVar("revertmovedirnotempty")) {
                e->Set(MsgClient::DirNotEmpty) << *notEmpty;
                TellAndCount(client, e);
            }
            e->Set(MsgClient::CantRevertMoved) << *revertMoveCheck << path;
            TellAndCount(client, e);
            return;
        }
    }

    if (digest && digestType) {
        // The digest check: the file's digest of the named type against the server's.
        if (!type) {
            client->GetVar("type", e);
            return;
        }
        StrBuf answerType(*type);
        const char* status = "missing";
        if (std::unique_ptr<FileSys> f = client->FileFromVars("path", nullptr, e)) {
            if (Exists(f->Stat())) {
                StrBuf have;
                Error de;
                FileDigest(f.get(), *digestType, &have, &de);
                // A file that is no regular file (a pipe, a device) or that changed while it
                // was read gives no digest: the user is warned, and the answer says it differs.
                ClientServices::WarnNotRead(client, de);
                status = !de.Test() && SameDigest(have, digest) ? "same" : "exists";
            } else if (!NothingThere(f.get(), e)) {
                client->ReportError(e);
                return;
            }
        }
        AnswerCheck(client, answerType, status, confirm);
        return;
    }

    const char* status = "exists";
    StrBuf answerType;
    answerType.Set(type ? *type : Literal("text"));

    // Without an answer from the agent the client checks the file itself.
    if (AltSyncFileCheck(client, confirm, answerType, e)) return;
    if (e->IsFatal()) return;
    client->ReportError(e);

    if (checkLinks) {
        StrBuf top(*checkLinks);
        StrBuf path(*pathVar);
        StrBuf found;
        FindLinkOnTheWay(client, path, top, Number(client->GetVar("checkLinksN")), &found);
        if (found.Length()) {
            e->Set(MsgClient::SymlinkAt) << path << found;
            TellAndCount(client, e);
            return;
        }
    }

    if (ignore) {
        std::unique_ptr<FileSys> named = client->FileFromVars("path", nullptr, e);
        if (!named) return;
        // A check the rules make too costly to decide fails the file: it is not added as
        // though no rule ignored it.
        IgnoreWalk check(client->GetIgnore(), named->GetConfinement());
        const int ignored = ClientIgnores(client, named->Path(), false);
        if (check.error.Test()) {
            *e = check.error;
            TellAndCount(client, e);
            return;
        }
        if (ignored) {
            e->Set(MsgClient::CantAdd) << named->Path() << "ignored";
            TellAndCount(client, e);
            return;
        }
        if (*ignore == "client-Ack") {
            if (confirm.Length()) client->Confirm(confirm);
            return;
        }
    }

    if (type) {
        std::unique_ptr<FileSys> f = client->FileFromVars("path", digest ? "type" : nullptr, e);
        int stat = f ? f->Stat() : 0;
        if (!Exists(stat)) {
            if (f && !NothingThere(f.get(), e)) {
                client->ReportError(e);
                return;
            }
            status = "missing";
        } else if (digest) {
            bool onDiskLink = stat & FSF_SYMLINK;
            bool linkKind = (f->GetType() & FST_MASK) == FST_SYMLINK;
            bool kindMatches = onDiskLink ? linkKind : (!linkKind || !FileSys::SymlinksSupported());
            int64_t limit = Number(fileSize);
            if (kindMatches && (!fileSize || !limit || limit == f->GetSize())) {
                StrBuf have;
                Error de;
                f->SetConverter(client->GetContentConverter(1));
                f->ContentMD5(&have, &de);
                // A file that is no regular file (a pipe, a device) or that changed while it
                // was read gives no digest: the user is warned, and the answer says it differs.
                ClientServices::WarnNotRead(client, de);
                if (!de.Test() && SameDigest(have, digest)) status = "same";
            }
        }
        AnswerCheck(client, answerType, status, confirm);
        return;
    }

    // The client detects the type.
    std::unique_ptr<FileSys> named = client->FileFromVars("path", nullptr, e);
    if (!named) return;
    auto f = FileSys::Create(FST_BINARY);
    f->contentCharset = client->GetContentCharset();
    f->SetPath(named->Path());
    f->SetConfinement(named->GetConfinement());
    FileSysType detected = f->DetectType(scanSize ? Number(scanSize) : -1);
    // Ctrl-C ended the scan: its type means nothing, and there is no answer.
    if (WorkInterrupt::Pending()) return;
    int64_t size = f->GetSize();
    CheckFileVars vars;
    vars.forceType = client->GetVar("forceType");
    vars.type2 = client->GetVar("type2");
    vars.type3 = client->GetVar("type3");
    vars.fileSize = fileSize;
    CheckFileAnswer answer;
    Error tell;
    CheckFileDecide(detected, client->GetXfiles(), size, f->Path(), vars, &answer, &tell);
    if (answer.action == 4) {
        TellAndCount(client, &tell);
        return;
    }
    if (tell.GetSeverity() != E_EMPTY) TellAndCount(client, &tell);
    AnswerCheck(client, answer.type, status, confirm);
}

// client-ConvertFile

void ClientServices::ConvertFile(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    StrPtr* path = client->GetVar("path", e);
    StrPtr* perms = client->GetVar("perms", e);
    if (!path || !perms) return;
    StrPtr* name1 = client->GetVar("charset", 1);
    StrPtr* name2 = client->GetVar("charset", 2);
    if (!name1 || !name2) {
        e->Set(MsgSupp::Required) << "charset";
        return;
    }
    StrBuf charset1(*name1), charset2(*name2);
    bool writable = IsRw(perms);
    // All of a name's bytes count: one that holds a 0x00 names no character set.
    auto lookup = [](const StrBuf& name) {
        return memchr(name.Text(), 0, name.Length()) ? -1 : CharSetApi::Lookup(name.Text());
    };
    int from = lookup(charset1);
    int to = lookup(charset2);
    if (from < 0 || to < 0) return;

    std::unique_ptr<FileSys> f = client->FileFromPathVar(e);
    if (!f) return;
    f->contentCharset = from;
    if (!IsRegular(f->Stat())) {
        e->Set(MsgClient::ErrorOpeningFile);
        client->ReportError(e);
        return;
    }
    ClientUser* ui = client->GetUi();
    std::unique_ptr<FileSys> temp = ui ? ui->File(f->GetType()) : FileSys::Create(f->GetType());
    std::unique_ptr<CharSetCvt> toUtf8 = CharSetCvt::Create(from, CharSetUtf8);
    std::unique_ptr<CharSetCvt> fromUtf8 = CharSetCvt::Create(CharSetUtf8, to);
    Error ce;
    if (temp) {
        temp->contentCharset = to;
        temp->MakeTempBeside(f->Path());
        temp->SetDeleteOnClose();
        temp->SetConfinement(f->GetConfinement());
        temp->perms = writable ? FPM_RW : FPM_RO;
        f->SetConverter(toUtf8.get());
        temp->SetConverter(fromUtf8.get());
        f->Open(FOM_READ, &ce);
        if (!ce.Test()) temp->Open(FOM_WRITE, &ce);
        int size = FileSys::BufferSize();
        auto buffer = std::make_unique<char[]>(size_t(size));
        while (!ce.Test()) {
            int n = f->Read(buffer.get(), size, &ce);
            if (n <= 0) break;
            temp->Write(buffer.get(), n, &ce);
        }
        Error ignored;
        f->Close(&ignored);
        temp->Close(ce.Test() ? &ignored : &ce);
        if (!ce.Test()) temp->Rename(f.get(), &ce);
    } else {
        ce.Set(MsgClient::ErrorOpeningFile);
    }
    if (ce.Test()) {
        // The temporary (deleted on close) goes; the file is left as it was.
        e->Set(MsgClient::TranslationFailed) << f->Path() << charset1 << charset2;
        client->ReportError(e);
    }
}

// client-SendFile

namespace {

// Permissions after a file was sent: by "perms", or writable when it stays open ("reopen").
void PermsAfterSend(Client* client, FileSys* f, const StrPtr* perms, bool reopen, Error* e) {
    if (perms && !reopen)
        MakeWritable(f, IsRw(perms), e);
    else if (reopen && client->GetServerProtocol() >= 42)
        MakeWritable(f, true, e);
}

}  // namespace

void ClientServices::SendFile(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    StrPtr* pathVar = client->GetVar("path", e);
    StrPtr* handleVar = client->GetVar("handle", e);
    StrPtr* openVar = client->GetVar("open", e);
    StrPtr* writeVar = client->GetVar("write", e);
    StrPtr* confirmVar = client->GetVar("confirm", e);
    StrPtr* declineVar = client->GetVar("decline", e);
    if (!pathVar || !handleVar || !openVar || !writeVar || !confirmVar || !declineVar) return;
    // Copies: flow control may read other messages while this one is answered.
    StrBuf handle(*handleVar), open(*openVar), write(*writeVar), confirm(*confirmVar),
        decline(*declineVar);
    StrPtr* perms = client->GetVar("perms");
    StrPtr* serverDigest = client->GetVar("serverDigest");
    StrPtr* digestType = client->GetVar("digestType");
    StrPtr* pendingDigest = client->GetVar("pendingDigest");
    StrPtr* depotTime = client->GetVar("depotTime");
    bool revertUnchanged = client->GetVar("revertUnchanged") != nullptr;
    bool reopen = client->GetVar("reopen") != nullptr;
    StrPtr* skipDigestCheck = client->GetVar("skipDigestCheck");
    int level = client->GetServerProtocol();

    std::unique_ptr<FileSys> f = client->FileFromPathVar(e);
    if (!f) {
        client->Confirm(open);
        client->Confirm(decline);
        return;
    }

    if (skipDigestCheck) {
        StrBuf value(*skipDigestCheck);
        StrBuf permsText(Optional(perms));
        client->SetVar("status", "same");
        client->SetVar("digest", value);
        client->Confirm(confirm);
        if (level < 42) {
            if (perms) MakeWritable(f.get(), permsText == "rw", e);
        } else if (perms) {
            MakeWritable(f.get(), reopen || permsText == "rw", e);
        } else if (reopen) {
            MakeWritable(f.get(), true, e);
        }
        client->ReportError(e);
        return;
    }

    // Unchanged files are not sent again.
    StrBuf have;
    Error digestError;
    const char* digestName = nullptr;
    if (digestType) {
        FileDigest(f.get(), *digestType, &have, &digestError);
        if (!digestError.Test() && SameDigest(have, serverDigest)) digestName = "sha";
    } else if (serverDigest || pendingDigest) {
        f->SetConverter(client->GetContentConverter(1));
        f->ContentMD5(&have, &digestError);
        if (!digestError.Test() &&
            (SameDigest(have, serverDigest) || SameDigest(have, pendingDigest)))
            digestName = "digest";
    }
    if (digestName) {
        StrBuf permsText(Optional(perms));
        StrBuf time(Optional(depotTime));
        client->SetVar("status", "same");
        client->SetVar(digestName, have);
        client->Confirm(confirm);
        if (perms && revertUnchanged) {
            if (depotTime && (f->Stat() & FSF_WRITEABLE)) {
                f->modTime = Number(&time);
                f->ChmodTime(e);
            }
            if (!e->Test()) MakeWritable(f.get(), permsText == "rw", e);
        }
        client->ReportError(e);
        return;
    }
    if (digestError.Test()) {
        *e = digestError;
        client->Confirm(open);
        client->Confirm(decline);
        client->ReportError(e);
        return;
    }

    // Send the content.
    if (level < 17) client->SetVar("time", f->StatModeTime());
    f->SetConverter(client->GetContentConverter(1));
    f->Open(FOM_READ, e);
    int64_t size = 0;
    if (!e->Test()) {
        size = f->GetSize();
        client->SetVar("fileSize", size);
    }
    client->Confirm(open);

    std::unique_ptr<ClientProgressReport> progress;
    if (ClientUser* ui = client->GetUi()) {
        if (std::unique_ptr<ClientProgress> p = ui->CreateProgress(1, size)) {
            progress = std::make_unique<ClientProgressReport>(std::move(p));
            progress->SetDescription(f->Path());
            progress->SetUnits(3);
            progress->SetTotal(int(std::clamp<int64_t>(size / 1024, 0, INT_MAX)));
        }
    }

    Md5Digest md5;
    int64_t sent = 0;
    const int chunk = FileSys::BufferSize();
    while (!e->Test() && !client->Dropped()) {
        // The bytes are read straight into the message being built.
        StrBuf* body = client->BeginSendVar("data");
        uint32_t start = body->Length();
        char* p = body->Alloc(uint32_t(chunk));
        int n = f->Read(p, chunk, e);
        if (n <= 0) {
            client->DiscardSendVars();
            if (progress) progress->Increment(0, n < 0 ? 2 : 1);
            break;
        }
        body->SetLength(start + uint32_t(n));
        if (level >= 17) md5.Update(StrPtr(p, uint32_t(n)));
        sent += n;
        if (progress) progress->Increment(n / 1024);
        client->SetVar("handle", handle);
        client->InvokeFlowControlled(write.Text());
    }
    Error closeError;
    f->Close(e->Test() ? &closeError : e);
    if (!e->Test()) PermsAfterSend(client, f.get(), perms, reopen, e);

    if (level >= 17) {
        if (level >= 19) client->SetVar("fileSize", sent);
        StrBuf hex;
        md5.FinalHex(&hex);
        client->SetVar("digest", hex);
        if (int64_t time = f->StatModeTime()) client->SetVar("time", time);
    }
    client->Confirm(e->Test() ? decline : confirm);
    client->ReportError(e);
}

// client-EditData

void ClientServices::EditData(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    StrPtr* dataVar = client->GetVar("data", e);
    if (!dataVar) return;
    StrBuf data(*dataVar);
    StrPtr* confirmVar = client->GetVar("confirm");
    StrPtr* declineVar = client->GetVar("decline");
    StrBuf confirm(Optional(confirmVar));
    StrBuf decline(Optional(declineVar));
    bool compare = client->GetVar("compare") != nullptr;

    auto file = FileSys::Create(FST_UNICODE);
    file->contentCharset = client->GetContentCharset();
    file->MakeTempInTempDir(HostFacts::TempDirectory());
    file->SetDeleteOnClose();
    file->perms = confirmVar ? FPM_RWO : FPM_RO;
    file->SetConverter(client->GetDialogConverter());
    file->WriteAll(data, e);
    StrBuf edited;
    if (!e->Test()) {
        if (ClientUser* ui = client->GetUi()) ui->Edit(file.get(), e);
    }
    if (!e->Test()) {
        file->SetConverter(client->GetDialogReverseConverter());
        file->ReadAll(&edited, e);
    }
    StrBuf& answer = e->Test() ? decline : confirm;
    if (answer.Length()) {
        if (compare) client->SetVar("compare", edited == data ? "same" : "diff");
        client->SetVar("data", edited);
        client->Confirm(answer);
    }
    client->ReportError(e);
}

// client-InputData

void ClientServices::InputData(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    StrPtr* confirmVar = client->GetVar("confirm", e);
    if (!confirmVar) return;
    StrBuf confirm(*confirmVar);
    StrBuf data;
    if (ClientUser* ui = client->GetUi()) ui->InputData(&data, e);
    client->GetOutputDict()->SetVar("data", data);
    client->Confirm(confirm);
    client->ReportError(e);
}
