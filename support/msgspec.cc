// MsgSpec: the records of the form-data messages catalogue (subsystem 19).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgspec.h"

const char MsgSpec::Name[] = "MsgSpec";

Z8_MESSAGE(MsgSpec, MissingBuiltinField, 6, E_FAILED, 33,
           "Spec is missing builtin field: '%field%'");
