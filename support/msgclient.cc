// MsgClient: the records of the client messages catalogue (subsystem 8).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgclient.h"

const char MsgClient::Name[] = "MsgClient";
