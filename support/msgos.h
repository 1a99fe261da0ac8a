// MsgOs: the message catalogue of operating-system and file-system messages (subsystem 0).
// Each record is defined in msgos.cc with Z8_MESSAGE, which registers it for the catalogue checks.
#pragma once

#include "support/error.h"

class MsgOs {
public:
    static constexpr int Subsystem = 0;
    static const char Name[];

    // Errors and system errors
    static const ErrorId Sys;
    static const ErrorId NetUnknown;
    static const ErrorId Sys2;
    static const ErrorId Net;

    // Handle table
    static const ErrorId HandleTooMany;
    static const ErrorId HandleDeleted;
    static const ErrorId HandleNoSuch;
};
