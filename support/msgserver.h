// MsgServer: the message catalogue of server messages (subsystem 7).
// Each record is defined in msgserver.cc with Z8_MESSAGE, which registers it for the catalogue
// checks.
#pragma once

#include "support/error.h"

class MsgServer {
public:
    static constexpr int Subsystem = 7;
    static const char Name[];

    // Commands: the server's answer to a command it does not know
    static const ErrorId UnknownCommand;

    // Port strings
    static const ErrorId NoPortInAddress;
};
