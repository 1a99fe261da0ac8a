// MsgDm: the message catalogue of file and revision reports of commands (subsystem 6).
// Each record is defined in msgdm.cc with Z8_MESSAGE, which registers it for the catalogue checks.
#pragma once

#include "support/error.h"

class MsgDm {
public:
    static constexpr int Subsystem = 6;
    static const char Name[];
};
