// The Chinese and Korean double-byte code pages (CP936, CP949, CP950) to and from UTF-8. The
// three decoders share one conversion routine, as do the three encoders; they differ only in
// their tables and lead bytes.
#pragma once

#include <cstdint>

#include "support/charsetcvt.h"

// Shared decoder: code page to UTF-8.
class CharSetCvtCPtoUTF8 : public CharSetCvt {
public:
    std::unique_ptr<CharSetCvt> Clone() const override;
    std::unique_ptr<CharSetCvt> ReverseCvt() const override;
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override;
    void DumpMapping(unsigned from, unsigned to) const override;
    void DumpRoundTrip(unsigned from, unsigned to, unsigned back) const override;
    std::unique_ptr<CharStep> NewCharStep(const char* p, const char* end) const override;
    // True when b starts a two-byte character.
    virtual bool IsLeadByte(unsigned b) const { return b < 256 && leadBytes[b]; }

protected:
    CharSetCvtCPtoUTF8(int charset, const CharSetMapTable& map, const bool* leadBytes)
        : charset(charset), mapTable(&map), leadBytes(leadBytes) {}

    int charset;
    const CharSetMapTable* mapTable;  // with its count
    const bool* leadBytes;            // 256 flags
    CharSetMapMemo memo;
};

// Shared encoder: UTF-8 to code page.
class CharSetCvtUTF8toCP : public CharSetCvt {
public:
    std::unique_ptr<CharSetCvt> Clone() const override;
    std::unique_ptr<CharSetCvt> ReverseCvt() const override;
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override;
    void ResetStream() override { atStreamStart = 1; }
    void DumpMapping(unsigned from, unsigned to) const override;
    void DumpRoundTrip(unsigned from, unsigned to, unsigned back) const override;
    std::unique_ptr<CharStep> NewCharStep(const char* p, const char* end) const override;

protected:
    CharSetCvtUTF8toCP(int charset, const CharSetMapTable& map)
        : charset(charset), mapTable(&map) {}

    int atStreamStart = 1;
    int charset;
    const CharSetMapTable* mapTable;  // with its count
    CharSetMapMemo memo;
};

class CharSetCvtCp936toUTF8 : public CharSetCvtCPtoUTF8 {
public:
    CharSetCvtCp936toUTF8();
};

class CharSetCvtCp949toUTF8 : public CharSetCvtCPtoUTF8 {
public:
    CharSetCvtCp949toUTF8();
};

class CharSetCvtCp950toUTF8 : public CharSetCvtCPtoUTF8 {
public:
    CharSetCvtCp950toUTF8();
};

class CharSetCvtUTF8toCp936 : public CharSetCvtUTF8toCP {
public:
    CharSetCvtUTF8toCp936() : CharSetCvtUTF8toCP(28, CharSetCp936Encode) {}
};

class CharSetCvtUTF8toCp949 : public CharSetCvtUTF8toCP {
public:
    CharSetCvtUTF8toCp949() : CharSetCvtUTF8toCP(27, CharSetCp949Encode) {}
};

class CharSetCvtUTF8toCp950 : public CharSetCvtUTF8toCP {
public:
    CharSetCvtUTF8toCp950() : CharSetCvtUTF8toCP(29, CharSetCp950Encode) {}
};
