// The converter base class: the plain byte copier, the whole-buffer routines shared by every
// converter, the diagnostics and the factory over pairs of character-set ids.
#include "support/charsetcvt.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/charsetcvtcp.h"
#include "support/charsetcvtjp.h"
#include "support/charsetcvtsimple.h"
#include "support/charsetcvtutf16.h"
#include "support/charsetcvtutf8utf8.h"
#include "support/charstep.h"
#include "support/debugout.h"

CharSetCvt::~CharSetCvt() = default;

// The base converter keeps no state, so a clone and the reverse are both new plain copiers.
std::unique_ptr<CharSetCvt> CharSetCvt::Clone() const {
    return std::make_unique<CharSetCvt>();
}

std::unique_ptr<CharSetCvt> CharSetCvt::ReverseCvt() const {
    return std::make_unique<CharSetCvt>();
}

// Copies as many bytes as fit, moves both cursors past them and sets no error. With 10 input bytes
// and 4 of room, ss stops 6 short of se, which Convert treats as a full buffer.
int CharSetCvt::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
    size_t n = (size_t)(se - ss);
    size_t room = (size_t)(te - ts);
    if (room < n) n = room;
    if (n) std::memcpy(ts, ss, n);
    ss += n;
    ts += n;
    return 0;
}

std::unique_ptr<CharStep> CharSetCvt::NewCharStep(const char* p, const char* end) const {
    return std::make_unique<CharStep>(p, end);
}

void CharSetCvt::DumpLine(const char* text) {
    DebugOut::Printf("%s\n", text);
}

// Values are masked to 16 bits so each prints as four hex digits; a reverse value of 0xFFFE prints
// as unknown.
void CharSetCvt::DumpMapping(unsigned from, unsigned to) const {
    char line[64];
    std::snprintf(line, sizeof line, "%04x -> %04x", from & 0xFFFF, to & 0xFFFF);
    DumpLine(line);
}

void CharSetCvt::DumpRoundTrip(unsigned from, unsigned to, unsigned back) const {
    char line[64];
    if ((back & 0xFFFF) == 0xFFFE)
        std::snprintf(line, sizeof line, "%04x -> %04x -> unknown", from & 0xFFFF, to & 0xFFFF);
    else
        std::snprintf(line, sizeof line, "%04x -> %04x -> %04x", from & 0xFFFF, to & 0xFFFF,
                      back & 0xFFFF);
    DumpLine(line);
}

// With back null only the forward mapping is printed; otherwise the reverse follows it, with
// 0xFFFE shown as unknown.
void CharSetCvt::DumpCodeLine(unsigned code, unsigned uni, const unsigned* back) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "%04x -> U+%04x", code & 0xFFFF, uni & 0xFFFF);
    if (back && (*back & 0xFFFF) == 0xFFFE)
        std::snprintf(line + n, sizeof line - n, " -> unknown");
    else if (back)
        std::snprintf(line + n, sizeof line - n, " -> %04x", *back & 0xFFFF);
    DumpLine(line);
}

void CharSetCvt::DumpUnicodeLine(unsigned uni, unsigned code, const unsigned* back) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "U+%04x -> %04x", uni & 0xFFFF, code & 0xFFFF);
    if (back && (*back & 0xFFFF) == 0xFFFE)
        std::snprintf(line + n, sizeof line - n, " -> unknown");
    else if (back)
        std::snprintf(line + n, sizeof line - n, " -> U+%04x", *back & 0xFFFF);
    DumpLine(line);
}

// The three whole-buffer routines share this loop. Output that does not fit grows the buffer
// and conversion continues where it stopped, so every byte is converted once and the stream
// state stays consistent. A stop with Incomplete that no larger buffer cures (the input ends
// inside a character) fails, as does Untranslatable unless '?' replaces it.
char* CharSetCvt::Convert(const char* in, size_t len, size_t* outLen, Mode mode) {
    if (outLen) *outLen = 0;
    // Rejects lengths for which the doubled sizes computed below could wrap.
    if (len > (SIZE_MAX - 16) / 2) return nullptr;

    std::unique_ptr<char[]> local;
    std::unique_ptr<char[]>& buf = mode == Mode::Buffer ? local : cvtBuf;
    size_t size;  // usable bytes; the buffer holds two more for the terminating zeros
    if (mode == Mode::Buffer) {
        // Buffer mode allocates a fresh buffer of len rounded up to even, plus two bytes: len 5
        // gives size 6 and 8 bytes. The fast modes reuse cvtBuf while it holds len + 2 bytes, and
        // otherwise replace it with 2 * len + 2.
        size = (len + 1) & ~(size_t)1;
        buf.reset(new char[size + 2]);
    } else {
        if (cvtBufSize < len + 2) {
            cvtBufSize = 2 * len + 2;
            cvtBuf.reset(new char[cvtBufSize]);
        }
        size = cvtBufSize - 2;
    }

    ResetErr();
    const char* s = in;
    const char* end = in + len;
    size_t produced = 0;
    bool sawUntranslatable = false;
    const char* grownAt = nullptr;  // where the last growth happened; null before any

    // Each pass resumes at s and writes after the bytes already produced; the loop ends once all
    // input is consumed.
    for (;;) {
        char* t = buf.get() + produced;
        Cvt(s, end, t, buf.get() + size);
        produced = (size_t)(t - buf.get());
        if (s == end) break;
        int err = LastErr();
        size_t room = size - produced;
        // Untranslatable fails in every mode but Ques. In Buffer mode an Incomplete stop always
        // earns one growth, so a character cut off at the end of input costs one larger buffer
        // before null is returned.
        if (err == Untranslatable) {
            if (mode != Mode::Ques) return nullptr;
            // A '?' stands for the whole character, which the converter's CharStep skips. The
            // error is reset so the next stop is judged on its own. With no room, the buffer grows
            // first.
            if (room > 0) {
                buf[produced++] = '?';
                s = NewCharStep(s, end)->Next();
                sawUntranslatable = true;
                ResetErr();
                continue;
            }
        } else if (err == Incomplete) {
            // Plenty of room left, or no progress since the buffer last grew: the input itself
            // ends inside a character.
            if (mode != Mode::Buffer && room > 10) return nullptr;
            if (grownAt == s) return nullptr;
        } else if (grownAt == s && room > 10) {
            return nullptr;  // a converter that stops without reason would loop forever
        }
        // Grow and continue where conversion stopped.
        if (size > (SIZE_MAX - 16) / 2) return nullptr;
        // Growth roughly doubles the buffer: size 6 becomes 28. The produced bytes are kept. In
        // the fast modes cvtBufSize follows the new buffer so the next call can reuse it, and
        // grownAt lets the checks above detect a stop with no progress.
        size_t newSize = 2 * size + 16;
        std::unique_ptr<char[]> bigger(new char[newSize + 2]);
        if (produced) std::memcpy(bigger.get(), buf.get(), produced);
        buf = std::move(bigger);
        size = newSize;
        if (mode != Mode::Buffer) cvtBufSize = size + 2;
        grownAt = s;
        ResetErr();
    }

    // Two zero bytes end the output, so UTF-16 output also ends in a zero 16-bit unit.
    buf[produced] = 0;
    buf[produced + 1] = 0;
    if (outLen) *outLen = produced;
    // ResetErr cleared the error after each '?', so it is set again here to tell the caller that
    // replacements were made.
    if (sawUntranslatable) lastErr = Untranslatable;
    // Buffer mode hands ownership to the caller. The fast modes return cvtBuf, which stays owned
    // here and is replaced or overwritten by the next fast call.
    return mode == Mode::Buffer ? local.release() : cvtBuf.get();
}

std::unique_ptr<char[]> CharSetCvt::CvtBuffer(const char* in, size_t len, size_t* outLen) {
    return std::unique_ptr<char[]>(Convert(in, len, outLen, Mode::Buffer));
}

const char* CharSetCvt::FastCvt(const char* in, size_t len, size_t* outLen) {
    return Convert(in, len, outLen, Mode::Fast);
}

const char* CharSetCvt::FastCvtQues(const char* in, size_t len, size_t* outLen) {
    return Convert(in, len, outLen, Mode::Ques);
}

std::unique_ptr<CharSetCvt> CharSetCvt::Create(int from, int to) {
    // Only ids 0 to 37 are accepted. Apart from UTF-8 to UTF-8, one side must be UTF-8 (id 1); any
    // other pair gives null.
    if (from < 0 || from >= 38 || to < 0 || to >= 38) return nullptr;
    if (from == 1 && to == 1) return std::make_unique<CharSetCvtUTF8UTF8>(1, 2);
    if (from != 1 && to != 1) return nullptr;
    bool toUtf8 = to == 1;
    int id = toUtf8 ? from : to;

    // UTF-16 and UTF-32: byte order (-1 little-endian, 1 little, 0 big) and the mark.
    struct UnicodeForm {
        int id;
        bool utf32;
        int order;
        bool bom;
    };
    static const UnicodeForm forms[] = {
        {3, false, -1, false}, {13, false, 1, false}, {14, false, 0, false}, {15, false, 1, true},
        {16, false, 0, true},  {17, false, -1, true}, {19, true, -1, false}, {20, true, 1, false},
        {21, true, 0, false},  {22, true, 1, true},   {23, true, 0, true},   {24, true, -1, true},
    };
    // The table lists the UTF-16 and UTF-32 ids 3, 13 to 17 and 19 to 24. A matching id picks the
    // converter for the needed direction with that entry's order and mark.
    for (const UnicodeForm& f : forms) {
        if (f.id != id) continue;
        if (f.utf32) {
            if (toUtf8) return std::make_unique<CharSetCvtUTF328>(f.order, f.bom);
            return std::make_unique<CharSetCvtUTF832>(f.order, f.bom);
        }
        if (toUtf8) return std::make_unique<CharSetCvtUTF168>(f.order, f.bom);
        return std::make_unique<CharSetCvtUTF816>(f.order, f.bom);
    }

    // Ids for which CodePageOf finds a page use the single-byte converters.
    int page = CharSetCvtUTF8toSimple::CodePageOf(id);
    if (page >= 0) {
        if (toUtf8) return std::make_unique<CharSetCvtSimpletoUTF8>(page);
        return std::make_unique<CharSetCvtUTF8toSimple>(page);
    }

    // The remaining multi-byte sets and UTF-8 variants: 18 is utf8-bom, 25 is utf8unchecked, which
    // is copied as is, and 26 is utf8unchecked-bom.
    switch (id) {
        case 2:
            if (toUtf8) return std::make_unique<CharSetCvt8859_1toUTF8>();
            return std::make_unique<CharSetCvtUTF8to8859_1>();
        case 4:
            if (toUtf8) return std::make_unique<CharSetCvtShiftJistoUTF8>();
            return std::make_unique<CharSetCvtUTF8toShiftJis>();
        case 5:
            if (toUtf8) return std::make_unique<CharSetCvtEUCJPtoUTF8>();
            return std::make_unique<CharSetCvtUTF8toEUCJP>();
        case 27:
            if (toUtf8) return std::make_unique<CharSetCvtCp949toUTF8>();
            return std::make_unique<CharSetCvtUTF8toCp949>();
        case 28:
            if (toUtf8) return std::make_unique<CharSetCvtCp936toUTF8>();
            return std::make_unique<CharSetCvtUTF8toCp936>();
        case 29:
            if (toUtf8) return std::make_unique<CharSetCvtCp950toUTF8>();
            return std::make_unique<CharSetCvtUTF8toCp950>();
        case 18:
            return std::make_unique<CharSetCvtUTF8UTF8>(toUtf8 ? -1 : 1, 3);
        case 25:
            return std::make_unique<CharSetCvt>();
        case 26:
            return std::make_unique<CharSetCvtUTF8UTF8>(toUtf8 ? -1 : 1, 1);
        default:
            return nullptr;  // 0 "none"
    }
}
