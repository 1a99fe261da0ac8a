// CharSetValid, the validity-checker interface, and CharSetUTF8Valid, which accepts exactly the
// well-formed UTF-8 byte sequences (no overlong forms, surrogates or values above U+10FFFF).
// State carries over between calls, so a sequence split across two buffers is checked as one.
#pragma once

#include <cstddef>

class CharSetValid {
public:
    virtual ~CharSetValid() = default;
    virtual void Reset() = 0;
    // 1: all well-formed; 0: ill-formed at *outPos; 3: the buffer ends inside the sequence
    // starting at *outPos. outPos (when given) is the end of the buffer for 1.
    virtual int Valid(const char* buf, size_t len, const char** outPos = nullptr) = 0;
};

class CharSetUTF8Valid : public CharSetValid {
public:
    void Reset() override {
        pending = 0;
        checkBits = 0;
    }
    int Valid(const char* buf, size_t len, const char** outPos = nullptr) override;

private:
    int pending = 0;    // continuation bytes still expected
    int checkBits = 0;  // the extra test the next continuation byte must pass
};
