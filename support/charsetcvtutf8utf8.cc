// UTF-8 to UTF-8: byte-order mark handling and optional validation around a plain copy.
#include "support/charsetcvtutf8utf8.h"

#include <cstring>

#include "support/charstep.h"

CharSetCvtUTF8UTF8::CharSetCvtUTF8UTF8(int direction, int flags)
    : direction(direction), flags(flags) {
    // Only external-to-internal with flags bit 1 gets a validator. Clone passes direction and
    // flags, so each copy builds its own; ReverseCvt negates direction, so the reverse converter
    // does not validate.
    if (direction == -1 && (flags & 2)) validator = std::make_unique<CharSetUTF8Valid>();
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8UTF8::Clone() const {
    return std::make_unique<CharSetCvtUTF8UTF8>(direction, flags);
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8UTF8::ReverseCvt() const {
    return std::make_unique<CharSetCvtUTF8UTF8>(-direction, flags);
}

std::unique_ptr<CharStep> CharSetCvtUTF8UTF8::NewCharStep(const char* p, const char* end) const {
    return std::make_unique<CharStepUTF8>(p, end);
}

int CharSetCvtUTF8UTF8::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
    // A leading EF BB BF is dropped in either direction; EF followed by other bytes is copied as
    // data.
    if (atStreamStart && ss < se && (unsigned char)*ss == 0xEF) {
        if (se - ss < 3) {
            lastErr = Incomplete;  // too short to tell a mark from a character
            return 0;
        }
        if ((unsigned char)ss[1] == 0xBB && (unsigned char)ss[2] == 0xBF) {
            ss += 3;
        }
    }
    if (atStreamStart && (flags & 1) && direction == 1) {
        if (te - ts < 3) {
            lastErr = Incomplete;
            return 0;
        }
        std::memcpy(ts, "\xEF\xBB\xBF", 3);
        ts += 3;
    }
    // Cleared after the first call that gets this far, even if nothing is copied.
    atStreamStart = 0;

    size_t n = (size_t)(se - ss);
    size_t room = (size_t)(te - ts);
    if (room < n) n = room;
    // Only the bytes that fit in the output are checked. On failure, n shrinks to the valid
    // prefix, which is still copied, and Reset clears the validator's state for the next call.
    // Newlines are counted only on this validating path.
    if (validator) {
        const char* stop = nullptr;
        int r = validator->Valid(ss, n, &stop);
        if (r != 1) {
            lastErr = r == 0 ? Untranslatable : Incomplete;
            n = (size_t)(stop - ss);
            validator->Reset();
        }
        for (const char* p = ss;
             (p = (const char*)std::memchr(p, '\n', (size_t)(ss + n - p))) != nullptr; ++p)
            ++lineCount;
    }
    if (n) std::memcpy(ts, ss, n);
    ss += n;
    ts += n;
    return 0;
}
