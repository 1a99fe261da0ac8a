// MapPattern: compiling, matching (against a literal backtracking reading, and on long paths),
// expanding, the orderings, coverage, and joins checked against every short path.
#include "map/mappattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "map/mapbudget.h"
#include "map/mapjoiner.h"
#include "map/maporacle.h"
#include "map/mapstore.h"
#include "support/casemode.h"
#include "support/tunables.h"
#include "support/workinterrupt.h"

namespace {

MapPattern Pat(const std::string& text, int caseMode = -1) {
    MapPattern p;
    p.SetCaseMode(caseMode);
    p.Set(StrPtr(text.data(), uint32_t(text.size())));
    return p;
}

StrPtr View(const std::string& s) {
    return StrPtr(s.data(), uint32_t(s.size()));
}

// The wildcard parameters of a half, in order.
std::vector<int> Params(const MapPattern& p) {
    std::vector<int> out;
    for (int i = 0; i < p.Count(); ++i)
        if (p.Chars()[i].IsWild()) out.push_back(p.Chars()[i].param);
    return out;
}

// What each wildcard matched, in order; empty and false when the path does not match.
bool MatchParts(const MapPattern& p, const std::string& path, std::vector<std::string>& parts) {
    MapMatchRanges r;
    parts.clear();
    if (!p.Match(View(path), r)) return false;
    for (int param : Params(p))
        parts.push_back(
            path.substr(r.range[param].start, r.range[param].end - r.range[param].start));
    return true;
}

// Restores the process-wide settings a test changes.
class MapPatternSettings : public ::testing::Test {
protected:
    void TearDown() override {
        CaseMode = savedCase;
        Tunables::SetValue(TN_MAP_MAXWILD, savedMaxWild);
        Tunables::SetValue(DT_MAP, savedDebug);
    }
    int savedCase = CaseMode;
    int savedMaxWild = Tunables::Get(TN_MAP_MAXWILD);
    int savedDebug = Tunables::Get(DT_MAP);
};

TEST(MapPattern, Compile) {
    struct Case {
        std::string text;
        int fixedLen;
        std::vector<int> params;
        std::string tail;
    } cases[] = {
        {"//depot/.../*.c", 8, {20, 10}, ".c"},
        {"a%b", 3, {}, "a%b"},
        {"a.b", 3, {}, "a.b"},
        {"a..b", 4, {}, "a..b"},
        {"%%1%%1", 0, {1, 1}, ""},
        {"%%x%", 4, {}, "%%x%"},
        {"//d/....", 4, {20}, "."},
        {"*", 0, {10}, ""},
        {"", 0, {}, ""},
        // Beyond ten of a kind, or twenty in all, wildcard characters are literal.
        {"***********", 0, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, "*"},
        {"%%0%%1%%2%%3%%4%%5%%6%%7%%8%%9%%1*", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, ""},
        {"**********..............................x",
         0,
         {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29},
         "x"},
        {"**********" + std::string(33, '.'),
         0,
         {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29},
         "..."},
    };
    for (const Case& c : cases) {
        MapPattern p = Pat(c.text);
        EXPECT_EQ(p.FixedLen(), c.fixedLen) << c.text;
        EXPECT_EQ(Params(p), c.params) << c.text;
        EXPECT_EQ(p.WildcardCount(), int(c.params.size())) << c.text;
        EXPECT_EQ(p.IsWild(), p.FixedLen() < p.Count() ? 1 : 0) << c.text;
        std::string tail;
        for (int i = p.Tail(); i < p.Count(); ++i) tail += char(p.Chars()[i].c);
        EXPECT_EQ(tail, c.tail) << c.text;
    }
    // The eleventh "*" reads as a literal and matches only itself.
    MapPattern p = Pat("***********");
    MapMatchRanges r;
    EXPECT_TRUE(p.Match(StrPtr("ab*", 3), r));
    EXPECT_FALSE(p.Match(StrPtr("ab", 2), r));
}

// A half's compiled form is one block: its own, or a store's. Copies, moves and setting a half
// from its own text keep what it says.
TEST(MapPattern, CopiesMovesAndPlacedHalves) {
    const std::string longText = "//d/" + std::string(3000, 'x') + "/.../*.c";
    for (const std::string& text : {std::string("//d/.../*.c"), std::string("%%1/a"), longText}) {
        const MapPattern fresh = Pat(text);
        MapPattern copy(fresh);
        EXPECT_TRUE(copy.Same(fresh)) << text;
        EXPECT_NE(copy.Text().Text(), fresh.Text().Text());
        EXPECT_EQ(copy.FixedLen(), fresh.FixedLen());
        EXPECT_EQ(Params(copy), Params(fresh));

        // Set from its own text, and into a block used before by a longer or shorter text.
        copy.Set(copy.Text());
        EXPECT_TRUE(copy.Same(fresh)) << text;
        MapPattern reused = Pat("//other/.../" + std::string(200, 'y'));
        reused.Set(View(text));
        EXPECT_TRUE(reused.Same(fresh)) << text;
        reused = Pat("a");
        reused = fresh;
        EXPECT_TRUE(reused.Same(fresh)) << text;

        MapPattern moved(std::move(copy));
        EXPECT_TRUE(moved.Same(fresh)) << text;
        EXPECT_EQ(copy.Count(), -1);
        EXPECT_STREQ(copy.Text().Text(), "");

        // Placed in a store: compiled there or copied there, it says the same, and a copy taken
        // from it outlives the store's pieces.
        MapPattern placed, set, kept;
        {
            MapStore store;
            placed.CopyIn(store, fresh);
            set.SetIn(store, View(text));
            EXPECT_TRUE(placed.Same(fresh)) << text;
            EXPECT_TRUE(set.Same(fresh)) << text;
            kept = set;
        }
        EXPECT_TRUE(kept.Same(fresh)) << text;
        MapMatchRanges r;
        EXPECT_EQ(kept.Match(View(text), r), fresh.Match(View(text), r)) << text;
    }
}

TEST_F(MapPatternSettings, Match) {
    struct Case {
        std::string pattern, path;
        bool match;
        std::vector<std::string> parts;
        int caseMode = -1;
    } cases[] = {
        {"//d/*", "//d/x", true, {"x"}},
        {"//d/*", "//d/x/y", false, {}},
        {"//d/...", "//d/x/y", true, {"x/y"}},
        {"//d/...", "//d/", true, {""}},
        {"//d/...", "//d", false, {}},
        {"//d/*/x.c", "//d/ab/x.c", true, {"ab"}},
        {"//d/*/x.c", "//d/ab/y.c", false, {}},
        {"//d/.../...", "//d/a/b", true, {"a", "b"}},
        {"//d/.../x/...", "//d/x/x/x/f", true, {"x/x", "f"}},
        {"//d/*.*", "//d/a.b.c", true, {"a.b", "c"}},
        {"//d/%%2/%%1", "//d/a/b", true, {"a", "b"}},
        {"//d/...*", "//d/a/b", true, {"a/b", ""}},
        {"//d/*...", "//d/a/b", true, {"a", "/b"}},
        {"//d/x", "//d/x", true, {}},
        {"//d/x", "//d/xy", false, {}},
        {"//d/x", "//d/", false, {}},
        {"*/*", "a/b/c", false, {}},
        {"%%1", "a/b", false, {}},
        {"//D/*", "//d/x", false, {}},
        {"//D/*", "//d/x", true, {"x"}, 1},
        {"//d/*.C", "//d/x.c", true, {"x"}, 1},
        {"//d/*.c", "//d/x.C", false, {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> parts;
        EXPECT_EQ(MatchParts(Pat(c.pattern, c.caseMode), c.path, parts), c.match)
            << c.pattern << " " << c.path;
        EXPECT_EQ(parts, c.parts) << c.pattern << " " << c.path;
    }
    // Halves that follow the process-wide mode fold case only when it is insensitive.
    std::vector<std::string> parts;
    CaseMode = CaseInsensitive;
    EXPECT_TRUE(MatchParts(Pat("//D/*"), "//d/x", parts));
    CaseMode = CaseHybrid;
    EXPECT_FALSE(MatchParts(Pat("//D/*"), "//d/x", parts));
}

// The match a literal backtracking search finds: each wildcard first takes all it can, and on a
// failure the newest one gives back one character.
bool Backtrack(const MapPattern& p, int i, const std::string& path, size_t j,
               std::vector<std::pair<size_t, size_t>>& got) {
    const MapPatternChar& e = p.Chars()[i];
    if (e.kind == MapPatternCharKind::End) return j == path.size();
    if (!e.IsWild())
        return j < path.size() && e.Equal((unsigned char)path[j]) &&
               Backtrack(p, i + 1, path, j + 1, got);
    size_t end = j;
    while (end < path.size() && (e.kind == MapPatternCharKind::Dots || path[end] != '/')) ++end;
    for (size_t k = end + 1; k-- > j;) {
        got.push_back({j, k});
        if (Backtrack(p, i + 1, path, k, got)) return true;
        got.pop_back();
    }
    return false;
}

TEST(MapPattern, MatchAgreesWithBacktracking) {
    std::mt19937 rng(7);
    const auto paths = maporacle::AllPaths("ab/", 7);
    for (int round = 0; round < 400; ++round) {
        MapPattern p = Pat(maporacle::RandomPattern(rng, "ab", 7));
        for (size_t k = 0; k < paths.size(); k += 1 + rng() % 5) {
            const std::string& path = paths[k];
            std::vector<std::pair<size_t, size_t>> want;
            bool ok = Backtrack(p, 0, path, 0, want);
            MapMatchRanges r;
            ASSERT_EQ(p.Match(View(path), r), ok ? 1 : 0) << p.Text().Text() << " " << path;
            if (!ok) continue;
            std::vector<int> params = Params(p);
            for (size_t w = 0; w < params.size(); ++w) {
                EXPECT_EQ(r.range[params[w]].start, want[w].first)
                    << p.Text().Text() << " " << path;
                EXPECT_EQ(r.range[params[w]].end, want[w].second) << p.Text().Text() << " " << path;
            }
        }
    }
}

// Twenty wildcards (ten "..." and ten "*", the most a half holds) against 4 KB paths that match
// only near their end, or not at all: a backtracking search would try about 4096^20 splits.
TEST(MapPattern, ManyWildcardsOnLongPath) {
    std::string text;
    for (int i = 0; i < 9; ++i) text += "...a";
    text += "...b";
    for (int i = 0; i < 10; ++i) text += "*a";
    MapPattern p = Pat(text);
    ASSERT_EQ(p.WildcardCount(), 20);
    std::string miss(4096, 'a');
    std::string hit = miss;
    hit[4000] = 'b';
    MapMatchRanges r;
    EXPECT_FALSE(p.Match(View(miss), r));
    ASSERT_TRUE(p.Match(View(hit), r));
    // Each "..." takes the most it can: the first all but what the rest needs.
    EXPECT_EQ(r.range[20].start, 0u);
    EXPECT_EQ(r.range[20].end, 3991u);
    EXPECT_EQ(r.range[29].end, 4000u);
    EXPECT_EQ(r.range[19].end, 4095u);

    // Twenty "..." as written: ten wildcards, then ten literal "...".
    std::string dots;
    for (int i = 0; i < 20; ++i) dots += ".../";
    MapPattern d = Pat(dots);
    EXPECT_EQ(d.WildcardCount(), 10);
    std::string path;
    while (path.size() < 4096) path += "x/";
    EXPECT_FALSE(d.Match(View(path), r));
    path += ".../.../.../.../.../.../.../.../.../.../";
    EXPECT_TRUE(d.Match(View(path), r));
}

TEST(MapPattern, Expand) {
    MapPattern from = Pat("//depot/.../*.c");
    MapPattern to = Pat("//ws/*/...");
    MapMatchRanges r;
    ASSERT_TRUE(from.Match(StrPtr("//depot/a/b/f.c", 15), r));
    StrBuf out;
    to.Expand(StrPtr("//depot/a/b/f.c", 15), out, r);
    EXPECT_STREQ(out.Text(), "//ws/f/a/b");
    // Ranges past the source read nothing beyond it.
    r.range[10] = {2, 400};
    r.range[20] = {500, 600};
    to.Expand(StrPtr("abcd", 4), out, r);
    EXPECT_STREQ(out.Text(), "//ws/cd/");
}

TEST(MapPattern, Orderings) {
    struct Case {
        std::string a, b;
        int compare;  // sign of a.Compare(b)
        int compareHead;
        int tailDiffers;
        int commonPrefix;
    } cases[] = {
        {"//a/...", "//a/...", 0, 0, 0, 4},
        {"//a/...", "//a/b/*", -1, 0, 0, 4},
        {"//a/b/*", "//a/...", 1, 0, 0, 4},
        {"//a/x", "//a/y", -1, 1, 1, 4},
        {"//a/*.c", "//a/*.h", 0, 0, 1, 4},
        {"//a/...", "//a/*", 0, 0, 0, 4},
        {"//a", "//a/", -1, 0, 1, 3},
        {"//b/...", "//a/...", 1, -1, 0, 2},
        {"//a/.../x.c", "//a/b/...", -1, 0, 0, 4},
    };
    for (const Case& c : cases) {
        MapPattern a = Pat(c.a), b = Pat(c.b);
        int cmp = a.Compare(b);
        EXPECT_EQ((cmp > 0) - (cmp < 0), c.compare) << c.a << " " << c.b;
        int head = a.CompareHead(b);
        EXPECT_EQ((head > 0) - (head < 0), c.compareHead) << c.a << " " << c.b;
        EXPECT_EQ(a.TailDiffers(b), c.tailDiffers) << c.a << " " << c.b;
        EXPECT_EQ(a.CommonPrefix(b), c.commonPrefix) << c.a << " " << c.b;
    }
    MapPattern p = Pat("//a/b/...");
    uint32_t pos = 0;
    EXPECT_EQ(p.MatchHead(StrPtr("//a/b/c", 7), pos), 0);
    EXPECT_EQ(pos, 6u);
    pos = 2;
    EXPECT_GT(p.MatchHead(StrPtr("//a/c", 5), pos), 0);
    EXPECT_EQ(pos, 4u);
    pos = 0;
    EXPECT_EQ(p.MatchHead(StrPtr("//a", 3), pos), -1);
    // Ordering folds case in mode 1.
    EXPECT_EQ(Pat("//A/x", 1).Compare(Pat("//a/x", 1)), 0);
    EXPECT_NE(Pat("//A/x", 0).Compare(Pat("//a/x", 0)), 0);
}

TEST(MapPattern, Covers) {
    struct Case {
        std::string a, b;
        int covers;
    } cases[] = {
        {"//d/*", "//d/x.c", 1},
        {"//d/*", "//d/x/y.c", 0},
        {"//d/...", "//d/*", 1},
        {"//d/*", "//d/...", 0},
        {"//d/...", "//d/a/.../b", 1},
        {"//d/*", "//d/%%1", 1},
        {"//d/%%1", "//d/*.c", 1},
        {"//d/*.c", "//d/*", 0},
        {"//d/x", "//d/x", 1},
        {"//d/x", "//d/X", 0},
        {"//d/*/x", "//d/a/x", 1},
        {"//d/.../x", "//d/a/b/x", 1},
        {"//d/.../x", "//d/a/b/y", 0},
        {"...", "", 1},
        {"*", "a/b", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Pat(c.a).Covers(Pat(c.b)), c.covers) << c.a << " " << c.b;
}

// Collects the patterns a join makes, rebuilt from each half over its ranges.
class CollectJoiner : public Joiner {
public:
    void Insert() override {
        StrBuf out;
        a->Expand(*this, out, rangesA);
        fromA.emplace_back(out.Text(), out.Length());
        b->Expand(*this, out, rangesB);
        fromB.emplace_back(out.Text(), out.Length());
    }
    const MapPattern* a = nullptr;
    const MapPattern* b = nullptr;
    std::vector<std::string> fromA, fromB;
};

struct Joined {
    bool badJoin;
    std::vector<std::string> fromA, fromB;
};

Joined JoinOf(const MapPattern& a, const MapPattern& b) {
    CollectJoiner j;
    j.a = &a;
    j.b = &b;
    MapPattern::Join(a, b, j);
    return {j.badJoin != 0, j.fromA, j.fromB};
}

TEST_F(MapPatternSettings, JoinCases) {
    struct Case {
        std::string a, b;
        std::vector<std::string> want;
    } cases[] = {
        {"//a/...", "//a/b/*", {"//a/b/%%1"}},
        {"//a/...", "//a/...", {"//a/..."}},
        {"//a/*", "//a/*", {"//a/%%1"}},
        {"//a/x", "//a/y", {}},
        {"//a/x", "//a/x", {"//a/x"}},
        {"//a/*.c", "//a/b.*", {"//a/b.c", "//a/b.%%1.c"}},
        {"//b/...", "//a/...", {}},
    };
    for (const Case& c : cases) {
        MapPattern a = Pat(c.a), b = Pat(c.b);
        Joined j = JoinOf(a, b);
        std::set<std::string> got(j.fromA.begin(), j.fromA.end());
        EXPECT_EQ(got, std::set<std::string>(c.want.begin(), c.want.end())) << c.a << " " << c.b;
        EXPECT_EQ(j.fromA, j.fromB) << c.a << " " << c.b;
        EXPECT_FALSE(j.badJoin);
    }

    // Every pair of '*' makes a numbered wildcard. Nine read back as "%%1" to "%%9"; a tenth
    // would be "%%10", so it is a bad join even with map.maxwild 10; a lower map.maxwild
    // lowers the limit.
    auto stars = [](int n) {
        std::string s = "//d";
        for (int i = 0; i < n; ++i) s += "/*";
        return s;
    };
    MapPattern nine = Pat(stars(9)), ten = Pat(stars(10)), eleven = Pat(stars(11));
    Joined j9 = JoinOf(nine, nine);
    ASSERT_FALSE(j9.badJoin);
    EXPECT_EQ(j9.fromA, std::vector<std::string>{"//d/%%1/%%2/%%3/%%4/%%5/%%6/%%7/%%8/%%9"});
    EXPECT_TRUE(JoinOf(ten, ten).badJoin);
    EXPECT_TRUE(JoinOf(eleven, eleven).badJoin);
    Tunables::Set("map.maxwild=3");
    EXPECT_TRUE(JoinOf(Pat(stars(4)), Pat(stars(4))).badJoin);
    EXPECT_FALSE(JoinOf(Pat(stars(3)), Pat(stars(3))).badJoin);
    // Two "..." meet as "..." and count for nothing, but ten against ten meet in over a million
    // ways: a search confined to an allowance ends once it has spent it, with the meetings found
    // so far, and is no bad join.
    std::string dots = "//d/.../.../...";
    EXPECT_FALSE(JoinOf(Pat(dots), Pat(dots)).badJoin);
    for (int i = 0; i < 7; ++i) dots += "/...";
    struct Count : Joiner {
        void Insert() override { ++meetings; }
        long meetings = 0;
    } count;
    const long long allowance = 1LL << 20;
    MapBudget budget;
    budget.Confine(allowance);
    count.budget = &budget;
    MapPattern many = Pat(dots);
    MapPattern::Join(many, many, count);
    EXPECT_TRUE(budget.Spent());
    EXPECT_FALSE(count.badJoin);
    EXPECT_GT(count.meetings, 0);
    EXPECT_LT(count.meetings, 1000000);
    EXPECT_LT(budget.Used(), 2 * allowance);
}

// For random pairs of halves, the patterns of the join match exactly the paths (of up to six
// characters over a small alphabet) that both halves match; rebuilt from either half's ranges.
TEST(MapPattern, JoinMatchesTheIntersection) {
    std::mt19937 rng(11);
    const auto paths = maporacle::AllPaths("ab/", 6);
    for (int round = 0; round < 600; ++round) {
        std::string ta = maporacle::RandomPattern(rng, "ab", 5);
        std::string tb = maporacle::RandomPattern(rng, "ab", 5);
        MapPattern a = Pat(ta), b = Pat(tb);
        Joined j = JoinOf(a, b);
        ASSERT_FALSE(j.badJoin) << ta << " " << tb;
        for (const std::string& path : paths) {
            bool want = maporacle::Matches(ta, path) && maporacle::Matches(tb, path);
            bool gotA = false, gotB = false;
            for (const std::string& p : j.fromA) gotA = gotA || maporacle::Matches(p, path);
            for (const std::string& p : j.fromB) gotB = gotB || maporacle::Matches(p, path);
            ASSERT_EQ(gotA, want) << ta << " join " << tb << " on " << path;
            ASSERT_EQ(gotB, want) << ta << " join " << tb << " on " << path;
        }
    }
}

// The thread's Ctrl-C, asked at each look: the units the budget had used then; it answers true
// at look pressAt (0: never).
struct CtrlCLooks {
    const MapBudget* budget;
    size_t pressAt = 0;
    std::vector<long long> at;
    static bool Look(void* self) {
        auto* l = static_cast<CtrlCLooks*>(self);
        l->at.push_back(l->budget->Used());
        return l->at.size() == l->pressAt;
    }
};

// One match, or one pair's join search, may take billions of steps whatever its bounds (a run of
// thousands of characters compared at every place of a path; "..." that look for their letters
// in a long literal in every way): each looks for Ctrl-C by the work it does as it goes, never an
// interval and a piece of work apart, and ends at the look that finds it, the budget spent.
TEST(MapPattern, OneMatchOrJoinSearchLooksForCtrlC) {
    const MapPattern line = Pat("//a/..." + std::string(5000, 'a') + "b...z");
    const std::string path = "//a/" + std::string(10000, 'a') + "z";
    const MapPattern literal = Pat("//a/" + std::string(4000, 'y') + "x");
    const MapPattern crafted = Pat("//a/...y...y...y...y...x");
    struct Count : Joiner {
        void Insert() override { ++meetings; }
        long meetings = 0;
    };
    struct Case {
        const char* what;
        std::function<void(MapBudget&)> work;
    };
    const Case cases[] = {
        {"a match",
         [&](MapBudget& b) {
             MapMatchRanges r;
             EXPECT_EQ(line.Match(View(path), r, &b), 0);
         }},
        {"a join search",
         [&](MapBudget& b) {
             Count count;
             count.budget = &b;
             b.Confine(1LL << 28);
             MapPattern::Join(crafted, literal, count);
             b.Unconfine();
             EXPECT_GT(count.meetings, 0);
         }},
    };
    constexpr long long piece = 1LL << 20;
    for (const Case& c : cases) {
        MapBudget whole;
        CtrlCLooks looks{&whole, 0, {}};
        {
            WorkInterrupt ctrlC(&CtrlCLooks::Look, &looks);
            c.work(whole);
        }
        EXPECT_GE(looks.at.size(), 10u) << c.what;
        looks.at.push_back(whole.Used());
        long long last = 0;
        for (long long at : looks.at) {
            EXPECT_LE(at - last, MapBudget::InterruptInterval + piece) << c.what;
            last = at;
        }
        MapBudget pressed;
        CtrlCLooks third{&pressed, 3, {}};
        {
            WorkInterrupt ctrlC(&CtrlCLooks::Look, &third);
            c.work(pressed);
            EXPECT_TRUE(WorkInterrupt::Pending()) << c.what;
        }
        EXPECT_EQ(third.at.size(), 3u) << c.what;
        EXPECT_TRUE(pressed.Spent()) << c.what;
        EXPECT_LE(pressed.Used(), third.at.back() + piece) << c.what;
    }
}

TEST_F(MapPatternSettings, TracesGoToStandardOutput) {
    Tunables::SetValue(DT_MAP, 6);
    testing::internal::CaptureStdout();
    MapPattern p = Pat("//d/*");
    MapMatchRanges r;
    p.Match(StrPtr("//d/x", 5), r);
    StrBuf out;
    p.Expand(StrPtr("//d/x", 5), out, r);
    JoinOf(Pat("//a/..."), Pat("//a/b/*"));
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("matching * vs x\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Expanded to //d/x\n"), std::string::npos) << text;
    EXPECT_NE(text.find("--- '//a/...','//a/b/*' ----\n"), std::string::npos) << text;
    EXPECT_NE(text.find("-> LHS-STAR\n"), std::string::npos) << text;
}

}  // namespace
