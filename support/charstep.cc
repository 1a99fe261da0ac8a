// The character steppers of the multibyte encodings, bounded by the end of their buffer.
#include "support/charstep.h"

// Any id not listed here gets the base stepper, which moves one byte at a time.
std::unique_ptr<CharStep> CharStep::Create(const char* p, const char* end, int charset) {
    switch (charset) {
        case 1:
            return std::make_unique<CharStepUTF8>(p, end);
        case 4:
            return std::make_unique<CharStepShiftJis>(p, end);
        case 5:
            return std::make_unique<CharStepEUCJP>(p, end);
        case 27:
            return std::make_unique<CharStepCP949>(p, end);
        default:
            return std::make_unique<CharStep>(p, end);
    }
}

const char* CharStepUTF8::Next() {
    unsigned b = Byte();
    // A continuation byte counts as one byte, so a stray one still moves the stepper forward.
    // Example: lead 0xE3 gives 3. If only two bytes remain, Step stops at end, and at end Byte()
    // gives 0, so the step is 0.
    size_t n = b < 0xC0   ? 1
               : b < 0xE0 ? 2
               : b < 0xF0 ? 3
               : b < 0xF8 ? 4
               : b < 0xFC ? 5
               : b < 0xFE ? 6
                          : 1;
    return Step(n);
}

const char* CharStepShiftJis::Next() {
    unsigned b = Byte();
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF)) return StepPair();
    return Step(1);
}

const char* CharStepEUCJP::Next() {
    unsigned b = Byte();
    if ((b >= 0xA1 && b <= 0xFE) || b == 0x8E) return StepPair();
    // Takes the lead byte, then at most two more. It stops early at end or at a NUL, so a
    // terminator is never stepped over.
    if (b == 0x8F) {
        Step(1);
        for (int i = 0; i < 2 && cur < end && *cur != 0; ++i) Step(1);
        return cur;
    }
    return Step(1);
}

const char* CharStepCP949::Next() {
    unsigned b = Byte();
    // Only the lead byte is tested. StepPair takes the trail byte whatever its value, unless it is
    // NUL or missing.
    if (b >= 0x81 && b <= 0xFD && b != 0xC9) return StepPair();
    return Step(1);
}

const char* CharStepCN::Next() {
    unsigned b = Byte();
    if (b >= 0x81 && b <= 0xFE) return StepPair();
    return Step(1);
}
