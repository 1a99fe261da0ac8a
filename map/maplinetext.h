// MapLineText: the text forms of mapping lines that the Python and script map types share:
// reading a whole line or its two sides (quotes, and a "-", "+" or "&" kind prefix) into a
// MapApi, and writing a line's sides back with the prefix and quotes.
#pragma once

#include "map/mapapi.h"
#include "support/strbuf.h"

class MapLineText {
public:
    // Splits one mapping line at its first blank outside double quotes. Quotes are dropped,
    // blanks inside them kept, other blanks after the split dropped; an empty right side becomes
    // a copy of the left.
    static void SplitMapping(const StrPtr& line, StrBuf& left, StrBuf& right);

    // Appends a whole line: split, then a leading "-", "+" or "&" of the left side gives the type.
    static void InsertLine(MapApi& map, const StrPtr& line);
    // Appends a line given as two sides. Each side skips leading blanks and tabs outside quotes,
    // takes a "-", "+" or "&" as its first character as the type (the right side's wins) and
    // drops double quotes; everything else is kept.
    static void InsertSides(MapApi& map, const StrPtr& left, const StrPtr& right);

    // The prefix of a public line type: "", "-", "+" or "&".
    static const char* Prefix(int type);
    // Line i's left side with its prefix, in double quotes when it holds a blank.
    static void Lhs(MapApi& map, int i, StrBuf& out);
    // Line i's right side, in double quotes when it holds a blank.
    static void Rhs(MapApi& map, int i, StrBuf& out);
    // Line i as one text: prefix, left, blank, right; with the halves quoted ("-a b" "c") when
    // either holds a blank.
    static void Line(MapApi& map, int i, StrBuf& out);
    // The map as one text, each line on a line of its own after a tab (prefix, left, blank,
    // right), after "Z8.Map object: " (or that and "(empty)"), into out (empty). The text is
    // counted on budget as it is made; false, out incomplete, once the budget is spent or the
    // work interrupted.
    static bool Inspect(MapApi& map, StrBuf& out, MapBudget& budget);
};
