// ISO 8859-1 and the table-driven single-byte code pages. Bytes below 0x80 are ASCII in every
// one of them and are copied without a lookup.
#include "support/charsetcvtsimple.h"

#include "support/charstep.h"

// ---- UTF-8 to ISO 8859-1 ----

std::unique_ptr<CharSetCvt> CharSetCvtUTF8to8859_1::Clone() const {
    return std::make_unique<CharSetCvtUTF8to8859_1>();
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8to8859_1::ReverseCvt() const {
    return std::make_unique<CharSetCvt8859_1toUTF8>();
}

std::unique_ptr<CharStep> CharSetCvtUTF8to8859_1::NewCharStep(const char* p,
                                                              const char* end) const {
    return std::make_unique<CharStepUTF8>(p, end);
}

// Converts until the input ends, the output is full or a character will not fit, then stores where
// it stopped back into ss and ts so the caller can resume there. A stop for a reason other than
// the end of input or output sets lastErr; the return value is 0 in every case.
int CharSetCvtUTF8to8859_1::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
    const unsigned char* s = (const unsigned char*)ss;
    const unsigned char* e = (const unsigned char*)se;
    unsigned char* t = (unsigned char*)ts;
    unsigned char* tend = (unsigned char*)te;
    while (s < e && t < tend) {
        unsigned b = *s;
        if (b < 0x80) {
            atStreamStart = 0;
            CopyAscii(s, e, t, tend);
            continue;
        }
        // The mark is decoded whole: a result of 0 means its bytes run past se, so nothing is
        // consumed and atStreamStart stays set, letting a later call with more input try again.
        if (b == 0xEF && atStreamStart) {
            // A byte-order mark opening the stream is skipped.
            unsigned v;
            int n = DecodeUTF8(s, e, 3, v);
            if (n == 0) {
                lastErr = Incomplete;
                break;
            }
            if (n < 0 || v != 0xFEFF) {
                lastErr = Untranslatable;
                break;
            }
            s += n;
            atStreamStart = 0;
            continue;
        }
        // Only lead bytes C2 and C3 start a code point from U+0080 to U+00FF, the range Latin-1
        // can hold; any other lead, including a U+FEFF after the stream start, is untranslatable.
        if (b != 0xC2 && b != 0xC3) {
            lastErr = Untranslatable;
            break;
        }
        // The lead byte is left unconsumed so the next call sees the whole pair.
        if (e - s < 2) {
            lastErr = Incomplete;
            break;
        }
        unsigned c = s[1];
        if (c < 0x80 || c > 0xBF) {
            lastErr = Untranslatable;
            break;
        }
        *t++ = (unsigned char)(b == 0xC2 ? c : c + 0x40);
        s += 2;
        atStreamStart = 0;
        ++charCount;
    }
    ss = (const char*)s;
    ts = (char*)t;
    return 0;
}

// ---- ISO 8859-1 to UTF-8 ----

std::unique_ptr<CharSetCvt> CharSetCvt8859_1toUTF8::Clone() const {
    return std::make_unique<CharSetCvt8859_1toUTF8>();
}

std::unique_ptr<CharSetCvt> CharSetCvt8859_1toUTF8::ReverseCvt() const {
    return std::make_unique<CharSetCvtUTF8to8859_1>();
}

int CharSetCvt8859_1toUTF8::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
    const unsigned char* s = (const unsigned char*)ss;
    const unsigned char* e = (const unsigned char*)se;
    unsigned char* t = (unsigned char*)ts;
    unsigned char* tend = (unsigned char*)te;
    while (s < e && t < tend) {
        unsigned b = *s;
        if (b < 0x80) {
            CopyAscii(s, e, t, tend);
            continue;
        }
        // Every byte from 0x80 takes two output bytes, so with one byte of room the input byte is
        // left for the next call.
        if (tend - t < 2) {
            lastErr = Incomplete;
            break;
        }
        // Byte 0xE9 gives C3 and 0xE9 - 0x40 = 0xA9; byte 0xA0 gives C2 A0.
        t[0] = (unsigned char)(b < 0xC0 ? 0xC2 : 0xC3);
        t[1] = (unsigned char)(b < 0xC0 ? b : b - 0x40);
        t += 2;
        ++s;
        ++charCount;
    }
    ss = (const char*)s;
    ts = (char*)t;
    return 0;
}

// ---- UTF-8 to a single-byte code page ----

int CharSetCvtUTF8toSimple::CodePageOf(int charset) {
    // The ids are not in table order; the result indexes CharSetCodePages, whose entry both Cvt
    // methods read, so this switch and that table must stay in step. An unlisted id gives -1.
    switch (charset) {
        case 7:
            return 0;  // winoem
        case 8:
            return 1;  // macosroman
        case 9:
            return 2;  // iso8859-15
        case 10:
            return 3;  // iso8859-5
        case 11:
            return 4;  // koi8-r
        case 12:
            return 5;  // cp1251
        case 6:
            return 6;  // winansi
        case 30:
            return 7;  // cp850
        case 31:
            return 8;  // cp858
        case 32:
            return 9;  // cp1253
        case 34:
            return 10;  // iso8859-7
        case 33:
            return 11;  // cp737
        case 35:
            return 12;  // cp1250
        case 36:
            return 13;  // cp852
        case 37:
            return 14;  // iso8859-2
        default:
            return -1;
    }
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8toSimple::Clone() const {
    return std::make_unique<CharSetCvtUTF8toSimple>(codePage);
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8toSimple::ReverseCvt() const {
    return std::make_unique<CharSetCvtSimpletoUTF8>(codePage);
}

std::unique_ptr<CharStep> CharSetCvtUTF8toSimple::NewCharStep(const char* p,
                                                              const char* end) const {
    return std::make_unique<CharStepUTF8>(p, end);
}

int CharSetCvtUTF8toSimple::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
    const CharSetMapTable& reverse = CharSetCodePages[codePage].reverse;
    const unsigned char* s = (const unsigned char*)ss;
    const unsigned char* e = (const unsigned char*)se;
    unsigned char* t = (unsigned char*)ts;
    unsigned char* tend = (unsigned char*)te;
    while (s < e && t < tend) {
        if (*s < 0x80) {
            atStreamStart = 0;
            CopyAscii(s, e, t, tend);
            continue;
        }
        unsigned v;
        // A result of 0 means the sequence runs past se; the bytes stay unconsumed for the next
        // call.
        int n = DecodeUTF8(s, e, 3, v);
        if (n <= 0) {
            lastErr = n == 0 ? Incomplete : Untranslatable;
            break;
        }
        // MapLookup returns the default 0xFFFD for a code point absent from the page, so such a
        // character stops the conversion. The only exception is a U+FEFF opening the stream, which
        // is dropped.
        unsigned b = MapLookup(reverse, v, 0xFFFD);
        if (b == 0xFFFD) {
            if (v == 0xFEFF && atStreamStart) {
                atStreamStart = 0;
                s += n;
                continue;
            }
            lastErr = Untranslatable;
            break;
        }
        *t++ = (unsigned char)b;
        s += n;
        atStreamStart = 0;
        ++charCount;
    }
    ss = (const char*)s;
    ts = (char*)t;
    return 0;
}

// ---- a single-byte code page to UTF-8 ----

std::unique_ptr<CharSetCvt> CharSetCvtSimpletoUTF8::Clone() const {
    return std::make_unique<CharSetCvtSimpletoUTF8>(codePage);
}

std::unique_ptr<CharSetCvt> CharSetCvtSimpletoUTF8::ReverseCvt() const {
    return std::make_unique<CharSetCvtUTF8toSimple>(codePage);
}

int CharSetCvtSimpletoUTF8::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
    const CharSetCodePage& page = CharSetCodePages[codePage];
    const unsigned char* s = (const unsigned char*)ss;
    const unsigned char* e = (const unsigned char*)se;
    unsigned char* t = (unsigned char*)ts;
    unsigned char* tend = (unsigned char*)te;
    while (s < e && t < tend) {
        unsigned b = *s;
        if (b < 0x80) {
            CopyAscii(s, e, t, tend);
            continue;
        }
        // The forward table starts at firstByte, so bytes from 0x80 up to firstByte have no entry.
        // A table entry of 0xFFFD marks an unassigned byte. For example, with firstByte 0xA0 the
        // byte 0x85 yields 0xFFFD and is untranslatable.
        unsigned v = b < (unsigned)page.firstByte ? 0xFFFD : page.forward[b - page.firstByte];
        if (v == 0xFFFD) {
            lastErr = Untranslatable;
            break;
        }
        // The whole UTF-8 form must fit; otherwise the byte is left for the next call and nothing
        // partial is written.
        int n = UTF8Length(v);
        if (tend - t < n) {
            lastErr = Incomplete;
            break;
        }
        t += EncodeUTF8(v, t);
        ++s;
        ++charCount;
    }
    ss = (const char*)s;
    ts = (char*)t;
    return 0;
}
