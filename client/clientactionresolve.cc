// ClientActionResolve: the suggestion and the prompt loop of an action resolve.
#include "client/clientactionresolve.h"

#include "client/clientuser.h"

// Supplies an action resolve's table of message names, its message lookup, its automatic choice
// and its prompt loop. VariableNames and Message list the same nineteen messages in the same
// order, so message i can be filled from server variable VariableNames[i]. AutoResolve maps
// autoResult through a mode. Resolve shows every message whose severity is not empty, then prompts
// with the suggestion. It repeats until a reply picks an offered option, the prompt fails, or the
// guard reports the loop stuck.
const char* const ClientActionResolve::VariableNames[MessageCount] = {
    "rActionMerge",
    "rActionYours",
    "rActionTheirs",
    "rPromptMerge",
    "rPromptYours",
    "rPromptTheirs",
    "rOptMerge",
    "rOptYours",
    "rOptTheirs",
    "rOptHelp",
    "rOptSkip",
    "rOptAuto",
    "rActionType",
    "rPromptType",
    "rUserHelp",
    "rUserPrompt",
    "rUserError",
    "rMoveReaddIntegConflictIgnored",
    "rMoveReaddIntegConflictSkip",
};

namespace {

bool Present(const Error& e) {
    return e.GetSeverity() != E_EMPTY;
}

StrBuf Text(const Error& e) {
    StrBuf t;
    if (Present(e)) e.Fmt(t, 0);
    return t;
}

}  // namespace

Error* ClientActionResolve::Message(int i) {
    Error* all[MessageCount] = {
        &actionMerge,  &actionYours, &actionTheirs,     &promptMerge,   &promptYours,
        &promptTheirs, &optMerge,    &optYours,         &optTheirs,     &optHelp,
        &optSkip,      &optAuto,     &actionType,       &promptType,    &userHelp,
        &userPrompt,   &userError,   &moveReaddIgnored, &moveReaddSkip,
    };
    // An index out of range gives null. The local array must keep the order of VariableNames.
    return i >= 0 && i < MessageCount ? all[i] : nullptr;
}

MergeStatus ClientActionResolve::AutoResolve(int mode) const {
    switch (mode) {
        case CMF_AUTO:
            return autoResult;
        case CMF_SAFE:
            // Safe mode keeps only theirs or yours. For example, a suggested merge becomes skip.
            return autoResult == CMS_THEIRS || autoResult == CMS_YOURS ? autoResult : CMS_SKIP;
        case CMF_FORCE:
            return autoResult == CMS_SKIP ? CMS_MERGED : autoResult;
        default:
            return CMS_SKIP;
    }
}

void ClientActionResolve::Show(const Error& message, const StrPtr& argument) {
    Error shown(message);
    shown << argument;
    ui->Message(&shown);
}

MergeStatus ClientActionResolve::Resolve(int preview, Error* e) {
    StrBuf oAuto = Text(optAuto), oSkip = Text(optSkip), oHelp = Text(optHelp);
    StrBuf oTheirs = Text(optTheirs), oYours = Text(optYours), oMerge = Text(optMerge);
    // The option text of the suggestion is both shown in the prompt and used for an empty reply. A
    // suggestion other than merged, theirs or yours maps to the skip option.
    const StrBuf& suggested = autoResult == CMS_MERGED   ? oMerge
                              : autoResult == CMS_THEIRS ? oTheirs
                              : autoResult == CMS_YOURS  ? oYours
                                                         : oSkip;

    // moveReaddIgnored is only shown, but moveReaddSkip ends the resolve as skipped before any
    // prompt.
    if (Present(moveReaddIgnored)) Show(userPrompt, Text(moveReaddIgnored));
    if (Present(moveReaddSkip)) {
        Show(userPrompt, Text(moveReaddSkip));
        return CMS_SKIP;
    }

    RepeatGuard guard(ui);
    for (;;) {
        if (Present(promptType)) Show(promptType, Text(actionType));
        if (Present(promptTheirs)) Show(promptTheirs, Text(actionTheirs));
        if (Present(promptYours)) Show(promptYours, Text(actionYours));
        if (Present(promptMerge)) Show(promptMerge, Text(actionMerge));
        // Preview returns after the first showing and never prompts.
        if (preview) return CMS_SKIP;

        Error question(userPrompt);
        question << suggested;
        StrBuf text, reply;
        question.Fmt(text, 0);
        ui->Prompt(text, reply, 0, e);
        if (e->Test()) return CMS_QUIT;
        // For example, with autoResult CMS_THEIRS an empty reply becomes the theirs option and
        // returns CMS_THEIRS when actionTheirs is present.
        if (!reply.Length()) reply.Set(suggested);

        if (reply == oSkip) return CMS_SKIP;
        // When the suggestion is skip, the auto option falls through to the error message.
        if (reply == oAuto && autoResult != CMS_SKIP) return autoResult;
        if (reply == oTheirs && Present(actionTheirs)) return CMS_THEIRS;
        if (reply == oYours && Present(actionYours)) return CMS_YOURS;
        if (reply == oMerge && Present(actionMerge)) return CMS_MERGED;
        // A plain "h" works as well as the server's help option.
        if (reply == oHelp || reply == "h")
            Show(userHelp, Text(actionType));
        else
            Show(userError, reply);
        if (guard.Stuck(reply)) return CMS_SKIP;
    }
}
