// StrPtr and StrBuf: growth, appends that may read from the string itself, in-place edits, the
// bounded readers that take marshalled fields off the front of a received view, and the
// expansion of message formats and variables against a dictionary.
#include "support/strbuf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "support/casemode.h"
#include "support/strdict.h"
#include "support/strutil.h"

// Every StrBuf without a heap block points at this one byte. It holds 0, so Text() of such a
// string reads as empty, and Release, Grow and Append test its address to tell that no block
// exists.
char StrBuf::sharedEmpty = 0;

namespace {

// True when p points into the block [base, base + n).
bool Inside(const char* p, const char* base, uint32_t n) {
    // Compared as integers because the language leaves relational comparison of pointers into
    // unrelated objects unspecified.
    auto a = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(base);
    return a >= b && a < b + n;
}

const char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

// ---- StrPtr ----

bool StrPtr::StartsWith(const char* text, int n) const {
    if (n <= 0) return true;
    if (length < (uint32_t)n) return false;
    return !std::memcmp(buffer, text, (size_t)n);
}

bool StrPtr::EndsWith(const char* text, int n) const {
    if (n <= 0) return true;
    if (length < (uint32_t)n) return false;
    return !std::memcmp(buffer + length - n, text, (size_t)n);
}

// Leading spaces and one sign are allowed, then at least one digit must run to the end: " -12"
// passes, while "12 " and "-" fail.
bool StrPtr::IsNumeric() const {
    uint32_t i = 0;
    while (i < length && StrUtil::IsSpace(buffer[i])) ++i;
    if (i < length && (buffer[i] == '+' || buffer[i] == '-')) ++i;
    uint32_t digits = i;
    while (i < length && StrUtil::IsDigit(buffer[i])) ++i;
    return i > digits && i == length;
}

int StrPtr::CompareN(const StrPtr& other) const {
    // Bytes past either view's end read as 0, so a shorter other compares as if it were
    // NUL-terminated.
    auto at = [&](const StrPtr& s, uint32_t i) -> int {
        return i < s.length ? (unsigned char)s.buffer[i] : 0;
    };
    uint32_t i = 0;
    while (i < length && at(*this, i) && at(*this, i) == at(other, i)) ++i;
    // Only this view's length bounds the scan: "ab" against "abc" gives 0.
    if (i == length) return 0;
    int exact = at(*this, i) - at(other, i);
    // exact is 0 here only when both bytes are NUL.
    if (CaseMode == CaseSensitive || exact == 0) return exact;
    while (i < length && at(*this, i) &&
           StrUtil::ToLower((char)at(*this, i)) == StrUtil::ToLower((char)at(other, i)))
        ++i;
    if (i == length) return CaseMode == CaseInsensitive ? 0 : exact;
    int folded = (unsigned char)StrUtil::ToLower((char)at(*this, i)) -
                 (unsigned char)StrUtil::ToLower((char)at(other, i));
    // In any CaseMode other than the two named, folded order decides and the exact difference
    // breaks ties: "AB" against "ab" (length 2) folds equal and returns 'A' - 'a' = -32, while
    // "ABc" against "abd" returns 'c' - 'd' = -1.
    if (folded != 0 || CaseMode == CaseInsensitive) return folded;
    return exact;
}

bool StrPtr::IsHex32() const {
    if (length != 32) return false;
    for (uint32_t i = 0; i < 32; ++i) {
        char c = buffer[i];
        if (!StrUtil::IsDigit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F'))
            return false;
    }
    return true;
}

void StrPtr::AppendHex(StrBuf& out) const {
    StrUtil::HexEncode(buffer, length, out);
}

void StrPtr::PercentEncode(StrBuf& out, bool escapePercent, bool escapeAll) const {
    // The output is replaced, not appended to. A NUL inside the view ends the encoding early.
    out.Clear();
    for (uint32_t i = 0; i < length && buffer[i]; ++i) {
        unsigned char c = (unsigned char)buffer[i];
        bool escape;
        if (escapeAll)
            escape = !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        else
            escape = c < 0x20 || c == 0x7f || (escapePercent && c == '%');
        if (escape) {
            // An escaped byte becomes three characters: 0x0a gives "%0A" from kUpperHex[0] and
            // kUpperHex[10]. Alloc leaves them unterminated, and Terminate at the end covers that.
            char* p = out.Alloc(3);
            p[0] = '%';
            p[1] = kUpperHex[c >> 4];
            p[2] = kUpperHex[c & 15];
        } else {
            out.Extend((char)c);
        }
    }
    out.Terminate();
}

void StrPtr::DumpPrintable() const {
    // printf may change errno, and a caller may still need the errno of an earlier failure.
    int saved = errno;
    for (uint32_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)buffer[i];
        if (c >= 0x20 && c < 0x7f)
            std::printf("%c", c);
        else
            std::printf("<%02x>", c);
    }
    std::printf("\n");
    errno = saved;
}

uint32_t StrPtr::TakeInt32() {
    // With fewer than 4 bytes left, nothing is consumed and 0 is returned.
    if (length < 4) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(buffer);
    // Little-endian: the bytes 01 02 00 00 give 0x201 = 513.
    uint32_t v =
        (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    buffer += 4;
    length -= 4;
    return v;
}

void StrPtr::TakeCounted(StrPtr& out) {
    uint32_t n = TakeInt32();
    // The count is clamped to what remains: a count of 100 with 10 bytes left yields a 10-byte
    // view. out points into the same bytes; nothing is copied.
    if (n > length) n = length;
    out.Set(buffer, n);
    buffer += n;
    length -= n;
}

void StrPtr::TakeCString(char* dest, int max) {
    if (max <= 0) return;
    // At most max bytes are copied, a terminating NUL included, and the view advances by the bytes
    // copied. With max 4 and source "abcdef", four bytes are copied, dest[3] is overwritten with 0
    // giving "abc", and the view moves on by 4.
    uint32_t limit = length < (uint32_t)max ? length : (uint32_t)max;
    uint32_t i = 0;
    while (i < limit) {
        char c = buffer[i];
        dest[i++] = c;
        if (!c) break;
    }
    // The destination is always terminated, even when the source had no NUL within reach.
    if (i == 0 || dest[i - 1] != 0) dest[i < (uint32_t)max ? i : (uint32_t)max - 1] = 0;
    buffer += i;
    length -= i;
}

int32_t StrPtr::TakeDecimal() {
    bool negative = false;
    if (length && *buffer == '-') {
        negative = true;
        ++buffer;
        --length;
    }
    // Unsigned arithmetic: a long run of digits wraps instead of overflowing.
    uint32_t value = 0;
    while (length && *buffer) {
        // Each byte counts as its offset from '0'. "-42" followed by NUL gives 42, then 0u - 42,
        // cast back to -42.
        value = value * 10u + (uint32_t)(unsigned char)(*buffer - '0');
        ++buffer;
        --length;
    }
    // Steps over the NUL that ended the digits. When the view ran out instead, there is nothing to
    // skip.
    if (length) {
        ++buffer;  // the NUL
        --length;
    }
    return (int32_t)(negative ? 0u - value : value);
}

void StrPtr::TakeDecimalCounted(StrBuf& out) {
    int32_t n = TakeDecimal();
    // A count of zero or less takes nothing, and a larger count is clamped to what remains: "3",
    // NUL, "abcd" puts "abc" in out and leaves "d".
    uint32_t take = n <= 0 ? 0 : ((uint32_t)n < length ? (uint32_t)n : length);
    out.Clear();
    out.Append(buffer, take);
    buffer += take;
    length -= take;
}

// ---- StrBuf ----

StrBuf::StrBuf(StrBuf&& other) noexcept : StrBuf() {
    *this = std::move(other);
}

StrBuf::~StrBuf() {
    Release();
}

void StrBuf::Release() {
    // Only a heap block is freed. Afterwards the string is back on the shared byte with size 0, so
    // the next append allocates.
    if (buffer != &sharedEmpty) std::free(buffer);
    buffer = &sharedEmpty;
    length = size = 0;
}

StrBuf& StrBuf::operator=(const StrBuf& other) {
    if (this != &other) {
        // Clear keeps this block, so a copy that fits reuses it.
        Clear();
        Append(other);
    }
    return *this;
}

StrBuf& StrBuf::operator=(StrBuf&& other) noexcept {
    if (this != &other) {
        Release();
        // The block is taken over, and other is left on the shared byte, so its destructor frees
        // nothing.
        buffer = other.buffer;
        length = other.length;
        size = other.size;
        other.buffer = &sharedEmpty;
        other.length = other.size = 0;
    }
    return *this;
}

StrBuf& StrBuf::operator=(const StrPtr& other) {
    if (other.Text() == buffer) {
        // A view of this string's own text from its start: emptying first would cut it.
        SetLength(other.Length());
    } else if (this != &other && !ReplaceInBlock(other.Text(), other.Length())) {
        Clear();
        Append(other);
    }
    return *this;
}

StrBuf& StrBuf::operator=(const char* text) {
    Set(text);
    return *this;
}

void StrBuf::Set(const char* text) {
    if (text == buffer) {
        // Setting from its own text re-measures it up to the first NUL, at most size bytes.
        if (buffer != &sharedEmpty) length = (uint32_t)strnlen(buffer, size);
        return;
    }
    const uint32_t n = (uint32_t)std::strlen(text);
    if (ReplaceInBlock(text, n)) return;
    Clear();
    Append(text, n);
}

void StrBuf::Set(const char* text, uint32_t n) {
    if (text == buffer) {
        // Only the length changes, so n must lie within the bytes already reserved.
        SetLength(n);
        return;
    }
    if (ReplaceInBlock(text, n)) return;
    Clear();
    Append(text, n);
}

bool StrBuf::ReplaceInBlock(const char* text, uint32_t n) {
    // The bytes and a terminator must fit: a block of size 16 takes at most 15 bytes. The shared
    // byte has size 0, so an empty string always takes the general path and allocates. A source
    // inside the block would be overwritten while being copied.
    if (n >= size || Inside(text, buffer, size)) return false;
    if (n) std::memcpy(buffer, text, n);
    buffer[n] = 0;
    length = n;
    return true;
}

void StrBuf::SetLength(uint32_t n) {
    length = n;
    Terminate();
}

void StrBuf::Grow(uint32_t keep) {
    // `length` already holds the length wanted.
    if (buffer == &sharedEmpty) {
        // The first block is exact. Appending 10 bytes reserves 11 (text and NUL), so length is 11
        // and 12 bytes are allocated. From 4096 on, no spare byte is added.
        uint64_t want = length < 4096 ? (uint64_t)length + 1 : length;
        if (want > 0xFFFFFFFFu) throw std::bad_alloc();
        char* block = static_cast<char*>(std::malloc(want));
        if (!block) throw std::bad_alloc();
        buffer = block;
        size = (uint32_t)want;
        return;
    }
    uint32_t newSize =
        length < 0x70000000u ? (uint32_t)((((uint64_t)length + 30) * 3) / 2) : 0xFFFFFFFFu;
    char* block = static_cast<char*>(std::malloc(newSize));
    if (!block) throw std::bad_alloc();
    // Only the first keep bytes are live. The reserved tail is filled by the caller.
    std::memcpy(block, buffer, keep);
    std::free(buffer);
    buffer = block;
    size = newSize;
}

char* StrBuf::AllocGrowing(uint32_t n) {
    uint32_t old = length;
    uint64_t want = (uint64_t)length + n;
    // A length that no longer fits 32 bits (with room for the terminator of an append) fails
    // as out of memory instead of wrapping around.
    if (want > 0xFFFFFFFFu) throw std::bad_alloc();
    length = (uint32_t)want;
    if (size < length) {
        try {
            Grow(old);
        } catch (...) {
            // On failure, the length is restored, so the string is unchanged when the exception
            // leaves.
            length = old;
            throw;
        }
    }
    return buffer + old;
}

void StrBuf::TerminateGrowing() {
    // The shared byte already reads as an empty terminated string.
    if (buffer == &sharedEmpty && length == 0) return;
    if (length >= size) {
        if (length == 0xFFFFFFFFu) throw std::bad_alloc();
        uint32_t old = length;
        ++length;
        try {
            Grow(old);
        } catch (...) {
            length = old;
            throw;
        }
        // Growth needed room for one more byte than the text; the length itself stays as it was.
        --length;
    }
    buffer[length] = 0;
}

char* StrBuf::AllocTerminated(uint32_t n) {
    // n + 1 in 32 bits would wrap to 0 for the largest n: an empty allocation, then a copy of
    // 4 GiB into it.
    if ((uint64_t)length + n + 1 > 0xFFFFFFFFu) throw std::bad_alloc();
    return Alloc(n + 1);
}

void StrBuf::Append(const char* text) {
    Append(text, (uint32_t)std::strlen(text));
}

void StrBuf::Append(const char* bytes, uint32_t n) {
    if (buffer != &sharedEmpty && Inside(bytes, buffer, size)) {
        // The source is our own text: remember where it is, since growing moves the block.
        size_t offset = (size_t)(bytes - buffer);
        char* dst = AllocTerminated(n);
        std::memmove(dst, buffer + offset, n);
        dst[n] = 0;
    } else {
        char* dst = AllocTerminated(n);
        if (n) std::memcpy(dst, bytes, n);
        dst[n] = 0;
    }
    // AllocTerminated counted the NUL in the length; this drops it again, so the terminator sits
    // just past the text.
    --length;
}

void StrBuf::AppendNoOverlap(const char* bytes, uint32_t n) {
    // The source must not lie in this block: growing frees the old block before the copy.
    char* dst = AllocTerminated(n);
    if (n) std::memcpy(dst, bytes, n);
    dst[n] = 0;
    --length;
}

StrBuf& StrBuf::operator<<(int64_t v) {
    StrInt s(v);
    // StrInt keeps its digits in its own array, so they cannot lie in this block.
    AppendNoOverlap(s);
    return *this;
}

void StrBuf::ResizeExact(uint32_t n) {
    if (n == 0xFFFFFFFFu) throw std::bad_alloc();
    // The block is exactly n + 1 bytes. The first min(length, n) bytes are kept: "abcdef" resized
    // to 3 becomes "abc" with size 4. Growing leaves the new bytes as malloc returned them.
    char* block = static_cast<char*>(std::malloc((size_t)n + 1));
    if (!block) throw std::bad_alloc();
    uint32_t keep = length < n ? length : n;
    if (buffer != &sharedEmpty && keep) std::memcpy(block, buffer, keep);
    block[n] = 0;
    if (buffer != &sharedEmpty) std::free(buffer);
    buffer = block;
    size = n + 1;
    length = n;
}

void StrBuf::FillChar(char c, uint32_t n) {
    // Overwrites at most the current text; never grows or moves the terminator.
    uint32_t k = length < n ? length : n;
    if (k) std::memset(buffer, c, k);
}

// Only spaces are trimmed, not tabs: "  ab " becomes "ab". An all-space string becomes empty,
// since start reaches length and nothing is moved.
void StrBuf::TrimBlanks() {
    uint32_t start = 0;
    while (start < length && buffer[start] == ' ') ++start;
    uint32_t end = length;
    while (end > start && buffer[end - 1] == ' ') --end;
    if (start == 0 && end == length) return;
    std::memmove(buffer, buffer + start, end - start);
    length = end - start;
    buffer[length] = 0;
}

char* StrBuf::TrimTrailingBlanks() {
    uint32_t end = length;
    while (end > 0 && buffer[end - 1] == ' ') --end;
    // Returns the new terminator's position, or null when there were no trailing spaces.
    if (end == length) return nullptr;
    length = end;
    buffer[length] = 0;
    return buffer + length;
}

void StrBuf::ToLower() {
    for (uint32_t i = 0; i < length; ++i) buffer[i] = StrUtil::ToLower(buffer[i]);
}

void StrBuf::StripNewline() {
    // Removes "\n", "\r\n" or a lone "\r". Terminate on an empty shared string writes nothing.
    if (length && buffer[length - 1] == '\n') --length;
    if (length && buffer[length - 1] == '\r') --length;
    Terminate();
}

void StrBuf::ReplaceChar(char a, char b) {
    for (uint32_t i = 0; i < length && buffer[i]; ++i)
        if (buffer[i] == a) buffer[i] = b;
}

void StrBuf::AppendIndented(const char* text) {
    // Every line gets a leading tab and a closing newline, including a last line without one:
    // "a\nb" appends "\ta\n\tb\n". Empty text appends nothing.
    while (*text) {
        const char* nl = std::strchr(text, '\n');
        size_t n = nl ? (size_t)(nl - text) : std::strlen(text);
        Extend('\t');
        Append(text, (uint32_t)n);
        Extend('\n');
        text += n + (nl ? 1 : 0);
    }
}

void StrBuf::DoublePercents(uint32_t start) {
    if (start >= length) return;
    uint32_t extra = 0;
    for (uint32_t i = start; i < length; ++i)
        if (buffer[i] == '%') ++extra;
    if (!extra) return;
    uint32_t old = length;
    // Each '%' at or after start gains one byte. "a%b" from 0 reserves one more, and the backward
    // copy yields "a%%b". dst never falls below src, so no unread byte is overwritten.
    Alloc(extra);
    // Spread from the end so that every byte moves once.
    uint32_t dst = length;
    for (uint32_t src = old; src-- > start;) {
        buffer[--dst] = buffer[src];
        if (buffer[src] == '%') buffer[--dst] = '%';
    }
    Terminate();
}

// ---- StrInt, StrIndexedName, ByteBuffer ----

StrInt::StrInt(int64_t value) {
    buffer = StrUtil::FormatInt64(value, buf + sizeof buf);
    // The digits run from the returned start to the byte before the end of buf, which the length
    // leaves out.
    length = (uint32_t)(buf + sizeof buf - 1 - buffer);
}

StrInt::StrInt(const StrInt& other) : StrPtr() {
    std::memcpy(buf, other.buf, sizeof buf);
    // The view is rebased into this object's own array. A memberwise copy would still point into
    // other.
    buffer = buf + (other.buffer - other.buf);
    length = other.length;
}

StrIndexedName::StrIndexedName(const char* name, int64_t index) {
    Build(name, std::strlen(name), index);
}

StrIndexedName::StrIndexedName(const StrPtr& name, int64_t index) {
    Build(name.Text(), name.Length(), index);
}

void StrIndexedName::Build(const char* name, size_t n, int64_t index) {
    char digits[24];
    char* d = StrUtil::FormatInt64(index, digits + sizeof digits);
    size_t dn = (size_t)(digits + sizeof digits - 1 - d);
    // Names are short fixed words; a longer one is cut so that name, digits and NUL fit.
    if (n + dn + 1 > sizeof buf) n = sizeof buf - dn - 1;
    std::memcpy(buf, name, n);
    std::memcpy(buf + n, d, dn + 1);
    buffer = buf;
    length = (uint32_t)(n + dn);
}

void ByteBuffer::SetSize(uint32_t n) {
    // The same size keeps the block and its bytes; any other size discards the contents.
    if (n == size) return;
    delete[] data;
    data = nullptr;
    size = 0;
    if (n) {
        data = new char[n];
        size = n;
    }
}

// ---- Message expansion ----

void StrBuf::ExpandMessage(const char* format, StrDict* dict, size_t limit) {
    // A server chooses both the format and the values: a format that names one large value
    // many times would otherwise expand without bound.
    const uint32_t base = Length();
    bool cut = false;
    auto Put = [&](const char* p, size_t n) {
        if (cut) return;
        // room counts what remains of limit since this call started. A piece that does not fit is
        // cut to room and sets cut, and every later Put does nothing. With limit 10, pieces of 6
        // and 8 bytes append 6, then 4.
        size_t room = limit - (Length() - base);
        if (n > room) {
            n = room;
            cut = true;
        }
        StrBuf::Append(p, uint32_t(n));
    };
    auto PutView = [&](const StrPtr& v) { Put(v.Text(), v.Length()); };
    const char* copied = format;  // everything before this has been appended
    for (;;) {
        if (cut) break;
        const char* pct = std::strchr(copied, '%');
        if (!pct) break;
        // The text between %' and '% is copied as it stands; any % inside it is not expanded.
        if (pct[1] == '\'') {
            const char* end = std::strstr(pct + 2, "'%");
            if (!end) break;  // an unterminated literal: the rest stays as it is
            Put(copied, size_t(pct - copied));
            Put(pct + 2, size_t(end - pct - 2));
            copied = end + 2;
            continue;
        }
        if (pct[1] == '%') {
            // Puts the text through the first '%' only, so "%%" yields one '%'.
            Put(copied, size_t(pct + 1 - copied));
            copied = pct + 2;
            continue;
        }
        const char* nameEnd = std::strchr(pct + 1, '%');
        if (!nameEnd) break;
        uint32_t n = uint32_t(nameEnd - pct - 1);
        if (n > MaxMessageNameLength) n = MaxMessageNameLength;
        StrPtr* value = dict ? dict->VGetVar(StrPtr(pct + 1, n)) : nullptr;

        // A bracket group: the last '[' between the previous stop and this variable.
        const char* bracket = nullptr;
        // For "[user %u%|nobody]", u = "bob" yields "user bob", while an empty or absent u yields
        // "nobody". Without '|', nothing is output for the group.
        for (const char* p = copied; p < pct; ++p)
            if (*p == '[') bracket = p;
        if (!bracket) {
            Put(copied, size_t(pct - copied));
            if (value) PutView(*value);
            copied = nameEnd + 1;
            continue;
        }
        const char* close = std::strchr(nameEnd + 1, ']');
        // Here and at the other breaks, everything from copied on is appended unexpanded by the
        // final Put.
        if (!close) break;
        Put(copied, size_t(bracket - copied));
        const char* bar =
            static_cast<const char*>(std::memchr(nameEnd + 1, '|', size_t(close - nameEnd - 1)));
        if (value && value->Length()) {
            Put(bracket + 1, size_t(pct - bracket - 1));
            PutView(*value);
            const char* afterEnd = bar ? bar : close;
            Put(nameEnd + 1, size_t(afterEnd - nameEnd - 1));
        } else if (bar) {
            Put(bar + 1, size_t(close - bar - 1));
        }
        copied = close + 1;
    }
    if (!cut) Put(copied, std::strlen(copied));
    if (cut) {
        // The note goes after the cut text, so the result may exceed limit by its length.
        StrBuf::Append("...");
        *this << " (message cut at " << int64_t(limit) << " bytes)";
    }
}

void StrBuf::ExpandVars(const char* text, StrDict* dict, StrDict* missing) {
    const char* copied = text;
    for (;;) {
        const char* pct = std::strchr(copied, '%');
        if (!pct) break;
        Append(copied, uint32_t(pct - copied));
        if (pct[1] == '%') {
            Append("%", 1);
            copied = pct + 2;
            continue;
        }
        const char* nameEnd = std::strchr(pct + 1, '%');
        if (!nameEnd) {
            copied = pct + 1;  // a lone '%' is dropped
            break;
        }
        StrPtr name(pct + 1, uint32_t(nameEnd - pct - 1));
        StrPtr* value = dict ? dict->VGetVar(name) : nullptr;
        // An unknown variable stays as %name%, and its name is recorded once in missing with an
        // empty value. Bracket groups and literals get no special treatment here.
        if (value) {
            Append(*value);
        } else {
            Append(pct, uint32_t(nameEnd + 1 - pct));
            if (missing && !missing->VGetVar(name)) missing->VSetVar(name, StrPtr("", 0));
        }
        copied = nameEnd + 1;
    }
    Append(copied);
}

void StrBuf::RemoveLiteralQuotes(const char* format) {
    const char* copied = format;
    const char* p = format;
    // p scans while copied marks the output so far. Only %'...'% is unwrapped; %name% and %% stay
    // as they are: "a%'x%y'%b%n%" gives "ax%yb%n%".
    for (;;) {
        const char* pct = std::strchr(p, '%');
        if (!pct) break;
        if (pct[1] == '\'') {
            const char* end = std::strstr(pct + 2, "'%");
            if (!end) break;
            Append(copied, uint32_t(pct - copied));
            Append(pct + 2, uint32_t(end - pct - 2));
            copied = p = end + 2;
            continue;
        }
        if (pct[1] == '%') {
            p = pct + 2;
            continue;
        }
        const char* nameEnd = std::strchr(pct + 1, '%');
        if (!nameEnd) break;
        p = nameEnd + 1;
    }
    Append(copied);
}
