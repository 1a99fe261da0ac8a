// Sequence and its tokenizers. Every tokenizer hashes a token as hash = hash * 293 + byte (32-bit
// arithmetic, from 0): LineReader, WordReader and WClassReader hash every byte of lines, words
// and runs of one character class; DifflReader, DiffbReader and DiffwReader hash lines so that
// line endings, the amount of blank space, or all blanks make no difference.
#include "diff/sequence.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "diff/diffflags.h"
#include "support/error.h"
#include "support/filesys.h"

namespace {

constexpr uint32_t P1 = 293;

uint32_t HashByte(uint32_t h, unsigned char c) {
    return h * P1 + c;
}

// The same hash four bytes at a time: the powers of 293 make the four products independent,
// so the loop is not held up by one multiplication per byte.
uint32_t HashBytes(uint32_t h, const unsigned char* s, const unsigned char* e) {
    constexpr uint32_t P2 = P1 * P1, P3 = P2 * P1, P4 = P3 * P1;
    while (e - s >= 4) {
        h = h * P4 + s[0] * P3 + s[1] * P2 + s[2] * P1 + s[3];
        s += 4;
    }
    while (s < e) h = HashByte(h, *s++);
    return h;
}

// White space as the C locale's isspace has it; the tokenizers never depend on the locale.
bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsBlank(int c) {
    return c == ' ' || c == '\t';
}

bool IsLineSpace(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Hands the input to f block by block: f(first, end, file offset of first); f returns false
// to stop. Returns the offset where the input ended, or -1 when f stopped.
template <typename F>
int64_t ForEachBlock(DiffFileBuffer* b, F f) {
    for (;;) {
        const char* p = nullptr;
        size_t n = b->Avail(&p);
        if (!n) return b->Tell();
        auto* s = reinterpret_cast<const unsigned char*>(p);
        if (!f(s, s + n, b->Tell())) return -1;
        b->Advance(n);
    }
}

// The bytes of one token, read through its sequence's buffer.
class TokenBytes {
public:
    TokenBytes(Sequence& seq, int i) : buffer(seq.Buffer()), left(seq.End(i) - seq.Start(i)) {
        buffer.Seek(seq.Start(i));
    }
    // The current byte, or -1 when the token is used up (or cannot be read).
    int Peek() {
        if (left <= 0) return -1;
        const char* p = nullptr;
        if (!buffer.Avail(&p)) {
            left = 0;
            return -1;
        }
        return static_cast<unsigned char>(*p);
    }
    void Next() {
        buffer.Advance(1);
        --left;
    }
    int64_t Left() const { return left; }
    // True when every byte left is a blank, tab, carriage return or newline.
    bool RestIsLineSpace() {
        for (int c; (c = Peek()) >= 0; Next())
            if (!IsLineSpace(c)) return false;
        return true;
    }

private:
    DiffFileBuffer& buffer;
    int64_t left;
};

// Lines up to and including their newline; the bytes after the last newline form a last line.
// Two lines are equal when their bytes are.
class LineReader : public Sequencer {
public:
    using Sequencer::Sequencer;

    bool Equal(int i, Sequence* other, int j) override {
        int64_t n = seq->End(i) - seq->Start(i);
        if (n != other->End(j) - other->Start(j)) return false;
        DiffFileBuffer& a = seq->Buffer();
        DiffFileBuffer& b = other->Buffer();
        a.Seek(seq->Start(i));
        b.Seek(other->Start(j));
        while (n > 0) {
            const char *pa = nullptr, *pb = nullptr;
            size_t na = a.Avail(&pa);
            size_t nb = b.Avail(&pb);
            if (!na || !nb) return false;
            size_t k = std::min({na, nb, size_t(n)});
            if (memcmp(pa, pb, k)) return false;
            a.Advance(k);
            b.Advance(k);
            n -= int64_t(k);
        }
        return true;
    }

    void Load(Error* e) override {
        uint32_t h = 0;
        int64_t start = 0;
        int64_t end = ForEachBlock(
            buffer, [&](const unsigned char* s, const unsigned char* eb, int64_t base) {
                const unsigned char* q = s;
                while (q < eb) {
                    auto* nl = static_cast<const unsigned char*>(memchr(q, '\n', size_t(eb - q)));
                    const unsigned char* stop = nl ? nl + 1 : eb;
                    h = HashBytes(h, q, stop);
                    q = stop;
                    if (nl) {
                        if (!seq->Append(int(h), start, e)) return false;
                        start = base + (q - s);
                        h = 0;
                    }
                }
                return true;
            });
        Finish(h, start, end, e);
    }

protected:
    // The last token (when bytes are left) and the end of the table.
    void Finish(uint32_t h, int64_t start, int64_t end, Error* e) {
        if (end < 0) {
            seq->Finish(start);
            return;
        }
        if (start < end && !seq->Append(int(h), start, e)) end = start;
        seq->Finish(end);
    }
};

// Words: a token ends after each white-space byte.
class WordReader : public LineReader {
public:
    using LineReader::LineReader;

    void Load(Error* e) override {
        uint32_t h = 0;
        int64_t start = 0;
        int64_t end = ForEachBlock(
            buffer, [&](const unsigned char* s, const unsigned char* eb, int64_t base) {
                for (const unsigned char* q = s; q < eb; ++q) {
                    h = HashByte(h, *q);
                    if (IsSpace(*q)) {
                        if (!seq->Append(int(h), start, e)) return false;
                        start = base + (q + 1 - s);
                        h = 0;
                    }
                }
                return true;
            });
        Finish(h, start, end, e);
    }
};

// Runs of one character class: carriage returns; letters, digits and bytes 128-255; other
// white space; everything else. A newline joins a run of carriage returns and ends it; any
// other newline is a token of its own.
class WClassReader : public LineReader {
public:
    using LineReader::LineReader;

    static int Class(unsigned char c) {
        if (c == '\r') return 1;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 128)
            return 2;
        if (IsSpace(c)) return 3;
        return 4;
    }

    void Load(Error* e) override {
        uint32_t h = 0;
        int64_t start = 0;
        int cls = 0;  // the class of the token being read; 0 none
        int64_t end = ForEachBlock(
            buffer, [&](const unsigned char* s, const unsigned char* eb, int64_t base) {
                for (const unsigned char* q = s; q < eb; ++q) {
                    int64_t at = base + (q - s);
                    if (*q == '\n') {
                        if (cls != 1 && cls != 0) {
                            if (!seq->Append(int(h), start, e)) return false;
                            start = at;
                            h = 0;
                        }
                        h = HashByte(h, *q);
                        if (!seq->Append(int(h), start, e)) return false;
                        start = at + 1;
                        h = 0;
                        cls = 0;
                        continue;
                    }
                    int k = Class(*q);
                    if (cls && k != cls) {
                        if (!seq->Append(int(h), start, e)) return false;
                        start = at;
                        h = 0;
                    }
                    h = HashByte(h, *q);
                    cls = k;
                }
                return true;
            });
        Finish(h, start, end, e);
    }
};

// Lines ended by a carriage return, a newline or both. How their bytes are hashed is what the
// three readers differ in.
enum class LineMode { Endings, BlankAmount, AllBlanks };

template <LineMode mode>
void LoadLines(Sequence* seq, DiffFileBuffer* buffer, Error* e) {
    uint32_t h = 0;
    int64_t start = 0;
    bool pendingCr = false;  // a carriage return ended the line; a newline may follow
    bool pendingBlank = false;
    int64_t end =
        ForEachBlock(buffer, [&](const unsigned char* s, const unsigned char* eb, int64_t base) {
            for (const unsigned char* q = s; q < eb; ++q) {
                int64_t at = base + (q - s);
                unsigned char c = *q;
                if (pendingCr) {
                    pendingCr = false;
                    if (c == '\n') {
                        if (!seq->Append(int(h), start, e)) return false;
                        start = at + 1;
                        h = 0;
                        continue;
                    }
                    if (!seq->Append(int(h), start, e)) return false;
                    start = at;
                    h = 0;
                }
                if (c == '\r' || c == '\n') {
                    if (mode == LineMode::Endings) h = HashByte(h, '\n');
                    pendingBlank = false;
                    if (c == '\r') {
                        pendingCr = true;
                        continue;
                    }
                    if (!seq->Append(int(h), start, e)) return false;
                    start = at + 1;
                    h = 0;
                    continue;
                }
                if (mode != LineMode::Endings && IsBlank(c)) {
                    pendingBlank = mode == LineMode::BlankAmount;
                    continue;
                }
                if (pendingBlank) {
                    h = HashByte(h, ' ');
                    pendingBlank = false;
                }
                h = HashByte(h, c);
            }
            return true;
        });
    if (end < 0) {
        seq->Finish(start);
        return;
    }
    if (pendingCr || start < end) {
        // A last line without a line ending is hashed as if it had one.
        if (!pendingCr && mode == LineMode::Endings) h = HashByte(h, '\n');
        if (!seq->Append(int(h), start, e)) end = start;
    }
    seq->Finish(end);
}

// Line endings make no difference: "a\r\n", "a\r", "a\n" and a last "a" are equal.
class DifflReader : public Sequencer {
public:
    using Sequencer::Sequencer;

    bool Equal(int i, Sequence* other, int j) override {
        TokenBytes a(*seq, i), b(*other, j);
        if (std::abs(a.Left() - b.Left()) > 1) return false;
        for (;;) {
            int ca = a.Peek(), cb = b.Peek();
            if (ca < 0 && cb < 0) return true;
            if (ca < 0) return b.Left() == 1 && (cb == '\r' || cb == '\n');
            if (cb < 0) return a.Left() == 1 && (ca == '\r' || ca == '\n');
            if (ca != cb) return ca == '\r' || ca == '\n' || cb == '\r' || cb == '\n';
            a.Next();
            b.Next();
        }
    }

    void Load(Error* e) override { LoadLines<LineMode::Endings>(seq, buffer, e); }
};

// The amount of blank space makes no difference, nor do blanks before the line ending.
class DiffbReader : public DifflReader {
public:
    using DifflReader::DifflReader;

    bool Equal(int i, Sequence* other, int j) override {
        TokenBytes a(*seq, i), b(*other, j);
        for (;;) {
            int ca = a.Peek(), cb = b.Peek();
            if (ca >= 0 && cb >= 0 && IsLineSpace(ca) && IsLineSpace(cb)) {
                while (IsBlank(a.Peek())) a.Next();
                while (IsBlank(b.Peek())) b.Next();
                ca = a.Peek();
                cb = b.Peek();
            }
            if (ca < 0 || cb < 0 || ca != cb) break;
            a.Next();
            b.Next();
        }
        return a.RestIsLineSpace() && b.RestIsLineSpace();
    }

    void Load(Error* e) override { LoadLines<LineMode::BlankAmount>(seq, buffer, e); }
};

// Blanks make no difference at all.
class DiffwReader : public DiffbReader {
public:
    using DiffbReader::DiffbReader;

    bool Equal(int i, Sequence* other, int j) override {
        TokenBytes a(*seq, i), b(*other, j);
        for (;;) {
            while (IsBlank(a.Peek())) a.Next();
            while (IsBlank(b.Peek())) b.Next();
            int ca = a.Peek(), cb = b.Peek();
            if (ca < 0 || cb < 0 || ca != cb) break;
            a.Next();
            b.Next();
        }
        return a.RestIsLineSpace() && b.RestIsLineSpace();
    }

    void Load(Error* e) override { LoadLines<LineMode::AllBlanks>(seq, buffer, e); }
};

std::unique_ptr<Sequencer> MakeReader(int sequence, Sequence* seq, DiffFileBuffer* buffer) {
    switch (sequence) {
        case DiffFlags::Words:
            return std::make_unique<WordReader>(seq, buffer);
        case DiffFlags::LinesIgnoreEnding:
            return std::make_unique<DifflReader>(seq, buffer);
        case DiffFlags::IgnoreBlankAmount:
            return std::make_unique<DiffbReader>(seq, buffer);
        case DiffFlags::IgnoreAllBlanks:
            return std::make_unique<DiffwReader>(seq, buffer);
        case DiffFlags::WordClasses:
            return std::make_unique<WClassReader>(seq, buffer);
        default:
            return std::make_unique<LineReader>(seq, buffer);
    }
}

}  // namespace

Sequence::Sequence(FileSys* f, const DiffFlags& flags, Error* e) : file(f) {
    // One entry from the start, so that Start(0) and End-of-input are always readable.
    tokens = std::make_unique<SequenceToken[]>(1);
    tokens[0] = {0, 0};
    capacity = 1;
    file->Open(FOM_READ, e);
    if (e->Test()) return;
    opened = true;
    buffer = std::make_unique<DiffFileBuffer>(file);
    reader = MakeReader(flags.sequence, this, buffer.get());
    reader->Load(e);
}

Sequence::~Sequence() {
    if (!opened) return;
    Error closeError;
    file->Close(&closeError);
}

bool Sequence::Grow(int64_t bytesSoFar, Error* e) {
    int64_t size = std::max<int64_t>(buffer->FileSize(), bytesSoFar);
    int64_t want;
    if (grows == 0) {
        want = size / 32 + 200;
    } else if (grows == 1 && count > 0) {
        int64_t average = std::max<int64_t>(1, bytesSoFar / count);
        want = size / 10 * 13 / average;
    } else {
        want = int64_t(capacity) * 2;
    }
    // Always room for the next token and the end entry; never more entries than an int counts.
    want = std::max<int64_t>(want, int64_t(count) + 2);
    if (want <= int64_t(capacity)) want = int64_t(capacity) * 2;
    want = std::min<int64_t>(want, INT_MAX);
    SequenceToken* grown =
        want > int64_t(count) + 1 ? new (std::nothrow) SequenceToken[size_t(want)] : nullptr;
    if (!grown) {
        errno = ENOMEM;
        e->SysError("new", "out of memory");
        return false;
    }
    std::copy(tokens.get(), tokens.get() + count + 1, grown);
    tokens.reset(grown);
    capacity = int(want);
    ++grows;
    return true;
}

bool Sequence::Equal(int i, VSequence* other, int j) {
    auto* o = dynamic_cast<Sequence*>(other);
    return o && Equal(i, *o, j);
}

bool Sequence::ProbablyEqual(int i, VSequence* other, int j) const {
    auto* o = dynamic_cast<const Sequence*>(other);
    return o && ProbablyEqual(i, *o, j);
}

int Sequence::CopyLines(FILE* out, int n, int lineEndMode) {
    int last = CopyBytes(out, Start(std::clamp(n, 0, count)), lineEndMode);
    return last < 0 || last == '\n' ? 1 : 0;
}

int Sequence::CopyBytes(FILE* out, int64_t to, int lineEndMode) {
    if (!buffer) return -1;
    int64_t at = buffer->Tell();
    char piece[1024];
    size_t used = 0;
    int last = -1;
    bool pendingCr = false;
    bool crlfMode = lineEndMode == 2 || lineEndMode == 3;
    auto put = [&](char c) {
        if (used == sizeof piece) {
            fwrite(piece, 1, used, out);
            used = 0;
        }
        piece[used++] = c;
        last = static_cast<unsigned char>(c);
    };
    while (at < to) {
        const char* p = nullptr;
        size_t avail = buffer->Avail(&p);
        if (!avail) break;
        size_t k = size_t(std::min<int64_t>(int64_t(avail), to - at));
        for (size_t i = 0; i < k; ++i) {
            char c = p[i];
            if (pendingCr) {
                pendingCr = false;
                if (c != '\n') put('\r');
            }
            if (c == '\r' && lineEndMode == 1) {
                c = '\n';
            } else if (c == '\r' && crlfMode) {
                pendingCr = true;
                continue;
            }
            put(c);
        }
        buffer->Advance(k);
        at += int64_t(k);
    }
    if (pendingCr) put('\r');
    if (used) fwrite(piece, 1, used, out);
    return last;
}
