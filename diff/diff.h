// Diff: one comparison of two files, written as the differences in one of six forms: normal,
// context, unified, RCS, HTML or a summary (DiffFlags::type). Users compare, choose an output,
// write, and close the output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "diff/diffflags.h"

class DiffAnalysis;
struct DiffHunk;
struct DiffSnake;
class Error;
class FileSys;
class Sequence;
class StrPtr;

class Diff {
public:
    Diff();
    // Closes an output it opened.
    ~Diff();
    Diff(const Diff&) = delete;
    Diff& operator=(const Diff&) = delete;

    // Writes to an open stream (borrowed); carriage return plus newline in copied lines becomes
    // a newline.
    void SetOutput(FILE* out);
    // Writes to a file it creates (or empties) and owns; copied lines are written unchanged.
    // The path's final component is never followed as a symbolic link.
    void SetOutput(const StrPtr& path, Error* e);

    // Reads both files into token tables and compares them; the files are borrowed and must
    // stay until the Diff is gone. Nothing is compared when either file fails to open. Ctrl-C
    // (the thread's WorkInterrupt) ends the reading or the comparison with the error "Reading
    // %file% was interrupted." (file a's path), and nothing is left to write.
    void Compare(FileSys* a, FileSys* b, const DiffFlags& flags, Error* e);

    // Writes the differences of the last Compare in the form of the flags' type. Ctrl-C ends
    // the writing where it is (Interrupted()).
    void WriteDiff(const DiffFlags& flags);

    // The unified form of the whole file removed. A file that cannot be read is an error and
    // nothing is written; Ctrl-C ends the writing with the interruption as the error.
    void WriteUnifiedDeletion(FileSys* file, Error* e);

    // Whether Ctrl-C ended the last WriteDiff or WriteUnifiedDeletion before its end: what it
    // wrote is not the whole of the differences.
    bool Interrupted() const { return stopped; }
    // Output units (lines and changes) between two looks at Ctrl-C while writing.
    static constexpr int64_t LookEvery = 1 << 12;

    // Flushes and closes an output the Diff opened: a write failure becomes the error
    // ("write", "diff") unless e is already set.
    void CloseOutput(Error* e);

    // The number of RCS commands written.
    int RcsCommands() const { return rcsCommands; }

private:
    void WriteNormal();
    void WriteContext();
    void WriteUnified();
    void WriteRcs();
    void WriteHtml();
    void WriteSummary();
    // Writes tokens [from, to) of the sequence, each after the prefix; a last line without a
    // newline gets the no-newline marker in the forms that have one.
    void WriteLines(const char* prefix, Sequence* seq, int from, int to);
    // Calls write for each hunk of the context and unified forms.
    template <typename Write>
    void ForEachHunk(Write write);
    // One side of a context hunk: its changed lines among their context.
    void WriteContextSide(const DiffHunk& hunk, bool sideA);
    void Out(const char* text);
    void Printf(const char* format, int x);
    void Printf(const char* format, int x, int y);
    // Counts units of output, asking Ctrl-C once LookEvery more were written; false once it
    // ended the writing.
    bool Going(int64_t units = 1);

    std::unique_ptr<Sequence> seqA;
    std::unique_ptr<Sequence> seqB;
    std::unique_ptr<DiffAnalysis> analysis;
    FILE* out = nullptr;
    bool ownsOutput = false;
    int lineEndMode = 0;
    const char* lineEnding = "\n";
    int contextCount = 3;
    int type = DiffFlags::Normal;
    int rcsCommands = 0;
    int64_t written = 0;
    int64_t nextLook = LookEvery;
    bool stopped = false;
};
