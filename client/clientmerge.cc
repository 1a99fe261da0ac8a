// ClientMerge: the factory, the operations every merge shares (permissions of the workspace
// file, the time of theirs) and the prompting steps of the interactive resolves.
#include "client/clientmerge.h"

#include <cstring>

#include "client/clientmerge2.h"
#include "client/clientmerge3.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/strutil.h"

std::unique_ptr<ClientMerge> ClientMerge::Create(ClientUser* ui, FileSysType yoursType,
                                                 FileSysType resultType, FileSysType theirsType,
                                                 FileSysType baseType, int kind) {
    // Kind 0 and 2 pick their classes; every other value, including unknown ones, falls to the
    // three-way ClientMerge3.
    switch (kind) {
        case 0:
            return std::make_unique<ClientMerge2>(ui, yoursType, theirsType);
        case 2:
            return std::make_unique<ClientMerge32>(ui, yoursType, resultType, theirsType, baseType);
        default:
            return std::make_unique<ClientMerge3>(ui, yoursType, resultType, theirsType, baseType);
    }
}

void ClientMerge::Chmod(const char* perms, Error* e) {
    FileSys* yours = GetYourFile();
    // Without a workspace file the call does nothing and leaves e unset.
    if (!yours) return;
    StrPtr text(perms, uint32_t(strlen(perms)));
    yours->ChmodByCopy(text == "rw" ? FPM_RW : FPM_RO, e);
}

void ClientMerge::SetTheirTime(const StrPtr& time) {
    FileSys* theirs = GetTheirFile();
    StrBuf text(time);
    int64_t seconds = 0;
    // Text that does not parse as a whole integer, a negative time or a missing theirs file leaves
    // modTime as it was; "1234" sets 1234, "-5" and "12x" are ignored.
    if (theirs && StrUtil::ParseInt64Strict(text.Text(), seconds) && seconds >= 0)
        theirs->modTime = seconds;
}

void ClientMerge::Tell(const Error& message) {
    Error copy(message);
    ui->Message(&copy);
}

bool ClientMerge::AskChoice(const ErrorId& prompt, const char* suggestion, StrBuf& reply,
                            Error* e) {
    Error question;
    question.Set(prompt) << suggestion;
    StrBuf text;
    question.Fmt(text, 0);
    // Cleared first so that an empty answer is seen as empty at the check below.
    reply.Clear();
    ui->Prompt(text, reply, 0, e);
    if (e->Test()) return false;
    // Pressing Enter at a prompt suggesting "at" yields reply "at".
    if (!reply.Length()) reply.Set(suggestion);
    return true;
}

bool ClientMerge::Confirm(const ErrorId& question) {
    Error ask;
    ask.Set(question);
    StrBuf text;
    ask.Fmt(text, 0);
    // Built once outside the loop so repeated answers are counted across asks.
    RepeatGuard guard(ui);
    for (;;) {
        StrBuf reply;
        Error e;
        ui->Prompt(text, reply, 0, &e);
        if (e.Test()) return false;
        // Only the first character counts: "yes" confirms, "nope" declines, and an empty reply
        // asks again.
        char c = reply.Length() ? reply[0] : 0;
        if (c == 'y' || c == 'Y') return true;
        if (c == 'n' || c == 'N') return false;
        if (guard.Stuck(reply)) return false;
    }
}

RepeatGuard::RepeatGuard(ClientUser* ui) : interactive(ui->CanPromptInteractively() != 0) {}

bool RepeatGuard::Stuck(const StrPtr& reply) {
    if (interactive) return false;
    // From a non-interactive ui, "x" three times gives counts 1, 2, 3 and stops; any different
    // reply restarts at 1.
    if (count && last == reply) {
        ++count;
    } else {
        last.Set(reply);
        count = 1;
    }
    return count >= Limit;
}
