// The UTF-8 validity scanner: one table lookup per byte.
#include "support/charsetutf8valid.h"

#include <cstdint>

namespace {

// Byte classes.
enum : uint8_t {
    Ascii,
    Cont80,  // 0x80-0x8F
    Cont90,  // 0x90-0x9F
    ContA0,  // 0xA0-0xBF
    Bad,     // 0xC0, 0xC1, 0xF5-0xFF
    Lead2,   // 0xC2-0xDF
    Lead3,   // 0xE0-0xEF
    Lead4,   // 0xF0-0xF4
};

// Tests on the first continuation byte after special lead bytes.
enum { NoCheck = 0, NeedA0 = 1, Need80to9F = 2, Need90 = 3, Need80to8F = 4 };

// Filled in at compile time: each of the 256 byte values maps to one of the eight classes. Valid
// then needs only the class, plus the raw byte for the leads E0, ED, F0 and F4.
struct ByteClasses {
    uint8_t cls[256];
    constexpr ByteClasses() : cls() {
        for (int b = 0; b < 256; ++b) {
            cls[b] = b < 0x80   ? Ascii
                     : b < 0x90 ? Cont80
                     : b < 0xA0 ? Cont90
                     : b < 0xC0 ? ContA0
                     : b < 0xC2 ? Bad
                     : b < 0xE0 ? Lead2
                     : b < 0xF0 ? Lead3
                     : b < 0xF5 ? Lead4
                                : Bad;
        }
    }
};
constexpr ByteClasses classes;

}  // namespace

int CharSetUTF8Valid::Valid(const char* buf, size_t len, const char** outPos) {
    const unsigned char* p = (const unsigned char*)buf;
    const unsigned char* end = p + len;
    const unsigned char* seqStart = p;  // a sequence pending from before starts at the buffer
    for (; p < end; ++p) {
        unsigned b = *p;
        uint8_t c = classes.cls[b];
        // With no sequence open, ASCII passes. A lead byte records how many continuation bytes
        // must follow. Any other byte (a stray continuation byte or a Bad one) is ill-formed right
        // where it stands.
        if (!pending) {
            if (c == Ascii) continue;
            seqStart = p;
            switch (c) {
                case Lead2:
                    pending = 1;
                    checkBits = NoCheck;
                    continue;
                case Lead3:
                    pending = 2;
                    // E0 must be followed by A0-BF, which rules out overlong three-byte forms. ED
                    // must be followed by 80-9F, which keeps out the surrogates U+D800-U+DFFF. For
                    // example, ED A0 80 fails at A0.
                    checkBits = b == 0xE0 ? NeedA0 : b == 0xED ? Need80to9F : NoCheck;
                    continue;
                case Lead4:
                    pending = 3;
                    // F0 must be followed by 90-BF, which rules out overlong four-byte forms. F4
                    // must be followed by 80-8F, so nothing above U+10FFFF passes.
                    checkBits = b == 0xF0 ? Need90 : b == 0xF4 ? Need80to8F : NoCheck;
                    continue;
                default:
                    if (outPos) *outPos = (const char*)p;
                    return 0;
            }
        }
        // Any continuation class passes by default. The switch narrows this only for the first
        // byte after a special lead, because checkBits is cleared once that byte passes.
        bool ok = c == Cont80 || c == Cont90 || c == ContA0;
        switch (checkBits) {
            case NeedA0:
                ok = c == ContA0;
                break;
            case Need80to9F:
                ok = c == Cont80 || c == Cont90;
                break;
            case Need90:
                ok = c == Cont90 || c == ContA0;
                break;
            case Need80to8F:
                ok = c == Cont80;
                break;
        }
        if (!ok) {
            // The position reported is the sequence's lead byte. When the sequence began in an
            // earlier call, it is the start of this buffer instead. Example: for E2 28, the
            // failure is found at 28 and outPos points at E2.
            if (outPos) *outPos = (const char*)seqStart;
            return 0;
        }
        checkBits = NoCheck;
        --pending;
    }
    // pending and checkBits are kept, so the next call carries on with the open sequence. A caller
    // that drops the rest must call Reset.
    if (pending) {
        if (outPos) *outPos = (const char*)seqStart;
        return 3;
    }
    if (outPos) *outPos = (const char*)end;
    return 1;
}
