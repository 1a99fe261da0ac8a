// MsgServer: the records of the server messages catalogue (subsystem 7).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgserver.h"

const char MsgServer::Name[] = "MsgServer";
