// The form text tokenizer: its character classes, its state table and the actions of the table.
// One table lookup per character; nothing is allocated but the growth of the output buffer.
#include "spec/spectextparser.h"

#include <array>
#include <cstring>

#include "support/debugout.h"
#include "support/error.h"
#include "support/msgdb.h"
#include "support/tunables.h"

namespace {

// Character classes.
enum Token { T_SP, T_NL, T_COLON, T_HASH, T_QUOTE, T_OTHER, T_EOS, TOKEN_COUNT };

const char* const TokenNames[TOKEN_COUNT] = {"sp", "nl", ":", "#", "\"", "*", "EOS"};

constexpr std::array<uint8_t, 256> MakeClasses() {
    std::array<uint8_t, 256> c{};
    for (auto& x : c) x = T_OTHER;
    c['\t'] = c['\r'] = c[' '] = T_SP;
    c['\n'] = T_NL;
    c[':'] = T_COLON;
    c['#'] = T_HASH;
    c['"'] = T_QUOTE;
    c[0] = T_EOS;
    return c;
}
constexpr std::array<uint8_t, 256> Classes = MakeClasses();

enum State {
    START,
    TAG,
    tTAGV,   // after a tag, line mode
    tVAL,    // inside a value
    tLOOK,   // after a value's line
    tIND,    // indented continuation
    QUOTE,   // inside double quotes
    QUOTE2,  // inside double quotes past a newline
    bTAGV,   // after a tag, multi-line mode
    bVAL,    // inside a text line
    bLOOK,   // after a text line
    bIND,    // indented text line
    STATE_COUNT
};

const char* const StateNames[STATE_COUNT] = {"START", "TAG",    "tTAGV", "tVAL", "tLOOK", "tIND",
                                             "QUOTE", "QUOTE2", "bTAGV", "bVAL", "bLOOK", "bIND"};

enum Action {
    A_EOS,
    A_ADVANCE,
    A_ADVANCE_BLANK,
    A_COMMENT,
    A_DONE,
    A_ERROR,
    A_NO_ENDQUOTE,
    A_NEWLINE,
    A_SAVE_AFTER_ADVANCE,
    A_SAVE_EOL,
    A_SAVE,
    A_TAG,
    A_VALUE,
    A_APPEND,
    A_APPEND_NL,
    ACTION_COUNT
};

const char* const ActionNames[ACTION_COUNT] = {
    "EOS",          "advance",     "advance blank",
    "comment",      "done values", "error",
    "no endquote",  "add newline", "save start after advance",
    "save eol",     "save start",  "return tag",
    "return value", "append line", "append line + nl"};

struct Cell {
    uint8_t next;
    uint8_t action;
};

// Next state and action by state and character class (sp, nl, ':', '#', '"', other, end).
// clang-format off
constexpr Cell Table[STATE_COUNT][TOKEN_COUNT] = {
    /* START  */ {{START, A_ADVANCE}, {START, A_ADVANCE}, {START, A_ERROR}, {START, A_COMMENT},
                  {TAG, A_SAVE}, {TAG, A_SAVE}, {START, A_EOS}},
    /* TAG    */ {{START, A_ERROR}, {START, A_ERROR}, {tTAGV, A_TAG}, {START, A_ERROR},
                  {TAG, A_ADVANCE}, {TAG, A_ADVANCE}, {START, A_ERROR}},
    /* tTAGV  */ {{tTAGV, A_ADVANCE}, {tLOOK, A_ADVANCE}, {tVAL, A_SAVE}, {tTAGV, A_COMMENT},
                  {QUOTE, A_SAVE}, {tVAL, A_SAVE}, {START, A_ERROR}},
    /* tVAL   */ {{tVAL, A_ADVANCE_BLANK}, {tLOOK, A_VALUE}, {tVAL, A_ADVANCE}, {tLOOK, A_VALUE},
                  {QUOTE, A_ADVANCE}, {tVAL, A_ADVANCE}, {tLOOK, A_VALUE}},
    /* tLOOK  */ {{tIND, A_SAVE_AFTER_ADVANCE}, {tLOOK, A_NEWLINE}, {START, A_ERROR},
                  {tLOOK, A_COMMENT}, {START, A_DONE}, {START, A_DONE}, {START, A_DONE}},
    /* tIND   */ {{tIND, A_SAVE_AFTER_ADVANCE}, {tLOOK, A_NEWLINE}, {tVAL, A_ADVANCE},
                  {tLOOK, A_COMMENT}, {QUOTE, A_ADVANCE}, {tVAL, A_ADVANCE}, {START, A_ERROR}},
    /* QUOTE  */ {{QUOTE, A_ADVANCE}, {QUOTE2, A_SAVE_EOL}, {QUOTE, A_ADVANCE}, {QUOTE, A_ADVANCE},
                  {tVAL, A_ADVANCE}, {QUOTE, A_ADVANCE}, {QUOTE2, A_SAVE_EOL}},
    /* QUOTE2 */ {{QUOTE2, A_ADVANCE}, {QUOTE2, A_ADVANCE}, {QUOTE2, A_ADVANCE},
                  {QUOTE2, A_ADVANCE}, {tVAL, A_ADVANCE}, {QUOTE2, A_ADVANCE},
                  {QUOTE, A_NO_ENDQUOTE}},
    /* bTAGV  */ {{bTAGV, A_ADVANCE}, {bLOOK, A_ADVANCE}, {bVAL, A_SAVE}, {bVAL, A_SAVE},
                  {bVAL, A_SAVE}, {bVAL, A_SAVE}, {START, A_ERROR}},
    /* bVAL   */ {{bVAL, A_ADVANCE}, {bLOOK, A_APPEND}, {bVAL, A_ADVANCE}, {bVAL, A_ADVANCE},
                  {bVAL, A_ADVANCE}, {bVAL, A_ADVANCE}, {bLOOK, A_APPEND_NL}},
    /* bLOOK  */ {{bIND, A_SAVE_AFTER_ADVANCE}, {bLOOK, A_NEWLINE}, {START, A_ERROR},
                  {bLOOK, A_COMMENT}, {START, A_DONE}, {START, A_DONE}, {START, A_DONE}},
    /* bIND   */ {{bIND, A_ADVANCE}, {bLOOK, A_NEWLINE}, {bVAL, A_ADVANCE}, {bVAL, A_ADVANCE},
                  {bVAL, A_ADVANCE}, {bVAL, A_ADVANCE}, {START, A_ERROR}},
};
// clang-format on

// Per state, the bytes that only move the parser on and keep its state: runs of them are taken
// in one tight loop (still one lookup per byte) instead of one pass through the action switch.
struct SkipTable {
    bool skip[STATE_COUNT][256];
};
constexpr SkipTable MakeSkip() {
    SkipTable t{};
    // Not after a tag: each step there counts toward telling the two kinds of comment apart.
    // Never a newline, which must count a line.
    for (int s = 0; s < STATE_COUNT; ++s)
        for (int c = 1; c < 256 && s != tTAGV; ++c) {
            if (c == '\n') continue;
            const Cell& cell = Table[s][Classes[size_t(c)]];
            t.skip[s][c] = cell.next == s && cell.action == A_ADVANCE;
        }
    return t;
}
constexpr SkipTable Skip = MakeSkip();

uint32_t Span(const char* from, const char* to) {
    return uint32_t(to - from);
}

}  // namespace

SpecTextParser::SpecTextParser(const StrPtr& text) {
    position = text.Text() ? text.Text() : "";
    const void* nul = std::memchr(position, 0, text.Length());
    end = nul ? static_cast<const char*>(nul) : position + text.Length();
    token = Classify();
}

// Defined inline here, where they are used, so that the hot loop keeps them inline.
inline int SpecTextParser::Classify() const {
    return position == end ? int(T_EOS) : int(Classes[uint8_t(*position)]);
}

inline void SpecTextParser::Advance() {
    if (position == end) return;
    if (*position == '\n') ++line;
    ++position;
    token = Classify();
}

const char* SpecTextParser::TokenName() const {
    return TokenNames[token];
}

inline void SpecTextParser::SkipToNewline() {
    const void* nl = std::memchr(position, '\n', size_t(end - position));
    position = nl ? static_cast<const char*>(nl) : end;
    token = Classify();
}

int SpecTextParser::GetToken(bool multiLine, StrBuf* out, Error* e) {
    const char* start = position;
    const char* endMark = position;
    const char* eol = nullptr;
    valueCount = 0;
    if (multiLine) {
        out->Clear();
        pendingNewlines = 0;
    }
    // Read once per call: the trace is for debugging and need not follow a change mid-token.
    const bool trace = Tunables::Get(DT_SPEC) >= 5;

    for (;;) {
        if (state == tTAGV) {
            ++valueCount;
            if (multiLine) state = bTAGV;
        }
        const Cell cell = Table[state][token];
        if (trace)
            DebugOut::Printf("x[%s][%s] -> %s\n", StateNames[state], TokenNames[token],
                             ActionNames[cell.action]);
        state = cell.next;

        switch (cell.action) {
            case A_EOS:
                return RESULT_END;

            case A_ADVANCE:
                Advance();
                if (!trace) {
                    const bool* skip = Skip.skip[state];
                    while (position != end && skip[uint8_t(*position)]) ++position;
                    token = Classify();
                }
                endMark = position;
                break;

            case A_ADVANCE_BLANK:
                Advance();
                break;

            case A_COMMENT:
                if (token == T_NL || token == T_EOS) break;
                Advance();
                if (token == T_HASH) {
                    SkipToNewline();
                    out->Set(start, Span(start, position));
                    return valueCount > 0 ? int(RESULT_COMMENT_OWN) : int(RESULT_COMMENT);
                }
                // A single '#' comments out the rest of its line.
                SkipToNewline();
                break;

            case A_DONE:
                return multiLine ? int(RESULT_VALUE) : int(RESULT_DONE);

            case A_ERROR:
                out->Set(start, Span(start, endMark));
                e->Set(MsgDb::SpecSyntax) << *out;
                return RESULT_END;

            case A_NO_ENDQUOTE:
                if (!eol) eol = position;
                out->Set(start, Span(start, eol));
                e->Set(MsgDb::SpecNoEndQuote) << *out;
                return RESULT_END;

            case A_NEWLINE:
                Advance();
                ++valueCount;
                if (multiLine) ++pendingNewlines;
                break;

            case A_SAVE_AFTER_ADVANCE:
                Advance();
                start = endMark = position;
                break;

            case A_SAVE_EOL:
                eol = position;
                break;

            case A_SAVE:
                start = position;
                Advance();
                endMark = position;
                break;

            case A_TAG:
                out->Set(start, Span(start, endMark));
                Advance();
                return RESULT_TAG;

            case A_VALUE:
                out->Set(start, Span(start, endMark));
                return RESULT_VALUE;

            case A_APPEND:
            case A_APPEND_NL:
                if (cell.action == A_APPEND) Advance();
                for (; pendingNewlines; --pendingNewlines) out->Extend('\n');
                out->Append(start, Span(start, position));
                if (cell.action == A_APPEND_NL) out->Extend('\n');
                break;
        }
    }
}

void SpecTextParser::ReportLine(Error* e) const {
    e->Set(MsgDb::SpecErrorAtLine) << line;
}
