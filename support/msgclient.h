// MsgClient: the message catalogue of client messages (subsystem 8).
// Each record is defined in msgclient.cc with Z8_MESSAGE, which registers it for the catalogue checks.
#pragma once

#include "support/error.h"

class MsgClient {
public:
    static constexpr int Subsystem = 8;
    static const char Name[];

    // Client connection and command cycle
    static const ErrorId ProgrammingError;
    static const ErrorId ConnectFailed;
    static const ErrorId UnknownCharset;
    static const ErrorId ExtensionsNotBuilt;
    static const ErrorId TrustNotSsl;
};
