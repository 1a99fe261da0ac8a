// MsgDb: the message catalogue of database and path-check messages (subsystem 4).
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
};
