// The Japanese converters: Shift-JIS (code page 932) and EUC-JP (eucJP-ms), each to and from
// internal UTF-8, with the user-defined areas computed rather than stored.
#pragma once

#include "support/charsetcvt.h"

class CharSetCvtShiftJistoUTF8 : public CharSetCvt {
public:
    std::unique_ptr<CharSetCvt> Clone() const override;
    std::unique_ptr<CharSetCvt> ReverseCvt() const override;
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override;
    void DumpMapping(unsigned from, unsigned to) const override;
    void DumpRoundTrip(unsigned from, unsigned to, unsigned back) const override;
    std::unique_ptr<CharStep> NewCharStep(const char* p, const char* end) const override;

private:
    CharSetMapMemo memo;
};

class CharSetCvtUTF8toShiftJis : public CharSetCvt {
public:
    std::unique_ptr<CharSetCvt> Clone() const override;
    std::unique_ptr<CharSetCvt> ReverseCvt() const override;
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override;
    void ResetStream() override { atStreamStart = 1; }
    void DumpMapping(unsigned from, unsigned to) const override;
    void DumpRoundTrip(unsigned from, unsigned to, unsigned back) const override;
    std::unique_ptr<CharStep> NewCharStep(const char* p, const char* end) const override;

private:
    int atStreamStart = 1;
    CharSetMapMemo memo;
};

// EUC-JP keys: a byte below 0x80 is its own key; half-width katakana 0x8E b has the key b;
// a JIS X 0208 pair b1 b2 the key b1 * 256 + b2; a JIS X 0212 triple 0x8F b1 b2 the key
// b1 * 256 + b2 - 0x8080 (below 0x8000, so the forms never collide).
class CharSetCvtEUCJPtoUTF8 : public CharSetCvt {
public:
    std::unique_ptr<CharSetCvt> Clone() const override;
    std::unique_ptr<CharSetCvt> ReverseCvt() const override;
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override;
    void DumpMapping(unsigned from, unsigned to) const override;
    void DumpRoundTrip(unsigned from, unsigned to, unsigned back) const override;
    std::unique_ptr<CharStep> NewCharStep(const char* p, const char* end) const override;

private:
    CharSetMapMemo memo;
};

class CharSetCvtUTF8toEUCJP : public CharSetCvt {
public:
    std::unique_ptr<CharSetCvt> Clone() const override;
    std::unique_ptr<CharSetCvt> ReverseCvt() const override;
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override;
    void ResetStream() override { atStreamStart = 1; }
    void DumpMapping(unsigned from, unsigned to) const override;
    void DumpRoundTrip(unsigned from, unsigned to, unsigned back) const override;
    std::unique_ptr<CharStep> NewCharStep(const char* p, const char* end) const override;

private:
    int atStreamStart = 1;
    CharSetMapMemo memo;
};
