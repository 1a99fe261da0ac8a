// Shift-JIS (code page 932) and EUC-JP (eucJP-ms) to and from UTF-8, over the generated tables.
// The user-defined areas (Shift-JIS F040-F9FC, EUC-JP rows F5-FE of both planes, U+E000 to
// U+E757) are computed.
#include "support/charsetcvtjp.h"

#include <cstdio>

#include "support/charstep.h"

namespace {

// Writes v as UTF-8 when it fits; false (nothing written) otherwise.
inline bool PutUTF8(unsigned v, unsigned char*& t, unsigned char* te) {
    // Values below 0x80 take one byte; any other value is written as two or three bytes, so v must
    // not exceed U+FFFF. A value below 0x80 with no room falls through to the two-byte room test
    // and fails it.
    if (v < 0x80 && t < te) {
        *t++ = (unsigned char)v;
        return true;
    }
    int n = v < 0x800 ? 2 : 3;
    if (te - t < n) return false;
    t += CharSetCvt::EncodeUTF8(v, t);
    return true;
}

}  // namespace

// ---- Shift-JIS to UTF-8 ----

std::unique_ptr<CharSetCvt> CharSetCvtShiftJistoUTF8::Clone() const {
    // Each Clone and ReverseCvt builds a new object, so its counters, error and memo start fresh.
    return std::make_unique<CharSetCvtShiftJistoUTF8>();
}

std::unique_ptr<CharSetCvt> CharSetCvtShiftJistoUTF8::ReverseCvt() const {
    return std::make_unique<CharSetCvtUTF8toShiftJis>();
}

std::unique_ptr<CharStep> CharSetCvtShiftJistoUTF8::NewCharStep(const char* p,
                                                                const char* end) const {
    return std::make_unique<CharStepShiftJis>(p, end);
}

void CharSetCvtShiftJistoUTF8::DumpMapping(unsigned from, unsigned to) const {
    DumpCodeLine(from, to, nullptr);
}

void CharSetCvtShiftJistoUTF8::DumpRoundTrip(unsigned from, unsigned to, unsigned back) const {
    DumpCodeLine(from, to, &back);
}

// Like the code page decoder, a character is emitted whole, or the call stops with ss on its lead
// byte and the reason in lastErr.
int CharSetCvtShiftJistoUTF8::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
    const unsigned char* s = (const unsigned char*)ss;
    const unsigned char* e = (const unsigned char*)se;
    unsigned char* t = (unsigned char*)ts;
    unsigned char* tend = (unsigned char*)te;
    while (s < e && t < tend) {
        unsigned b = *s;
        if (b < 0x80) {  // ASCII reads as itself in code page 932
            CopyAscii(s, e, t, tend);
            continue;
        }
        unsigned code = b;
        size_t n = 1;
        // Bytes 0x80-0xA0 and 0xE0-0xFF lead a two-byte code. Bytes 0xA1-0xDF are one-byte codes
        // looked up on their own.
        if ((b >= 0x80 && b <= 0xA0) || b >= 0xE0) {
            if (e - s < 2) {
                lastErr = Incomplete;
                break;
            }
            code = b << 8 | s[1];
            n = 2;
        }
        unsigned v = code <= 0x20 ? code : memo.Lookup(code, [](unsigned x) {
            return MapLookup(CharSetShiftJisDecode, x, 0xFFFD);
        });
        if (v == 0xFFFD) {
            // A two-byte code missing from the table may still be in the user-defined area. That
            // area covers leads F0-F9 and trails 40-FC except 7F, which gives 188 consecutive code
            // points per lead.
            unsigned trail = code & 0xFF;
            unsigned lead = code >> 8;
            if (lead >= 0xF0 && lead <= 0xF9 && trail >= 0x40 && trail <= 0xFC && trail != 0x7F) {
                // Trails below 0x7F get an extra 1 so that the gap at 0x7F closes. For example,
                // F040 gives 240*188 + 0x40 + 0x2F7F + 1 = 0xE000; F07E gives 0xE03E, F080 gives
                // 0xE03F, and F9FC gives 0xE757.
                v = lead * 188 + trail + 0x2F7F + (trail <= 0x7F ? 1 : 0);
            } else {
                lastErr = Untranslatable;
                break;
            }
        }
        if (!PutUTF8(v, t, tend)) {
            lastErr = Incomplete;
            break;
        }
        s += n;
        CountChar(v);
    }
    ss = (const char*)s;
    ts = (char*)t;
    return 0;
}

// ---- UTF-8 to Shift-JIS ----

std::unique_ptr<CharSetCvt> CharSetCvtUTF8toShiftJis::Clone() const {
    return std::make_unique<CharSetCvtUTF8toShiftJis>();
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8toShiftJis::ReverseCvt() const {
    return std::make_unique<CharSetCvtShiftJistoUTF8>();
}

std::unique_ptr<CharStep> CharSetCvtUTF8toShiftJis::NewCharStep(const char* p,
                                                                const char* end) const {
    return std::make_unique<CharStepUTF8>(p, end);
}

void CharSetCvtUTF8toShiftJis::DumpMapping(unsigned from, unsigned to) const {
    DumpUnicodeLine(from, to, nullptr);
}

void CharSetCvtUTF8toShiftJis::DumpRoundTrip(unsigned from, unsigned to, unsigned back) const {
    DumpUnicodeLine(from, to, &back);
}

// Works like the code page encoder: at most three UTF-8 bytes per character, a leading byte-order
// mark dropped, and two-byte codes written high byte first only when both fit.
int CharSetCvtUTF8toShiftJis::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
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
        int n = DecodeUTF8(s, e, 3, v);
        if (n <= 0) {
            lastErr = n == 0 ? Incomplete : Untranslatable;
            break;
        }
        unsigned code =
            memo.Lookup(v, [](unsigned x) { return MapLookup(CharSetShiftJisEncode, x, 0xFFFD); });
        if (code == 0xFFFD) {
            // This inverts the decoder's user-area formula: 188 trails per lead, and trails from
            // the 63rd on step over 0x7F. For example, U+E03E gives g 62, so F07E; U+E03F gives r
            // 63, trail 0x41 + 63 = 0x80, so F080; U+E757 gives F9FC.
            if (v >= 0xE000 && v <= 0xE757) {
                unsigned g = v - 0xE000;
                unsigned r = g % 188;
                code = (0xF0 + g / 188) << 8 | (r + (r > 62 ? 0x41 : 0x40));
            } else if (v == 0xFEFF && atStreamStart) {
                atStreamStart = 0;
                s += n;
                continue;
            } else {
                lastErr = Untranslatable;
                break;
            }
        }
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

// ---- EUC-JP to UTF-8 ----

namespace {

// The text of an EUC-JP key in the diagnostics.
void EucKeyText(unsigned key, char (&buf)[16]) {
    // Keys 0x80-0xFF print behind an 8e prefix. Keys 0x100-0x7FFF print as 8f followed by the key
    // plus 0x8080. All other keys print as plain hex.
    key &= 0xFFFF;
    if (key >= 0x80 && key <= 0xFF)
        std::snprintf(buf, sizeof buf, "  8e%2x", key);
    else if (key >= 0x100 && key <= 0x7FFF)
        std::snprintf(buf, sizeof buf, "8f%4x", key + 0x8080);
    else
        std::snprintf(buf, sizeof buf, "%6x", key);
}

}  // namespace

std::unique_ptr<CharSetCvt> CharSetCvtEUCJPtoUTF8::Clone() const {
    return std::make_unique<CharSetCvtEUCJPtoUTF8>();
}

std::unique_ptr<CharSetCvt> CharSetCvtEUCJPtoUTF8::ReverseCvt() const {
    return std::make_unique<CharSetCvtUTF8toEUCJP>();
}

std::unique_ptr<CharStep> CharSetCvtEUCJPtoUTF8::NewCharStep(const char* p, const char* end) const {
    return std::make_unique<CharStepEUCJP>(p, end);
}

void CharSetCvtEUCJPtoUTF8::DumpMapping(unsigned from, unsigned to) const {
    char key[16], line[64];
    EucKeyText(from, key);
    std::snprintf(line, sizeof line, "%s -> U+%04x", key, to & 0xFFFF);
    DumpLine(line);
}

void CharSetCvtEUCJPtoUTF8::DumpRoundTrip(unsigned from, unsigned to, unsigned back) const {
    char key[16], backKey[16], line[64];
    EucKeyText(from, key);
    // A back value whose low 16 bits are 0xFFFE prints as unknown.
    if ((back & 0xFFFF) == 0xFFFE) {
        std::snprintf(line, sizeof line, "%s -> U+%04x -> unknown", key, to & 0xFFFF);
    } else {
        EucKeyText(back, backKey);
        std::snprintf(line, sizeof line, "%s -> U+%04x -> %s", key, to & 0xFFFF, backKey);
    }
    DumpLine(line);
}

// Keys are formed by the first byte. Bytes below 0x7F are their own key; after 0x8E the second
// byte is the key; after 0x8F the last two bytes minus 0x8080 are the key; other bytes take both
// bytes. ASCII is not copied in bulk here: every byte above 0x20 goes through the table.
int CharSetCvtEUCJPtoUTF8::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
    const unsigned char* s = (const unsigned char*)ss;
    const unsigned char* e = (const unsigned char*)se;
    unsigned char* t = (unsigned char*)ts;
    unsigned char* tend = (unsigned char*)te;
    while (s < e && t < tend) {
        unsigned b = *s;
        unsigned key = b;
        size_t n = 1;
        bool plane2 = false;
        bool bad = false;
        if (b == 0x8E) {
            n = 2;
            if (e - s >= 2) {
                key = s[1];
                bad = key < 0x80;  // only the high half reads through 0x8E
            }
        } else if (b == 0x8F) {
            n = 3;
            if (e - s >= 3) {
                unsigned b1 = s[1], b2 = s[2];
                // JIS X 0212 bytes, or the forms the encoder writes for the keys 0xE0-0xFF;
                // anything else would alias a shorter character.
                bad = !((b1 >= 0xA1 && b2 >= 0xA1) || (b1 == 0x81 && b2 >= 0x60 && b2 <= 0x7F));
                // For example, 8F 81 60 gives key 0xE0, and 8F F5 A1 gives 0x7521. This keeps
                // plane-2 keys apart from the two-byte plane-1 codes.
                key = (b1 << 8 | b2) - 0x8080;
                plane2 = true;
            }
        } else if (b >= 0x7F) {
            n = 2;
            if (e - s >= 2) key = b << 8 | s[1];
        }
        // The byte count is fixed by the first byte before the length is checked. So a 0x8E, 0x8F
        // or two-byte character cut off at the end is Incomplete, and ss stays on its first byte.
        if ((size_t)(e - s) < n) {
            lastErr = Incomplete;
            break;
        }
        // A rejected 0x8E or 0x8F form skips both the table and the user area and ends as
        // Untranslatable.
        unsigned v = bad           ? 0xFFFD
                     : key <= 0x20 ? key
                                   : memo.Lookup(key, [](unsigned x) {
                                         return MapLookup(CharSetEUCJPDecode, x, 0xFFFD);
                                     });
        if (v == 0xFFFD && !bad) {
            unsigned code = plane2 ? key + 0x8080 : key;
            unsigned high = code >> 8, low = code & 0xFF;
            // User rows F5-FE hold cells A1-FE, 94 cells a row and ten rows per plane. Plane 1
            // covers U+E000-E3AB; plane 2, offset by 940, covers U+E3AC-E757. For example, F5A1
            // gives 161 + 245*94 + 0x8569 = 0xE000.
            if (high >= 0xF5 && high <= 0xFE && low >= 0xA1 && low <= 0xFE)
                v = low + high * 94 + 0x8569 + (plane2 ? 940 : 0);
        }
        if (v == 0xFFFD) {
            lastErr = Untranslatable;
            break;
        }
        if (!PutUTF8(v, t, tend)) {
            lastErr = Incomplete;
            break;
        }
        s += n;
        CountChar(v);
    }
    ss = (const char*)s;
    ts = (char*)t;
    return 0;
}

// ---- UTF-8 to EUC-JP ----

std::unique_ptr<CharSetCvt> CharSetCvtUTF8toEUCJP::Clone() const {
    return std::make_unique<CharSetCvtUTF8toEUCJP>();
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF8toEUCJP::ReverseCvt() const {
    return std::make_unique<CharSetCvtEUCJPtoUTF8>();
}

std::unique_ptr<CharStep> CharSetCvtUTF8toEUCJP::NewCharStep(const char* p, const char* end) const {
    return std::make_unique<CharStepUTF8>(p, end);
}

void CharSetCvtUTF8toEUCJP::DumpMapping(unsigned from, unsigned to) const {
    char key[16], line[64];
    EucKeyText(to, key);
    std::snprintf(line, sizeof line, "U+%04x -> %s", from & 0xFFFF, key);
    DumpLine(line);
}

void CharSetCvtUTF8toEUCJP::DumpRoundTrip(unsigned from, unsigned to, unsigned back) const {
    char key[16], line[64];
    EucKeyText(to, key);
    if ((back & 0xFFFF) == 0xFFFE)
        std::snprintf(line, sizeof line, "U+%04x -> %s -> unknown", from & 0xFFFF, key);
    else
        std::snprintf(line, sizeof line, "U+%04x -> %s -> U+%04x", from & 0xFFFF, key,
                      back & 0xFFFF);
    DumpLine(line);
}

// Bytes up to 0x20 are copied as themselves. Every other character, ASCII included, is decoded and
// mapped through the table, with at most three UTF-8 bytes accepted.
int CharSetCvtUTF8toEUCJP::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
    const unsigned char* s = (const unsigned char*)ss;
    const unsigned char* e = (const unsigned char*)se;
    unsigned char* t = (unsigned char*)ts;
    unsigned char* tend = (unsigned char*)te;
    while (s < e && t < tend) {
        unsigned b = *s;
        if (b <= 0x20) {
            *t++ = (unsigned char)b;
            ++s;
            atStreamStart = 0;
            CountChar(b);
            continue;
        }
        unsigned v;
        int n = DecodeUTF8(s, e, 3, v);
        if (n <= 0) {
            lastErr = n == 0 ? Incomplete : Untranslatable;
            break;
        }
        unsigned key =
            memo.Lookup(v, [](unsigned x) { return MapLookup(CharSetEUCJPEncode, x, 0xFFFD); });
        if (key == 0xFFFD) {
            if (v >= 0xE000 && v <= 0xE757) {
                unsigned g = v - 0xE000;
                // Maps U+E000-E757 back to the user rows. g / 94 is the row counting both planes,
                // 162 steps from one row's last cell to the next row's first, and the first ten
                // rows add 35456 to land in plane 1. For example, U+E000 gives 0xF5A1, U+E05E (g
                // 94) gives 0xF6A1, and U+E3AC (g 940) gives the plane-2 key 0x7521.
                key = v + 162 * (g / 94) - 29919 + (g / 94 < 10 ? 35456 : 0);
            } else if (v == 0xFEFF && atStreamStart) {
                atStreamStart = 0;
                s += n;
                continue;
            } else {
                lastErr = Untranslatable;
                break;
            }
        }
        unsigned char out[3];
        int len;
        // The key's range picks the form. Keys up to 0xA0 take one byte, and 0xA1-0xDF go behind
        // 0x8E. Keys whose high byte is below 0xA1 (0xE0-0xFF and plane-2 keys) go behind 0x8F
        // with 0x8080 added back. The rest take two bytes.
        if (key <= 0xA0) {
            out[0] = (unsigned char)key;
            len = 1;
        } else if (key <= 0xDF) {
            out[0] = 0x8E;
            out[1] = (unsigned char)key;
            len = 2;
        } else if ((key >> 8) < 0xA1) {
            unsigned code = key + 0x8080;
            out[0] = 0x8F;
            out[1] = (unsigned char)(code >> 8);
            out[2] = (unsigned char)code;
            len = 3;
        } else {
            out[0] = (unsigned char)(key >> 8);
            out[1] = (unsigned char)key;
            len = 2;
        }
        // The whole form is built in out first, so nothing is written when it does not fit.
        if (tend - t < len) {
            lastErr = Incomplete;
            break;
        }
        for (int i = 0; i < len; ++i) *t++ = out[i];
        s += n;
        atStreamStart = 0;
        CountChar(v);
    }
    ss = (const char*)s;
    ts = (char*)t;
    return 0;
}
