// CP936 (GBK), CP949 (Unified Hangul Code) and CP950 (Big5) to and from UTF-8, over the
// generated tables. None of them has a user-defined area.
#include "support/charsetcvtcp.h"

#include "support/charstep.h"

namespace {

// Lead-byte flags for the three code pages, filled in at compile time. A flagged byte starts a
// two-byte character; any other byte from 0x80 up is looked up on its own as a one-byte code.
struct LeadBytes {
    bool cp936[256], cp949[256], cp950[256];
    constexpr LeadBytes() : cp936(), cp949(), cp950() {
        for (int b = 0; b < 256; ++b) {
            cp936[b] = b >= 0x81 && b <= 0xFE;
            cp949[b] = b >= 0x81 && b <= 0xFD && b != 0xC9;
            cp950[b] = (b >= 0xA1 && b <= 0xC6) || (b >= 0xC9 && b <= 0xF9);
        }
    }
};
constexpr LeadBytes leadTables;

}  // namespace

// 28, 27 and 29 are the charset ids kept in charset. Clone and ReverseCvt hand them back to
// CharSetCvt::Create, paired with 1 for UTF-8.
CharSetCvtCp936toUTF8::CharSetCvtCp936toUTF8()
    : CharSetCvtCPtoUTF8(28, CharSetCp936Decode, leadTables.cp936) {}
CharSetCvtCp949toUTF8::CharSetCvtCp949toUTF8()
    : CharSetCvtCPtoUTF8(27, CharSetCp949Decode, leadTables.cp949) {}
CharSetCvtCp950toUTF8::CharSetCvtCp950toUTF8()
    : CharSetCvtCPtoUTF8(29, CharSetCp950Decode, leadTables.cp950) {}

// ---- code page to UTF-8 ----

std::unique_ptr<CharSetCvt> CharSetCvtCPtoUTF8::Clone() const {
    // Going through the factory gives a converter whose counters, error and memo start fresh.
    return CharSetCvt::Create(charset, 1);
}

std::unique_ptr<CharSetCvt> CharSetCvtCPtoUTF8::ReverseCvt() const {
    return CharSetCvt::Create(1, charset);
}

std::unique_ptr<CharStep> CharSetCvtCPtoUTF8::NewCharStep(const char* p, const char* end) const {
    // Only id 27 (CP949) gets its own stepper; the other two share CharStepCN.
    if (charset == 27) return std::make_unique<CharStepCP949>(p, end);
    return std::make_unique<CharStepCN>(p, end);
}

void CharSetCvtCPtoUTF8::DumpMapping(unsigned from, unsigned to) const {
    DumpCodeLine(from, to, nullptr);
}

void CharSetCvtCPtoUTF8::DumpRoundTrip(unsigned from, unsigned to, unsigned back) const {
    DumpCodeLine(from, to, &back);
}

// ASCII runs are copied and counted in bulk. Other bytes form a one- or two-byte code that is
// looked up through the memo. A character is written whole or not at all, so at any stop ss is on
// its first byte. The trail byte is not checked; a bad pair just misses the table.
int CharSetCvtCPtoUTF8::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
    const CharSetMapTable& map = *mapTable;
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
        unsigned code = b;
        size_t n = 1;
        if (leadBytes[b]) {
            // A lead byte as the last input byte ends the call as Incomplete, with ss left on it
            // so more input can complete the character.
            if (e - s < 2) {
                lastErr = Incomplete;
                break;
            }
            code = b << 8 | s[1];
            n = 2;
        }
        // 0xFFFD is the miss value, so a code absent from the table stops the loop as
        // Untranslatable.
        unsigned v = memo.Lookup(code, [&map](unsigned x) { return MapLookup(map, x, 0xFFFD); });
        if (v == 0xFFFD) {
            lastErr = Untranslatable;
            break;
        }
        int len = UTF8Length(v);
        // t < tend only promises one byte, and a character can need up to three. When it does not
        // fit, the call stops as Incomplete with nothing written.
        if (tend - t < len) {
            lastErr = Incomplete;
            break;
        }
        t += EncodeUTF8(v, t);
        s += n;
        CountChar(v);
    }
    ss = (const char*)s;
    ts = (char*)t;
    return 0;
}

// ---- UTF-8 to code page ----

std::unique_ptr<CharSetCvt> CharSetCvtUTF8toCP::Clone() const {
    return CharSetCvt::Create(1, charset);
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8toCP::ReverseCvt() const {
    return CharSetCvt::Create(charset, 1);
}

std::unique_ptr<CharStep> CharSetCvtUTF8toCP::NewCharStep(const char* p, const char* end) const {
    return std::make_unique<CharStepUTF8>(p, end);
}

void CharSetCvtUTF8toCP::DumpMapping(unsigned from, unsigned to) const {
    DumpUnicodeLine(from, to, nullptr);
}

void CharSetCvtUTF8toCP::DumpRoundTrip(unsigned from, unsigned to, unsigned back) const {
    DumpUnicodeLine(from, to, &back);
}

// DecodeUTF8 takes at most three bytes here, so characters above U+FFFF are Untranslatable. A
// sequence cut off by the end of input is Incomplete.
int CharSetCvtUTF8toCP::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
    const CharSetMapTable& map = *mapTable;
    const unsigned char* s = (const unsigned char*)ss;
    const unsigned char* e = (const unsigned char*)se;
    unsigned char* t = (unsigned char*)ts;
    unsigned char* tend = (unsigned char*)te;
    while (s < e && t < tend) {
        if (*s < 0x80) {
            // Any character written ends the stream start, so only a leading U+FEFF can be
            // dropped.
            atStreamStart = 0;
            CopyAscii(s, e, t, tend);
            continue;
        }
        unsigned v;
        int n = DecodeUTF8(s, e, 3, v);
        if (n <= 0) {
            lastErr = n == 0 ? Incomplete : Untranslatable;
            break;
        }
        unsigned code = memo.Lookup(v, [&map](unsigned x) { return MapLookup(map, x, 0xFFFD); });
        if (code == 0xFFFD) {
            // A byte-order mark with no table entry is consumed, and not counted, when it is the
            // first character since construction or ResetStream. Anywhere else it is
            // Untranslatable.
            if (v == 0xFEFF && atStreamStart) {
                atStreamStart = 0;
                s += n;
                continue;
            }
            lastErr = Untranslatable;
            break;
        }
        // Codes above 0xFF are written high byte first, e.g. 0xB0A1 as B0 then A1. Both bytes must
        // fit, or neither is written.
        if (code > 0xFF) {
            if (tend - t < 2) {
                lastErr = Incomplete;
                break;
            }
            *t++ = (unsigned char)(code >> 8);
        }
        *t++ = (unsigned char)code;
        s += n;
        atStreamStart = 0;
        CountChar(v);
    }
    ss = (const char*)s;
    ts = (char*)t;
    return 0;
}
