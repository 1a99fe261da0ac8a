// Byte strings: StrPtr, a non-owning view of bytes, and StrBuf, the growable owning string that
// every layer passes around; with the small value types StrInt, StrIndexedName and ByteBuffer.
// Strings are bytes: no character set is assumed, and case folding knows ASCII only.
#pragma once

#include <cstdint>
#include <cstring>

class StrBuf;
class StrDict;
class Error;

// A view of `length` bytes at `buffer`. It owns nothing; a view made over a StrBuf is
// NUL-terminated, a view into a received packet need not be.
class StrPtr {
public:
    StrPtr() = default;
    StrPtr(const char* text, uint32_t n) : buffer(const_cast<char*>(text)), length(n) {}

    const char* Text() const { return buffer; }
    char* Value() const { return buffer; }
    uint32_t Length() const { return length; }
    const char* End() const { return buffer + length; }
    char operator[](uint32_t i) const { return buffer[i]; }

    void Set(const char* text, uint32_t n) {
        buffer = const_cast<char*>(text);
        length = n;
    }
    void Set(const StrPtr& other) { Set(other.buffer, other.length); }

    // Exact byte comparisons (no case folding).
    bool operator==(const StrPtr& other) const {
        return length == other.length &&
               (length == 0 || !std::memcmp(buffer, other.buffer, length));
    }
    bool operator==(const char* text) const {
        size_t n = std::strlen(text);
        return n == length && (n == 0 || !std::memcmp(buffer, text, n));
    }

    bool StartsWith(const char* text, int n) const;
    bool EndsWith(const char* text, int n) const;
    bool IsNumeric() const;
    int CompareN(const StrPtr& other) const;
    bool IsHex32() const;
    void AppendHex(StrBuf& out) const;
    void PercentEncode(StrBuf& out, bool escapePercent = false, bool escapeAll = false) const;
    void DumpPrintable() const;

    // Readers of fields off the front of the view; the view advances past what they consume.
    // They read bytes from the network: nothing is read past `length`.
    uint32_t TakeInt32();
    void TakeCounted(StrPtr& out);
    void TakeCString(char* dest, int max);
    int32_t TakeDecimal();
    void TakeDecimalCounted(StrBuf& out);

protected:
    char* buffer = nullptr;
    uint32_t length = 0;
};

// A growable, owning, always NUL-terminated byte string. A fresh one points at the shared
// static empty buffer and allocates nothing until the first append.
class StrBuf : public StrPtr {
public:
    // The largest length a StrBuf can hold (sizes are 32-bit and one byte is the terminator).
    static constexpr uint32_t MaxLength = 0xFFFFFFFEu;

    StrBuf() { buffer = &sharedEmpty; }
    StrBuf(const StrBuf& other) : StrBuf() { AppendNoOverlap(other); }
    explicit StrBuf(const StrPtr& other) : StrBuf() { AppendNoOverlap(other); }
    explicit StrBuf(const char* text) : StrBuf() { AppendNoOverlap(text); }
    StrBuf(StrBuf&& other) noexcept;
    ~StrBuf();

    StrBuf& operator=(const StrBuf& other);
    StrBuf& operator=(StrBuf&& other) noexcept;
    StrBuf& operator=(const StrPtr& other);
    StrBuf& operator=(const char* text);

    uint32_t Size() const { return size; }

    // Empties the text and keeps it terminated, so Text() never shows what was there before.
    // The shared empty buffer is never written: it already holds a lone NUL.
    void Clear() {
        length = 0;
        if (buffer != &sharedEmpty) buffer[0] = 0;
    }
    void Set(const char* text);
    void Set(const StrPtr& other) { *this = other; }
    void Set(const char* text, uint32_t n);
    // Sets the length without touching the bytes (n must not exceed the reserved length), and
    // terminates. For use after Alloc when fewer bytes were filled than reserved.
    void SetLength(uint32_t n);

    // Reserves n bytes after the text and returns them (not terminated). The case that fits the
    // block is inline: hot paths reserve once per record.
    char* Alloc(uint32_t n) {
        if (uint64_t(length) + n > size) return AllocGrowing(n);
        char* p = buffer + length;
        length += n;
        return p;
    }
    // Alloc for n bytes when they and a terminator fit the block; null (nothing reserved)
    // otherwise. For inline fast paths that must not grow the block.
    char* AllocInBlock(uint32_t n) {
        if (uint64_t(length) + n >= size) return nullptr;
        char* p = buffer + length;
        length += n;
        return p;
    }
    void Terminate() {
        if (length < size)
            buffer[length] = 0;
        else
            TerminateGrowing();
    }

    void Append(const char* text);
    void Append(const char* bytes, uint32_t n);
    void Append(const StrPtr& s) { Append(s.Text(), s.Length()); }
    void AppendNoOverlap(const char* text) { AppendNoOverlap(text, (uint32_t)std::strlen(text)); }
    void AppendNoOverlap(const char* bytes, uint32_t n);
    void AppendNoOverlap(const StrPtr& s) { AppendNoOverlap(s.Text(), s.Length()); }
    void Extend(char c) {
        char* p = Alloc(2);
        p[0] = c;
        p[1] = 0;
        --length;
    }

    StrBuf& operator<<(const char* text) {
        Append(text);
        return *this;
    }
    StrBuf& operator<<(const StrPtr& s) {
        Append(s);
        return *this;
    }
    StrBuf& operator<<(int64_t v);
    StrBuf& operator<<(int v) { return *this << (int64_t)v; }
    StrBuf& operator<<(unsigned v) { return *this << (int64_t)v; }

    void ResizeExact(uint32_t n);
    void FillChar(char c, uint32_t n);
    void TrimBlanks();
    char* TrimTrailingBlanks();
    void ToLower();
    void StripNewline();
    void ReplaceChar(char a, char b);
    void AppendIndented(const char* text);
    void DoublePercents(uint32_t start);

    // Message expansion against a dictionary: %name% variables (names cut to
    // MaxMessageNameLength bytes), [text%name%text|otherwise] groups, %'literal'% and %%.
    // The expanded text takes at most limit bytes: a longer one is cut there and ends in
    // "..." and a note.
    static constexpr uint32_t MaxMessageNameLength = 63;
    void ExpandMessage(const char* format, StrDict* dict, size_t limit = SIZE_MAX);
    void ExpandVars(const char* text, StrDict* dict, StrDict* missing = nullptr);
    void RemoveLiteralQuotes(const char* format);

    static char sharedEmpty;

private:
    char* AllocGrowing(uint32_t n);
    void TerminateGrowing();
    void Grow(uint32_t keep);
    void Release();
    // Replaces the text by n bytes from outside the block when they and a terminator fit it:
    // the usual case of Set, without the general append. False (nothing done) otherwise.
    bool ReplaceInBlock(const char* text, uint32_t n);
    // Alloc for n bytes and their terminator, the sum taken in 64 bits.
    char* AllocTerminated(uint32_t n);

    uint32_t size = 0;
};

// The decimal text of an integer, in a buffer of its own.
class StrInt : public StrPtr {
public:
    explicit StrInt(int64_t value);
    StrInt(const StrInt& other);
    StrInt& operator=(const StrInt&) = delete;

private:
    char buf[24];
};

// A name followed directly by the decimal text of an index ("code" and 3 give "code3").
class StrIndexedName : public StrPtr {
public:
    StrIndexedName(const char* name, int64_t index);
    StrIndexedName(const StrPtr& name, int64_t index);
    StrIndexedName(const StrIndexedName&) = delete;
    StrIndexedName& operator=(const StrIndexedName&) = delete;

private:
    void Build(const char* name, size_t n, int64_t index);
    char buf[64];
};

// A plain heap block, the I/O block of the buffered file layer.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { delete[] data; }

    // Reallocates only when n differs from the current size; the old contents are not kept.
    void SetSize(uint32_t n);
    char* Data() const { return data; }
    uint32_t Size() const { return size; }

private:
    char* data = nullptr;
    uint32_t size = 0;
};
