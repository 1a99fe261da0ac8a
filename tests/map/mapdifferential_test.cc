// Disambiguation and joins against a plain reading of them: every pair of lines joined in a
// nested loop, with no index to pick the pairs that can meet and no bounds on the work. Random
// views of 1 to 200 lines over a few letters, whose heads equal one another, extend one another
// or differ only in case, and whose tails differ in case, make many pairs meet and many that the
// index must skip; a pair skipped that would have met shows as a missing line. A mismatch prints
// the round's seed (Z8_FUZZ_SEED with Z8_FUZZ_ITERATIONS=1 runs that round alone), the view, and
// the fewest of its lines that still disagree. Small views of one kind of meeting each pin the
// cases down whatever the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "map/mapapi.h"
#include "map/mapeverypair.h"
#include "map/mapjoiner.h"
#include "map/maporacle.h"
#include "map/maptable.h"
#include "seededrandom.h"
#include "support/casemode.h"
#include "support/msgdb.h"
#include "support/tunables.h"

namespace {

using maporacle::Line;
using maporacle::LinesOf;
using maporacle::PairCount;
using maporacle::ResolveEveryPair;

StrPtr View(const std::string& s) {
    return StrPtr(s.data(), uint32_t(s.size()));
}

std::string Text(const Line& l) {
    return std::string(1, MapFlagChars[l.flag]) + l.left + " " + l.right;
}

std::string Text(const std::vector<Line>& lines) {
    std::string out;
    for (const Line& l : lines) out += "    " + Text(l) + "\n";
    return out;
}

void Fill(MapTable& t, int caseMode, const std::vector<Line>& lines) {
    t.SetCaseMode(caseMode);
    for (const Line& l : lines) t.Insert(View(l.left), View(l.right), MapFlag(l.flag));
}

// Empty when the results agree line for line; else where they part.
std::string Difference(const std::vector<Line>& want, const std::vector<Line>& got) {
    for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const bool same = i < want.size() && i < got.size() && want[i].flag == got[i].flag &&
                          want[i].left == got[i].left && want[i].right == got[i].right;
        if (!same)
            return "slot " + std::to_string(i) + " of " + std::to_string(want.size()) +
                   " expected / " + std::to_string(got.size()) + " made: expected '" +
                   (i < want.size() ? Text(want[i]) : "(none)") + "', made '" +
                   (i < got.size() ? Text(got[i]) : "(none)") + "'";
    }
    return "";
}

// Drops lines while the mismatch stays, so that a failure shows a view of a few lines.
template <class T>
std::vector<T> Shrink(std::vector<T> items,
                      const std::function<bool(const std::vector<T>&)>& fails) {
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (size_t i = items.size(); i-- > 0;) {
            std::vector<T> fewer = items;
            fewer.erase(fewer.begin() + long(i));
            if (fails(fewer)) {
                items = std::move(fewer);
                dropped = true;
            }
        }
    }
    return items;
}

// A join as every pair reads it: each line of a, newest first, with each line of b, newest
// first, until the result holds as many lines as the join may make, which leaves it empty. A
// pair that makes too many wildcards makes nothing more, and the join says why it lost lines.
struct Joined {
    std::vector<Line> lines;
    bool badJoin = false;
    bool full = false;
};

Joined JoinEveryPair(const MapTable& a, int side, const MapTable& b, int otherSide, bool compose,
                     PairCount* count = nullptr) {
    MapTable result;
    result.SetCaseMode(a.GetCaseMode());
    MapJoiner restricting;
    MapJoiner2 composer(side, otherSide);
    Joiner& joiner = compose ? static_cast<Joiner&>(composer) : restricting;
    const long long limit =
        std::min<long long>(Tunables::Get(TN_MAP_JOINMAX2),
                            a.Count() + b.Count() + (long long)Tunables::Get(TN_MAP_JOINMAX1));
    joiner.result = &result;
    joiner.limit = limit;
    Joined out;
    for (int i = a.Count() - 1; i >= 0 && result.Count() < limit; --i) {
        for (int k = b.Count() - 1; k >= 0 && result.Count() < limit; --k) {
            joiner.entry1 = a.Get(i);
            joiner.entry2 = b.Get(k);
            const int before = result.Count();
            MapPattern::Join(a.Get(i)->half[side], b.Get(k)->half[otherSide], joiner);
            out.badJoin |= joiner.badJoin != 0;
            if (count) count->Add(before, result.Count());
        }
    }
    result.ReverseOrder();
    out.full = result.Count() >= limit;
    if (!out.full) out.lines = LinesOf(result);
    return out;
}

// Empty when the table's own disambiguation resolves the view as every pair does, or fails as
// it must for a pair that makes more numbered wildcards than a joined line may hold.
std::string CheckResolve(int caseMode, const std::vector<Line>& view, PairCount* count = nullptr) {
    MapTable t;
    Fill(t, caseMode, view);
    bool overWild;
    const std::vector<Line> want = ResolveEveryPair(t, count, &overWild);
    const bool resolved = t.Disambiguate();
    if (overWild)
        return resolved || !t.Cut() || t.Count() ? "a pair over the wildcard limit did not fail"
                                                 : "";
    if (!resolved) return "Disambiguate gave up";
    return Difference(want, LinesOf(t));
}

// A view line together with the table (0 or 1) it belongs to, for joins.
struct Placed {
    int table;
    Line line;
};

// How two tables are joined.
struct JoinCase {
    int modeA, modeB;  // the tables' case modes
    bool self;         // the first table joined with itself
    bool translate;    // a translation on the second table before each join
    int side, otherSide;
};

// Empty when the join of side `side` of the first table with side otherSide of the second,
// restricting and composing, is what joining every pair makes. A translation builds the second
// table's search structure, on which a join must not depend.

std::string CheckJoins(const JoinCase& c, const std::vector<Placed>& lines,
                       PairCount* count = nullptr) {
    MapTable a, bOwn;
    a.SetCaseMode(c.modeA);
    bOwn.SetCaseMode(c.modeB);
    for (const Placed& p : lines)
        (p.table ? bOwn : a).Insert(View(p.line.left), View(p.line.right), MapFlag(p.line.flag));
    MapTable& b = c.self ? a : bOwn;
    for (bool compose : {false, true}) {
        const std::string what = compose ? "Join2: " : "Join: ";
        if (c.translate) {
            StrBuf out;
            b.Translate(c.otherSide, View("//a/b"), out);
        }
        const Joined want = JoinEveryPair(a, c.side, b, c.otherSide, compose, count);
        auto got = compose ? a.Join2(c.side, b, c.otherSide) : a.Join(c.side, b, c.otherSide);
        if (got->JoinError()) return what + "the join gave up";
        std::string diff = Difference(want.lines, LinesOf(*got));
        if (!diff.empty()) return what + diff;
        // The tables made here carry no reason of their own: the join's is its own.
        const bool reason = got->EmptyReason() == &MsgDb::ExcessiveWildcards;
        if (reason != (want.badJoin || want.full))
            return what + (reason ? "the excessive-combinations reason, but no pair made too "
                                    "many wildcards nor the result too many lines"
                                  : "no reason given for a pair with too many wildcards or a "
                                    "result with too many lines");
    }
    return "";
}

// Random halves: a head of folders (so that heads equal, prefix and extend one another, and
// differ only in case), then a body of letters, '/', '*', "%%n" and "...", or of letters and '/'
// alone, and often a literal tail that may differ from others in case only. Among the letters,
// '_' sorts between the upper and the lower case and a two-byte letter above them all, so that
// an index whose order folds case in one place and not in another loses lines. A body has at
// most three tokens: each wildcard more multiplies the ways two halves meet, and the time.
class Views {
public:
    explicit Views(uint64_t seed) : r(seed) {}

    size_t Below(size_t n) { return r.Below(n); }

    std::string Half(int depth) {
        static const char* const names[] = {"a", "A", "b", "ab", "Ab", "aB", "a_", "\xc3\xa9"};
        static const char* const letters[] = {"a", "A", "b", "_"};
        const auto name = [&] { return names[Below(8)]; };
        std::string s = "//";
        for (int d = int(Below(size_t(depth) + 1)); d > 0; --d) s += std::string(name()) + "/";
        if (Below(4) == 0) s += name();  // a head that stops inside a name
        const bool literalOnly = Below(5) == 0;
        int digit = 1;
        for (int n = int(Below(4)); n > 0; --n) {
            switch (literalOnly ? Below(2) : Below(7)) {
                case 0:
                    s += letters[Below(4)];
                    break;
                case 1:
                    s += '/';
                    break;
                case 2:
                case 3:
                    s += '*';
                    break;
                case 4:
                case 5:
                    s += "...";
                    break;
                case 6:
                    s += "%%" + std::to_string(digit++);
                    break;
            }
        }
        if (Below(2)) s += name();
        return s;
    }

    Line RandomLine(int depth) {
        // Includes most, then exclusions; every kind some.
        static const int kinds[] = {MapInclude, MapInclude, MapInclude, MapExclude, MapExclude,
                                    MapOverlay, MapHavemap, MapAtFlag,  MapAndmap};
        Line l{kinds[Below(9)], Half(depth), ""};
        // The other side often repeats the left side's wildcards, as views do.
        l.right = Below(2) ? Half(depth) : "//w" + l.left.substr(1);
        return l;
    }

    // 1 to 24 lines mostly, now and then up to 200: the deeper heads of the larger views keep
    // the pairs that meet to a few per line, as in real views.
    std::vector<Line> MakeView(size_t most) {
        const size_t n = 1 + Below(Below(8) ? std::min<size_t>(most, 24) : most);
        const int depth = 1 + int(n / 40);
        std::vector<Line> out;
        for (size_t i = 0; i < n; ++i) out.push_back(RandomLine(depth));
        return out;
    }

private:
    seeded::Random r;
};

// The case modes a round runs in: the table's mode (0 exact, 1 folding, -1 the process-wide
// mode) and the process-wide mode.
struct Modes {
    int table;
    int process;
};
const Modes modes[] = {
    {0, CaseSensitive},    {1, CaseSensitive}, {-1, CaseSensitive},
    {-1, CaseInsensitive}, {-1, CaseHybrid},   {0, CaseInsensitive},
};

class MapDifferential : public ::testing::Test {
protected:
    void TearDown() override {
        CaseMode = savedCase;
        Tunables::SetValue(TN_MAP_MAXWILD, savedWild);
        Tunables::SetValue(TN_MAP_JOINMAX1, savedJoinMax);
    }
    const int savedCase = CaseMode;
    const int savedWild = Tunables::Get(TN_MAP_MAXWILD);
    const int savedJoinMax = Tunables::Get(TN_MAP_JOINMAX1);
    const uint64_t seed = seeded::EnvNumber("Z8_FUZZ_SEED", 20250611);
};

// A line as the dump writes it: an optional kind character ("-+$@&"), the left half, a blank
// and the right half.
Line Parse(const std::string& text) {
    static const char kinds[] = "-+$@&";  // MapExclude onwards
    const char* kind = std::strchr(kinds, text[0]);
    const size_t at = kind && *kind ? 1 : 0;
    const size_t blank = text.find(' ');
    return {at ? int(kind - kinds) + 1 : int(MapInclude), text.substr(at, blank - at),
            text.substr(blank + 1)};
}

// Small views of one kind of meeting each, in the exact and the folding modes: whether the newer
// lines carve the oldest (the view grows) exactly or only when case folds, and that the
// disambiguation and the joins of the oldest lines with the newest agree with every pair.
TEST_F(MapDifferential, SmallViews) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;  // oldest first
        bool carvesExact, carvesFolded;
    };
    const Case cases[] = {
        {"heads that differ in case", {"//a/... //w/...", "//A/x/... //W/x/..."}, false, true},
        {"tails that differ in case", {"//d/...x //w/...x", "//d/*/...X //v/*/...X"}, false, true},
        {"a long tail against a head", {"//a/...bC //w/...bC", "//a/x/*Bc //v/x/*Bc"}, false, true},
        {"a newer head that prefixes the older",
         {"//ab/... //w/ab/...", "//a... //v/a..."},
         true,
         true},
        {"an older head that prefixes the newer",
         {"//a... //w/a...", "//ab/x //v/ab/x"},
         true,
         true},
        {"equal heads", {"//a/b/... //x/...", "//a/b/*.c //y/*.c"}, true, true},
        {"numbered wildcards", {"//a/%%1/... //w/%%1/...", "//a/x/%%1 //v/x/%%1"}, true, true},
        {"no wildcards", {"//a/b //w/b", "//a/b //v/b"}, true, true},
        {"no wildcards in case", {"//a/b //w/b", "//a/B //v/B"}, false, true},
        {"a line without wildcards carves", {"//a/... //w/...", "//a/b //v/b"}, true, true},
        {"an andmap carves on the right", {"//a/... //w/...", "&//b/... //w/..."}, true, true},
        {"an andmap carves nothing on the left",
         {"//a/... //w/...", "&//a/... //v/..."},
         false,
         false},
        {"overlays and havemaps carve nothing",
         {"//a/... //w/...", "+//a/... //w/...", "$//a/... //w/..."},
         false,
         false},
        {"'@' lines carve", {"//a/... //w/...", "@//a/x/... //v/..."}, true, true},
        {"exclusions are not carved", {"-//a/... //w/...", "//a/... //w/..."}, false, false},
    };
    const Modes fixtureModes[] = {
        {0, CaseSensitive}, {1, CaseSensitive}, {-1, CaseInsensitive}, {-1, CaseHybrid}};
    for (const Case& c : cases) {
        std::vector<Line> view;
        for (const std::string& text : c.lines) view.push_back(Parse(text));
        for (const Modes& m : fixtureModes) {
            CaseMode = m.process;
            const bool folds = m.table == 1 || m.process == CaseInsensitive;
            const std::string what = std::string(c.what) + ", mode " + std::to_string(m.table) +
                                     "/" + std::to_string(m.process);
            MapTable t;
            Fill(t, m.table, view);
            EXPECT_EQ(ResolveEveryPair(t).size() > view.size(),
                      folds ? c.carvesFolded : c.carvesExact)
                << what;
            EXPECT_EQ(CheckResolve(m.table, view), "") << what;
            std::vector<Placed> lines;
            for (size_t i = 0; i < view.size(); ++i)
                lines.push_back({i + 1 == view.size(), view[i]});
            for (int side = 0; side < 2; ++side)
                for (int otherSide = 0; otherSide < 2; ++otherSide)
                    EXPECT_EQ(CheckJoins({m.table, m.table, false, false, side, otherSide}, lines),
                              "")
                        << what << ", side " << side << " with " << otherSide;
        }
    }
}

// Empty when the view resolves as every pair does; else what differs, with the round's seed and
// settings, the view and the fewest of its lines that still disagree.
std::string ResolveFailure(uint64_t seed, const Modes& m, const std::vector<Line>& view,
                           PairCount* pairs) {
    const std::string diff = CheckResolve(m.table, view, pairs);
    if (diff.empty()) return "";
    const auto fewest = Shrink<Line>(
        view, [&](const std::vector<Line>& v) { return !CheckResolve(m.table, v).empty(); });
    return "seed " + std::to_string(seed) + ", table case mode " + std::to_string(m.table) +
           ", CaseMode " + std::to_string(m.process) + ", map.maxwild " +
           std::to_string(Tunables::Get(TN_MAP_MAXWILD)) + ": " + diff + "\nview, oldest first:\n" +
           Text(view) + "fewest lines that disagree (" + CheckResolve(m.table, fewest) + "):\n" +
           Text(fewest);
}

TEST_F(MapDifferential, DisambiguateResolvesAsEveryPair) {
    const uint64_t rounds = seeded::EnvNumber("Z8_FUZZ_ITERATIONS", 400);
    PairCount pairs;
    for (uint64_t round = 0; round < rounds; ++round) {
        Views views(seed + round);
        const Modes m = modes[views.Below(6)];
        CaseMode = m.process;
        // Now and then a join may number fewer wildcards, so that more pairs are bad joins.
        Tunables::SetValue(TN_MAP_MAXWILD, views.Below(6) ? savedWild : 1 + int(views.Below(3)));
        const std::vector<Line> view = views.MakeView(200);
        const std::string failure = ResolveFailure(seed + round, m, view, &pairs);
        if (!failure.empty()) FAIL() << failure;
    }
    // The views made both kinds of pairs in plenty.
    EXPECT_GT(pairs.met, 1000);
    EXPECT_GT(pairs.missed, 10000);
}

TEST_F(MapDifferential, JoinsMakeWhatEveryPairMakes) {
    const uint64_t rounds = seeded::EnvNumber("Z8_FUZZ_ITERATIONS", 300);
    PairCount pairs;
    for (uint64_t round = 0; round < rounds; ++round) {
        Views views(seed + round);
        const Modes m = modes[views.Below(6)];
        JoinCase c;
        c.modeA = m.table;
        // The second table in a mode of its own now and then.
        c.modeB = views.Below(3) ? m.table : int(views.Below(3)) - 1;
        c.self = views.Below(8) == 0;
        c.translate = views.Below(2);
        c.side = int(views.Below(2));
        c.otherSide = int(views.Below(2));
        CaseMode = m.process;
        Tunables::SetValue(TN_MAP_MAXWILD, views.Below(6) ? savedWild : 1 + int(views.Below(3)));
        // Now and then a join limit that the result reaches.
        Tunables::SetValue(TN_MAP_JOINMAX1,
                           views.Below(8) ? savedJoinMax : 1 + int(views.Below(30)));
        std::vector<Placed> lines;
        for (const Line& l : views.MakeView(100)) lines.push_back({0, l});
        if (!c.self)
            for (const Line& l : views.MakeView(100)) lines.push_back({1, l});
        const std::string diff = CheckJoins(c, lines, &pairs);
        if (diff.empty()) continue;
        const auto fewest = Shrink<Placed>(
            lines, [&](const std::vector<Placed>& v) { return !CheckJoins(c, v).empty(); });
        const auto show = [](const std::vector<Placed>& v) {
            std::string out;
            for (int t = 0; t < 2; ++t) {
                out += t ? "  second table:\n" : "  first table:\n";
                for (const Placed& p : v)
                    if (p.table == t) out += "    " + Text(p.line) + "\n";
            }
            return out;
        };
        FAIL() << "seed " << seed + round << ", side " << c.side << " with side " << c.otherSide
               << ", case modes " << c.modeA << " and " << c.modeB << ", CaseMode " << m.process
               << ", map.maxwild " << Tunables::Get(TN_MAP_MAXWILD) << ", map.joinmax1 "
               << Tunables::Get(TN_MAP_JOINMAX1) << (c.self ? ", joined with itself" : "")
               << (c.translate ? ", translated first" : "") << ": " << diff << "\nview:\n"
               << show(lines) << "fewest lines that disagree (" << CheckJoins(c, fewest) << "):\n"
               << show(fewest);
    }
    EXPECT_GT(pairs.met, 1000);
    EXPECT_GT(pairs.missed, 10000);
}

// A view line into a map, with the kinds a map takes (havemaps as overlays, '@' lines as
// includes).
void Insert(MapApi& m, const Line& l) {
    const int type = l.flag == MapExclude                           ? MapApi::Exclude
                     : l.flag == MapOverlay || l.flag == MapHavemap ? MapApi::Overlay
                     : l.flag == MapAndmap                          ? MapApi::Andmap
                                                                    : MapApi::Include;
    m.Insert(View(l.left), View(l.right), type);
}

// What a map reads as: its lines, or its failure, and every translation of the paths both ways.
std::string Reading(MapApi& m, const std::vector<std::string>& paths) {
    if (const ErrorId* failure = m.Failure()) return "failed " + std::to_string(failure->code);
    std::string out;
    for (int i = 0; i < m.Count(); ++i)
        out += std::to_string(m.Type(i)) + m.Lhs(i)->Text() + " " + m.Rhs(i)->Text() + "\n";
    StrArray all;
    for (const std::string& p : paths)
        for (MapDirection dir : {MapDirection::LeftToRight, MapDirection::RightToLeft}) {
            out += p + (dir == MapDirection::LeftToRight ? " ->" : " <-");
            m.TranslateArray(View(p), all, dir);
            for (int i = 0; i < all.Count(); ++i) out += std::string(" ") + all.Get(i)->Text();
            out += "\n";
        }
    return out;
}

// Paths that the view's halves match: each wildcard replaced by a few characters ("..." now
// and then by a slash too).
std::vector<std::string> PathsOf(Views& views, const std::vector<Line>& view) {
    static const char* const parts[] = {"", "a", "A_", "b/a"};
    std::vector<std::string> paths;
    for (const Line& l : view)
        for (const std::string* half : {&l.left, &l.right})
            for (int k = 0; k < 2; ++k) {
                std::string p;
                for (const maporacle::Token& t : maporacle::Tokens(*half))
                    p += t.c ? std::string(1, t.c) : parts[views.Below(t.slash ? 4 : 3)];
                paths.push_back(p);
            }
    return paths;
}

// The lines of a map, as kind and texts, their sides exchanged when swap is set.
std::vector<std::string> LineTexts(MapApi& m, bool swap = false) {
    std::vector<std::string> out;
    for (int i = 0; i < m.Count(); ++i) {
        const std::string l = m.Lhs(i)->Text(), r = m.Rhs(i)->Text();
        out.push_back(std::to_string(m.Type(i)) + (swap ? r + " " + l : l + " " + r));
    }
    return out;
}

// A map read, then given more lines, reads as the same lines inserted at once, and so does its
// copy; the reverse of either (read or not) reads the same: the resolved lines with their sides
// exchanged, in order, and the exclusions that resolving them carves.
TEST_F(MapDifferential, ReadAfterInsertsAndReverseResolveOnce) {
    const uint64_t rounds = seeded::EnvNumber("Z8_FUZZ_ITERATIONS", 200);
    const int processModes[] = {CaseSensitive, CaseInsensitive, CaseHybrid};
    for (uint64_t round = 0; round < rounds; ++round) {
        Views views(seed + round);
        CaseMode = processModes[views.Below(3)];
        const std::vector<Line> view = views.MakeView(60);
        const std::vector<std::string> paths = PathsOf(views, view);
        const size_t split = views.Below(view.size() + 1);
        MapApi once, late;
        for (const Line& l : view) Insert(once, l);
        for (size_t i = 0; i < view.size(); ++i) {
            if (i == split || views.Below(8) == 0) late.Count();
            Insert(late, view[i]);
        }
        const std::string where = "seed " + std::to_string(seed + round) + ", view:\n" + Text(view);
        auto unread = late.Reverse();
        const std::string want = Reading(once, paths);
        ASSERT_EQ(Reading(late, paths), want) << where;
        ASSERT_EQ(Reading(*late.Copy(), paths), want) << where;
        const std::string reversed = Reading(*unread, paths);
        ASSERT_EQ(Reading(*late.Reverse(), paths), reversed) << where;
        ASSERT_EQ(Reading(*once.Reverse(), paths), reversed) << where;
        if (once.Failure()) continue;
        const std::vector<std::string> swapped = LineTexts(once, true);
        const std::vector<std::string> lines = LineTexts(*unread);
        size_t found = 0;
        for (size_t i = 0; i < lines.size() && found < swapped.size(); ++i)
            found += lines[i] == swapped[found];
        ASSERT_EQ(found, swapped.size()) << where << "reversed:\n" << reversed;
    }
}

// Every translation of the paths through the table both ways: Translate's, then TranslateAll's.
std::string Translations(MapTable& t, const std::vector<std::string>& paths) {
    std::string out;
    StrBuf one;
    for (const std::string& p : paths)
        for (int side = 0; side < 2; ++side) {
            out += p + (side ? " <-" : " ->");
            out += t.Translate(side, View(p), one) ? std::string(" ") + one.Text() : " (none)";
            out += " |";
            for (const MapResult& r : t.TranslateAll(side, View(p)))
                out += std::string(" ") + r.text.Text();
            out += "\n";
        }
    return out;
}

// The table's lines resolved without bounds, the exclusions that repeat one above them left out
// or kept; false when the resolution failed.
bool Resolve(MapTable& t, MapTable::Repeats repeats) {
    MapBudget unbounded = MapBudget::Unbounded();
    return t.Disambiguate(&unbounded, repeats);
}

// A new table of another's lines (their halves as compiled), their sides exchanged when swap is
// set, then more lines: what reverse() and lines inserted into a map read or joined make.
std::unique_ptr<MapTable> Refill(const MapTable& from, bool swap, const std::vector<Line>& more) {
    auto to = std::make_unique<MapTable>();
    to->SetCaseMode(from.GetCaseMode());
    for (int i = 0; i < from.Count(); ++i) {
        const MapEntry& e = *from.Get(i);
        to->Insert(e.half[swap ? 1 : 0], e.half[swap ? 0 : 1], e.flag);
    }
    for (const Line& l : more) to->Insert(View(l.left), View(l.right), MapFlag(l.flag));
    return to;
}

// Lines resolved again, as reverse() and a join given more lines resolve them, carve out anew
// what they carved before: the exclusions made again are left out, and that changes no
// translation. In these three lines the exclusion that the first resolution made above the
// overlay carves the first line on its right side in the second (so that no pair of lines
// resolved together may be passed over): at every resolution the table translates as the one
// that keeps the repeats.
TEST_F(MapDifferential, ResolvingAgainCarvesAnew) {
    auto dropped = std::make_unique<MapTable>(), kept = std::make_unique<MapTable>();
    const std::vector<Line> view = {Parse("//a/... //x/..."), Parse("+//b/... //x/..."),
                                    Parse("//b/y/... //z/y/...")};
    Fill(*dropped, 0, view);
    Fill(*kept, 0, view);
    const std::vector<std::string> paths = {"//a/y/f", "//a/f", "//b/y/f", "//x/y/f", "//z/y/f"};
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(Resolve(*dropped, MapTable::Repeats::Dropped));
        ASSERT_TRUE(Resolve(*kept, MapTable::Repeats::Kept));
        EXPECT_EQ(Translations(*dropped, paths), Translations(*kept, paths)) << round;
        StrBuf out;
        EXPECT_EQ(dropped->Translate(0, View("//a/y/f"), out) != nullptr, round == 0) << round;
        dropped = Refill(*dropped, false, {});
        kept = Refill(*kept, false, {});
    }
}

// Random views of every kind of line, in every case mode, resolved, then their lines resolved
// again with the sides exchanged, then once more with more lines: at each resolution the table
// that leaves out the exclusions made again translates every path both ways as the one that
// keeps them, with Translate and TranslateAll, or both fail alike.
TEST_F(MapDifferential, RepeatsLeftOutChangeNoTranslation) {
    const uint64_t rounds = seeded::EnvNumber("Z8_FUZZ_ITERATIONS", 300);
    long long repeats = 0, differed = 0;
    for (uint64_t round = 0; round < rounds; ++round) {
        Views views(seed + round);
        const Modes m = modes[views.Below(6)];
        CaseMode = m.process;
        Tunables::SetValue(TN_MAP_MAXWILD, views.Below(8) ? savedWild : 1 + int(views.Below(3)));
        const std::vector<Line> view = views.MakeView(40), more = views.MakeView(8);
        std::vector<std::string> paths = PathsOf(views, view);
        for (const std::string& p : PathsOf(views, more)) paths.push_back(p);
        auto dropped = std::make_unique<MapTable>(), kept = std::make_unique<MapTable>();
        Fill(*dropped, m.table, view);
        Fill(*kept, m.table, view);
        for (int stage = 0; stage < 3; ++stage) {
            const std::string where = "seed " + std::to_string(seed + round) + ", stage " +
                                      std::to_string(stage) + ", view:\n" + Text(view);
            const bool resolved = Resolve(*dropped, MapTable::Repeats::Dropped);
            ASSERT_EQ(resolved, Resolve(*kept, MapTable::Repeats::Kept)) << where;
            ASSERT_EQ(dropped->Cut(), kept->Cut()) << where;
            if (!resolved) break;
            ASSERT_EQ(Translations(*dropped, paths), Translations(*kept, paths)) << where;
            repeats += kept->Count() - dropped->Count();
            differed += kept->Count() != dropped->Count();
            const std::vector<Line> none;
            dropped = Refill(*dropped, stage == 0, stage == 1 ? more : none);
            kept = Refill(*kept, stage == 0, stage == 1 ? more : none);
        }
    }
    // Many views made exclusions again, and left out many of them.
    EXPECT_GT(differed, long(rounds) / 4);
    EXPECT_GT(repeats, 10 * long(rounds));
}

// The reverse of a read view is its resolved lines with their sides exchanged, resolved again as
// lines inserted so; where those lines are includes and exclusions whose includes are exact (the
// same wildcards on both sides, each half splitting a path in one way only), resolving them again
// makes only exclusions that change no translation, and the reverse reads as the lines exchanged,
// unresolved. Either way it translates every path both ways, with Translate and TranslateAll, as
// the lines exchanged and resolved again do. Views of exact lines (now and then with an overlay or
// an and-line among them, which must be resolved again) and views of every kind of line.
// Empty when the reverse of the view (read first) translates the paths both ways as its lines
// read, exchanged and resolved again, do, and, when those lines reverse by being exchanged
// (exchange says so), holds just them; else what differs.
std::string ReverseDifference(const std::vector<Line>& view, const std::vector<std::string>& paths,
                              bool& exchange) {
    exchange = false;
    MapApi map;
    for (const Line& l : view) Insert(map, l);
    std::unique_ptr<MapApi> reversed = map.Reverse();
    if (!reversed) return "no reverse";
    if (map.Failure()) return "";
    std::unique_ptr<MapTable> again = Refill(map.Table(), true, {});
    if (!Resolve(*again, MapTable::Repeats::Dropped)) return "";
    const std::string got = Translations(reversed->Table(), paths);
    const std::string want = Translations(*again, paths);
    if (got != want) return "translations differ, reversed:\n" + got + "resolved again:\n" + want;
    MapBudget unbounded = MapBudget::Unbounded();
    exchange = map.Table().ReversesResolved(unbounded);
    if (exchange && LineTexts(*reversed) != LineTexts(map, true))
        return "the lines exchanged are not the reverse's";
    return "";
}

TEST_F(MapDifferential, ReverseTranslatesAsTheLinesReadResolvedAgain) {
    const uint64_t rounds = seeded::EnvNumber("Z8_FUZZ_ITERATIONS", 300);
    const int processModes[] = {CaseSensitive, CaseInsensitive, CaseHybrid};
    long long exchanged = 0;
    for (uint64_t round = 0; round < rounds; ++round) {
        Views views(seed + round);
        CaseMode = processModes[views.Below(3)];
        std::vector<Line> view;
        const size_t shape = views.Below(4);
        if (shape == 0) {
            // Both sides a body of letters, '/' and wildcards under their own roots, the right
            // one with its letters changed now and then: the same wildcards, but halves that may
            // split a path more than one way.
            for (size_t n = 2 + views.Below(20); n > 0; --n) {
                const std::string body = views.Half(1).substr(2);
                std::string other = body;
                for (char& c : other)
                    if (std::isalpha(static_cast<unsigned char>(c)) && views.Below(3) == 0)
                        c = c == 'a' ? 'b' : 'a';
                view.push_back({views.Below(4) ? MapInclude : MapExclude,
                                "//" + std::string(views.Below(2) ? "a" : "b") + "/" + body,
                                "//w/" + other});
            }
        } else if (shape < 3) {
            std::mt19937 rng(uint32_t(seed + round));
            const std::vector<int> kinds = {MapInclude, MapInclude, MapInclude, MapExclude};
            for (size_t n = 2 + views.Below(30); n > 0; --n)
                view.push_back(maporacle::RandomLine(rng, kinds));
            if (views.Below(4) == 0)
                view.insert(view.begin() + long(views.Below(view.size())),
                            maporacle::RandomLine(rng, {MapOverlay, MapAndmap}));
        } else {
            view = views.MakeView(40);
        }
        const std::vector<std::string> paths = PathsOf(views, view);
        bool exchange = false;
        const std::string diff = ReverseDifference(view, paths, exchange);
        exchanged += exchange;
        if (diff.empty()) continue;
        const auto fewest = Shrink<Line>(view, [&](const std::vector<Line>& v) {
            bool e;
            return !ReverseDifference(v, paths, e).empty();
        });
        FAIL() << "seed " << seed + round << ", CaseMode " << CaseMode << ": " << diff
               << "\nview, oldest first:\n"
               << Text(view) << "fewest lines that disagree:\n"
               << Text(fewest);
    }
    // Many views were reversed by exchanging their lines.
    EXPECT_GT(exchanged, long(rounds) / 4);

    // Views that must be resolved again, one for each kind of line that may not be exchanged: an
    // overlay; an include whose halves hold different wildcards; one whose halves split a path
    // two ways (each translates a path otherwise once resolved again).
    struct Case {
        std::vector<std::string> lines;  // oldest first
        std::string path;
    };
    const Case cases[] = {
        {{"... ...", "+b*/b a*/a", "b/b a/b"}, "a/a"},
        {{"///b //...", "-// //w/"}, "//"},
        {{"//a/*A*A //w/*a*a", "-//b/b* //w/a*"}, "//w/A_aaa"},
    };
    for (const Case& c : cases) {
        std::vector<Line> view;
        for (const std::string& text : c.lines) view.push_back(Parse(text));
        for (int mode : processModes) {
            CaseMode = mode;
            bool exchange;
            EXPECT_EQ(ReverseDifference(view, {c.path}, exchange), "")
                << c.lines[0] << ", CaseMode " << mode;
        }
    }

    // The reverse of a read view of 5,000 projects under 10 exclusions of file types (105,010
    // lines) is a copy of its lines: a fraction of the work their resolution took, where
    // resolving them again took more than it.
    MapApi projects;
    for (int i = 0; i < 5000; ++i) {
        const std::string p = "p" + std::to_string(i);
        projects.Insert(View("//depot/" + p + "/..."), View("//ws/" + p + "/..."), MapApi::Include);
    }
    for (int j = 0; j < 10; ++j) {
        const std::string x = "/.../*.o" + std::to_string(j);
        projects.Insert(View("//depot" + x), View("//ws" + x), MapApi::Exclude);
    }
    MapBudget resolving, reversing;
    ASSERT_EQ(projects.Failure(&resolving), nullptr);
    ASSERT_EQ(projects.Count(), 105010);
    std::unique_ptr<MapApi> reversed = projects.Reverse(&reversing);
    ASSERT_NE(reversed, nullptr);
    ASSERT_EQ(reversed->Failure(&reversing), nullptr);
    EXPECT_EQ(reversed->Count(), 105010);
    EXPECT_LT(reversing.Used(), resolving.Used() / 2);
}

// Views made of a few lines, each copied and the copies interleaved, so that the carved table's
// look-back of eight lines sees some of a copy's lines again and not others; and halves whose
// heads are alike, whose anchors (the run at the first slash past a '*' or "%%n") tell them
// apart or not. Both resolve as every pair does.
std::string AnchoredHalf(Views& views) {
    static const char* const firsts[] = {"*", "x*", "*x", "%%1", "*_", "...", "x"};
    static const char* const runs[] = {"p", "P", "p1", "p1x", "q", ""};
    static const char* const rests[] = {"/...", "/*", "", "/x", "...", "*/p"};
    return std::string("//a/") + firsts[views.Below(7)] + "/" + runs[views.Below(6)] +
           rests[views.Below(6)];
}

TEST_F(MapDifferential, CopiesAndAnchorsResolveAsEveryPair) {
    const uint64_t rounds = seeded::EnvNumber("Z8_FUZZ_ITERATIONS", 300);
    PairCount pairs;
    for (uint64_t round = 0; round < rounds; ++round) {
        Views views(seed + round);
        const Modes m = modes[views.Below(6)];
        CaseMode = m.process;
        std::vector<Line> pool;
        const size_t distinct = 1 + views.Below(6);
        static const int kinds[] = {MapInclude, MapInclude, MapInclude, MapExclude,
                                    MapOverlay, MapAtFlag,  MapAndmap};
        for (size_t i = 0; i < distinct; ++i) {
            if (views.Below(2)) {
                pool.push_back(views.RandomLine(1));
                continue;
            }
            const std::string left = AnchoredHalf(views);
            pool.push_back({kinds[views.Below(7)], left,
                            views.Below(2) ? "//w" + left.substr(1) : AnchoredHalf(views)});
        }
        std::vector<Line> view;
        for (size_t n = 1 + views.Below(60); n > 0; --n)
            view.push_back(pool[views.Below(distinct)]);
        const std::string failure = ResolveFailure(seed + round, m, view, &pairs);
        if (!failure.empty()) FAIL() << failure;
    }
    EXPECT_GT(pairs.met, 1000);
    EXPECT_GT(pairs.missed, 1000);
}

}  // namespace
