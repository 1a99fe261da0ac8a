// MsgClient: the records of the client messages catalogue (subsystem 8).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgclient.h"

const char MsgClient::Name[] = "MsgClient";

// Client connection and command cycle (sub-codes 90 to 99 are this area's)
Z8_MESSAGE(MsgClient, ProgrammingError, 90, E_FATAL, 33, "Programming error:  %err%");
Z8_MESSAGE(MsgClient, ConnectFailed, 91, E_FAILED, 38, "Connect to server failed; check $Z8PORT.");
Z8_MESSAGE(MsgClient, UnknownCharset, 92, E_FATAL, 33, "Unknown Z8CHARSET %charset%.");
Z8_MESSAGE(MsgClient, ExtensionsNotBuilt, 93, E_FATAL, 33,
           "Script/Extension support not present in this build.");
Z8_MESSAGE(MsgClient, TrustNotSsl, 94, E_INFO, 0, "Only SSL connections require trust");
// Client user interface and client services for output, messages and prompts (sub-codes 100 to
// 119 are this area's)
Z8_MESSAGE(MsgClient, EofReadingTerminal, 100, E_FAILED, 33, "EOF reading terminal.");
Z8_MESSAGE(MsgClient, CantEdit, 101, E_FAILED, 33, "%type% - can't edit this type of file!");
Z8_MESSAGE(MsgClient, NoMergeProgram, 102, E_FAILED, 33,
           "No merge program specified with $Z8MERGE or $MERGE.");
Z8_MESSAGE(MsgClient, EditedFileKept, 103, E_INFO, 0, "Edited File %file% kept due to errors.");
Z8_MESSAGE(MsgClient, NavigateToUrl, 104, E_INFO, 0, "Navigate to URL: %url%");
Z8_MESSAGE(MsgClient, UrlBadProtocol, 105, E_FAILED, 33,
           "Can't navigate to URL: protocol must either be http or https!");
Z8_MESSAGE(MsgClient, AltSyncNoPassthrough, 106, E_FAILED, 33,
           "AltSync Error: Cannot passthrough AltSync command: %cmd%");
Z8_MESSAGE(MsgClient, FatalClientError, 107, E_FATAL, 33, "Fatal client error; disconnecting!");
Z8_MESSAGE(MsgClient, NotBuiltYet, 108, E_FATAL, 33,
           "Client function '%function%' is not built yet.");
Z8_MESSAGE(MsgClient, NoDiffProgram, 109, E_FAILED, 33,
           "No diff program specified with $Z8DIFF or $DIFF; the built-in diff is not built yet.");
Z8_MESSAGE(MsgClient, AltSyncPassRefused, 110, E_FATAL, 33,
           "AltSync Error: Cannot pass AltSync command to '%function%'.");
