// MsgDm: the records of the file and revision reports of commands catalogue (subsystem 6).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgdm.h"

const char MsgDm::Name[] = "MsgDm";

// Reports of the server that the client user interface and client services react to
Z8_MESSAGE(MsgDm, DomainSaved, 226, E_INFO, 0, "%domainType% %domainName% saved.");
Z8_MESSAGE(MsgDm, SpecNotCorrected, 227, E_INFO, 0, "Specification not corrected -- giving up.");
Z8_MESSAGE(MsgDm, SpecError, 228, E_FAILED, 0, "Error in %domain% specification.");
// Failures inside the program itself
Z8_MESSAGE(MsgDm, InternalError, 903, E_FATAL, 33, "Internal error: %text%");
