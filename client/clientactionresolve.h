// ClientActionResolve: a resolve that is not a content merge (a move, a type change, a delete
// against an edit): the server's messages describe the actions and the options the user types,
// and the resolve prompts until the user picks one.
#pragma once

#include "client/clientmerge.h"
#include "support/error.h"

class ClientUser;

class ClientActionResolve {
public:
    // The server's variables of the messages, in the order of Messages().
    static constexpr int MessageCount = 19;
    static const char* const VariableNames[MessageCount];

    explicit ClientActionResolve(ClientUser* ui) : ui(ui) {}

    // mode 0 the server's suggestion; 1 only a suggested theirs or yours, else skip; 2 the
    // suggestion, merged instead of skip; any other mode skip.
    MergeStatus AutoResolve(int mode) const;
    // Shows the actions and prompts until an option is chosen; with preview it only shows.
    MergeStatus Resolve(int preview, Error* e);

    // The message of VariableNames[i].
    Error* Message(int i);

    Error actionMerge, actionYours, actionTheirs;
    Error promptMerge, promptYours, promptTheirs;
    Error optMerge, optYours, optTheirs, optHelp, optSkip, optAuto;
    Error actionType, promptType;
    Error userHelp, userPrompt, userError;
    Error moveReaddIgnored, moveReaddSkip;
    MergeStatus autoResult = CMS_SKIP;

private:
    // Shows a message with the text of another bound to its first argument.
    void Show(const Error& message, const StrPtr& argument);

    ClientUser* ui;
};
