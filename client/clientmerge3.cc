// ClientMerge3: chunks to files and markers, the automatic decision, the interactive loop, and
// what the user's editing left in the result.
#include "client/clientmerge3.h"

#include "client/clientuser.h"
#include "support/charsetcvt.h"
#include "support/error.h"
#include "support/msgclient.h"
#include "support/strutil.h"

// Receives a three-way merge that the server streams as chunks tagged with bit sets. It writes
// base, theirs and the merged result into temporary files beside the workspace file, counts chunks
// by kind, and digests your, their and merged text. Names given to SetNames before Open shape the
// conflict markers written into the result, and every Write must fall between Open and Close.
// AutoResolve decides from the counts and markers. Resolve prompts the user and re-examines the
// result after each edit through DetectResolve and ClassifyResult, and Select renames the chosen
// temporary over the workspace file. ClientMerge32 differs only in its automatic decision.
const char* const ClientMerge3::HelpText[] = {
    "Three-way merge options:",
    "",
    "    Accept:",
    "            at              Keep only changes to their file.",
    "            ay              Keep only changes to your file.",
    "            am              Keep merged file.",
    "            ae              Keep merged and edited file.",
    "            a               Keep autoselected file.",
    "",
    "    Diff:",
    "            dt              See their changes alone.",
    "            dy              See your changes alone.",
    "            dm              See merged changes.",
    "            d               Diff your file against merged file.",
    "",
    "    Edit:",
    "            et              Edit their file (read only).",
    "            ey              Edit your file (read/write).",
    "            e               Edit merged file (read/write).",
    "",
    "    Misc:",
    "            m               Run '$Z8MERGE base theirs yours merged'.",
    "            s               Skip this file.",
    "            h               Print this help message.",
    "            ^C              Quit the resolve operation.",
    "",
    "The autoselected 'accept' option is shown in []'s on the prompt.",
    "",
    nullptr,
};

ClientMerge3::ClientMerge3(ClientUser* ui, FileSysType yoursType, FileSysType resultType,
                           FileSysType theirsType, FileSysType baseType)
    : ClientMerge(ui),
      yours(ui->File(yoursType)),
      base(ui->File(baseType)),
      theirs(ui->File(theirsType)),
      result(ui->File(resultType)) {
    // Yours is the workspace file and is not marked for deletion; the other three are temporaries.
    for (FileSys* f : {base.get(), theirs.get(), result.get()})
        if (f) f->SetDeleteOnClose();
}

ClientMerge3::~ClientMerge3() = default;

void ClientMerge3::SetNames(const StrPtr* b, const StrPtr* t, const StrPtr* y) {
    // A missing name leaves only the fixed prefix, such as "==== THEIRS " with its trailing space.
    StrPtr none("", 0);
    const StrPtr& nb = b ? *b : none;
    const StrPtr& nt = t ? *t : none;
    const StrPtr& ny = y ? *y : none;
    markerOriginal.Set(">>>> ORIGINAL ");
    markerOriginal << nb;
    markerTheirs.Set("==== THEIRS ");
    markerTheirs << nt;
    markerYours.Set("==== YOURS ");
    markerYours << ny;
    markerBoth.Set("==== BOTH ");
    markerBoth << nt << " " << ny;
    markerEnd.Set("<<<<");
    namesSet = true;
}

void ClientMerge3::Open(const StrPtr& path, Error* e, CharSetCvt* cvt, int charset) {
    // Markers must exist before any chunk arrives, so a merge with no names gets empty ones here.
    if (!namesSet) SetNames(nullptr, nullptr, nullptr);
    if (!yours || !base || !theirs || !result) {
        e->Set(MsgClient::ErrorOpeningFile);
        return;
    }
    yours->SetPath(path);
    for (FileSys* f : {yours.get(), base.get(), theirs.get(), result.get()})
        f->SetConfinement(confinement);
    if (charset)
        for (FileSys* f : {yours.get(), base.get(), theirs.get(), result.get()})
            f->contentCharset = charset;
    for (FileSys* f : {base.get(), theirs.get(), result.get()}) f->MakeTempBeside(path);
    // Counts and stream state start from zero on each Open.
    chunksYours = chunksTheirs = chunksConflict = chunksBoth = 0;
    previousBits = 0;
    markersWritten = 0;
    lastLacksNewline = false;

    // Base writes through the caller's converter directly, while theirs and the result each get
    // their own clone, so each file has separate converter state.
    baseCvt = cvt;
    if (cvt) {
        theirsCvt = cvt->Clone();
        resultCvt = cvt->Clone();
    }
    base->SetConverter(baseCvt);
    // The first open that fails stops the sequence, and the later files stay unopened.
    base->Open(FOM_WRITE, e);
    if (e->Test()) return;
    result->perms = FPM_RW;
    theirs->SetConverter(theirsCvt.get());
    theirs->Open(FOM_WRITE, e);
    if (e->Test()) return;
    result->SetConverter(resultCvt.get());
    result->Open(FOM_WRITE, e);
}

void ClientMerge3::Write(const StrPtr& data, const StrPtr* bitsText, Error* e) {
    if (!result) return;
    int bits = 0;
    if (bitsText) {
        StrBuf text(*bitsText);
        int64_t v = 0;
        // A bits value that does not parse or lies outside 0..65535 counts as 0.
        if (StrUtil::ParseInt64Strict(text.Text(), v) && v >= 0 && v <= 0xffff) bits = int(v);
    }

    // A chunk boundary is a change from one non-zero bit set to another. The new set picks the
    // marker and the count that grows. For example, a conflict arrives as 17 (Conflict|Base),
    // which counts it and picks the original marker, then 26 picks theirs, 28 picks yours, and a
    // return to 15 picks the end marker.
    if (previousBits && previousBits != bits) {
        const StrBuf* marker = &markerOriginal;
        switch (bits) {
            case Merged | Theirs:
                ++chunksTheirs;
                marker = &markerTheirs;
                break;
            case Conflict | Merged | Theirs:
                marker = &markerTheirs;
                break;
            case Merged | Yours:
                ++chunksYours;
                marker = &markerYours;
                break;
            case Conflict | Merged | Yours:
                marker = &markerYours;
                break;
            case Merged | Yours | Theirs:
                ++chunksBoth;
                marker = &markerBoth;
                break;
            case Merged | Yours | Theirs | Base:
                marker = &markerEnd;
                break;
            case Conflict | Base:
                ++chunksConflict;
                break;
            default:
                break;
        }
        // Without showAll, markers are written only inside conflicts and at the change that closes
        // one, so a clean merge carries no markers.
        if (showAll || (bits & Conflict) ||
            (bits == (Merged | Yours | Theirs | Base) && (previousBits & Conflict))) {
            // Text that ended without a newline would otherwise share its line with the marker,
            // where ClassifyResult would not find it.
            if (lastLacksNewline) result->Write("\n", 1, e);
            result->Write(marker->Text(), int(marker->Length()), e);
            result->Write("\n", 1, e);
            ++markersWritten;
        }
    }
    // This is recorded before the empty-data return, so an empty chunk still sets the bits that
    // the next change is compared with.
    previousBits = bits;
    if (!data.Length()) return;

    int n = int(data.Length());
    if (bits & Base) base->Write(data.Text(), n, e);
    if (bits & Theirs) {
        theirs->Write(data.Text(), n, e);
        theirsMd5.Update(data);
    }
    if (bits & Yours) yoursMd5.Update(data);
    if (bits & Merged) {
        mergedMd5.Update(data);
        result->Write(data.Text(), n, e);
    } else if (showAll || bits == (Conflict | Base)) {
        // Outside showAll, the only unmerged text written to the result is the base side of a
        // conflict, which follows the original marker.
        result->Write(data.Text(), n, e);
    }
    // Indexing the last byte relies on the empty-data return above.
    lastLacksNewline = data.Text()[data.Length() - 1] != '\n';
}

void ClientMerge3::Close(Error* e) {
    // All three files are closed even after one fails, and only the first error reaches the
    // caller.
    for (FileSys* f : {base.get(), theirs.get(), result.get()}) {
        Error ce;
        if (f) f->Close(&ce);
        if (ce.Test() && !e->Test()) *e = ce;
    }
    yoursMd5.FinalHex(&yoursDigest);
    theirsMd5.FinalHex(&theirsDigest);
    mergedMd5.FinalHex(&mergedDigest);
}

const StrPtr* ClientMerge3::GetMergeDigest() {
    return chunksConflict || markersWritten ? nullptr : &mergedDigest;
}

MergeStatus ClientMerge3::AutoResolve(int mode) {
    Error msg;
    msg.Set(MsgClient::MergeChunks) << chunksYours << chunksTheirs << chunksBoth << chunksConflict;
    Tell(msg);
    bool force = mode == CMF_FORCE;
    // For example, two your chunks and three their chunks, with no conflicts or markers, give
    // merged under auto or force and skip under safe. Their chunks alone give theirs in every mode
    // unless showAll is forced.
    if (showAll && force) return CMS_EDIT;
    if (chunksConflict) return force ? CMS_EDIT : CMS_SKIP;
    if (!chunksYours) return CMS_THEIRS;
    if (!chunksTheirs) return CMS_YOURS;
    if (markersWritten) return force ? CMS_EDIT : CMS_SKIP;
    return mode == CMF_SAFE ? CMS_SKIP : CMS_MERGED;
}

MergeStatus ClientMerge32::AutoResolve(int mode) {
    Error msg;
    msg.Set(MsgClient::MergeChunksNoBase) << chunksTheirs;
    Tell(msg);
    bool force = mode == CMF_FORCE;
    if (showAll && force) return CMS_EDIT;
    // Without a base only their chunks are counted. Their changes are taken only when forced, and
    // a stream with none takes theirs in every mode.
    if (chunksTheirs) return force ? CMS_THEIRS : CMS_SKIP;
    return CMS_THEIRS;
}

std::unique_ptr<FileSys> ClientMerge3::ResultReader(std::unique_ptr<CharSetCvt>& cvt) {
    std::unique_ptr<FileSys> f = result ? ui->File(result->GetType()) : nullptr;
    if (!f) return f;
    f->SetPath(result->Path());
    f->SetConfinement(result->GetConfinement());
    f->contentCharset = result->contentCharset;
    // The reverse converter is left in cvt, which must outlive the returned file. Callers declare
    // cvt first, so the file is destroyed before it.
    cvt = resultCvt ? resultCvt->ReverseCvt() : nullptr;
    f->SetConverter(cvt.get());
    return f;
}

MergeStatus ClientMerge3::DetectResolve() {
    std::unique_ptr<CharSetCvt> cvt;
    std::unique_ptr<FileSys> f = ResultReader(cvt);
    if (!f) return CMS_EDIT;
    StrBuf md5;
    Error e;
    f->ContentMD5(&md5, &e);
    if (e.Test()) return CMS_EDIT;
    // Theirs is compared first, so a result equal to both theirs and yours counts as theirs. A
    // read failure or no match leaves it an edit.
    if (md5 == theirsDigest) return CMS_THEIRS;
    if (md5 == yoursDigest) return CMS_YOURS;
    if (md5 == mergedDigest) return CMS_MERGED;
    return CMS_EDIT;
}

bool ClientMerge3::ClassifyResult(FileSys* file) {
    Error e;
    file->Open(FOM_READ, &e);
    if (e.Test()) return false;
    bool found = false;
    StrBuf line;
    const StrBuf* markers[] = {&markerOriginal, &markerTheirs, &markerYours, &markerBoth,
                               &markerEnd};
    // Whole lines only: a longer one (ReadLine gives it in pieces) is no marker.
    bool atStart = true;
    for (int r; !found && (r = file->ReadLine(&line, &e)) != 0;) {
        // A read returning 1 counts as a whole line and puts the next read at a line start. A -1
        // read counts as whole only without error and when shorter than the buffer, since a
        // buffer-length piece may continue.
        bool whole =
            r == 1 || (r == -1 && !e.Test() && line.Length() < uint32_t(FileSys::BufferSize()));
        // The first-character test avoids comparing every line against all five markers.
        if (atStart && whole && line.Length() &&
            (line[0] == '<' || line[0] == '>' || line[0] == '='))
            for (const StrBuf* m : markers)
                if (line == *m) found = true;
        atStart = r == 1;
        if (e.Test()) break;
    }
    Error ce;
    // A close error is ignored; the answer rests on what was read.
    file->Close(&ce);
    return found;
}

int ClientMerge3::IsAcceptable() {
    // With no markers written there is nothing to look for. With markers, the result is accepted
    // only if it can be read back and no marker line remains.
    if (!markersWritten) return 1;
    std::unique_ptr<CharSetCvt> cvt;
    std::unique_ptr<FileSys> f = ResultReader(cvt);
    return f && !ClassifyResult(f.get());
}

MergeStatus ClientMerge3::Resolve(Error* e) {
    MergeStatus status = AutoResolve(CMF_FORCE);
    RepeatGuard guard(ui);
    for (;;) {
        // The suggestion is rebuilt each pass because edits change status. An edit suggests "e"
        // while markers remain in the result and "ae" once they are gone.
        const char* suggestion = status == CMS_MERGED   ? "am"
                                 : status == CMS_EDIT   ? (markersWritten ? "e" : "ae")
                                 : status == CMS_THEIRS ? "at"
                                 : status == CMS_YOURS  ? "ay"
                                                        : "s";
        StrBuf reply;
        if (!AskChoice(MsgClient::MergePrompt, suggestion, reply, e)) return CMS_QUIT;
        StrBuf act(StrPtr(reply.Text(), reply.Length() < 2 ? reply.Length() : 2));
        // "a" takes the automatic choice, except that an edit status goes through the "ae"
        // confirmation below.
        if (act == "a") {
            if (status != CMS_EDIT) return status;
            act.Set("ae");
        }

        Error err;
        const char* flags = diffFlags.Length() ? diffFlags.Text() : nullptr;
        bool edited = false;
        if (act == "?" || act == "h") {
            ui->Help(HelpText);
        } else if (act == "ae") {
            // Accepting a result that still holds markers needs confirmation; refusing returns to
            // the prompt.
            if (!markersWritten || Confirm(MsgClient::MergeConfirmMarkers)) return CMS_EDIT;
        } else if (act == "am") {
            if (status != CMS_EDIT || Confirm(MsgClient::MergeConfirmEdit)) return CMS_MERGED;
        } else if (act == "at") {
            // Taking theirs asks first whenever it would drop your changes or a conflict.
            if (!(chunksConflict || chunksYours) || Confirm(MsgClient::MergeConfirmTheirs))
                return CMS_THEIRS;
        } else if (act == "ay") {
            return CMS_YOURS;
        } else if (act == "s") {
            return CMS_SKIP;
        } else if (act == "d") {
            ui->Diff(yours.get(), result.get(), 1, flags, &err);
        } else if (act == "dm") {
            ui->Diff(base.get(), result.get(), 1, flags, &err);
        } else if (act == "dt") {
            ui->Diff(base.get(), theirs.get(), 1, flags, &err);
        } else if (act == "dy") {
            ui->Diff(base.get(), yours.get(), 1, flags, &err);
        } else if (act == "e") {
            ui->Edit(result.get(), &err);
            edited = true;
        } else if (act == "et") {
            ui->Edit(theirs.get(), &err);
        } else if (act == "ey") {
            ui->Edit(yours.get(), &err);
        } else if (act == "m") {
            ui->Merge(base.get(), theirs.get(), yours.get(), result.get(), &err);
            edited = true;
        } else {
            err.Set(MsgClient::MergeBadFlag);
        }

        // After a successful edit or merge-tool run the result is reclassified. For example, a
        // result edited to equal theirs turns the status to theirs and the suggestion to "at",
        // while one equal to yours becomes an edit.
        if (edited && !err.Test()) {
            MergeStatus d = DetectResolve();
            if (markersWritten && d == CMS_EDIT) {
                std::unique_ptr<CharSetCvt> cvt;
                std::unique_ptr<FileSys> f = ResultReader(cvt);
                // Markers are rescanned only when they existed and the result matched no digest;
                // otherwise the count is cleared.
                markersWritten = f && ClassifyResult(f.get());
            } else {
                markersWritten = 0;
            }
            status = d == CMS_YOURS ? CMS_EDIT : d;
        }
        if (err.Test()) Tell(err);
        if (guard.Stuck(reply)) return CMS_SKIP;
    }
}

void ClientMerge3::Select(MergeStatus status, Error* e) {
    std::unique_ptr<FileSys>* chosen;
    if (status == CMS_MERGED || status == CMS_EDIT)
        chosen = &result;
    else if (status == CMS_THEIRS)
        chosen = &theirs;
    else
        return;
    FileSys* f = chosen->get();
    if (!f) return;
    f->perms = FPM_RW;
    // The chosen temporary is renamed onto the workspace file. Yours or skip leave every file
    // where it is.
    f->Rename(yours.get(), e);
    if (e->Test()) return;
    f->SetPath(yours->Path());
    // The moved-from pointer is empty afterwards, so its getter returns null, and the previous
    // yours object is destroyed.
    yours = std::move(*chosen);
}
