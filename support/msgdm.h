// MsgDm: the message catalogue of file and revision reports of commands (subsystem 6).
// Each record is defined in msgdm.cc with Z8_MESSAGE, which registers it for the catalogue checks.
#pragma once

#include "support/error.h"

class MsgDm {
public:
    static constexpr int Subsystem = 6;
    static const char Name[];

    // Reports of the server that the client user interface and client services react to
    static const ErrorId DomainSaved;
    static const ErrorId SpecNotCorrected;
    static const ErrorId SpecError;

    // Failures inside the program itself
    static const ErrorId InternalError;
};
