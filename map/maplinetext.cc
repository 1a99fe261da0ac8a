// MapLineText: parsing and quoting of mapping-line texts for the map types of the bindings.
#include "map/maplinetext.h"

#include <cstring>

namespace {

int TypeOfPrefix(char c) {
    // Any other character, including a letter or slash, gives -1, which callers read as no prefix.
    return c == '-' ? MapApi::Exclude : c == '+' ? MapApi::Overlay : c == '&' ? MapApi::Andmap : -1;
}

bool HasBlank(const StrPtr& s) {
    // Only a space counts, not a tab; an empty text never needs quotes.
    return s.Length() && std::memchr(s.Text(), ' ', s.Length());
}

// One side of a two-sided insert; type is shared by both sides.
void ParseSide(const StrPtr& text, StrBuf& out, int& type) {
    out.Clear();
    bool quoted = false;
    bool taken = false;
    for (uint32_t i = 0; i < text.Length(); ++i) {
        char c = text[i];
        // Blanks and tabs are dropped only before the first kept character and outside quotes;
        // once a character is taken, later blanks are kept.
        if ((c == ' ' || c == '\t') && !quoted && !taken) continue;
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        // The prefix test ignores quoting, so "-a" still yields Exclude; since type is shared, a
        // prefix on the right side overwrites one on the left.
        if (!taken && TypeOfPrefix(c) >= 0) {
            type = TypeOfPrefix(c);
            taken = true;
            continue;
        }
        // After the first character a prefix character is literal: "a-b" keeps its '-'.
        taken = true;
        out.Extend(c);
    }
    out.Terminate();
}

void Quoted(const StrPtr& prefix, const StrPtr& text, StrBuf& out) {
    out.Clear();
    // Only the text is tested, but the quotes enclose the prefix too: "-" and "a b" give "\"-a
    // b\"".
    bool quote = HasBlank(text);
    if (quote) out.Extend('"');
    out.Append(prefix);
    out.Append(text);
    if (quote) out.Extend('"');
    out.Terminate();
}

}  // namespace

void MapLineText::SplitMapping(const StrPtr& line, StrBuf& left, StrBuf& right) {
    left.Clear();
    right.Clear();
    StrBuf* side = &left;
    bool quoted = false;
    for (uint32_t i = 0; i < line.Length(); ++i) {
        char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            side = &right;
        } else {
            side->Extend(c);
        }
    }
    left.Terminate();
    // A one-word line maps to itself: "//a/..." gives both sides "//a/...".
    if (right.Length() == 0) right = left;
    right.Terminate();
}

void MapLineText::InsertLine(MapApi& map, const StrPtr& line) {
    StrBuf left, right;
    SplitMapping(line, left, right);
    // Only the left side's first character sets the type; that one character is then stripped, and
    // the right side is passed on as it stands.
    int type = left.Length() ? TypeOfPrefix(left[0]) : -1;
    if (type < 0) {
        map.Insert(left, right, MapApi::Include);
        return;
    }
    map.Insert(StrPtr(left.Text() + 1, left.Length() - 1), right, type);
}

void MapLineText::InsertSides(MapApi& map, const StrPtr& left, const StrPtr& right) {
    StrBuf l, r;
    // Include stays when neither side starts with a prefix.
    int type = MapApi::Include;
    ParseSide(left, l, type);
    ParseSide(right, r, type);
    map.Insert(l, r, type);
}

const char* MapLineText::Prefix(int type) {
    switch (type) {
        case MapApi::Exclude:
            return "-";
        case MapApi::Overlay:
            return "+";
        case MapApi::Andmap:
            return "&";
        default:
            return "";
    }
}

void MapLineText::Lhs(MapApi& map, int i, StrBuf& out) {
    const StrPtr* left = map.Lhs(i);
    const char* prefix = Prefix(map.Type(i));
    // A line with no left side is written as its prefix alone.
    Quoted(StrPtr(prefix, uint32_t(std::strlen(prefix))), left ? *left : StrPtr("", 0), out);
}

void MapLineText::Rhs(MapApi& map, int i, StrBuf& out) {
    const StrPtr* right = map.Rhs(i);
    Quoted(StrPtr("", 0), right ? *right : StrPtr("", 0), out);
}

void MapLineText::Line(MapApi& map, int i, StrBuf& out) {
    const StrPtr none("", 0);
    const StrPtr* l = map.Lhs(i);
    const StrPtr* r = map.Rhs(i);
    const StrPtr& left = l ? *l : none;
    const StrPtr& right = r ? *r : none;
    // Both halves are quoted when either holds a blank: "a b" and "c" give "\"a b\" \"c\"".
    const bool quote = HasBlank(left) || HasBlank(right);
    out.Clear();
    if (quote) out.Extend('"');
    out.Append(Prefix(map.Type(i)));
    out.Append(left);
    out.Append(quote ? "\" \"" : " ");
    out.Append(right);
    if (quote) out.Extend('"');
    out.Terminate();
}

bool MapLineText::Inspect(MapApi& map, StrBuf& out, MapBudget& budget) {
    static constexpr char head[] = "Z8.Map object: ";
    constexpr uint32_t headLength = sizeof head - 1;
    out.Clear();
    out.Append(head, headLength);
    const int n = map.Count();
    // An empty map takes nothing from the budget.
    if (!n) {
        out.Append("(empty)");
        return true;
    }
    // The text's length first, so that it is made once, in one block of its size: grown as it
    // is made, it would be copied into fresh memory again at each growth.
    uint64_t total = 1;
    for (int i = 0; i < n; ++i) {
        total += 3 + std::strlen(Prefix(map.Type(i))) + map.Lhs(i)->Length() + map.Rhs(i)->Length();
        // Interruption is tested at each line, so a large map can be stopped while still sizing.
        budget.Take(MapBudget::VisitSteps);
        if (budget.Interrupted()) return false;
    }
    // Exhausting the budget makes the Spent test below fail rather than allocate a text longer
    // than a StrBuf can hold after the head.
    if (total > StrBuf::MaxLength - headLength - 2) budget.Exhaust();
    budget.Output(static_cast<long long>(total));
    if (budget.Spent()) return false;
    char* at = out.Alloc(uint32_t(total) + 1);  // and the terminator SetLength writes
    const auto put = [&at](const char* text, size_t length) {
        std::memcpy(at, text, length);
        at += length;
    };
    *at++ = '\n';
    for (int i = 0; i < n; ++i) {
        const char* prefix = Prefix(map.Type(i));
        const StrPtr& left = *map.Lhs(i);
        const StrPtr& right = *map.Rhs(i);
        const char* start = at;
        *at++ = '\t';
        put(prefix, std::strlen(prefix));
        put(left.Text(), left.Length());
        *at++ = ' ';
        put(right.Text(), right.Length());
        *at++ = '\n';
        budget.Take(MapBudget::LineSteps);
        // Copying is charged by the bytes this line actually wrote, prefix included.
        budget.TakeWork(MapBudget::CopyWork * (at - start));
        if (budget.Spent() || budget.Interrupted()) return false;
    }
    out.SetLength(headLength + uint32_t(total));
    return true;
}
