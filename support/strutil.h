// Static string utilities: number parsing and formatting, case-aware comparison, hex encodings,
// word splitting and replacement. No state.
#pragma once

#include <cstdint>

#include "support/strbuf.h"

class Error;

// Static helpers. The comparisons read the process-wide CaseMode on each call.
class StrUtil {
public:
    static int64_t ParseInt64(const char* text);
    static bool ParseInt64Strict(const char* text, int64_t& out);
    // end points one past the caller's buffer. Returns where the text starts inside it. 21 bytes
    // hold any value.
    static char* FormatInt64(int64_t value, char* end);

    static int Compare(const char* a, const char* b);
    static int CompareNoCase(const char* a, const char* b);
    static int CompareChar(unsigned char a, unsigned char b);
    static bool EqualChar(unsigned char a, unsigned char b);

    static const char* HexEncode(const void* bytes, uint32_t n, StrBuf& out);
    static const char* HexEncodeLower(const void* bytes, uint32_t n, StrBuf& out);
    // Reads 2n characters from hex without checking them; a non-hex digit counts as zero.
    static void HexDecode(const char* hex, void* bytes, uint32_t n);

    static void Replace(StrBuf& out, const StrPtr& source, const StrPtr& search,
                        const StrPtr& replacement);
    // words needs room for max pointers. They point into out and stay valid until out is next
    // changed.
    static int SplitWords(StrBuf& out, const char* text, char** words, int max, char separator);
    static int SplitQuoted(StrBuf& out, const char* text, char** words, int max, Error* e);
    static void DepotName(const StrPtr& path, StrBuf& out);

    // These test plain ASCII only, independent of locale and of CaseMode.
    static char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
    static bool IsSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
};
