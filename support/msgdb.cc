// MsgDb: the records of the database, path-check and form messages catalogue (subsystem 4).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgdb.h"

// Defines the catalogue name and one record for each member of MsgDb. Each Z8_MESSAGE line gives
// the class, the member, its sub-code, a severity, a further number and the text, whose %name%
// parts are its named parameters.
const char MsgDb::Name[] = "MsgDb";

// Arrays and trees
Z8_MESSAGE(MsgDb, TooLarge, 33, E_FATAL, 39, "Request too large for server memory (try later?).");

// View mappings
Z8_MESSAGE(MsgDb, ExcessiveWildcards, 73, E_FAILED, 39,
           "Excessive combinations of wildcard %'...'% in path and maps.");
Z8_MESSAGE(MsgDb, JoinLimit, 74, E_FAILED, 39,
           "Map join reached its limit of lines (the lines of both maps and map.joinmax1, at "
           "most map.joinmax2); raise map.joinmax1 or map.joinmax2.");
Z8_MESSAGE(MsgDb, JoinMaxWild, 75, E_FAILED, 39,
           "Map join made more wildcards in a line than map.maxwild allows; raise map.maxwild.");
// JoinMaxWild above is bounded by the map.maxwild setting, while this record is bounded by the
// fixed 9 numbered wildcards a line can hold, which no setting raises.
Z8_MESSAGE(MsgDb, JoinWildLimit, 77, E_FAILED, 39,
           "Map join made more numbered wildcards in a line than the 9 a line can hold; use "
           "fewer '*' and numbered wildcards in the lines of the maps joined.");
// ResolveMaxWild and ResolveWildLimit are the counterparts of JoinMaxWild and JoinWildLimit for
// carving one line out of another rather than joining two maps.
Z8_MESSAGE(MsgDb, ResolveMaxWild, 78, E_FAILED, 39,
           "Map lines could not be resolved: carving one out of another made more wildcards in a "
           "line than map.maxwild allows; raise map.maxwild.");
Z8_MESSAGE(MsgDb, ResolveWildLimit, 79, E_FAILED, 39,
           "Map lines could not be resolved: carving one out of another made more numbered "
           "wildcards in a line than the 9 a line can hold; use fewer '*' and numbered wildcards "
           "in the lines.");
// Sub-codes are not in file order: 76 sits after 79, so a new record needs a number checked
// against the whole subsystem, not just against the record above it.
Z8_MESSAGE(MsgDb, IgnoreTooCostly, 76, E_FAILED, 39,
           "The rules of ignore file %file% are too large or too costly to apply.");

// Form definitions and form text
Z8_MESSAGE(MsgDb, FieldTooManyEntries, 42, E_FAILED, 1, "Too many entries for field '%field%'.");
Z8_MESSAGE(MsgDb, FieldValueNotAllowed, 43, E_FAILED, 1,
           "Value for field '%field%' must be one of %text%.");
Z8_MESSAGE(MsgDb, FieldWordCount, 44, E_FAILED, 1, "Wrong number of words for field '%field%'.");
Z8_MESSAGE(MsgDb, FieldMissing, 45, E_FAILED, 1, "Missing required field '%field%'.");
Z8_MESSAGE(MsgDb, FieldNoNumbered, 46, E_FAILED, 1, "Can't find numbered field in spec.");
Z8_MESSAGE(MsgDb, FieldUnknown, 47, E_FAILED, 1, "Unknown field name '%field%'.");
Z8_MESSAGE(MsgDb, FieldTypeUnknown, 48, E_FAILED, 1, "Unknown type '%type%' for field '%field%'.");
Z8_MESSAGE(MsgDb, FieldOptionUnknown, 49, E_FAILED, 1,
           "Unknown option '%option%' for field '%field%'.");
Z8_MESSAGE(MsgDb, SpecSyntax, 50, E_FAILED, 1, "Syntax error in '%value%'.");
Z8_MESSAGE(MsgDb, SpecErrorAtLine, 51, E_FAILED, 1, "Error detected at line %line%.");
// Sub-code 63 follows 51 in the file; the numbers between them are not used in this file.
Z8_MESSAGE(MsgDb, SpecNoEndQuote, 63, E_FAILED, 1, "No matching end quote in '%value%'.");
