// MapPattern: one compiled half of a mapping line (a path pattern with "%%d", "*" and "..."
// wildcards) that matches paths, rebuilds paths from another half's wildcards, orders halves for
// the table searches, tests coverage and joins two halves. Compiling, matching, ordering and
// coverage are in mappattern.cc; the join state machine is in mappatternjoin.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "support/strbuf.h"

class Joiner;
class MapBudget;
class MapStore;

enum class MapPatternCharKind : uint8_t {
    End = 0,
    Literal = 1,
    Slash = 2,
    Numbered = 3,  // "%%" and one digit
    Star = 4,      // "*": anything but a slash
    Dots = 5,      // "...": anything
};

// One compiled element of a half.
struct MapPatternChar {
    uint8_t c = 0;      // the character of a literal or slash element
    uint8_t param = 0;  // a wildcard's index into MapMatchRanges
    MapPatternCharKind kind = MapPatternCharKind::End;
    int8_t caseMode = -1;  // -1 follows the process-wide CaseMode, 0 exact, 1 ASCII folding

    bool IsWild() const { return kind >= MapPatternCharKind::Numbered; }
    // Whether a path character equals this element's character under its case mode.
    bool Equal(unsigned char pc) const { return c == pc || EqualFolded(pc); }
    // The same for characters that differ as bytes.
    bool EqualFolded(unsigned char pc) const;
    // The ordering difference (this character minus pc) under this element's case mode.
    int Order(unsigned char pc) const;
};

// What each wildcard of a half matched: byte offsets [start, end) into a source text, indexed
// by wildcard parameter (0-9 "%%d", 10-19 "*", 20-29 "...").
struct MapMatchRanges {
    static constexpr int Size = 30;
    struct Range {
        uint32_t start = 0;
        uint32_t end = 0;
    };
    Range range[Size];

    void Clear() {
        for (Range& r : range) r = Range{};
    }
};

class MapPattern {
public:
    // At most this many wildcards of one kind, and of all kinds together, in a half; further
    // wildcard characters are taken literally, so no parameter runs past MapMatchRanges.
    static constexpr int MaxWildOfKind = 10;
    static constexpr int MaxWild = 20;

    MapPattern() = default;
    // A copy holds its compiled form in a block of its own, whatever the other's is in.
    MapPattern(const MapPattern& other);
    MapPattern& operator=(const MapPattern& other);
    // A half that owns its block hands it over; one placed in a store moves as a view of it.
    MapPattern(MapPattern&& other) noexcept;
    MapPattern& operator=(MapPattern&& other) noexcept;
    ~MapPattern();

    // Compiles text. With a budget, a long text looks for Ctrl-C as it is compiled (the units of
    // the compiling are the caller's to take): false, the half then empty, once the work is
    // interrupted. The same for the forms below that take a budget.
    bool Set(const StrPtr& text, MapBudget* budget = nullptr);
    // Compiles text with wildcards only at the given offsets (ascending, each at a "..." or
    // "%%d" token): every other character is literal, a '*', a '%' or a '.' next to others
    // included. For lines made by joins, whose text cannot always say what they match.
    bool SetMade(const StrPtr& text, const std::vector<uint32_t>& tokens,
                 MapBudget* budget = nullptr);
    // Whether Set of text makes wildcards at exactly the given offsets, as SetMade does.
    static bool SaysExactly(const StrPtr& text, const std::vector<uint32_t>& tokens);
    // Set, and a copy of another half, with the compiled form placed in the store instead of a
    // block of the half's own: a table's lines live so. The half then owns nothing: it is valid
    // while the store holds its pieces and is not set again.
    bool SetIn(MapStore& store, const StrPtr& text, MapBudget* budget = nullptr);
    bool CopyIn(MapStore& store, const MapPattern& other, MapBudget* budget = nullptr);
    void SetCaseMode(int mode);

    // The text as given, terminated.
    const StrPtr& Text() const { return text; }
    const MapPatternChar* Chars() const { return chars.data(); }
    // Elements before the end element.
    int Count() const { return int(chars.size()) - 1; }
    int FixedLen() const { return fixedLen; }
    int IsWild() const { return isWild; }
    int WildcardCount() const { return wildcardCount; }
    int GetCaseMode() const { return caseMode; }
    // Whether the half was made by SetMade from a text that Set would read otherwise.
    bool Made() const { return made; }
    // Whether the two halves have the same text and elements.
    bool Same(const MapPattern& other) const;
    // The index of the first element of the fixed tail (literal and slash elements before the
    // end).
    int Tail() const { return tail; }

    // 1 when the path matches (filling the ranges of the wildcards), else 0. The search is
    // polynomial in the path length whatever the number of wildcards. With a budget, the
    // elements it compares are taken from it, and a search that spends it gives up (0).
    int Match(const StrPtr& path, MapMatchRanges& ranges, MapBudget* budget = nullptr) const;
    // out = this half with each wildcard replaced by the source bytes of its range.
    void Expand(const StrPtr& source, StrBuf& out, const MapMatchRanges& ranges) const;
    // The length of the text Expand makes.
    uint64_t ExpandedLength(const StrPtr& source, const MapMatchRanges& ranges) const;
    // The same for a path given back, whose bytes (total, what ExpandedLength gave) the caller
    // has counted: copied into one block, the copying taking its work as it goes, looking for
    // Ctrl-C. False, out then incomplete, once the budget is spent or the work interrupted.
    bool Expand(const StrPtr& source, StrBuf& out, const MapMatchRanges& ranges, uint64_t total,
                MapBudget& budget) const;
    // The same, over the text of a join (source) whose wildcard tokens start at sourceTokens
    // (ascending): outTokens gets where the tokens copied into out start.
    void Expand(const StrPtr& source, StrBuf& out, const MapMatchRanges& ranges,
                const std::vector<uint32_t>& sourceTokens, std::vector<uint32_t>& outTokens) const;

    // The sort order of halves: by fixed head, wildcards and the end before every literal.
    int Compare(const MapPattern& other) const;
    // Compares the fixed head with the path from pos (advanced past equal characters): the path
    // character minus the pattern character at a difference; -1 when the path is shorter than
    // the head, else 0.
    int MatchHead(const StrPtr& path, uint32_t& pos) const;
    // Number of equal leading elements, at most this half's fixed head.
    int CommonPrefix(const MapPattern& other) const;
    // Over the shorter fixed head: the other's character minus this one's at the first
    // difference, else 0.
    int CompareHead(const MapPattern& other) const;
    // 1 when the fixed tails differ within the shorter one (compared from their ends).
    int TailDiffers(const MapPattern& other) const;
    // 1 when every path that other matches also matches this half (a syntactic test). Takes
    // from the budget as Match does.
    int Covers(const MapPattern& other, MapBudget* budget = nullptr) const;

    // 1 when some path that this half matches begins with prefix (taken as plain bytes): what a
    // join with prefix followed by "..." finds, without the search. Polynomial in both lengths;
    // takes from the budget as Match does.
    int MatchesPrefix(const StrPtr& prefix, MapBudget* budget = nullptr) const;

    // Calls the joiner's Insert for every pattern that describes paths matched by both a and b.
    static void Join(const MapPattern& a, const MapPattern& b, Joiner& joiner);
    // The most numbered wildcards a joined pattern may hold: map.maxwild, at most
    // MaxJoinWildcards, whatever map.maxwild allows.
    static int JoinWildcardLimit();
    static constexpr int MaxJoinWildcards = 9;

private:
    // A wildcard and the run of literal and slash elements that follows it (up to the next
    // wildcard or the end): the unit of the matching search.
    struct Wild {
        int elem;          // index of the wildcard element
        int run;           // index of the first element of the run after it
        int runLen;        // length of that run
        int runAfter;      // total run length from this wildcard's run to the end
        uint32_t runText;  // text offset of the run
    };

    // The source bytes that wildcard k (of wilds) took.
    StrPtr Slice(const StrPtr& source, const MapMatchRanges& ranges, int k) const;
    template <class Subject>
    bool MatchSubject(const Subject& s, MapMatchRanges* ranges, MapBudget* budget) const;
    // The most bytes the compiled form of a text of len bytes takes: its elements, then its
    // wildcards, then the text and a terminator, one after another in one block.
    static size_t Bound(uint32_t len);
    // The bytes the compiled form takes.
    size_t Used() const;
    // Compiles source into block (Bound bytes, apart from source): with tokens, wildcards only
    // at those offsets (SetMade). Returns the bytes used, or 0 when the budget's Ctrl-C stopped
    // it.
    size_t Compile(const StrPtr& source, const std::vector<uint32_t>* tokens, unsigned char* block,
                   MapBudget* budget);
    // Compiles source into a block of the half's own, reused when it is large enough.
    bool CompileOwn(const StrPtr& source, const std::vector<uint32_t>* tokens, MapBudget* budget);
    // Takes other's compiled form, copied into block (Used bytes).
    void CopyFrom(const MapPattern& other, unsigned char* block);
    // Takes what other's compiled form says, copied into block already.
    void Adopt(const MapPattern& other, unsigned char* block);
    // Takes what other's compiled form says besides its elements.
    void ShapeOf(const MapPattern& other);
    static uint32_t OwnSize(size_t bytes);
    void Reset();
    // The wildcards and their runs, which follow the elements.
    std::span<Wild> Runs() const {
        return {reinterpret_cast<Wild*>(chars.data() + chars.size()), size_t(wildcardCount)};
    }

    // A table holds millions of halves: the fields are few and packed.
    StrPtr text{"", 0};
    std::span<MapPatternChar> chars;
    // The block the compiled form is in, unless it was placed in a store (or moved as a view).
    std::unique_ptr<unsigned char[]> own;
    uint32_t ownSize = 0;  // its bytes (0 when too many to say: it is not reused)
    int tail = 0;
    int fixedLen = 0;
    int wildcardCount = 0;
    int caseMode = -1;
    bool isWild = false;
    bool made = false;
};
