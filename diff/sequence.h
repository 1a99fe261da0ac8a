// Sequence: one file of a comparison as a table of tokens (lines, words or word classes), each
// kept as a 32-bit hash and its start offset, not as text. The tokenizers (Sequencer and its
// six readers, in sequence.cc) read the file once; bytes are read again only to confirm that
// two tokens of equal hash are equal, and to copy lines to a diff's output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "diff/difffilebuffer.h"

class DiffFlags;
class Error;
class FileSys;
class Sequence;

// The interface of a token table, for users that compare other kinds of sequences.
class VSequence {
public:
    virtual ~VSequence() = default;
    virtual int Lines() const = 0;
    virtual bool Equal(int i, VSequence* other, int j) = 0;
    virtual bool ProbablyEqual(int i, VSequence* other, int j) const = 0;
};

// A tokenizer: loads the tokens of its sequence and decides whether two tokens whose hashes are
// equal are equal.
class Sequencer {
public:
    Sequencer(Sequence* seq, DiffFileBuffer* buffer) : seq(seq), buffer(buffer) {}
    virtual ~Sequencer() = default;
    virtual bool Equal(int i, Sequence* other, int j) = 0;
    virtual void Load(Error* e) = 0;

protected:
    Sequence* seq;
    DiffFileBuffer* buffer;
};

// One token: its hash and its start offset in the file. Entry i + 1's offset is token i's end.
struct SequenceToken {
    int hash;
    int64_t offset;
};

class Sequence : public VSequence {
public:
    // Opens the file (borrowed: it must outlive the sequence) and reads all its tokens with the
    // tokenizer the flags choose. Open failures and running out of memory set the Error; a read
    // failure ends the tokens where it happened (see ReadError).
    Sequence(FileSys* file, const DiffFlags& flags, Error* e);
    ~Sequence() override;
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    int Lines() const override { return count; }
    bool Equal(int i, VSequence* other, int j) override;
    bool ProbablyEqual(int i, VSequence* other, int j) const override;

    // The forms the analysis uses (both sequences of one comparison have the same tokenizer).
    bool ProbablyEqual(int i, const Sequence& other, int j) const {
        return tokens[i].hash == other.tokens[j].hash;
    }
    bool Equal(int i, Sequence& other, int j) {
        return tokens[i].hash == other.tokens[j].hash && reader->Equal(i, &other, j);
    }

    int Hash(int i) const { return tokens[i].hash; }
    // Token i's first byte; Start(Lines()) is the end of the input.
    int64_t Start(int i) const { return tokens[i].offset; }
    int64_t End(int i) const { return tokens[i + 1].offset; }

    // Moves the reader to the start of token i (0 <= i <= Lines()).
    void SeekLine(int i) { buffer->Seek(tokens[i].offset); }
    // Copies the bytes from the reader's position up to the start of token min(n, Lines()) to
    // the stream in pieces of at most 1024 bytes. Line-end mode 1 turns each carriage return
    // into a newline; 2 and 3 turn carriage return plus newline into one newline. Returns 1
    // when nothing was copied or the last byte copied was a newline.
    int CopyLines(FILE* out, int n, int lineEndMode);
    // The same up to a file offset; returns the last byte copied, or -1 when none was.
    int CopyBytes(FILE* out, int64_t to, int lineEndMode);

    DiffFileBuffer& Buffer() { return *buffer; }
    const Error& ReadError() const { return buffer->ReadError(); }

    // The readers' sink: token `count` starts at `start` and has the hash. False (with the
    // Error set) when the table cannot grow.
    bool Append(int hash, int64_t start, Error* e) {
        if (count + 1 >= capacity && !Grow(start, e)) return false;
        tokens[count].hash = hash;
        tokens[count].offset = start;
        ++count;
        return true;
    }
    // Ends the table at the input's end offset.
    void Finish(int64_t end) { tokens[count].offset = end; }

private:
    bool Grow(int64_t bytesSoFar, Error* e);

    std::unique_ptr<SequenceToken[]> tokens;
    int capacity = 0;
    int count = 0;
    int grows = 0;
    std::unique_ptr<DiffFileBuffer> buffer;
    std::unique_ptr<Sequencer> reader;
    FileSys* file;
    bool opened = false;
};
