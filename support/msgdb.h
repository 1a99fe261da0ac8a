// MsgDb: the message catalogue of database, path-check and form messages (subsystem 4).
// Each record is defined in msgdb.cc with Z8_MESSAGE, which registers it for the catalogue checks.
#pragma once

#include "support/error.h"

class MsgDb {
public:
    static constexpr int Subsystem = 4;
    static const char Name[];

    // Arrays and trees
    static const ErrorId TooLarge;

    // View mappings
    static const ErrorId ExcessiveWildcards;
    static const ErrorId JoinLimit;
    static const ErrorId JoinMaxWild;
    static const ErrorId JoinWildLimit;
    static const ErrorId ResolveMaxWild;
    static const ErrorId ResolveWildLimit;
    static const ErrorId IgnoreTooCostly;

    // Form definitions and form text
    static const ErrorId FieldTooManyEntries;
    static const ErrorId FieldValueNotAllowed;
    static const ErrorId FieldWordCount;
    static const ErrorId FieldMissing;
    static const ErrorId FieldNoNumbered;
    static const ErrorId FieldUnknown;
    static const ErrorId FieldTypeUnknown;
    static const ErrorId FieldOptionUnknown;
    static const ErrorId SpecSyntax;
    static const ErrorId SpecErrorAtLine;
    static const ErrorId SpecNoEndQuote;
};
