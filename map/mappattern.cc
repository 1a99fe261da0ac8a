// MapPattern: compiling a half into elements, matching paths (and other halves, for Covers)
// without exponential backtracking, rebuilding paths, and the orderings the tables sort by.
#include "map/mappattern.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "map/mapbudget.h"
#include "map/mapstore.h"
#include "support/casemode.h"
#include "support/debugout.h"
#include "support/strutil.h"
#include "support/tunables.h"

namespace {

using Kind = MapPatternCharKind;

bool IsLiteralKind(Kind k) {
    return k == Kind::Literal || k == Kind::Slash;
}

// The text length of one element's token.
uint32_t TokenLength(Kind k) {
    return k == Kind::Numbered || k == Kind::Dots ? 3 : 1;
}

// A path as the subject of a match: elements meet bytes, '*' and "%%d" stop at a slash. Each
// subject counts in work the elements and positions that the search compares.
struct PathSubject {
    const unsigned char* p;
    uint32_t n;
    mutable long long work = 0;

    uint32_t Length() const { return n; }
    bool Lit(const MapPatternChar& e, uint32_t i) const {
        ++work;
        return e.Equal(p[i]);
    }
    bool Stop(uint32_t i) const {
        ++work;
        return p[i] == '/';
    }
    // The first stop in [from, to), or to.
    uint32_t FirstStop(uint32_t from, uint32_t to) const {
        if (from >= to) return to;
        const void* s = std::memchr(p + from, '/', to - from);
        const uint32_t at = s ? uint32_t(static_cast<const unsigned char*>(s) - p) : to;
        work += at - from + 1;
        return at;
    }
};

// Another half's elements as the subject of Covers: literal and slash elements meet elements of
// the same kind and byte exactly; '*' and "%%d" absorb anything up to a slash or a "...".
struct PatternSubject {
    const MapPatternChar* e;
    uint32_t n;
    mutable long long work = 0;

    uint32_t Length() const { return n; }
    bool Lit(const MapPatternChar& mine, uint32_t i) const {
        ++work;
        return e[i].kind == mine.kind && e[i].c == mine.c;
    }
    bool Stop(uint32_t i) const {
        ++work;
        return e[i].kind == Kind::Slash || e[i].kind == Kind::Dots;
    }
    uint32_t FirstStop(uint32_t from, uint32_t to) const {
        while (from < to && !Stop(from)) ++from;
        return from;
    }
};

// Bit sets of candidate positions for the matching search, all clear: on the stack for the
// paths and patterns of everyday views, on the heap for longer ones. (Not kept by the thread: a
// thread-local with a destructor needs a record that glibc ends the process for when it cannot
// allocate it, as in a transfer worker short of memory.)
class PositionSets {
public:
    PositionSets(size_t sets, uint32_t positions) : words(size_t(positions) / 64 + 1) {
        const size_t n = sets * words;
        if (n > std::size(local)) {
            heap.assign(n, 0);
            bits = heap.data();
        } else {
            std::fill_n(local, n, 0);
        }
    }
    PositionSets(const PositionSets&) = delete;
    PositionSets& operator=(const PositionSets&) = delete;

    uint64_t* Set(size_t i) { return bits + i * words; }

    static void Put(uint64_t* s, uint32_t p) { s[p >> 6] |= uint64_t(1) << (p & 63); }
    static bool Has(const uint64_t* s, uint32_t p) { return (s[p >> 6] >> (p & 63)) & 1; }

private:
    size_t words;
    uint64_t local[64];
    std::vector<uint64_t> heap;
    uint64_t* bits = local;
};

// The elements a match compares between two looks at its budget and at Ctrl-C; and within one
// run of comparisons or positions, the steps between two asks whether a piece is done.
constexpr long long MatchPiece = 1LL << 16;
constexpr uint32_t LookMask = (1u << 12) - 1;

// Copies n bytes a piece at a time, looking for Ctrl-C between the pieces; false when it came.
bool CopyInPieces(unsigned char* to, const void* from, size_t n, MapBudget& budget) {
    const auto* bytes = static_cast<const unsigned char*>(from);
    constexpr auto piece = size_t(MapBudget::CopyPiece);
    for (size_t at = 0; at < n; at += piece) {
        if (at && budget.InterruptedNow()) return false;
        std::memcpy(to + at, bytes + at, std::min(piece, n - at));
    }
    return true;
}

bool FoldsForEquality(int mode) {
    if (mode == 1) return true;
    if (mode == 0) return false;
    return CaseMode == CaseInsensitive;
}

}  // namespace

bool MapPatternChar::EqualFolded(unsigned char pc) const {
    if ((c ^ pc) != 0x20 || !FoldsForEquality(caseMode)) return false;
    return StrUtil::ToLower(char(c)) == StrUtil::ToLower(char(pc));
}

int MapPatternChar::Order(unsigned char pc) const {
    if (caseMode == 0) return int(c) - int(pc);
    if (caseMode == 1)
        return int((unsigned char)StrUtil::ToLower(char(c))) -
               int((unsigned char)StrUtil::ToLower(char(pc)));
    return StrUtil::CompareChar(c, pc);
}

MapPattern::MapPattern(const MapPattern& other) {
    *this = other;
}

MapPattern& MapPattern::operator=(const MapPattern& other) {
    if (this == &other) return *this;
    if (other.chars.empty()) {
        Reset();
        caseMode = other.caseMode;
        return *this;
    }
    const size_t need = other.Used();
    if (!own || ownSize < need) {
        own.reset(new unsigned char[need]);
        ownSize = OwnSize(need);
    }
    CopyFrom(other, own.get());
    return *this;
}

MapPattern::MapPattern(MapPattern&& other) noexcept {
    *this = std::move(other);
}

MapPattern& MapPattern::operator=(MapPattern&& other) noexcept {
    if (this == &other) return *this;
    own = std::move(other.own);
    ownSize = other.ownSize;
    text = other.text;
    chars = other.chars;
    ShapeOf(other);
    other.Reset();
    return *this;
}

MapPattern::~MapPattern() = default;

void MapPattern::Reset() {
    own.reset();
    ownSize = 0;
    text = StrPtr("", 0);
    chars = {};
    tail = fixedLen = wildcardCount = 0;
    isWild = made = false;
}

uint32_t MapPattern::OwnSize(size_t bytes) {
    return bytes > UINT32_MAX ? 0 : uint32_t(bytes);
}

void MapPattern::ShapeOf(const MapPattern& other) {
    tail = other.tail;
    fixedLen = other.fixedLen;
    wildcardCount = other.wildcardCount;
    caseMode = other.caseMode;
    isWild = other.isWild;
    made = other.made;
}

bool MapPattern::Set(const StrPtr& t, MapBudget* budget) {
    made = false;
    return CompileOwn(t, nullptr, budget);
}

bool MapPattern::SetIn(MapStore& store, const StrPtr& t, MapBudget* budget) {
    // Compiled in a buffer on the stack (a block of its own for a long text), then copied into
    // the store at its size: the store keeps no slack, and no block is kept for the next line.
    alignas(MapStore::Align) unsigned char local[2048];
    std::unique_ptr<unsigned char[]> heap;
    unsigned char* block = local;
    if (const size_t bound = Bound(t.Length()); bound > sizeof(local)) {
        heap.reset(new unsigned char[bound]);
        block = heap.get();
    }
    MapPattern compiled;
    compiled.caseMode = caseMode;
    if (!compiled.Compile(t, nullptr, block, budget)) {
        Reset();
        return false;
    }
    return CopyIn(store, compiled, budget);
}

bool MapPattern::CopyIn(MapStore& store, const MapPattern& other, MapBudget* budget) {
    if (other.chars.empty()) {
        Reset();
        caseMode = other.caseMode;
        return true;
    }
    const size_t used = other.Used();
    unsigned char* block = store.Take(used);
    // A long one is copied in pieces, looking for Ctrl-C between them.
    if (budget && used > size_t(MapBudget::CopyPiece)) {
        if (!CopyInPieces(block, other.chars.data(), used, *budget)) {
            Reset();
            return false;
        }
        Adopt(other, block);
    } else {
        CopyFrom(other, block);
    }
    own.reset();
    ownSize = 0;
    return true;
}

size_t MapPattern::Bound(uint32_t len) {
    return (size_t(len) + 1) * sizeof(MapPatternChar) +
           std::min<size_t>(MaxWild, len) * sizeof(Wild) + len + 1;
}

size_t MapPattern::Used() const {
    return chars.size() * sizeof(MapPatternChar) + size_t(wildcardCount) * sizeof(Wild) +
           text.Length() + 1;
}

bool MapPattern::CompileOwn(const StrPtr& source, const std::vector<uint32_t>* tokens,
                            MapBudget* budget) {
    const size_t need = Bound(source.Length());
    // The block is reused unless it is too small or holds the source (a half set from its own
    // text): then the new one takes its place once the compiling is done.
    const auto from = reinterpret_cast<uintptr_t>(source.Text());
    const auto base = reinterpret_cast<uintptr_t>(own.get());
    if (own && ownSize >= need && (from < base || from >= base + ownSize)) {
        if (Compile(source, tokens, own.get(), budget)) return true;
        Reset();
        return false;
    }
    std::unique_ptr<unsigned char[]> block(new unsigned char[need]);
    if (!Compile(source, tokens, block.get(), budget)) {
        Reset();
        return false;
    }
    own = std::move(block);
    ownSize = OwnSize(need);
    return true;
}

void MapPattern::CopyFrom(const MapPattern& other, unsigned char* block) {
    // The compiled form is one run of bytes: elements, wildcards, text.
    std::memcpy(block, other.chars.data(), other.Used());
    Adopt(other, block);
}

void MapPattern::Adopt(const MapPattern& other, unsigned char* block) {
    const size_t n = other.chars.size(), w = size_t(other.wildcardCount);
    chars = {reinterpret_cast<MapPatternChar*>(block), n};
    text = StrPtr(reinterpret_cast<char*>(block + n * sizeof(MapPatternChar) + w * sizeof(Wild)),
                  other.text.Length());
    ShapeOf(other);
}

namespace {

// The kind of the token that Set reads at text offset i: a wildcard, or Literal for one
// character.
inline Kind TokenAt(const char* t, uint32_t len, uint32_t i) {
    const char c = t[i];
    if (c == '%' && i + 2 < len && t[i + 1] == '%' && StrUtil::IsDigit(t[i + 2]))
        return Kind::Numbered;
    if (c == '*') return Kind::Star;
    if (c == '.' && i + 2 < len && t[i + 1] == '.' && t[i + 2] == '.') return Kind::Dots;
    return Kind::Literal;
}

}  // namespace

bool MapPattern::SetMade(const StrPtr& t, const std::vector<uint32_t>& tokens, MapBudget* budget) {
    made = !SaysExactly(t, tokens);
    return CompileOwn(t, &tokens, budget);
}

bool MapPattern::SaysExactly(const StrPtr& t, const std::vector<uint32_t>& tokens) {
    // Set reads the tokens of the join where they are unless a literal before them begins a
    // wildcard: only '.', '%' and '*' can. The text is terminated; a NUL within it is skipped.
    const char* s = t.Text();
    const uint32_t len = t.Length();
    size_t k = 0;  // the first token that does not end before the character looked at
    for (uint32_t i = uint32_t(std::strcspn(s, ".%*")); i < len;
         i += 1 + uint32_t(std::strcspn(s + i + 1, ".%*"))) {
        if (!s[i]) continue;
        while (k < tokens.size() && tokens[k] + 3 <= i) ++k;
        if (k < tokens.size() && tokens[k] <= i) continue;  // within a token
        if (TokenAt(s, len, i) != Kind::Literal) return false;
    }
    return true;
}

bool MapPattern::Same(const MapPattern& other) const {
    if (!(text == other.text) || chars.size() != other.chars.size()) return false;
    for (size_t i = 0; i < chars.size(); ++i)
        if (chars[i].kind != other.chars[i].kind || chars[i].c != other.chars[i].c ||
            chars[i].param != other.chars[i].param)
            return false;
    return true;
}

void MapPattern::SetCaseMode(int mode) {
    caseMode = mode;
    for (MapPatternChar& e : chars) e.caseMode = int8_t(mode);
}

size_t MapPattern::Compile(const StrPtr& source, const std::vector<uint32_t>* tokens,
                           unsigned char* block, MapBudget* budget) {
    static_assert(sizeof(MapPatternChar) % alignof(Wild) == 0, "the wildcards follow the elements");
    // The text offset just past each wildcard token, in order: where the run after it starts.
    uint32_t afterWild[MaxWild];
    const char* t = source.Text();
    const uint32_t len = source.Length();
    // One element per character at most, and the end.
    auto* elems = reinterpret_cast<MapPatternChar*>(block);
    size_t count = 0;
    int kinds[3] = {0, 0, 0};  // numbered, star, dots
    int total = 0;
    const auto mode = int8_t(caseMode);
    auto add = [&](uint8_t c, Kind kind, uint8_t param, uint32_t at) {
        MapPatternChar& e = elems[count++];
        e.c = c;
        e.kind = kind;
        e.param = param;
        e.caseMode = mode;
    };
    // A wildcard token, or its characters as literals once its kind or the half is full.
    auto wild = [&](Kind kind, int which, int base, uint8_t digit, uint32_t at) {
        uint32_t n = TokenLength(kind);
        if (kinds[which] < MaxWildOfKind && total < MaxWild) {
            add(0, kind, uint8_t(kind == Kind::Numbered ? digit : base + kinds[which]), at);
            afterWild[total] = at + n;
            ++kinds[which];
            ++total;
        } else {
            for (uint32_t i = 0; i < n; ++i) add(uint8_t(t[at + i]), Kind::Literal, 0, at + i);
        }
        return n;
    };
    size_t next = 0;  // the next of the given tokens
    // A line may be many megabytes long: it is compiled a piece at a time, Ctrl-C looked for
    // between the pieces.
    const uint32_t piece = budget ? uint32_t(MapBudget::CopyPiece) : len;
    for (uint32_t i = 0; i < len;) {
        if (i && budget->InterruptedNow()) return 0;
        const uint32_t stop = len - i > piece ? i + piece : len;
        while (i < stop) {
            char c = t[i];
            Kind kind = c == '%' || c == '*' || c == '.' ? TokenAt(t, len, i) : Kind::Literal;
            if (tokens) {
                // Only the given tokens are wildcards.
                const bool listed = next < tokens->size() && (*tokens)[next] == i;
                next += listed;
                if (!listed || kind == Kind::Star) kind = Kind::Literal;
            }
            if (kind == Kind::Numbered)
                i += wild(Kind::Numbered, 0, 0, uint8_t(t[i + 2] - '0'), i);
            else if (kind == Kind::Star)
                i += wild(Kind::Star, 1, 10, 0, i);
            else if (kind == Kind::Dots)
                i += wild(Kind::Dots, 2, 20, 0, i);
            else {
                add(uint8_t(c), c == '/' ? Kind::Slash : Kind::Literal, 0, i);
                ++i;
            }
        }
    }
    add(0, Kind::End, 0, len);
    chars = {elems, count};

    const int end = int(chars.size()) - 1;
    fixedLen = 0;
    while (fixedLen < end && IsLiteralKind(chars[size_t(fixedLen)].kind)) ++fixedLen;
    tail = end;
    while (tail > 0 && IsLiteralKind(chars[size_t(tail - 1)].kind)) --tail;
    isWild = chars[size_t(fixedLen)].IsWild();
    auto* runs = reinterpret_cast<Wild*>(block + count * sizeof(MapPatternChar));
    size_t found = 0;
    for (int i = fixedLen; i < end; ++i) {
        if (!chars[size_t(i)].IsWild()) continue;
        int run = i + 1;
        int runEnd = run;
        while (IsLiteralKind(chars[size_t(runEnd)].kind)) ++runEnd;
        runs[found] = Wild{i, run, runEnd - run, 0, afterWild[found]};
        ++found;
    }
    wildcardCount = int(found);
    const std::span<Wild> wilds = Runs();
    int after = 0;
    for (size_t j = wilds.size(); j-- > 0;) {
        after += wilds[j].runLen;
        wilds[j].runAfter = after;
    }

    char* kept = reinterpret_cast<char*>(runs + found);
    if (len) std::memcpy(kept, t, len);
    kept[len] = 0;
    text = StrPtr(kept, len);
    return count * sizeof(MapPatternChar) + found * sizeof(Wild) + len + 1;
}

// The search: the head must meet the start of the subject and the last run its end. With two or
// more wildcards, the sets of feasible range ends are computed from the last wildcard back to
// the first, then each wildcard takes the longest range that still lets the rest match. This is
// the match that trying the longest range first with backtracking finds, in O(wildcards x
// subject length) steps instead of exponentially many (times a run's length where a run meets
// the subject at many places). The elements and positions looked at are taken from the budget,
// when there is one, as the search goes, a piece at a time, each followed by a look at the budget
// and at Ctrl-C (one match of a long path through a long line may compare billions of
// elements): the search gives up once it has used what was left or the work is interrupted.
template <class Subject>
bool MapPattern::MatchSubject(const Subject& s, MapMatchRanges* ranges, MapBudget* budget) const {
    class Charge {
    public:
        Charge(const Subject& s, MapBudget* budget) : s(s), budget(budget) { Plan(); }
        ~Charge() {
            if (budget) budget->TakeWork(MapBudget::MatchWork * (s.work - taken));
        }
        Charge(const Charge&) = delete;
        Charge& operator=(const Charge&) = delete;
        // False once the search is to give up.
        bool Going() { return s.work <= next || Look(); }

    private:
        bool Look() {
            if (stopped) return false;
            budget->TakeWork(MapBudget::MatchWork * (s.work - taken));
            taken = s.work;
            stopped = budget->Spent() || budget->Interrupted();
            Plan();
            return !stopped;
        }
        // The next look: a piece on, or sooner when the budget has less left (at once when the
        // search has given up).
        void Plan() {
            next = !budget   ? LLONG_MAX
                   : stopped ? -1
                             : taken + std::min(MatchPiece, std::max(0LL, budget->WorkLeft()) /
                                                                MapBudget::MatchWork);
        }
        const Subject& s;
        MapBudget* budget;
        long long taken = 0;  // elements taken from the budget so far
        long long next = 0;   // the count of elements at which to look next
        bool stopped = false;
    } charge{s, budget};
    const std::span<const Wild> wilds = Runs();

    const uint32_t n = s.Length();
    const uint32_t h = uint32_t(fixedLen);
    if (n < h) return false;
    // The head is most of what most lines compare: its elements are read through a local.
    const MapPatternChar* const head = chars.data();
    for (uint32_t i = 0; i < h; ++i)
        if (!s.Lit(head[i], i)) return false;
    if (wilds.empty()) return n == h;
    if (n - h < uint32_t(wilds[0].runAfter)) return false;

    const Wild& last = wilds.back();
    const uint32_t t = uint32_t(last.runLen);
    for (uint32_t i = 0; i < t; ++i)
        if (!s.Lit(chars[size_t(last.run) + i], n - t + i)) return false;
    auto isDots = [&](const Wild& w) { return chars[size_t(w.elem)].kind == Kind::Dots; };
    auto record = [&](const Wild& w, uint32_t from, uint32_t to) {
        if (ranges) ranges->range[chars[size_t(w.elem)].param] = {from, to};
    };
    const size_t k = wilds.size();
    if (k == 1) {
        uint32_t e = n - t;
        if (!isDots(last) && s.FirstStop(h, e) != e) return false;
        record(last, h, e);
        return true;
    }

    // Earliest start and latest end of wildcard j's range.
    auto minStart = [&](size_t j) { return h + uint32_t(wilds[0].runAfter - wilds[j].runAfter); };
    auto maxEnd = [&](size_t j) { return n - uint32_t(wilds[j].runAfter); };
    // A run may be as long as a line: its comparisons look as they go.
    auto runMatches = [&](const Wild& w, uint32_t at) {
        for (uint32_t i = 0; i < uint32_t(w.runLen); ++i) {
            if (!s.Lit(chars[size_t(w.run) + i], at + i)) return false;
            if ((i & LookMask) == LookMask && !charge.Going()) return false;
        }
        return true;
    };

    // Set j (j < k - 1): the ends e of wildcard j's range after which its run and everything
    // that follows can match. Set k - 1 holds which starts of the next wildcard can succeed.
    PositionSets sets(k, n + 1);
    const long long words = (static_cast<long long>(n) + 1) / 64 + 1;
    s.work += static_cast<long long>(k) * words;
    uint64_t* starts = sets.Set(k - 1);
    uint32_t nextMax = n - t;  // the largest end in the next wildcard's set
    bool nextAny = true;
    for (size_t j = k - 1; j-- > 0;) {
        if (!charge.Going()) return false;
        const Wild& next = wilds[j + 1];
        const uint32_t lo = minStart(j + 1), hi = maxEnd(j + 1);
        // Which starts p of the next wildcard reach an end in its set.
        auto nextEnds = [&](uint32_t e) {
            return j + 1 == k - 1 ? e == n - t : PositionSets::Has(sets.Set(j + 1), e);
        };
        bool dots = isDots(next);
        if (!dots) {
            std::fill(starts, starts + (size_t(n) + 1) / 64 + 1, 0);
            s.work += words;
            uint32_t nearestEnd = UINT32_MAX, nearestStop = UINT32_MAX;
            for (uint32_t p = hi + 1; p-- > lo;) {
                ++s.work;
                if ((p & LookMask) == 0 && !charge.Going()) return false;
                if (nextEnds(p)) nearestEnd = p;
                if (p < n && s.Stop(p)) nearestStop = p;
                if (nearestEnd != UINT32_MAX && nearestEnd <= nearestStop)
                    PositionSets::Put(starts, p);
            }
        }
        uint64_t* ends = sets.Set(j);
        const uint32_t len = uint32_t(wilds[j].runLen);
        bool any = false;
        uint32_t maxFound = 0;
        for (uint32_t e = minStart(j); e <= maxEnd(j); ++e) {
            uint32_t p = e + len;
            bool ok = dots ? nextAny && p <= nextMax : PositionSets::Has(starts, p);
            ++s.work;
            if (ok && runMatches(wilds[j], e)) {
                PositionSets::Put(ends, e);
                any = true;
                maxFound = e;
            }
            if (!charge.Going()) return false;
        }
        if (!any) return false;
        nextAny = any;
        nextMax = maxFound;
    }

    uint32_t p = h;
    for (size_t j = 0; j < k; ++j) {
        if (!charge.Going()) return false;
        const Wild& w = wilds[j];
        uint32_t hi = maxEnd(j);
        if (!isDots(w)) hi = s.FirstStop(p, hi);
        uint32_t e = UINT32_MAX;
        if (j == k - 1) {
            if (n - t >= p && n - t <= hi) e = n - t;
        } else {
            const uint64_t* ends = sets.Set(j);
            for (uint32_t q = hi + 1; q-- > p;) {
                ++s.work;
                if ((q & LookMask) == 0 && !charge.Going()) return false;
                if (PositionSets::Has(ends, q)) {
                    e = q;
                    break;
                }
            }
        }
        if (e == UINT32_MAX) return false;
        record(w, p, e);
        p = e + uint32_t(w.runLen);
    }
    return true;
}

int MapPattern::Match(const StrPtr& path, MapMatchRanges& ranges, MapBudget* budget) const {
    PathSubject s{reinterpret_cast<const unsigned char*>(path.Text()), path.Length()};
    bool ok = MatchSubject(s, &ranges, budget);
    if (Tunables::Get(DT_MAP) >= 6) {
        // Each element against the rest of the path it met.
        uint32_t pos = 0;
        for (const MapPatternChar& e : chars) {
            if (e.kind == Kind::End || pos > path.Length()) break;
            char shown = e.IsWild() ? (e.kind == Kind::Star   ? '*'
                                       : e.kind == Kind::Dots ? '.'
                                                              : '%')
                                    : char(e.c);
            DebugOut::Printf("matching %c vs %.*s\n", shown, int(path.Length() - pos),
                             path.Text() + pos);
            if (!ok) break;
            pos = e.IsWild() ? ranges.range[e.param].end : pos + 1;
        }
    }
    return ok ? 1 : 0;
}

void MapPattern::Expand(const StrPtr& source, StrBuf& out, const MapMatchRanges& ranges) const {
    const bool trace = Tunables::Get(DT_MAP) >= 6;
    if (trace) DebugOut::Printf("Expand %s\n", text.Text());
    out.Clear();
    out.Append(text.Text(), uint32_t(fixedLen));
    for (const Wild& w : Runs()) {
        const MapMatchRanges::Range& r = ranges.range[chars[size_t(w.elem)].param];
        // Ranges come from another half's match or join; never read outside the source.
        uint32_t from = std::min(r.start, source.Length());
        uint32_t to = std::min(r.end, source.Length());
        if (to > from) out.Append(source.Text() + from, to - from);
        if (trace)
            DebugOut::Printf("... %d %p to '%.*s'\n", chars[size_t(w.elem)].param,
                             static_cast<const void*>(source.Text() + from),
                             int(to > from ? to - from : 0), source.Text() + from);
        out.Append(text.Text() + w.runText, uint32_t(w.runLen));
    }
    out.Terminate();
    if (trace) DebugOut::Printf("Expanded to %s\n", out.Text());
}

StrPtr MapPattern::Slice(const StrPtr& source, const MapMatchRanges& ranges, int wild) const {
    const MapMatchRanges::Range& r = ranges.range[chars[size_t(Runs()[size_t(wild)].elem)].param];
    const uint32_t from = std::min(r.start, source.Length());
    const uint32_t to = std::min(r.end, source.Length());
    return StrPtr(source.Text() + from, to > from ? to - from : 0);
}

uint64_t MapPattern::ExpandedLength(const StrPtr& source, const MapMatchRanges& ranges) const {
    uint64_t total = uint64_t(fixedLen);
    const std::span<const Wild> wilds = Runs();
    for (size_t k = 0; k < wilds.size(); ++k)
        total += uint64_t(Slice(source, ranges, int(k)).Length()) + uint64_t(wilds[k].runLen);
    return total;
}

bool MapPattern::Expand(const StrPtr& source, StrBuf& out, const MapMatchRanges& ranges,
                        uint64_t total, MapBudget& budget) const {
    if (total > StrBuf::MaxLength - 1) budget.Exhaust();
    if (budget.Spent()) return false;
    if (total <= uint64_t(MapBudget::CopyPiece)) {
        Expand(source, out, ranges);
        budget.TakeWork(budget.OutputWork(static_cast<long long>(total)));
        return !budget.Spent();
    }
    const bool trace = Tunables::Get(DT_MAP) >= 6;
    if (trace) DebugOut::Printf("Expand %s\n", text.Text());
    out.Clear();
    // One block with room for the terminator: filled once, never grown.
    char* at = out.Alloc(uint32_t(total) + 1);
    out.SetLength(0);
    bool going = true;
    const auto copy = [&](const char* from, uint32_t n) {
        while (going && n) {
            const uint32_t piece = uint32_t(std::min<long long>(n, MapBudget::CopyPiece));
            std::memcpy(at, from, piece);
            at += piece;
            from += piece;
            n -= piece;
            budget.TakeWork(budget.OutputWork(piece));
            going = !budget.Spent() && !budget.Interrupted();
        }
    };
    copy(text.Text(), uint32_t(fixedLen));
    const std::span<const Wild> wilds = Runs();
    for (size_t k = 0; k < wilds.size(); ++k) {
        const Wild& w = wilds[k];
        const StrPtr s = Slice(source, ranges, int(k));
        if (trace)
            DebugOut::Printf("... %d %p to '%.*s'\n", chars[size_t(w.elem)].param,
                             static_cast<const void*>(s.Text()), int(s.Length()), s.Text());
        copy(s.Text(), s.Length());
        copy(text.Text() + w.runText, uint32_t(w.runLen));
    }
    if (!going) return false;
    out.SetLength(uint32_t(total));
    if (trace) DebugOut::Printf("Expanded to %s\n", out.Text());
    return true;
}

void MapPattern::Expand(const StrPtr& source, StrBuf& out, const MapMatchRanges& ranges,
                        const std::vector<uint32_t>& sourceTokens,
                        std::vector<uint32_t>& outTokens) const {
    Expand(source, out, ranges);
    outTokens.clear();
    if (sourceTokens.empty()) return;
    // The wildcards' slices lie between the same runs as in Expand: follow them.
    uint32_t at = uint32_t(fixedLen);
    for (const Wild& w : Runs()) {
        const MapMatchRanges::Range& r = ranges.range[chars[size_t(w.elem)].param];
        uint32_t from = std::min(r.start, source.Length());
        uint32_t to = std::min(r.end, source.Length());
        if (to > from) {
            auto k = std::lower_bound(sourceTokens.begin(), sourceTokens.end(), from);
            for (; k != sourceTokens.end() && *k < to; ++k) outTokens.push_back(at + *k - from);
            at += to - from;
        }
        at += uint32_t(w.runLen);
    }
}

int MapPattern::Compare(const MapPattern& other) const {
    // By kind pair (this, other): 0 equal, 1 this after, -1 this before, -2 compare the
    // characters, 2 equal slashes (go on).
    static const signed char order[6][6] = {
        {0, -1, -1, 0, 0, 0}, {1, -2, -2, 1, 1, 1}, {1, -2, 2, 1, 1, 1},
        {0, -1, -1, 0, 0, 0}, {0, -1, -1, 0, 0, 0}, {0, -1, -1, 0, 0, 0},
    };
    const int n = std::min(fixedLen, other.fixedLen);
    for (int i = 0; i < n; ++i)
        if (int d = chars[size_t(i)].Order(other.chars[size_t(i)].c)) return d;
    for (size_t i = size_t(n);; ++i) {
        const MapPatternChar& x = chars[i];
        const MapPatternChar& y = other.chars[i];
        int how = order[int(x.kind)][int(y.kind)];
        if (how == 2) continue;
        if (how != -2) return how;
        if (int d = x.Order(y.c)) return d;
    }
}

int MapPattern::MatchHead(const StrPtr& path, uint32_t& pos) const {
    const auto* p = reinterpret_cast<const unsigned char*>(path.Text());
    while (pos < uint32_t(fixedLen) && pos < path.Length()) {
        if (int d = chars[pos].Order(p[pos])) return -d;
        ++pos;
    }
    return path.Length() < uint32_t(fixedLen) ? -1 : 0;
}

int MapPattern::CommonPrefix(const MapPattern& other) const {
    int i = 0;
    while (i < fixedLen && IsLiteralKind(other.chars[size_t(i)].kind) &&
           !chars[size_t(i)].Order(other.chars[size_t(i)].c))
        ++i;
    return i;
}

int MapPattern::CompareHead(const MapPattern& other) const {
    const int n = std::min(fixedLen, other.fixedLen);
    for (int i = 0; i < n; ++i)
        if (int d = chars[size_t(i)].Order(other.chars[size_t(i)].c)) return -d;
    return 0;
}

int MapPattern::TailDiffers(const MapPattern& other) const {
    const int mine = Count() - tail, theirs = other.Count() - other.tail;
    const int n = std::min(mine, theirs);
    for (int i = 1; i <= n; ++i) {
        const MapPatternChar& x = chars[size_t(Count() - i)];
        const MapPatternChar& y = other.chars[size_t(other.Count() - i)];
        if (x.kind != y.kind || !x.Equal(y.c)) return 1;
    }
    return 0;
}

int MapPattern::Covers(const MapPattern& other, MapBudget* budget) const {
    PatternSubject s{other.chars.data(), uint32_t(other.Count())};
    return MatchSubject(s, nullptr, budget) ? 1 : 0;
}

int MapPattern::MatchesPrefix(const StrPtr& prefix, MapBudget* budget) const {
    const auto* p = reinterpret_cast<const unsigned char*>(prefix.Text());
    const uint32_t n = prefix.Length();
    const uint32_t h = std::min(uint32_t(fixedLen), n);
    if (budget) budget->TakeWork(h);
    for (uint32_t i = 0; i < h; ++i)
        if (!chars[i].Equal(p[i])) return 0;
    if (h == n) return 1;
    // The elements the half can stand at after each byte: a wildcard may cover nothing (so the
    // element after it joins the set) or take the byte ("..." any byte, '*' and "%%d" all but a
    // slash); a literal or slash element takes its own byte. Any element can still reach the end.
    // Each byte looks at every element a few times.
    const size_t end = chars.size() - 1;
    std::vector<char> at(end + 1, 0), next(end + 1, 0);
    auto close = [&](std::vector<char>& set) {
        for (size_t e = 0; e < end; ++e)
            if (set[e] && chars[e].IsWild()) set[e + 1] = 1;
    };
    at[h] = 1;
    close(at);
    for (uint32_t i = h; i < n; ++i) {
        if (budget) {
            budget->TakeWork(3 * (static_cast<long long>(end) + 1));
            if (budget->Spent() || budget->Interrupted()) return 0;
        }
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (size_t e = 0; e < end; ++e) {
            if (!at[e]) continue;
            const MapPatternChar& c = chars[e];
            if (c.kind == Kind::Dots || (c.IsWild() && p[i] != '/')) {
                next[e] = 1;
                any = true;
            } else if (!c.IsWild() && c.Equal(p[i])) {
                next[e + 1] = 1;
                any = true;
            }
        }
        if (!any) return 0;
        close(next);
        at.swap(next);
    }
    return 1;
}
