// ClientMerge2: receive theirs, decide by digests or contents, prompt for at/ay/et/ey/s.
#include "client/clientmerge2.h"

#include <strings.h>

#include "client/clientuser.h"
#include "support/charsetcvt.h"
#include "support/error.h"
#include "support/msgclient.h"

// Merges two versions of a file that is not merged line by line: the server's version ("theirs")
// is streamed into a temporary file beside the workspace file ("yours"), and then one of the two
// is chosen. SetDigest must come before Open for the digest path to apply. With it, Open digests
// yours, Write digests theirs as it arrives, and Close compares the three digests to set at most
// one chunk count. Without it, AutoResolve compares the contents. Resolve prompts until the user
// accepts, skips or quits, and Select moves theirs over yours only when theirs was chosen.
const char* const ClientMerge2::HelpText[] = {
    "Two-way merge options:",
    "",
    "    Accept:",
    "            at              Keep only changes to their file.",
    "            ay              Keep only changes to your file.",
    "",
    "    Diff:",
    "            d               Diff their file against yours->",
    "",
    "    Edit:",
    "            et              Edit their file (read/write).",
    "            ey              Edit your file (read/write).",
    "",
    "    Misc:",
    "            s               Skip this file.",
    "            h               Print this help message.",
    "            ^C              Quit the resolve operation.",
    "",
    nullptr,
};

namespace {

// Lengths must match first, so strncasecmp never runs past the shorter text. Case is ignored, so
// hex digits in either case compare equal.
bool SameHex(const StrPtr& a, const StrPtr& b) {
    return a.Length() == b.Length() && !strncasecmp(a.Text(), b.Text(), a.Length());
}

}  // namespace

ClientMerge2::ClientMerge2(ClientUser* ui, FileSysType yoursType, FileSysType theirsType)
    : ClientMerge(ui), yours(ui->File(yoursType)), theirs(ui->File(theirsType)) {
    if (theirs) theirs->SetDeleteOnClose();
}

ClientMerge2::~ClientMerge2() = default;

void ClientMerge2::SetDigest(const StrPtr& d) {
    baseDigest.Set(d);
    hasDigest = true;
}

void ClientMerge2::Open(const StrPtr& path, Error* e, CharSetCvt* cvt, int charset) {
    if (!yours || !theirs) {
        e->Set(MsgClient::ErrorOpeningFile);
        return;
    }
    yours->SetPath(path);
    yours->SetConfinement(confinement);
    theirs->SetConfinement(confinement);
    if (charset) yours->contentCharset = theirs->contentCharset = charset;
    if (hasDigest) {
        // Yours as the server would have it: read back through the content converter.
        if (cvt) readCvt = cvt->ReverseCvt();
        // The converter is installed only for this one digest and removed again, so any other use
        // of yours reads its bytes unconverted. A local Error keeps an unreadable yours from
        // failing Open.
        yours->SetConverter(readCvt.get());
        Error de;
        yours->ContentMD5(&yoursDigest, &de);
        yours->SetConverter(nullptr);
        // A yours that cannot be read has no digest; one that lies outside the roots fails.
        if (de.CheckId(MsgClient::NotUnderClientPath)) {
            *e = de;
            return;
        }
    }
    theirs->MakeTempBeside(path);
    theirs->perms = FPM_RW;
    theirs->SetConverter(cvt);
    theirs->Open(FOM_WRITE, e);
}

void ClientMerge2::Write(const StrPtr& data, const StrPtr* bits, Error* e) {
    if (!theirs) return;
    theirs->Write(data.Text(), int(data.Length()), e);
    // The digest takes the data as received, before theirs' converter writes it, so it matches the
    // form of the server's base digest.
    if (hasDigest) digest.Update(data);
}

void ClientMerge2::Close(Error* e) {
    if (!theirs) return;
    theirs->Close(e);
    if (!hasDigest) return;
    digest.FinalHex(&theirsDigest);
    bool baseYours = SameHex(baseDigest, yoursDigest);
    bool baseTheirs = SameHex(baseDigest, theirsDigest);
    bool yoursTheirs = SameHex(yoursDigest, theirsDigest);
    // For example, base A, yours A and theirs B sets chunksTheirs, while yours B and theirs A sets
    // chunksYours. Yours B and theirs B sets chunksBoth, yours B and theirs C sets chunksConflict,
    // and all three equal sets none.
    if (!baseYours && baseTheirs)
        chunksYours = 1;
    else if (!baseYours && yoursTheirs)
        chunksBoth = 1;
    else if (!baseYours)
        chunksConflict = 1;
    else if (!baseTheirs)
        chunksTheirs = 1;
}

MergeStatus ClientMerge2::AutoResolve(int mode) {
    Error msg;
    if (hasDigest) {
        msg.Set(MsgClient::NonTextChunks)
            << chunksYours << chunksTheirs << chunksBoth << chunksConflict;
        Tell(msg);
        // The mode is not consulted here. A conflict skips, a change on your side only keeps
        // yours, and every other case (theirs changed, both made the same change, nothing changed)
        // takes theirs.
        return chunksConflict ? CMS_SKIP : chunksYours ? CMS_YOURS : CMS_THEIRS;
    }
    Error e;
    // A failed comparison is treated like a difference, so the file is skipped rather than
    // overwritten.
    if (yours->ContentsDiffer(theirs.get(), &e) || e.Test()) {
        msg.Set(mode == CMF_FORCE ? MsgClient::NonTextFileMerge : MsgClient::MustResolveManually);
        Tell(msg);
        return CMS_SKIP;
    }
    msg.Set(MsgClient::NonTextChunks) << 0 << 0 << 1 << 0;
    Tell(msg);
    return CMS_THEIRS;
}

MergeStatus ClientMerge2::Resolve(Error* e) {
    MergeStatus status = AutoResolve(CMF_FORCE);
    const char* suggestion = status == CMS_THEIRS ? "at" : status == CMS_YOURS ? "ay" : "";
    bool text = IsTextKind(yours->GetType()) && IsTextKind(theirs->GetType());
    RepeatGuard guard(ui);
    for (;;) {
        StrBuf reply;
        if (!AskChoice(text ? MsgClient::MergePrompt2Edit : MsgClient::MergePrompt2, suggestion,
                       reply, e))
            return CMS_QUIT;
        // Only the first two characters of the reply count, so "atx" acts as "at", and an empty
        // reply matches no action.
        StrBuf act(StrPtr(reply.Text(), reply.Length() < 2 ? reply.Length() : 2));
        Error err;
        if (act == "?" || act == "h")
            ui->Help(HelpText);
        else if (act == "at")
            return CMS_THEIRS;
        else if (act == "ay")
            return CMS_YOURS;
        else if (act == "s")
            return CMS_SKIP;
        else if (act == "d")
            ui->Diff(theirs.get(), yours.get(), 1, nullptr, &err);
        else if (act == "et")
            ui->Edit(theirs.get(), &err);
        else if (act == "ey")
            ui->Edit(yours.get(), &err);
        else
            err.Set(MsgClient::MergeBadFlag);
        if (err.Test()) Tell(err);
        if (guard.Stuck(reply)) return CMS_SKIP;
    }
}

void ClientMerge2::Select(MergeStatus status, Error* e) {
    if (status != CMS_THEIRS || !theirs) return;
    theirs->perms = FPM_RW;
    theirs->Rename(yours.get(), e);
    if (e->Test()) return;
    theirs->SetPath(yours->Path());
    // After the move theirs is empty, so GetTheirFile returns null and a later Select does
    // nothing. The object that held yours before is destroyed here.
    yours = std::move(theirs);
}
