// MsgScript: the message catalogue of scripting messages (subsystem 17).
// Each record is defined in msgscript.cc with Z8_MESSAGE, which registers it for the catalogue
// checks.
#pragma once

#include "support/error.h"

class MsgScript {
public:
    static constexpr int Subsystem = 17;
    static const char Name[];

    // Script runtime and its restricted operating-system functions
    static const ErrorId LangRuntimeError;
    static const ErrorId ScriptLimit;
    static const ErrorId ErrorAlreadySet;
    static const ErrorId OsExitCalled;
    static const ErrorId ScriptError;

    // Client extensions and their host
    static const ErrorId ExtensionCodingError;
    static const ErrorId ProgrammingError;
    static const ErrorId ExtensionMessage;
    static const ErrorId ExtensionError;
    static const ErrorId ExtensionPrompt;
    static const ErrorId ExtensionRejected;
    static const ErrorId ExtensionFailed;
};
