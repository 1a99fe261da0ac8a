// MsgDm: the records of the file and revision reports of commands catalogue (subsystem 6).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgdm.h"

const char MsgDm::Name[] = "MsgDm";
