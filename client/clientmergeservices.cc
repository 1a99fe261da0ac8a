// The client services of resolves: client-ActionResolve asks the user to choose between actions
// that are not content merges; client-OpenMerge2/3, client-WriteMerge and client-CloseMerge
// receive a merge under a handle, resolve it (automatically or through the client user) and
// answer how it was resolved.
#include "client/clientservices.h"

#include <initializer_list>
#include <memory>

#include "client/client.h"
#include "client/clientactionresolve.h"
#include "client/clientfile.h"
#include "client/clienthandles.h"
#include "client/clientmerge.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/msgsupp.h"

namespace {

// Each service here assumes its Rpc is a Client; static_cast does no runtime check.
Client* AsClient(Rpc* rpc) {
    return static_cast<Client*>(rpc);
}

// A file type variable parsed as client-OpenFile does; a bad code fails only with a server
// above protocol level 53.
bool TypeOf(Client* client, const StrPtr* type, FileSysType* out, Error* e) {
    *out = ParseFileType(type, e);
    // For servers at protocol 53 or below, the parse error is cleared and the parsed type is used
    // as is; from 54 on, it fails.
    if (!e->Test()) return true;
    if (client->GetServerProtocol() > 53) return false;
    e->Clear();
    return true;
}

const StrPtr* FirstOf(std::initializer_list<const StrPtr*> values) {
    // Returns the first non-null value, so {type3, type2, type} falls back from type3 to type2 to
    // type.
    for (const StrPtr* v : values)
        if (v) return v;
    return nullptr;
}

}  // namespace

// client-ActionResolve

void ClientServices::ActionResolve(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    ClientUser* ui = client->GetUi();
    StrPtr* type = client->GetVar("rActionType", e);
    StrPtr* autoResult = client->GetVar("rAutoResult", e);
    bool preview = client->GetVar("preview") != nullptr;
    StrPtr* confirm = client->GetVar("confirm");
    StrPtr* decline = client->GetVar("decline");
    // A resolve that will answer needs both reply names, while a preview sends no answer and needs
    // neither.
    if (type && autoResult && !preview && (!confirm || !decline))
        e->Set(MsgSupp::Required) << "confirm/decline";
    if (e->Test()) {
        // Reported and forgotten, whatever its severity: the resolve simply does not happen.
        client->CountError();
        if (ui) ui->HandleError(e);
        e->Clear();
        client->ClearSavedPrompt();
        return;
    }
    if (!ui) return;

    ClientActionResolve resolve(ui);
    for (int i = 0; i < ClientActionResolve::MessageCount; ++i)
        if (StrPtr* v = client->GetVar(ClientActionResolve::VariableNames[i])) {
            Error* m = resolve.Message(i);
            m->UnMarshall2(*v);
            m->Snap();
        }
    // Any value other than the three known option names suggests a skip.
    StrBuf suggested(*autoResult);
    resolve.autoResult = suggested == "rOptTheirs"  ? CMS_THEIRS
                         : suggested == "rOptMerge" ? CMS_MERGED
                         : suggested == "rOptYours" ? CMS_YOURS
                                                    : CMS_SKIP;

    Error re;
    // A failure inside the user's resolve is shown and treated as quitting, which declines below.
    int status = ui->Resolve(&resolve, preview ? 1 : 0, &re);
    if (re.Test()) {
        ui->Message(&re);
        status = CMS_QUIT;
    }
    // A preview sends nothing back to the server.
    if (preview) return;
    const char* chosen = status == CMS_MERGED   ? "rOptMerge"
                         : status == CMS_THEIRS ? "rOptTheirs"
                         : status == CMS_YOURS  ? "rOptYours"
                                                : "rOptSkip";
    // Only merge, theirs and yours answer with the confirm name. Skip and quit answer with
    // decline, and rUserResult says rOptSkip for both.
    bool taken = status == CMS_MERGED || status == CMS_THEIRS || status == CMS_YOURS;
    StrBuf answer(taken ? *confirm : *decline);
    client->SetVar("rUserResult", chosen);
    client->Confirm(answer);
}

// client-OpenMerge2, client-OpenMerge3

void ClientServices::OpenMerge(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    StrPtr* pathVar = client->GetVar("path", e);
    StrPtr* handleVar = client->GetVar("handle", e);
    StrPtr* funcVar = client->GetVar("func", e);
    if (!pathVar || !handleVar || !funcVar) return;
    StrBuf handle(*handleVar);
    bool twoWay = *funcVar == "client-OpenMerge2";
    ClientUser* ui = client->GetUi();
    if (!ui) return;

    // Only the check: the merge makes its own file objects on the checked path, and keeps them
    // to the roots the check found.
    StrBuf path;
    std::shared_ptr<const PathConfinement> roots;
    {
        std::unique_ptr<FileSys> checked = client->FileFromPathVar(e);
        // The checked object lives only in this block; its path and roots are all that survive.
        if (!checked || !client->CheckNotReadByClient(checked.get(), e)) return;
        path.Set(checked->Path());
        roots = checked->GetConfinement();
    }

    const StrPtr* type = client->GetVar("type");
    const StrPtr* type2 = client->GetVar("type2");
    const StrPtr* type3 = client->GetVar("type3");
    const StrPtr* type4 = client->GetVar("type4");
    FileSysType yours, result, theirs, base;
    // For example, with only type and type2 sent, yours and base use type while result and theirs
    // use type2.
    if (!TypeOf(client, type, &yours, e) || !TypeOf(client, FirstOf({type2, type}), &result, e) ||
        !TypeOf(client, FirstOf({type3, type2, type}), &theirs, e) ||
        !TypeOf(client, FirstOf({type4, type}), &base, e)) {
        if (!e->IsFatal()) client->ReportError(e);
        return;
    }
    // Kind is 0 for two-way, 2 when noBase is present, and 1 otherwise.
    int kind = twoWay ? 0 : client->GetVar("noBase") ? 2 : 1;
    std::unique_ptr<ClientMerge> merge = ClientMerge::Create(ui, yours, result, theirs, base, kind);
    merge->SetConfinement(std::move(roots));

    if (client->GetVar("showAll")) merge->SetShowAll();
    if (StrPtr* flags = client->GetVar("diffFlags")) merge->SetDiffFlags(*flags);
    StrPtr* digest = client->GetVar("digest");
    // The base digest is passed on only from protocol 16.
    if (digest && client->GetServerProtocol() >= 16) merge->SetDigest(*digest);
    if (StrPtr* time = client->GetVar("theirTime")) merge->SetTheirTime(*time);

    // The raw pointer is taken before ownership moves into the handle table.
    ClientMerge* m = merge.get();
    // The handle table owns it until client-CloseMerge.
    if (!client->GetHandles().Register(handle, std::move(merge), e)) {
        if (!e->IsFatal()) client->ReportError(e);
        return;
    }

    // Unicode-typed files take their names from the client's own variables, and others from the
    // file-name dictionary.
    StrDict* names = (yours & FST_MASK) == FST_UNICODE ? static_cast<StrDict*>(client)
                                                       : client->GetFileNameDict();
    StrPtr* baseName = names->GetVar("baseName");
    StrPtr* theirName = names->GetVar("theirName");
    StrPtr* yourName = names->GetVar("yourName");
    m->SetNames(baseName, theirName, yourName);

    m->Open(path, e, client->GetContentConverter(0), client->GetContentCharset());
    // The merge stays registered even when Open fails. SetError makes later writes drop their data
    // and keeps CloseMerge from resolving.
    if (e->Test()) {
        m->SetError();
        if (!e->IsFatal()) client->ReportError(e);
    }
}

// client-WriteMerge

void ClientServices::WriteMerge(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    ClientMerge* merge = HandleObject<ClientMerge>(client, e);
    StrPtr* data = client->GetVar("data", e);
    // Once a merge has failed, its later chunks are dropped without being written.
    if (!merge || !data || merge->GetError()) {
        if (e->Test() && !e->IsFatal()) client->ReportError(e);
        return;
    }
    merge->Write(*data, client->GetVar("bits"), e);
    if (e->Test()) {
        merge->SetError();
        if (!e->IsFatal()) client->ReportError(e);
    }
}

// client-CloseMerge

void ClientServices::CloseMerge(Rpc* rpc, Error* e) {
    Client* client = AsClient(rpc);
    client->ResetTransDicts();
    // Held in a unique_ptr, the merge is destroyed when this service returns, on every path.
    std::unique_ptr<ClientMerge> merge(HandleObject<ClientMerge>(client, e));
    if (!merge) {
        if (e->Test() && !e->IsFatal()) client->ReportError(e);
        return;
    }
    ClientUser* ui = client->GetUi();
    StrPtr* confirmVar = client->GetVar("mergeConfirm");
    StrPtr* declineVar = client->GetVar("mergeDecline");
    StrPtr* permsVar = client->GetVar("mergePerms");
    StrPtr* autoVar = client->GetVar("mergeAuto");
    StrBuf perms(permsVar ? *permsVar : StrPtr());
    StrBuf how(autoVar ? *autoVar : StrPtr());

    merge->Close(e);
    // A close failure marks the merge, so the loop below never runs and no answer is sent.
    if (e->Test()) merge->SetError();

    const StrPtr* answer = nullptr;
    // The loop runs once for automatic modes; only an interactive choice that fails to apply
    // repeats it.
    while (!merge->GetError() && confirmVar && ui) {
        if (permsVar) merge->Chmod("rw", e);
        bool interactive = false;
        int status;
        if (how == "safe")
            status = merge->AutoResolve(CMF_SAFE);
        else if (how == "force")
            status = merge->AutoResolve(CMF_FORCE);
        else if (how == "auto")
            status = merge->AutoResolve(CMF_AUTO);
        else {
            interactive = true;
            status = ui->Resolve(merge.get(), e);
        }
        // Servers below protocol 11 receive an edit as merged.
        if (status == CMS_EDIT && client->GetServerProtocol() < 11) status = CMS_MERGED;

        // The reply's values are set only once this pass stands, so a failed pass leaves none
        // behind for the next to contradict.
        const StrPtr* digest = nullptr;
        const char* mergeHow = nullptr;
        const char* force = nullptr;
        answer = confirmVar;
        switch (status) {
            case CMS_MERGED:
                digest = merge->GetMergeDigest();
                mergeHow = "merged";
                break;
            case CMS_EDIT:
                mergeHow = "edit";
                break;
            case CMS_THEIRS:
                digest = merge->GetTheirDigest();
                mergeHow = "theirs";
                // For example, with your or conflict chunks force is "yes". With none of those and
                // no their chunks it is "no", and with only their chunks it is "theirs".
                force = merge->GetYourChunks() || merge->GetConflictChunks() ? "yes"
                        : !merge->GetTheirChunks()                           ? "no"
                                                                             : "theirs";
                break;
            case CMS_YOURS:
                digest = merge->GetYourDigest();
                mergeHow = "yours";
                break;
            default:
                answer = declineVar;
                break;
        }
        bool declined = answer != confirmVar;
        // A decline or an earlier error, including one from Chmod above, applies nothing.
        if (!declined && !e->Test()) merge->Select(MergeStatus(status), e);
        if (!e->Test() || !interactive || declined) {
            if (permsVar && !e->Test()) merge->ChmodWithStatus(perms.Text(), e);
            // A failure while applying or setting permissions turns the reply into a decline.
            if (e->Test()) answer = declineVar;
            if (digest) client->SetVar("digest", *digest);
            if (mergeHow) client->SetVar("mergeHow", mergeHow);
            if (force) client->SetVar("force", force);
            break;
        }
        // An interactive choice that could not be applied: say why and ask again.
        answer = nullptr;
        client->ReportError(e);
    }

    // With no confirm name, no client user or a failed merge, no answer is sent.
    if (answer) {
        StrBuf name(*answer);
        client->Confirm(name);
    }
    if (e->Test()) {
        merge->SetError();
        if (!e->IsFatal()) client->ReportError(e);
    }
}
