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
    // Client user interface and client services for output, messages and prompts
    static const ErrorId EofReadingTerminal;
    static const ErrorId CantEdit;
    static const ErrorId NoMergeProgram;
    static const ErrorId EditedFileKept;
    static const ErrorId NavigateToUrl;
    static const ErrorId UrlBadProtocol;
    static const ErrorId AltSyncNoPassthrough;
    static const ErrorId FatalClientError;
    static const ErrorId NotBuiltYet;
    static const ErrorId NoDiffProgram;
    static const ErrorId AltSyncPassRefused;
};
