// MsgDb: the records of the database and path-check messages catalogue (subsystem 4).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgdb.h"

const char MsgDb::Name[] = "MsgDb";

// Arrays and trees
Z8_MESSAGE(MsgDb, TooLarge, 33, E_FATAL, 39, "Request too large for server memory (try later?).");

// View mappings
Z8_MESSAGE(MsgDb, ExcessiveWildcards, 73, E_FAILED, 39,
           "Excessive combinations of wildcard %'...'% in path and maps.");
