// The UTF-16 and UTF-32 converters to and from internal UTF-8, in either byte order, with the
// byte-order mark written on request and honoured (and dropped) at the start of a stream.
#pragma once

#include "support/charsetcvt.h"

// Common state of the four converters; never the class of a finished converter.
class CharSetCvtUTF16 : public CharSetCvt {
public:
    // byteOrder: 1 little-endian, 0 big-endian, -1 little-endian.
    CharSetCvtUTF16(int byteOrder, bool writeBom)
        : byteOrder(byteOrder == 0 ? 0 : 1),
          curByteOrder(this->byteOrder),
          writeBom(writeBom ? 1 : 0) {}

    void ResetStream() override {
        curByteOrder = byteOrder;
        atStreamStart = 1;
        bomWritten = 0;
    }
    std::unique_ptr<CharStep> NewCharStep(const char* p, const char* end) const override;

protected:
    int atStreamStart = 1;
    int byteOrder;
    int curByteOrder;
    int writeBom;
    int bomWritten = 0;  // the mark of this stream is out; it is written once
};

// UTF-8 to UTF-16.
class CharSetCvtUTF816 : public CharSetCvtUTF16 {
public:
    using CharSetCvtUTF16::CharSetCvtUTF16;
    std::unique_ptr<CharSetCvt> Clone() const override;
    std::unique_ptr<CharSetCvt> ReverseCvt() const override;
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override;

private:
    template <bool Little>
    void Convert(const unsigned char*& s, const unsigned char* se, unsigned char*& t,
                 unsigned char* te);
};

// UTF-16 to UTF-8.
class CharSetCvtUTF168 : public CharSetCvtUTF16 {
public:
    using CharSetCvtUTF16::CharSetCvtUTF16;
    std::unique_ptr<CharSetCvt> Clone() const override;
    std::unique_ptr<CharSetCvt> ReverseCvt() const override;
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override;
    std::unique_ptr<CharStep> NewCharStep(const char* p, const char* end) const override;
};

// UTF-8 to UTF-32.
class CharSetCvtUTF832 : public CharSetCvtUTF16 {
public:
    using CharSetCvtUTF16::CharSetCvtUTF16;
    std::unique_ptr<CharSetCvt> Clone() const override;
    std::unique_ptr<CharSetCvt> ReverseCvt() const override;
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override;
};

// UTF-32 to UTF-8.
class CharSetCvtUTF328 : public CharSetCvtUTF16 {
public:
    using CharSetCvtUTF16::CharSetCvtUTF16;
    std::unique_ptr<CharSetCvt> Clone() const override;
    std::unique_ptr<CharSetCvt> ReverseCvt() const override;
    int Cvt(const char*& ss, const char* se, char*& ts, char* te) override;
    std::unique_ptr<CharStep> NewCharStep(const char* p, const char* end) const override;
};
