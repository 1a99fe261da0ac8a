// The single-byte converters: ISO 8859-1 (computed) and the table-driven code pages, each
// to and from internal UTF-8.
#pragma once

#include "support/charsetcvt.h"

// Internal UTF-8 to ISO 8859-1 by arithmetic on the two-byte forms, with no table.
class CharSetCvtUTF8to8859_1 : public CharSetCvt {
public:
    std::unique_ptr<CharSetCvt> Clone() const override;
    std::unique_ptr<CharSetCvt> ReverseCvt() const override;
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override;
    void ResetStream() override { atStreamStart = 1; }
    std::unique_ptr<CharStep> NewCharStep(const char* p, const char* end) const override;

private:
    // Stays set until the first character is written; while it is set, a U+FEFF is dropped.
    // ResetStream sets it again for a new stream.
    int atStreamStart = 1;
};

class CharSetCvt8859_1toUTF8 : public CharSetCvt {
public:
    std::unique_ptr<CharSetCvt> Clone() const override;
    std::unique_ptr<CharSetCvt> ReverseCvt() const override;
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override;
};

class CharSetCvtUTF8toSimple : public CharSetCvt {
public:
    explicit CharSetCvtUTF8toSimple(int codePage) : codePage(codePage) {}

    std::unique_ptr<CharSetCvt> Clone() const override;
    std::unique_ptr<CharSetCvt> ReverseCvt() const override;
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override;
    void ResetStream() override { atStreamStart = 1; }
    std::unique_ptr<CharStep> NewCharStep(const char* p, const char* end) const override;

    // The index in CharSetCodePages of a single-byte character-set id, or -1.
    static int CodePageOf(int charset);

private:
    int atStreamStart = 1;
    // Index into CharSetCodePages, as returned by CodePageOf; Clone and ReverseCvt hand it on
    // unchanged.
    int codePage;
};

// A table-driven single-byte code page to internal UTF-8; it keeps no stream state, so it has no
// ResetStream.
class CharSetCvtSimpletoUTF8 : public CharSetCvt {
public:
    explicit CharSetCvtSimpletoUTF8(int codePage) : codePage(codePage) {}

    std::unique_ptr<CharSetCvt> Clone() const override;
    std::unique_ptr<CharSetCvt> ReverseCvt() const override;
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override;

private:
    int codePage;
};
