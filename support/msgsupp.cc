// MsgSupp: the records of the support-library messages catalogue (subsystem 1).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgsupp.h"

const char MsgSupp::Name[] = "MsgSupp";

// Dictionaries
Z8_MESSAGE(MsgSupp, NoTrans, 1, E_WARN, 4, "No Translation for parameter '%arg%' value '%value%'!");
Z8_MESSAGE(MsgSupp, Required, 9, E_FATAL, 33, "Required parameter '%arg%' not set!");
