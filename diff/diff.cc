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
#include "support/strbuf.h"

namespace {

bool GapEmpty(const DiffSnake* p) {
    const DiffSnake* q = p->next;
    return p->endA == q->startA && p->endB == q->startB;
}

}  // namespace

Diff::Diff() = default;

Diff::~Diff() {
    analysis.reset();
    seqA.reset();
    seqB.reset();
    if (ownsOutput && out) fclose(out);
}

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
    int fd = open(name.Text(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        e->SysError("write", name);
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
    analysis.reset();
    seqB.reset();
    seqA.reset();
    seqA = std::make_unique<Sequence>(a, flags, e);
    if (e->Test()) return;
    seqB = std::make_unique<Sequence>(b, flags, e);
    if (e->Test()) return;
    analysis = std::make_unique<DiffAnalysis>(seqA.get(), seqB.get());
}

void Diff::CloseOutput(Error* e) {
    if (!ownsOutput || !out) return;
    bool failed = fflush(out) != 0 || ferror(out);
    if (fclose(out) != 0) failed = true;
    out = nullptr;
    ownsOutput = false;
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
    for (int i = from; i < to; ++i) {
        Out(prefix);
        if (!seq->CopyLines(out, i + 1, lineEndMode) && marks && i == seq->Lines() - 1)
            Out("\n\\ No newline at end of file\n");
    }
}

void Diff::WriteDiff(const DiffFlags& flags) {
    if (!analysis || !out) return;
    type = flags.type;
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
    auto range = [&](int first, int last) {
        Printf("%d", first);
        if (last > first) Printf(",%d", last);
    };
    for (DiffSnake* p = analysis->GetSnake(); p && p->next; p = p->next) {
        if (GapEmpty(p)) continue;
        DiffSnake* q = p->next;
        int a0 = p->endA, a1 = q->startA, b0 = p->endB, b1 = q->startB;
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

DiffSnake* Diff::HunkEnd(DiffSnake* s) const {
    // Changes separated by at most twice the context share a hunk.
    DiffSnake* e = s->next;
    while (e->next && int64_t(e->startA) + 2 * int64_t(contextCount) >= e->endA) e = e->next;
    return e;
}

void Diff::WriteContext() {
    int64_t c = contextCount;
    int na = seqA->Lines(), nb = seqB->Lines();
    for (DiffSnake* s = analysis->GetSnake(); s && s->next;) {
        if (GapEmpty(s)) {
            s = s->next;
            continue;
        }
        DiffSnake* e = HunkEnd(s);
        int i = int(std::max<int64_t>(0, s->endA - c));
        int h = int(std::min<int64_t>(na, e->startA + c));
        int g = int(std::max<int64_t>(0, s->endB - c));
        int f = int(std::min<int64_t>(nb, e->startB + c));
        bool removes = false, adds = false;
        for (DiffSnake* p = s; p != e; p = p->next) {
            removes |= p->endA < p->next->startA;
            adds |= p->endB < p->next->startB;
        }

        Out("***************");
        Out(lineEnding);
        Printf("*** %d,%d ****", i + 1, h);
        Out(lineEnding);
        if (removes) {
            int at = i;
            for (DiffSnake* p = s; p != e; p = p->next) {
                DiffSnake* q = p->next;
                if (p->endA == q->startA) continue;
                WriteLines("  ", seqA.get(), at, p->endA);
                WriteLines(p->endB < q->startB ? "! " : "- ", seqA.get(), p->endA, q->startA);
                at = q->startA;
            }
            WriteLines("  ", seqA.get(), at, h);
        }

        Printf("--- %d,%d ----", g + 1, f);
        Out(lineEnding);
        if (adds) {
            int at = g;
            for (DiffSnake* p = s; p != e; p = p->next) {
                DiffSnake* q = p->next;
                if (p->endB == q->startB) continue;
                WriteLines("  ", seqB.get(), at, p->endB);
                WriteLines(p->endA < q->startA ? "! " : "+ ", seqB.get(), p->endB, q->startB);
                at = q->startB;
            }
            WriteLines("  ", seqB.get(), at, f);
        }
        s = e;
    }
}

void Diff::WriteUnified() {
    int64_t c = contextCount;
    int na = seqA->Lines(), nb = seqB->Lines();
    for (DiffSnake* s = analysis->GetSnake(); s && s->next;) {
        if (GapEmpty(s)) {
            s = s->next;
            continue;
        }
        DiffSnake* e = HunkEnd(s);
        int i = int(std::max<int64_t>(0, s->endA - c));
        int h = int(std::min<int64_t>(na, e->startA + c));
        int g = int(std::max<int64_t>(0, s->endB - c));
        int f = int(std::min<int64_t>(nb, e->startB + c));
        // An empty range is numbered by the line before it, as patch programs read it.
        Printf("@@ -%d,%d", h > i ? i + 1 : i, h - i);
        Printf(" +%d,%d @@", f > g ? g + 1 : g, f - g);
        Out(lineEnding);
        int at = i;
        for (DiffSnake* p = s; p != e; p = p->next) {
            DiffSnake* q = p->next;
            WriteLines(" ", seqA.get(), at, p->endA);
            WriteLines("-", seqA.get(), p->endA, q->startA);
            WriteLines("+", seqB.get(), p->endB, q->startB);
            at = q->startA;
        }
        WriteLines(" ", seqA.get(), at, h);
        s = e;
    }
}

void Diff::WriteRcs() {
    for (DiffSnake* p = analysis->GetSnake(); p && p->next; p = p->next) {
        DiffSnake* q = p->next;
        if (p->endA < q->startA) {
            Printf("d%d %d", p->endA + 1, q->startA - p->endA);
            Out(lineEnding);
            ++rcsCommands;
        }
        if (p->endB < q->startB) {
            Printf("a%d %d", q->startA, q->startB - p->endB);
            Out(lineEnding);
            ++rcsCommands;
            WriteLines("", seqB.get(), p->endB, q->startB);
        }
    }
}

void Diff::WriteHtml() {
    DiffSnake* p = analysis->GetSnake();
    for (; p && p->next; p = p->next) {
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
    if (p) WriteLines("", seqA.get(), p->startA, p->endA);
}

void Diff::WriteSummary() {
    int addChunks = 0, addLines = 0, delChunks = 0, delLines = 0;
    int chgChunks = 0, chgFrom = 0, chgTo = 0;
    for (DiffSnake* p = analysis->GetSnake(); p && p->next; p = p->next) {
        DiffSnake* q = p->next;
        int removed = q->startA - p->endA, added = q->startB - p->endB;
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
    DiffFlags lines;
    Sequence seq(file, lines, e);
    if (e->Test()) return;
    if (seq.ReadError().Test()) {
        *e = seq.ReadError();
        return;
    }
    if (!out) return;
    int n = seq.Lines();
    fprintf(out, "@@ -%d,%d +0,0 @@\n", n ? 1 : 0, n);
    seq.SeekLine(0);
    for (int i = 0; i < n; ++i) {
        fputc('-', out);
        seq.CopyBytes(out, seq.End(i) - 1, 0);
        int last = seq.Buffer().Get();
        if (last >= 0 && last != '\n') fputc(last, out);
        fputc('\n', out);
    }
}
