// DiffFlags: one pass over the option letters.
#include "diff/diffflags.h"

#include <climits>

#include "support/strbuf.h"

// Each field is reset first, so a later letter overrides an earlier one and digits anywhere add to
// one count: "u1c2" gives Context with 12.
void DiffFlags::Parse(const char* text) {
    type = Normal;
    sequence = Lines;
    modifier = 0;
    contextCount = 0;
    bool digits = false;
    for (const char* p = text; p && *p; ++p) {
        switch (*p) {
            case 'c':
            case 'C':
                type = Context;
                break;
            case 'u':
            case 'U':
                type = Unified;
                break;
            case 'n':
                type = Rcs;
                break;
            case 's':
                type = Summary;
                break;
            case 'h':
            case 'H':
                type = Html;
                // A later 'l', 'b' or 'w' replaces the word tokenizer, so "hw" gives Html with
                // IgnoreAllBlanks.
                sequence = Words;
                break;
            case 'v':
                type = Html;
                sequence = WordClasses;
                break;
            case 'l':
                sequence = LinesIgnoreEnding;
                break;
            case 'b':
                sequence = IgnoreBlankAmount;
                break;
            case 'w':
                sequence = IgnoreAllBlanks;
                break;
            case 'g':
            case 'G':
                // 'g' and 'x' combine in either order: "xg" goes 3 then 4, as does "gx".
                modifier = modifier == 3 ? 4 : 1;
                break;
            case 'x':
            case 'X':
                modifier = modifier == 1 ? 4 : 3;
                break;
            case 't':
            case 'T':
                modifier = 2;
                break;
            default:
                if (*p >= '0' && *p <= '9') {
                    digits = true;
                    // A count beyond any file's length means "all of it"; it never overflows.
                    int d = *p - '0';
                    // With contextCount 214748364 and d = 8, (INT_MAX - 8) / 10 is 214748363, so
                    // the count clamps to INT_MAX; d = 7 still fits exactly.
                    contextCount =
                        contextCount > (INT_MAX - d) / 10 ? INT_MAX : contextCount * 10 + d;
                }
                break;
        }
    }
    // -1 tells "no count given" apart from an explicit "u0", which keeps 0.
    if (!digits) contextCount = -1;
}

void DiffFlags::Parse(const StrPtr* text) {
    if (!text) {
        // The null text takes the loop's null check and yields the defaults.
        Parse(static_cast<const char*>(nullptr));
        return;
    }
    // The view need not be terminated: parse a terminated copy.
    StrBuf copy(*text);
    Parse(copy.Text());
}
