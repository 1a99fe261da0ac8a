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
