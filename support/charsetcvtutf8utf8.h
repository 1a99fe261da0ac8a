// CharSetCvtUTF8UTF8: internal UTF-8 to and from an external UTF-8 form, handling the
// byte-order mark and, when asked, checking that the external input is well-formed.
#pragma once

#include <memory>

#include "support/charsetcvt.h"
#include "support/charsetutf8valid.h"

class CharSetCvtUTF8UTF8 : public CharSetCvt {
public:
    // direction 1: internal to external; -1: external to internal. flags bit 0 writes a mark
    // at the start of a stream (direction 1); bit 1 validates the input (direction -1).
    CharSetCvtUTF8UTF8(int direction, int flags);

    std::unique_ptr<CharSetCvt> Clone() const override;
    std::unique_ptr<CharSetCvt> ReverseCvt() const override;
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override;
    void ResetStream() override { atStreamStart = 1; }
    std::unique_ptr<CharStep> NewCharStep(const char* p, const char* end) const override;

private:
    int atStreamStart = 1;
    int direction;
    int flags;
    std::unique_ptr<CharSetUTF8Valid> validator;
};
