// MsgScript: the records of the scripting messages catalogue (subsystem 17).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgscript.h"

const char MsgScript::Name[] = "MsgScript";
