// MsgSpec: the message catalogue of form-data messages (subsystem 19).
// Each record is defined in msgspec.cc with Z8_MESSAGE, which registers it for the catalogue
// checks.
#pragma once

#include "support/error.h"

class MsgSpec {
public:
    static constexpr int Subsystem = 19;
    static const char Name[];

    // Form data without a place for a field of its definition
    static const ErrorId MissingBuiltinField;
};
