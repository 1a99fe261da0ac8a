// MsgServer: the records of the server messages catalogue (subsystem 7).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgserver.h"

const char MsgServer::Name[] = "MsgServer";

// Commands: the server's answer to a command it does not know
Z8_MESSAGE(MsgServer, UnknownCommand, 1, E_FAILED, 1,
           "Unknown command.  Try '%'z8 help'%' for info.");

// Port strings
Z8_MESSAGE(MsgServer, NoPortInAddress, 672, E_FAILED, 1,
           "This network address '%addr%' does not include a port name or number.");
