// CharSetCvt: the converter interface between internal UTF-8 and one external character set,
// with the whole-buffer routines every converter shares and the factory over id pairs.
// The converter classes live in charsetcvtutf16.h, charsetcvtutf8utf8.h, charsetcvtsimple.h,
// charsetcvtjp.h and charsetcvtcp.h; callers need only this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/charsettables.h"

class CharStep;

// Remembers the latest lookups in one map, so that text which repeats its characters (all text)
// mostly skips the binary search: 1024 slots by the low bits of the key, each holding the key
// and what the map gave for it.
class CharSetMapMemo {
public:
    CharSetMapMemo() {
        for (uint32_t i = 0; i < Slots; ++i)
            slots[i] = (i ^ 1) << 16;  // a key that never lands in slot i: empty
    }
    template <typename Search>
    unsigned Lookup(unsigned key, Search search) {
        uint32_t k = key & 0xFFFF;
        uint32_t& slot = slots[k & (Slots - 1)];
        if ((slot >> 16) == k) return slot & 0xFFFF;
        unsigned v = search(k);
        slot = k << 16 | (v & 0xFFFF);
        return v;
    }

private:
    static constexpr uint32_t Slots = 1024;
    uint32_t slots[Slots];
};

class CharSetCvt {
public:
    // Values of LastErr.
    enum { NONE = 0, Untranslatable = 1, Incomplete = 2 };

    CharSetCvt() = default;
    CharSetCvt(const CharSetCvt&) = delete;
    CharSetCvt& operator=(const CharSetCvt&) = delete;
    virtual ~CharSetCvt();

    // A new converter of the same class and configuration with fresh state.
    virtual std::unique_ptr<CharSetCvt> Clone() const;
    // A new converter for the opposite direction with the same configuration.
    virtual std::unique_ptr<CharSetCvt> ReverseCvt() const;

    // Converts [ss, se) into [ts, te), advancing both past what was consumed and produced.
    // Stops when the input is used up, the output is full, or at an error (recorded in
    // lastErr; ss is then on the first byte of the character that was not converted).
    // The base class copies bytes unchanged. Returns 0.
    virtual int Cvt(const char*& ss, const char* se, char*& ts, char* te);

    virtual int LastErr() const { return lastErr; }
    virtual void ResetErr() { lastErr = NONE; }

    // Whole-buffer conversion into a new array (followed by two zero bytes) owned by the
    // caller; null on any error. outLen receives the bytes produced.
    virtual std::unique_ptr<char[]> CvtBuffer(const char* in, size_t len, size_t* outLen = nullptr);
    // Whole-buffer conversion into the converter's own buffer (followed by two zero bytes),
    // valid until the next FastCvt or FastCvtQues; null on any error.
    virtual const char* FastCvt(const char* in, size_t len, size_t* outLen = nullptr);
    // Like FastCvt, but every untranslatable character becomes '?'.
    virtual const char* FastCvtQues(const char* in, size_t len, size_t* outLen = nullptr);

    // Marks the start of a new stream: byte-order-mark handling happens again.
    virtual void ResetStream() {}

    // Diagnostics for checking mapping tables, written as one line to the debug output.
    virtual void DumpMapping(unsigned from, unsigned to) const;
    virtual void DumpRoundTrip(unsigned from, unsigned to, unsigned back) const;

    // A stepper over the characters of this converter's source encoding, from p, never
    // moving past end.
    virtual std::unique_ptr<CharStep> NewCharStep(const char* p, const char* end) const;

    // Newlines converted plus one, and characters converted since the last newline.
    int LineCnt() const { return lineCount; }
    int CharCnt() const { return charCount; }
    void ResetCnt() {
        lineCount = 1;
        charCount = 0;
    }

    // A converter for the pair (one side must be utf8, 1), or null when the pair is not
    // supported.
    static std::unique_ptr<CharSetCvt> Create(int from, int to);

    // Binary search of a sorted map for the low 16 bits of key; dflt when absent. The search
    // is branch-free, and an indexed map narrows it to the keys with the same high byte first.
    static unsigned MapLookup(const CharSetMapTable& map, unsigned key, unsigned dflt) {
        uint16_t k = (uint16_t)key;
        const CharSetMapEntry* base = map.entries;
        size_t n = (size_t)map.count;
        if (map.index) {
            base += map.index[k >> 8];
            n = (size_t)(map.index[(k >> 8) + 1] - map.index[k >> 8]);
        }
        if (!n) return dflt;
        while (n > 1) {
            size_t half = n / 2;
            base = base[half].key <= k ? base + half : base;
            n -= half;
        }
        return base->key == k ? base->value : dflt;
    }

    // The length of the run of ASCII bytes that starts [s, s + n), with its characters and
    // newlines added to the counters.
    size_t ScanAscii(const unsigned char* s, size_t n) {
        size_t i = 0;
        int lines = lineCount, chars = charCount;
#if defined(__SSE2__)
        const __m128i newline = _mm_set1_epi8('\n');
        for (; i + 16 <= n; i += 16) {
            __m128i v = _mm_loadu_si128((const __m128i*)(s + i));
            if (_mm_movemask_epi8(v)) break;
            unsigned nl = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline));
            if (nl) {
                lines += __builtin_popcount(nl);
                chars = __builtin_clz(nl) - 16;  // bytes after the last newline
            } else {
                chars += 16;
            }
        }
#endif
        for (; i < n && s[i] < 0x80; ++i) {
            if (s[i] == '\n') {
                ++lines;
                chars = 0;
            } else {
                ++chars;
            }
        }
        lineCount = lines;
        charCount = chars;
        return i;
    }

    // Copies the run of ASCII bytes at s while output room lasts, counting it.
    void CopyAscii(const unsigned char*& s, const unsigned char* se, unsigned char*& t,
                   unsigned char* te) {
        size_t n = (size_t)(se - s);
        if ((size_t)(te - t) < n) n = (size_t)(te - t);
        size_t run = ScanAscii(s, n);
        std::memcpy(t, s, run);
        s += run;
        t += run;
    }

    // Decodes one UTF-8 character from [s, e) (s < e) of at most maxLen bytes into v. Only the
    // well-formed sequences of the Unicode Standard are accepted: no overlong forms, no
    // surrogates, nothing above U+10FFFF. Returns the length, 0 when the input ends inside a
    // well-formed prefix (Incomplete), -1 when ill-formed or longer than maxLen (Untranslatable).
    static int DecodeUTF8(const unsigned char* s, const unsigned char* e, int maxLen, unsigned& v) {
        unsigned b = s[0];
        if (b < 0x80) {
            v = b;
            return 1;
        }
        int n;
        unsigned lo = 0x80, hi = 0xBF;
        if (b < 0xC2) return -1;
        if (b < 0xE0) {
            n = 2;
            v = b & 0x1F;
        } else if (b < 0xF0) {
            n = 3;
            v = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0;
            else if (b == 0xED)
                hi = 0x9F;
        } else if (b < 0xF5) {
            n = 4;
            v = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F;
        } else {
            return -1;
        }
        if (n > maxLen) return -1;
        size_t avail = (size_t)(e - s);
        for (int i = 1; i < n; ++i) {
            if ((size_t)i >= avail) return 0;
            unsigned c = s[i];
            if (c < lo || c > hi) return -1;
            lo = 0x80;
            hi = 0xBF;
            v = (v << 6) | (c & 0x3F);
        }
        return n;
    }

    // Length of the UTF-8 form of v (at most U+10FFFF).
    static int UTF8Length(unsigned v) {
        return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
    }

    // Writes the UTF-8 form of v at t (room for UTF8Length(v) bytes); returns the length.
    static int EncodeUTF8(unsigned v, unsigned char* t) {
        if (v < 0x80) {
            t[0] = (unsigned char)v;
            return 1;
        }
        if (v < 0x800) {
            t[0] = (unsigned char)(0xC0 | (v >> 6));
            t[1] = (unsigned char)(0x80 | (v & 0x3F));
            return 2;
        }
        if (v < 0x10000) {
            t[0] = (unsigned char)(0xE0 | (v >> 12));
            t[1] = (unsigned char)(0x80 | ((v >> 6) & 0x3F));
            t[2] = (unsigned char)(0x80 | (v & 0x3F));
            return 3;
        }
        t[0] = (unsigned char)(0xF0 | (v >> 18));
        t[1] = (unsigned char)(0x80 | ((v >> 12) & 0x3F));
        t[2] = (unsigned char)(0x80 | ((v >> 6) & 0x3F));
        t[3] = (unsigned char)(0x80 | (v & 0x3F));
        return 4;
    }

protected:
    // Writes one diagnostic line (a newline is added) to the debug output.
    static void DumpLine(const char* text);
    // The diagnostic lines of the double-byte code pages: "%04x -> U+%04x[ -> %04x]" from a
    // code, "U+%04x -> %04x[ -> U+%04x]" from Unicode; "unknown" when back is 0xFFFE.
    static void DumpCodeLine(unsigned code, unsigned uni, const unsigned* back);
    static void DumpUnicodeLine(unsigned uni, unsigned code, const unsigned* back);

    // Counts one converted character.
    void CountChar(unsigned v) {
        if (v == '\n') {
            ++lineCount;
            charCount = 0;
        } else {
            ++charCount;
        }
    }

    int lastErr = NONE;
    int lineCount = 1;
    int charCount = 0;
    std::unique_ptr<char[]> cvtBuf;
    size_t cvtBufSize = 0;

private:
    enum class Mode { Buffer, Fast, Ques };
    char* Convert(const char* in, size_t len, size_t* outLen, Mode mode);
};
