// MsgOs: the records of the operating-system and file-system messages catalogue (subsystem 0).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgos.h"

const char MsgOs::Name[] = "MsgOs";

// Errors and system errors
Z8_MESSAGE(MsgOs, Sys, 1, E_FAILED, 33, "%operation%: %arg%: %errmsg%");
Z8_MESSAGE(MsgOs, NetUnknown, 4, E_FAILED, 38, "%operation%: %arg%: unknown network error %errno%");
Z8_MESSAGE(MsgOs, Sys2, 9, E_FAILED, 33, "%operation2%: %arg2%: %errmsg2%");
Z8_MESSAGE(MsgOs, Net, 26, E_FAILED, 38, "%operation%: %arg%: %errmsg%, %errstr%");

// Handle table
Z8_MESSAGE(MsgOs, HandleTooMany, 5, E_FATAL, 33, "%handle%: too many handles!");
Z8_MESSAGE(MsgOs, HandleDeleted, 6, E_FATAL, 33, "%handle%: deleted handled!");
Z8_MESSAGE(MsgOs, HandleNoSuch, 7, E_FATAL, 33, "%handle%: no such handle!");
