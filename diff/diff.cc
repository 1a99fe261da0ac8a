// Diff: the six output forms over the snake list of a DiffAnalysis. The changes are the gaps
// between consecutive snakes: between snakes P and Q, tokens [P.endA, Q.startA) of A are removed
// and [P.endB, Q.startB) of B added. Line numbers are 1-based.
#include "diff/diff.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "diff/diffanalysis.h"
#include "diff/sequence.h"
#include "support/error.h"
#include "support/filesys.h"
#include "support/msgsupp.h"
#include "support/strbuf.h"
#include "support/workinterrupt.h"

namespace {

// Ctrl-C ended the reading or comparing of file: the comparison's error.
bool StoppedBy(FileSys* file, Error* e) {
    // Going only asks the interrupt scope every so often, so this check reports through Error a
    // stop that is already pending; it attaches file's path and returns true, or leaves e
    // untouched and returns false.
    if (!WorkInterrupt::Pending()) return false;
    e->Set(MsgSupp::ReadInterrupted) << file->Path();
    return true;
}

// True when nothing lies between snake p and the one after it, that is no token of A is removed
// and none of B added; p->next must not be null.
bool GapEmpty(const DiffSnake* p) {
    const DiffSnake* q = p->next;
    return p->endA == q->startA && p->endB == q->startB;
}

}  // namespace

// The lines of one hunk of the context and unified forms: the changes between snakes first and
// last, and the ranges of A and B they show with their context.
struct DiffHunk {
    // The snakes that bound the hunk's changes; the four ranges are 0-based and half-open, so they
    // print as startA + 1 through endA.
    DiffSnake* first;
    DiffSnake* last;
    int startA, endA, startB, endB;
};

template <typename Write>
void Diff::ForEachHunk(Write write) {
    // A hunk starts at the snake before a change and takes in the following changes while the
    // snake between them is no longer than twice the context.
    int64_t c = contextCount;
    // A snake with no successor ends the list, so every gap examined has both ends.
    for (DiffSnake* s = analysis->GetSnake(); s && s->next && Going();) {
        if (GapEmpty(s)) {
            s = s->next;
            continue;
        }
        // Grow the hunk across each following snake whose length endA - startA is at most 2 * c,
        // but never past the last snake. With c = 3, a shared run of 6 lines [10,16) joins (10 + 6
        // >= 16) while one of 7 lines ends the hunk.
        DiffSnake* e = s->next;
        while (e->next && int64_t(e->startA) + 2 * c >= e->endA) e = e->next;
        write(DiffHunk{s, e, int(std::max<int64_t>(0, s->endA - c)),
                       int(std::min<int64_t>(seqA->Lines(), e->startA + c)),
                       int(std::max<int64_t>(0, s->endB - c)),
                       int(std::min<int64_t>(seqB->Lines(), e->startB + c))});
        // The closing snake opens the search for the next hunk, so a long shared run is shared by
        // no two hunks.
        s = e;
    }
}

Diff::Diff() = default;

// The analysis holds raw pointers into both sequences, so it goes first; only a stream opened by
// this object is closed.
Diff::~Diff() {
    analysis.reset();
    seqA.reset();
    seqB.reset();
    if (ownsOutput && out) fclose(out);
}

// A stream given by the caller is borrowed and never closed here. Any stream this object opened
// earlier is closed first.
void Diff::SetOutput(FILE* stream) {
    if (ownsOutput && out) fclose(out);
    out = stream;
    ownsOutput = false;
    lineEnding = "\n";
    lineEndMode = 2;
}

void Diff::SetOutput(const StrPtr& path, Error* e) {
    if (ownsOutput && out) fclose(out);
    out = nullptr;
    ownsOutput = false;
    StrBuf name(path);
    // The file is truncated or created, a symbolic link as its last component makes open fail, and
    // the descriptor is not inherited by child processes.
    int fd = open(name.Text(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        e->SysError("write", name);
        // fdopen did not take the descriptor, so it is closed here; out stays null, so later
        // writes print nothing.
        if (fd >= 0) close(fd);
        return;
    }
    out = f;
    ownsOutput = true;
    // The local line ending of this platform; copied lines keep theirs.
    lineEnding = "\n";
    lineEndMode = 0;
}

void Diff::Compare(FileSys* a, FileSys* b, const DiffFlags& flags, Error* e) {
    // The old analysis points into the old sequences, so it is dropped before they are. On any
    // early return it stays null, so WriteDiff writes nothing.
    analysis.reset();
    seqB.reset();
    seqA.reset();
    seqA = std::make_unique<Sequence>(a, flags, e);
    if (e->Test() || StoppedBy(a, e)) return;
    seqB = std::make_unique<Sequence>(b, flags, e);
    if (e->Test() || StoppedBy(a, e)) return;
    analysis = std::make_unique<DiffAnalysis>(seqA.get(), seqB.get());
    // Dropping an analysis that was cut short by Ctrl-C keeps a partial comparison from being
    // written.
    if (analysis->Interrupted() && StoppedBy(a, e)) analysis.reset();
}

bool Diff::Going(int64_t units) {
    written += units;
    // Only every LookEvery units is the interrupt scope asked; once stopped, every call returns
    // false until WriteDiff or WriteUnifiedDeletion clears the flag.
    if (written < nextLook || stopped) return !stopped;
    nextLook = written + LookEvery;
    stopped = WorkInterrupt::Ask();
    return !stopped;
}

void Diff::CloseOutput(Error* e) {
    if (!ownsOutput || !out) return;
    bool failed = fflush(out) != 0 || ferror(out);
    if (fclose(out) != 0) failed = true;
    out = nullptr;
    ownsOutput = false;
    // An earlier error is kept, so a failed flush never hides the reason the output stopped.
    if (failed && !e->Test()) e->SysError("write", "diff");
}

void Diff::Out(const char* text) {
    fputs(text, out);
}

void Diff::Printf(const char* format, int x) {
    fprintf(out, format, x);
}

void Diff::Printf(const char* format, int x, int y) {
    fprintf(out, format, x, y);
}

void Diff::WriteLines(const char* prefix, Sequence* seq, int from, int to) {
    if (from >= to) return;
    // The forms whose lines carry a prefix say when the file's last line has no newline, so
    // that the next line of output is not run into it.
    bool marks =
        type == DiffFlags::Normal || type == DiffFlags::Context || type == DiffFlags::Unified;
    seq->SeekLine(from);
    for (int i = from; i < to && Going(); ++i) {
        Out(prefix);
        // A false result for the file's last line, in these forms, adds the marker after a newline
        // of its own.
        if (!seq->CopyLines(out, i + 1, lineEndMode) && marks && i == seq->Lines() - 1)
            Out("\n\\ No newline at end of file\n");
    }
}

void Diff::WriteDiff(const DiffFlags& flags) {
    stopped = false;
    if (!analysis || !out) return;
    type = flags.type;
    // A negative count means the default of three lines.
    contextCount = flags.contextCount < 0 ? 3 : flags.contextCount;
    switch (type) {
        case DiffFlags::Context:
            WriteContext();
            break;
        case DiffFlags::Unified:
            WriteUnified();
            break;
        case DiffFlags::Rcs:
            WriteRcs();
            break;
        case DiffFlags::Html:
            WriteHtml();
            break;
        case DiffFlags::Summary:
            WriteSummary();
            break;
        default:
            WriteNormal();
            break;
    }
}

void Diff::WriteNormal() {
    // Prints a 1-based range as "n", or "n,m" when it covers more than one line.
    auto range = [&](int first, int last) {
        Printf("%d", first);
        if (last > first) Printf(",%d", last);
    };
    for (DiffSnake* p = analysis->GetSnake(); p && p->next && Going(); p = p->next) {
        if (GapEmpty(p)) continue;
        DiffSnake* q = p->next;
        int a0 = p->endA, a1 = q->startA, b0 = p->endB, b1 = q->startB;
        // Only removal gives "4,5d2" for A [3,5) with B empty at 2; only addition gives "7a8,9"
        // for B [7,9); both give "3c3" and the "---" divider.
        if (b0 == b1) {
            range(a0 + 1, a1);
            Printf("d%d", b0);
        } else if (a0 == a1) {
            Printf("%da", a0);
            range(b0 + 1, b1);
        } else {
            range(a0 + 1, a1);
            Out("c");
            range(b0 + 1, b1);
        }
        Out(lineEnding);
        WriteLines("< ", seqA.get(), a0, a1);
        if (a0 < a1 && b0 < b1) {
            Out("---");
            Out(lineEnding);
        }
        WriteLines("> ", seqB.get(), b0, b1);
    }
}

void Diff::WriteContextSide(const DiffHunk& h, bool sideA) {
    Sequence* seq = sideA ? seqA.get() : seqB.get();
    int at = sideA ? h.startA : h.startB;
    // Each gap of the hunk: context up to the gap, then the gap's lines of this side. A gap with
    // nothing on this side is skipped, so its context is printed with the next gap's.
    for (DiffSnake* p = h.first; p != h.last; p = p->next) {
        DiffSnake* q = p->next;
        int from = sideA ? p->endA : p->endB, to = sideA ? q->startA : q->startB;
        // A gap that also has lines on the other side is a change and takes "! ", not "- " or "+
        // ".
        bool otherSide = sideA ? p->endB < q->startB : p->endA < q->startA;
        if (from == to) continue;
        WriteLines("  ", seq, at, from);
        WriteLines(otherSide ? "! " : sideA ? "- " : "+ ", seq, from, to);
        at = to;
    }
    WriteLines("  ", seq, at, sideA ? h.endA : h.endB);
}

void Diff::WriteContext() {
    ForEachHunk([&](const DiffHunk& h) {
        bool removes = false, adds = false;
        // Decides which side's body is printed; the side headers are always written.
        for (DiffSnake* p = h.first; p != h.last; p = p->next) {
            removes |= p->endA < p->next->startA;
            adds |= p->endB < p->next->startB;
        }
        Out("***************");
        Out(lineEnding);
        Printf("*** %d,%d ****", h.startA + 1, h.endA);
        Out(lineEnding);
        // A side without changed lines shows none of its lines.
        if (removes) WriteContextSide(h, true);
        Printf("--- %d,%d ----", h.startB + 1, h.endB);
        Out(lineEnding);
        if (adds) WriteContextSide(h, false);
    });
}

void Diff::WriteUnified() {
    ForEachHunk([&](const DiffHunk& h) {
        // An empty range is numbered by the line before it, as patch programs read it.
        Printf("@@ -%d,%d", h.endA > h.startA ? h.startA + 1 : h.startA, h.endA - h.startA);
        Printf(" +%d,%d @@", h.endB > h.startB ? h.startB + 1 : h.startB, h.endB - h.startB);
        Out(lineEnding);
        // Context from the last printed A line to each change, then its removed and added lines.
        // The added lines come from B, but the context position moves on in A.
        int at = h.startA;
        for (DiffSnake* p = h.first; p != h.last; p = p->next) {
            DiffSnake* q = p->next;
            WriteLines(" ", seqA.get(), at, p->endA);
            WriteLines("-", seqA.get(), p->endA, q->startA);
            WriteLines("+", seqB.get(), p->endB, q->startB);
            at = q->startA;
        }
        WriteLines(" ", seqA.get(), at, h.endA);
    });
}

void Diff::WriteRcs() {
    for (DiffSnake* p = analysis->GetSnake(); p && p->next && Going(); p = p->next) {
        DiffSnake* q = p->next;
        if (p->endA < q->startA) {
            // 1-based first removed line and the count: removing A [4,6) gives "d5 2".
            Printf("d%d %d", p->endA + 1, q->startA - p->endA);
            Out(lineEnding);
            ++rcsCommands;
        }
        if (p->endB < q->startB) {
            // Adds come after an A line in the old numbering: three B lines inserted where A
            // resumes at 6 give "a6 3", followed by those lines with no prefix.
            Printf("a%d %d", q->startA, q->startB - p->endB);
            Out(lineEnding);
            ++rcsCommands;
            WriteLines("", seqB.get(), p->endB, q->startB);
        }
    }
}

void Diff::WriteHtml() {
    DiffSnake* p = analysis->GetSnake();
    for (; p && p->next && Going(); p = p->next) {
        // The shared lines of each snake come before its gap, so the page shows the whole of A
        // with the changes in place.
        WriteLines("", seqA.get(), p->startA, p->endA);
        if (GapEmpty(p)) continue;
        DiffSnake* q = p->next;
        Out("<font color=red>");
        WriteLines("", seqA.get(), p->endA, q->startA);
        Out("</font><font color=blue>");
        WriteLines("", seqB.get(), p->endB, q->startB);
        Out("</font>");
    }
    // The common lines after the last change, so that the page shows the whole file.
    if (p && !stopped) WriteLines("", seqA.get(), p->startA, p->endA);
}

void Diff::WriteSummary() {
    int addChunks = 0, addLines = 0, delChunks = 0, delLines = 0;
    int chgChunks = 0, chgFrom = 0, chgTo = 0;
    for (DiffSnake* p = analysis->GetSnake(); p && p->next; p = p->next) {
        // A stop returns before the totals are printed, so a stopped summary prints nothing.
        if (!Going()) return;
        DiffSnake* q = p->next;
        int removed = q->startA - p->endA, added = q->startB - p->endB;
        // A gap with both sides counts as one changed chunk: 2 removed and 3 added add 2 to
        // chgFrom and 3 to chgTo.
        if (removed && added) {
            ++chgChunks;
            chgFrom += removed;
            chgTo += added;
        } else if (added) {
            ++addChunks;
            addLines += added;
        } else if (removed) {
            ++delChunks;
            delLines += removed;
        }
    }
    fprintf(out,
            "add %d chunks %d lines\ndeleted %d chunks %d lines\nchanged %d chunks %d / %d lines\n",
            addChunks, addLines, delChunks, delLines, chgChunks, chgFrom, chgTo);
}

void Diff::WriteUnifiedDeletion(FileSys* file, Error* e) {
    stopped = false;
    DiffFlags lines;
    // Default flags give a plain line-by-line reading; the file is shown as removed in full
    // against nothing.
    Sequence seq(file, lines, e);
    if (e->Test() || StoppedBy(file, e)) return;
    if (seq.ReadError().Test()) {
        *e = seq.ReadError();
        return;
    }
    if (!out) return;
    int n = seq.Lines();
    // An empty file gives "@@ -0,0 +0,0 @@" and no lines.
    fprintf(out, "@@ -%d,%d +0,0 @@\n", n ? 1 : 0, n);
    seq.SeekLine(0);
    for (int i = 0; i < n; ++i) {
        if (!Going()) {
            StoppedBy(file, e);
            return;
        }
        fputc('-', out);
        // Copies line i but its last byte, then reads that byte: a newline is replaced by the
        // single one written below. Any other byte is kept and a newline added, so the last line
        // always ends in one and no marker is written.
        seq.CopyBytes(out, seq.End(i) - 1, 0);
        int last = seq.Buffer().Get();
        if (last >= 0 && last != '\n') fputc(last, out);
        fputc('\n', out);
    }
}
