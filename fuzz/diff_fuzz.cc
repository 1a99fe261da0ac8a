// Fuzz target of the diff engine and its outputs: two files and a set of option letters, every
// output form written, and the normal and unified forms applied to the first file here (every
// header number and every copied line checked) to give back the second file exactly.
// Byte 0: bits 0-2 the tokenizer (lines, words, lines ignoring line endings, the amount of blank
// space, all blanks, word classes); bits 3-5 the context count. The HTML form is over words. Then
// file A up to the first 0x00, then file B.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "diff/diff.h"
#include "diff/diffflags.h"
#include "fuzzbudget.h"
#include "fuzzinput.h"
#include "support/error.h"
#include "support/filesys.h"
#include "support/tunables.h"

namespace {

// A file's lines, each with its newline (the last may have none).
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> out;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// Reads a diff from the front: header numbers, prefixed lines and the no-newline marker.
class DiffReader {
public:
    explicit DiffReader(std::string_view text) : rest(text) {}

    bool AtEnd() const { return rest.empty(); }
    bool Skip(std::string_view s) {
        if (rest.substr(0, s.size()) != s) return false;
        rest.remove_prefix(s.size());
        return true;
    }
    bool Peek(std::string_view s) const { return rest.substr(0, s.size()) == s; }
    // A decimal number; -1 when none stands here.
    long Number() {
        long n = -1;
        while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9' && n < 100000000) {
            n = (n < 0 ? 0 : n * 10) + (rest[0] - '0');
            rest.remove_prefix(1);
        }
        return n;
    }
    // A number, and a second after ',' (or the first again when there is none).
    bool Range(long& first, long& last) {
        first = Number();
        last = Skip(",") ? Number() : first;
        return first >= 0 && last >= 0;
    }
    // One copied line after its prefix: up to its newline, which is dropped again when the
    // no-newline marker follows.
    bool Line(std::string_view prefix, std::string& out) {
        if (!Skip(prefix)) return false;
        size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) return false;
        out.assign(rest.substr(0, nl + 1));
        rest.remove_prefix(nl + 1);
        if (Skip("\\ No newline at end of file\n")) out.pop_back();
        return true;
    }

private:
    std::string_view rest;
};

// Rebuilds B from A and the normal form; a malformed diff or a number that disagrees with the
// lines is a finding.
std::string ApplyNormal(const std::vector<std::string_view>& a, std::string_view diff) {
    DiffReader r(diff);
    std::string out, line;
    size_t at = 0;     // next line of A to copy
    long written = 0;  // lines of B written so far
    while (!r.AtEnd()) {
        long a1, a2, b1, b2;
        FUZZ_CHECK(r.Range(a1, a2), "normal form: no line numbers");
        char op = r.Skip("a") ? 'a' : r.Skip("d") ? 'd' : r.Skip("c") ? 'c' : 0;
        FUZZ_CHECK(op, "normal form: no command letter");
        FUZZ_CHECK(r.Range(b1, b2) && r.Skip("\n"), "normal form: bad header");
        // Lines of A before the change are copied: up to a1 for an addition (after line a1),
        // up to a1 - 1 for a removal or change (lines a1..a2).
        long copyTo = op == 'a' ? a1 : a1 - 1;
        FUZZ_CHECK(copyTo >= long(at) && size_t(copyTo) <= a.size(), "normal form: out of order");
        for (; at < size_t(copyTo); ++at, ++written) out.append(a[at]);
        if (op != 'a') {
            FUZZ_CHECK(a2 >= a1 && size_t(a2) <= a.size(), "normal form: bad range of A");
            for (; at < size_t(a2); ++at) {
                FUZZ_CHECK(r.Line("< ", line), "normal form: removed line missing");
                FUZZ_CHECK(line == a[at], "normal form: removed line differs from A");
            }
        }
        if (op == 'd') {
            FUZZ_CHECK(b1 == written && b2 == b1, "normal form: removal after B line %ld, not %ld",
                       b1, written);
            continue;
        }
        if (op == 'c') FUZZ_CHECK(r.Skip("---\n"), "normal form: no separator");
        FUZZ_CHECK(b1 == written + 1 && b2 >= b1, "normal form: B lines %ld,%ld after %ld", b1, b2,
                   written);
        for (; written < b2; ++written) {
            FUZZ_CHECK(r.Line("> ", line), "normal form: added line missing");
            out.append(line);
        }
        if (op == 'a') FUZZ_CHECK(a2 == a1, "normal form: addition after a range");
    }
    for (; at < a.size(); ++at) out.append(a[at]);
    return out;
}

// Rebuilds B from A and the unified form, checking each hunk's numbers against its lines.
std::string ApplyUnified(const std::vector<std::string_view>& a, std::string_view diff) {
    DiffReader r(diff);
    std::string out, line;
    size_t at = 0;
    long written = 0;
    while (!r.AtEnd()) {
        long aStart, aCount, bStart, bCount;
        FUZZ_CHECK(r.Skip("@@ -") && (aStart = r.Number()) >= 0 && r.Skip(",") &&
                       (aCount = r.Number()) >= 0 && r.Skip(" +") && (bStart = r.Number()) >= 0 &&
                       r.Skip(",") && (bCount = r.Number()) >= 0 && r.Skip(" @@\n"),
                   "unified form: bad hunk header");
        // A range of lines starts at its first line; an empty one is numbered by the line
        // before it.
        const long aFrom = aCount ? aStart - 1 : aStart, bFrom = bCount ? bStart - 1 : bStart;
        FUZZ_CHECK(aFrom >= long(at) && size_t(aFrom) <= a.size(),
                   "unified form: hunk out of order");
        for (; at < size_t(aFrom); ++at, ++written) out.append(a[at]);
        FUZZ_CHECK(bFrom == written, "unified form: hunk at B line %ld after %ld lines", bStart,
                   written);
        long seenA = 0, seenB = 0;
        while (!r.AtEnd() && !r.Peek("@@ -")) {
            if (r.Line(" ", line)) {
                FUZZ_CHECK(at < a.size() && line == a[at], "unified form: context differs from A");
                ++at, ++seenA, ++seenB;
                out.append(line);
            } else if (r.Line("-", line)) {
                FUZZ_CHECK(at < a.size() && line == a[at], "unified form: removed line differs");
                ++at, ++seenA;
            } else {
                FUZZ_CHECK(r.Line("+", line), "unified form: a line with no known prefix");
                ++seenB;
                out.append(line);
            }
        }
        FUZZ_CHECK(seenA == aCount && seenB == bCount,
                   "unified form: hunk says -%ld +%ld, holds -%ld +%ld", aCount, bCount, seenA,
                   seenB);
        written += seenB;
    }
    for (; at < a.size(); ++at) out.append(a[at]);
    return out;
}

std::unique_ptr<FileSys> File(const std::string& path) {
    std::unique_ptr<FileSys> f = FileSys::Create(FST_BINARY);
    f->SetPath(StrBuf(path.c_str()));
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The smallest file buffer: short inputs then cross buffer boundaries too.
    Tunables::SetValue(TN_FILESYS_BUFSIZE, 4096);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // The CPU an input may take: the costliest of the size fuzzed, two 2 KB files of which no
    // line matches, takes 0.6 s under the sanitizers, and a busy machine adds up to 2 s.
    fuzz::Budget budget(10000);
    std::string_view rest = in.rest;
    std::string_view textA = fuzz::Take(rest, std::string_view("\0", 1));
    std::string_view textB = rest;

    static const char* const sequences[] = {"", "h", "l", "b", "w", "v", "", ""};
    static const char* const contexts[] = {"", "0", "1", "2", "3", "5", "10", "100000"};
    const std::string options =
        std::string(sequences[in.flags & 7]) + contexts[(in.flags >> 3) & 7];

    const std::string pathA = fuzz::ProcessDir() / "a";
    const std::string pathB = fuzz::ProcessDir() / "b";
    const std::string pathOut = fuzz::ProcessDir() / "out";
    fuzz::PutFile(pathA, textA);
    fuzz::PutFile(pathB, textB);
    std::unique_ptr<FileSys> a = File(pathA), b = File(pathB);

    // Every form; the letters of the tokenizer come first, as a user writes "bu3".
    for (const char* form : {"", "c", "u", "n", "s", "h"}) {
        std::string letters = options + form;
        DiffFlags flags(letters.c_str());
        Error e;
        Diff diff;
        diff.Compare(a.get(), b.get(), flags, &e);
        FUZZ_CHECK(!e.Test(), "compare failed");
        diff.SetOutput(StrBuf(pathOut.c_str()), &e);
        FUZZ_CHECK(!e.Test(), "output could not be opened");
        diff.WriteDiff(flags);
        diff.CloseOutput(&e);
        FUZZ_CHECK(!e.Test(), "output could not be written");
        if (flags.sequence != DiffFlags::Lines) continue;
        std::string written = fuzz::GetFile(pathOut);
        if (flags.type == DiffFlags::Normal)
            FUZZ_CHECK(ApplyNormal(Lines(textA), written) == textB,
                       "normal form does not rebuild B");
        if (flags.type == DiffFlags::Unified)
            FUZZ_CHECK(ApplyUnified(Lines(textA), written) == textB,
                       "unified form does not rebuild B");
    }

    Error e;
    Diff deletion;
    deletion.SetOutput(StrBuf(pathOut.c_str()), &e);
    deletion.WriteUnifiedDeletion(a.get(), &e);
    deletion.CloseOutput(&e);
    return 0;
}
