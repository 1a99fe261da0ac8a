// MsgSupp: the message catalogue of support-library messages (subsystem 1).
// Each record is defined in msgsupp.cc with Z8_MESSAGE, which registers it for the catalogue checks.
#pragma once

#include "support/error.h"

class MsgSupp {
public:
    static constexpr int Subsystem = 1;
    static const char Name[];

    // Dictionaries
    static const ErrorId NoTrans;
    static const ErrorId Required;
};
