// CharStep: steps over one character of a given character set, so that path code never takes
// a byte inside a multibyte character for a separator. Steppers never move past their end.
#pragma once

#include <cstddef>
#include <memory>

class CharStep {
public:
    CharStep(const char* p, const char* end) : cur(p), end(end) {}
    virtual ~CharStep() = default;

    // Moves past one character (one byte here) and returns the new position; at the end it
    // stays there.
    virtual const char* Next() { return Step(1); }

    const char* Ptr() const { return cur; }

    // The stepper for a character-set id: utf8 (1), shiftjis (4), eucjp (5) and cp949 (27)
    // have their own; every other id steps one byte.
    static std::unique_ptr<CharStep> Create(const char* p, const char* end, int charset);

protected:
    const char* Step(size_t n) {
        size_t left = (size_t)(end - cur);
        cur += n < left ? n : left;
        return cur;
    }
    // One byte when the byte after the lead is NUL (or absent), else two.
    const char* StepPair() { return Step(end - cur >= 2 && cur[1] != 0 ? 2 : 1); }
    unsigned Byte() const { return cur < end ? (unsigned char)*cur : 0; }

    const char* cur;
    const char* end;
};

// By the first byte alone: below 0xC0 one byte, 0xC0-0xDF two, 0xE0-0xEF three, 0xF0-0xF7
// four, 0xF8-0xFB five, 0xFC-0xFD six, 0xFE-0xFF one.
class CharStepUTF8 : public CharStep {
public:
    using CharStep::CharStep;
    const char* Next() override;
};

// Lead 0x81-0x9F or 0xE0-0xEF: two bytes.
class CharStepShiftJis : public CharStep {
public:
    using CharStep::CharStep;
    const char* Next() override;
};

// Lead 0xA1-0xFE or 0x8E: two bytes; 0x8F: three (one or two at a NUL).
class CharStepEUCJP : public CharStep {
public:
    using CharStep::CharStep;
    const char* Next() override;
};

// Lead 0x81-0xFD except 0xC9: two bytes.
class CharStepCP949 : public CharStep {
public:
    using CharStep::CharStep;
    const char* Next() override;
};

// CP936 and CP950: lead 0x81-0xFE, two bytes.
class CharStepCN : public CharStep {
public:
    using CharStep::CharStep;
    const char* Next() override;
};
