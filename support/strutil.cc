// String utilities: lenient and strict number parsing, decimal formatting, case-aware comparison
// under the process-wide case mode, hex encodings, replacement and word splitting.
#include "support/strutil.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/casemode.h"
#include "support/error.h"
#include "support/regexmatcher.h"

namespace {

const char kUpperHex[] = "0123456789ABCDEF";
const char kLowerHex[] = "0123456789abcdef";

// out is sized to exactly 2n and terminated, high nibble first. For example, byte 0xA5 gives "A5"
// with the upper digits.
const char* HexEncodeWith(const char* digits, const void* bytes, uint32_t n, StrBuf& out) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    // Two digits a byte: a count whose double does not fit 32 bits cannot be held.
    if (n > StrBuf::MaxLength / 2) throw std::bad_alloc();
    char* dst = out.Alloc(n * 2);
    for (uint32_t i = 0; i < n; ++i) {
        dst[2 * i] = digits[p[i] >> 4];
        dst[2 * i + 1] = digits[p[i] & 15];
    }
    out.Terminate();
    return out.Text();
}

// Any byte that is not a hex digit reads as 0, so HexDecode never fails: "zz" gives 0.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Only ASCII A to Z are lowered; every other byte is unchanged.
unsigned char Fold(unsigned char c) {
    return (unsigned char)StrUtil::ToLower((char)c);
}

}  // namespace

// Skips leading blanks and one sign, then reads digits up to the first non-digit and ignores the
// rest. For example, "  -12ab" gives -12, and text with no digits gives 0. Values past the range
// wrap modulo 2^64.
int64_t StrUtil::ParseInt64(const char* text) {
    while (IsSpace(*text)) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    // Unsigned arithmetic: no overflow check is wanted, but overflow must not be undefined.
    uint64_t value = 0;
    while (IsDigit(*text)) value = value * 10 + (uint64_t)(*text++ - '0');
    return (int64_t)(negative ? 0 - value : value);
}

// With base 0, strtoll takes "0x" hex and leading-zero octal, so "010" gives 8. The whole text
// must be consumed. errno is restored for the caller, and out is written even when the result is
// false.
bool StrUtil::ParseInt64Strict(const char* text, int64_t& out) {
    int saved = errno;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 0);
    bool ok = end != text && *end == 0 && errno != ERANGE;
    out = v;
    errno = saved;
    return ok;
}

// Writes backwards so the text ends just before end; the returned pointer is its first character.
// The unsigned negation handles INT64_MIN, whose 20 characters plus a NUL need 21 bytes. Zero
// still yields "0".
char* StrUtil::FormatInt64(int64_t value, char* end) {
    char* p = end - 1;
    *p = 0;
    uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    do {
        *--p = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) *--p = '-';
    return p;
}

// Exact bytes are compared first. Otherwise the folded scan resumes at the first difference. In
// any mode but CaseSensitive and CaseInsensitive, a folded difference wins, else the exact one:
// "B" sorts after "a" (folded 1), while "a" against "A" returns 32.
int StrUtil::Compare(const char* a, const char* b) {
    const auto* p = reinterpret_cast<const unsigned char*>(a);
    const auto* q = reinterpret_cast<const unsigned char*>(b);
    while (*p && *p == *q) ++p, ++q;
    int exact = *p - *q;
    if (CaseMode == CaseSensitive || exact == 0) return exact;
    while (*p && Fold(*p) == Fold(*q)) ++p, ++q;
    int folded = Fold(*p) - Fold(*q);
    if (folded != 0 || CaseMode == CaseInsensitive) return folded;
    return exact;
}

// Ignores CaseMode.
int StrUtil::CompareNoCase(const char* a, const char* b) {
    const auto* p = reinterpret_cast<const unsigned char*>(a);
    const auto* q = reinterpret_cast<const unsigned char*>(b);
    while (*p && Fold(*p) == Fold(*q)) ++p, ++q;
    return Fold(*p) - Fold(*q);
}

// CompareChar folds in every mode but CaseSensitive, while EqualChar folds only under
// CaseInsensitive. In another mode, 'a' and 'A' therefore compare as 0 but are not equal.
int StrUtil::CompareChar(unsigned char a, unsigned char b) {
    if (CaseMode != CaseSensitive) return Fold(a) - Fold(b);
    return a - b;
}

bool StrUtil::EqualChar(unsigned char a, unsigned char b) {
    if (CaseMode == CaseInsensitive) return Fold(a) == Fold(b);
    return a == b;
}

const char* StrUtil::HexEncode(const void* bytes, uint32_t n, StrBuf& out) {
    return HexEncodeWith(kUpperHex, bytes, n, out);
}

const char* StrUtil::HexEncodeLower(const void* bytes, uint32_t n, StrBuf& out) {
    return HexEncodeWith(kLowerHex, bytes, n, out);
}

// hex must supply 2n characters, read in pairs, high nibble first.
void StrUtil::HexDecode(const char* hex, void* bytes, uint32_t n) {
    auto* p = static_cast<unsigned char*>(bytes);
    for (uint32_t i = 0; i < n; ++i)
        p[i] = (unsigned char)((HexValue(hex[2 * i]) << 4) | HexValue(hex[2 * i + 1]));
}

// An empty search copies the source unchanged. Matches are found left to right without overlap, so
// "aaa" with "aa" replaced by "x" gives "xa".
void StrUtil::Replace(StrBuf& out, const StrPtr& source, const StrPtr& search,
                      const StrPtr& replacement) {
    out.Clear();
    if (!search.Length()) {
        out.Append(source);
        return;
    }
    const char* p = source.Text();
    const char* end = source.End();
    while (p < end) {
        const char* hit =
            static_cast<const char*>(memmem(p, (size_t)(end - p), search.Text(), search.Length()));
        if (!hit) break;
        out.Append(p, (uint32_t)(hit - p));
        out.Append(replacement);
        p = hit + search.Length();
    }
    out.Append(p, (uint32_t)(end - p));
}

// For example, with ',' as separator, text a,"b,c",,d""e gives the words a, b,c and d"e. Runs of
// separators are skipped, and an unclosed quote runs to the end. Words past max are ignored.
int StrUtil::SplitWords(StrBuf& out, const char* text, char** words, int max, char separator) {
    uint32_t n = (uint32_t)std::strlen(text);
    // Reserve everything at once: the word pointers point into out, which must not move.
    out.Clear();
    // Each word uses no more bytes than it consumed plus its NUL, which is paid for by a separator
    // or, for the last word, the extra byte.
    out.Alloc(n + 1);
    out.Clear();
    char* dst = out.Value();
    int count = 0;
    while (count < max) {
        while (*text == separator) ++text;
        if (!*text) break;
        words[count++] = dst;
        bool quoted = false;
        while (*text && (quoted || *text != separator)) {
            if (*text == '"') {
                if (text[1] == '"') {
                    *dst++ = '"';
                    text += 2;
                } else {
                    quoted = !quoted;
                    ++text;
                }
            } else {
                *dst++ = *text++;
            }
        }
        *dst++ = 0;
    }
    return count;
}

// Appends without clearing out: "//depot/main/x" adds "depot". A path not starting with "//", or
// with no further '/', adds nothing.
void StrUtil::DepotName(const StrPtr& path, StrBuf& out) {
    if (path.Length() < 2 || path[0] != '/' || path[1] != '/') return;
    const char* start = path.Text() + 2;
    const char* slash =
        static_cast<const char*>(std::memchr(start, '/', (size_t)(path.End() - start)));
    if (slash) out.Append(start, (uint32_t)(slash - start));
}

int StrUtil::SplitQuoted(StrBuf& out, const char* text, char** words, int max, Error* e) {
    // A double-quoted word, a single-quoted word, or a run of anything but quotes and blanks.
    RegexMatcher matcher(2);
    matcher.Compile("\"([^\"]*)\"|'([^']*)'|([^\"' \t]+)", e);
    // e must be non-null. A failed compile yields no words.
    if (e->Test()) return 0;

    out.Clear();
    // A null text gives no words.
    if (!text) text = "";
    const char* p = text;
    const char* end = text + std::strlen(text);
    int count = 0;
    while (count < max && p < end) {
        if (*p == ' ' || *p == '\t') {
            ++p;
            continue;
        }
        bool found = matcher.Match(StrPtr(p, (uint32_t)(end - p)), e);
        if (e->Test()) return 0;
        if (!found) break;
        const char* from = p + matcher.MatchBegin();
        const char* to = p + matcher.MatchEnd();
        // The first byte tells which alternative matched. An empty quoted pair such as "" gives an
        // empty word, and 'a b' c gives "a b" and "c".
        if (to - from >= 2 && (*from == '"' || *from == '\''))
            out.Append(from + 1, (uint32_t)(to - from - 2));
        else
            out.Append(from, (uint32_t)(to - from));
        out.Extend('\0');
        ++count;
        // The byte after the match is left to the blank test above: after a quoted word it may
        // begin the next word.
        p = to;
    }

    // The words lie back to back in out, each ended by its NUL; point at them once out is final.
    char* w = out.Value();
    for (int i = 0; i < count; ++i) {
        // For example, out holding "a b\0c\0" gives the words "a b" and "c".
        words[i] = w;
        w += std::strlen(w) + 1;
    }
    return count;
}
