// The work of one table operation is bounded only where it is truly unbounded: a pair of lines
// whose join search goes over its own allowance ends the whole resolution or join with the
// excessive-combinations error, and so does an operation past its ceilings of work, bytes and
// lines, or a translation past its budget; views and joins of any size that stay within them
// resolve, line for line as the unbounded resolution does, and a join is the same whatever ran
// before it. Also the inclusion check of a pattern against a directory, which needs no join, and
// Ctrl-C.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "map/mapapi.h"
#include "map/mapeverypair.h"
#include "map/mapjoiner.h"
#include "map/maplinetext.h"
#include "map/maporacle.h"
#include "map/maptable.h"
#include "support/casemode.h"
#include "support/msgdb.h"
#include "support/tunables.h"
#include "support/workinterrupt.h"

namespace {

StrPtr View(const std::string& s) {
    return StrPtr(s.data(), uint32_t(s.size()));
}

std::vector<std::string> Lines(const MapTable& t) {
    std::vector<std::string> out;
    for (int i = t.Count() - 1; i >= 0; --i) {
        const MapEntry* e = t.Get(i);
        out.push_back(std::string(1, MapFlagChars[e->flag]) + e->half[0].Text().Text() + " " +
                      e->half[1].Text().Text());
    }
    return out;
}

std::string Translate(MapApi& m, const std::string& path,
                      MapDirection dir = MapDirection::LeftToRight) {
    StrBuf out;
    return m.Translate(View(path), out, dir) ? std::string(out.Text()) : "(none)";
}

// A view whose wildcard lines meet the newer exclusions in tens of thousands of ways that all
// fail: pairs of an include with four wildcards around a '!' and an exclusion of a long run of
// '(' (the view fuzzing found, with a '*' after the '!' so that the tails agree). Its first
// translation once took seconds; each pair's search now stays within its own allowance, so the
// view resolves, and many of them add up to the operation's ceiling of work.
std::vector<std::string> CraftedView(int pairs) {
    std::vector<std::string> lines;
    for (int k = 0; k < pairs; ++k) {
        std::string n = std::to_string(k);
        lines.push_back("//a/*%%1*%%2*!*/x" + n + " //c/" + n + "/...");
        lines.push_back("-//a/" + std::string(38, '(') + "/x" + n + " //d/" + n);
    }
    return lines;
}

// Halves that meet in no way, after a search of billions of steps: eight '*' before a '!' that
// the other half's long run of literals never holds (their tails agree, so the pair is joined).
// Every such pair goes over its allowance.
const std::string CraftedHalf = "//a/" + std::string(8, '*') + "!*/x";
const std::string LiteralHalf = "//a/" + std::string(60, 'y') + "/x";

// The view of such pairs: each include is carved by its own exclusion only.
std::vector<std::string> CraftedPairs(int pairs) {
    std::vector<std::string> lines;
    for (int k = 0; k < pairs; ++k) {
        std::string n = std::to_string(k);
        lines.push_back(CraftedHalf + n + " //c/" + n + "/...");
        lines.push_back("-" + LiteralHalf + n + " //d/" + n);
    }
    return lines;
}

// What the join search of a pair of lines may spend, by the bytes of their four halves.
long long Allowance(const std::string& l1, const std::string& r1, const std::string& l2,
                    const std::string& r2) {
    return MapBudget::PairWork +
           MapBudget::PairWorkPerByte *
               static_cast<long long>(l1.size() + r1.size() + l2.size() + r2.size());
}

// The table holds no lines, for the excessive-combinations reason, with the join error set: its
// operation went over its bounds.
void ExpectSpent(MapTable& t, const std::string& what) {
    EXPECT_EQ(t.Count(), 0) << what;
    EXPECT_EQ(t.EmptyReason(), &MsgDb::ExcessiveWildcards) << what;
    EXPECT_EQ(t.JoinError(), 1) << what;
    EXPECT_TRUE(t.Overrun()) << what;
}

void Fill(MapApi& m, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) MapLineText::InsertLine(m, View(line));
}

// A copy of the map's lines as inserted (not resolved yet).
void CopyLines(MapApi& m, MapTable& copy) {
    for (int i = 0; i < m.Table().Count(); ++i) {
        const MapEntry* e = m.Table().Get(i);
        copy.Insert(e->half[0].Text(), e->half[1].Text(), e->flag);
    }
}

// Lowers the ceilings of every operation for the life of the scope.
struct LowerCeilings {
    LowerCeilings(long long work, long long bytes, long long lines) {
        MapBudget::ceilingWork = work;
        MapBudget::ceilingBytes = bytes;
        MapBudget::ceilingLines = lines;
    }
    ~LowerCeilings() {
        MapBudget::ceilingWork = MapBudget::MaxWork;
        MapBudget::ceilingBytes = MapBudget::MaxBytes;
        MapBudget::ceilingLines = MapBudget::MaxLines;
    }
};

// The view fuzzing found resolves as the unbounded resolution does: no pair meets, so every
// line stays as it was, each pair's search within its allowance. A truly crafted pair ends the
// whole view at once, however many lines follow it: its lines are gone, a line inserted later
// does not make it a map again, and the map is usable again once cleared.
TEST(MapBudget, CraftedPairsEndTheView) {
    MapApi found;
    Fill(found, CraftedView(12));
    MapTable inserted;
    CopyLines(found, inserted);
    EXPECT_EQ(found.Failure(), nullptr);
    EXPECT_EQ(Lines(found.Table()), Lines(inserted));
    EXPECT_EQ(found.Table().Work().pairs, 12);
    EXPECT_EQ(Translate(found, "//a/b!/x3"), "//c/3/");

    MapApi m;
    Fill(m, CraftedPairs(1000));
    EXPECT_EQ(Translate(m, "//a/b!/x3"), "(none)");
    ExpectSpent(m.Table(), "crafted pairs");
    EXPECT_EQ(m.Failure(), &MsgDb::ExcessiveWildcards);
    EXPECT_EQ(m.Table().Work().pairs, 1);
    const std::string first = CraftedHalf + "999";
    EXPECT_GT(m.Table().Work().steps,
              Allowance(first, "//c/999/...", LiteralHalf + "999", "//d/999"));
    m.Insert(View("//a/..."), View("//b/..."), MapApi::Include);
    EXPECT_EQ(m.Failure(), &MsgDb::ExcessiveWildcards);
    EXPECT_EQ(Translate(m, "//a/x"), "(none)");
    m.Clear();
    m.Insert(View("//a/..."), View("//b/..."), MapApi::Include);
    EXPECT_EQ(Translate(m, "//a/x"), "//b/x");
    EXPECT_EQ(m.Failure(), nullptr);
}

// Overlays over exclusions over overlays...: each overlay is carved by every newer exclusion, as
// many lines as lines times exclusions, which resolve (a quarter of a million lines of 1,000 once
// ended with the error). Lines that each carve every older line without being exclusions resolve
// too, as every pair of them meets: each older line is left with one exclusion (of the newer
// lines that meet it, each carves the same), and every pair looked at is joined.
TEST(MapBudget, ViewsResolveAsFarAsLinesTimesExclusions) {
    MapApi m;
    for (int i = 0; i < 200; ++i) {
        std::string k = std::to_string(i);
        if (i % 2)
            m.Insert(View("//d/.../" + k + "/..."), View("//w/.../" + k + "/..."), MapApi::Exclude);
        else
            m.Insert(View("//d/" + k + "/..."), View("//w/" + k + "/..."), MapApi::Overlay);
    }
    EXPECT_EQ(Translate(m, "//d/4/x"), "//w/4/x");
    EXPECT_EQ(Translate(m, "//d/4/7/x"), "(none)");
    EXPECT_EQ(Translate(m, "//d/8/7/x"), "//w/8/7/x");
    EXPECT_EQ(Translate(m, "//w/198/a/197/x", MapDirection::RightToLeft), "//d/198/a/197/x");
    EXPECT_EQ(Translate(m, "//w/198/a/199/x", MapDirection::RightToLeft), "(none)");
    EXPECT_EQ(m.Failure(), nullptr);
    EXPECT_GT(m.Count(), 100 * 50);

    struct Case {
        const char* what;
        int lines;
        std::string (*line)(int i);
        // A path of the oldest line that the newest one hides, on the side they share, and
        // the newest line's translation of it.
        std::string hidden, newest;
        MapDirection dir;
    };
    const Case cases[] = {
        {"2,000 projects onto one directory", 2000,
         [](int i) { return "//d/" + std::to_string(i) + "/... //w/..."; }, "//d/0/x", "//d/1999/x",
         MapDirection::RightToLeft},
        {"one folder onto 1,000 places", 1000,
         [](int i) { return "//depot/a/... //ws/a" + std::to_string(i) + "/..."; }, "//ws/a0/x",
         "//ws/a999/x", MapDirection::LeftToRight},
    };
    for (const Case& c : cases) {
        MapApi same;
        for (int i = 0; i < c.lines; ++i) MapLineText::InsertLine(same, View(c.line(i)));
        std::vector<std::string> want = {" " + c.line(c.lines - 1)};
        for (int i = c.lines - 2; i >= 0; --i) {
            want.push_back("-" + c.line(i));
            want.push_back(" " + c.line(i));
        }
        EXPECT_EQ(same.Failure(), nullptr) << c.what;
        EXPECT_EQ(Lines(same.Table()), want) << c.what;
        EXPECT_EQ(same.Table().Work().pairs, (long long)c.lines * (c.lines - 1) / 2) << c.what;
        const MapDirection back = c.dir == MapDirection::LeftToRight ? MapDirection::RightToLeft
                                                                     : MapDirection::LeftToRight;
        EXPECT_EQ(Translate(same, c.hidden, back), "(none)") << c.what;
        StrBuf shared;
        ASSERT_TRUE(same.Translate(View(c.newest), shared, back)) << c.what;
        EXPECT_EQ(Translate(same, shared.Text(), c.dir), c.newest) << c.what;
    }
}

// Thousands of plain lines and a couple of dozen wildcard exclusions after them: each plain line
// is carved by each exclusion, and the view still resolves, as do 20,000 plain lines.
TEST(MapBudget, OrdinaryViewsResolve) {
    MapApi m;
    for (int i = 0; i < 2000; ++i) {
        std::string k = std::to_string(i);
        m.Insert(View("//depot/proj/d" + k + "/..."), View("//ws/d" + k + "/..."), MapApi::Include);
    }
    for (int i = 0; i < 24; ++i) {
        std::string k = std::to_string(i);
        m.Insert(View("//depot/.../*.e" + k), View("//ws/.../*.e" + k), MapApi::Exclude);
    }
    EXPECT_EQ(Translate(m, "//depot/proj/d7/x.c"), "//ws/d7/x.c");
    EXPECT_EQ(Translate(m, "//depot/proj/d7/x.e3"), "(none)");
    EXPECT_EQ(Translate(m, "//ws/d1999/a/b.c", MapDirection::RightToLeft),
              "//depot/proj/d1999/a/b.c");
    EXPECT_EQ(Translate(m, "//ws/d1999/a/b.e23", MapDirection::RightToLeft), "(none)");
    EXPECT_EQ(m.Failure(), nullptr);
    EXPECT_EQ(m.Count(), 2000 * 49 + 24);

    MapApi plain;
    for (int i = 0; i < 20000; ++i) {
        std::string k = std::to_string(i);
        plain.Insert(View("//depot/d" + k + "/..."), View("//ws/d" + k + "/..."), MapApi::Include);
    }
    EXPECT_EQ(Translate(plain, "//depot/d19999/x"), "//ws/d19999/x");
    EXPECT_EQ(plain.Count(), 20000);
}

// Views of tens of thousands of lines, each project mapped on its own and global exclusions at
// the end, resolve to lines times exclusions: past 100,000 lines, where a fixed total once ended
// them with the error.
TEST(MapBudget, LargeViewsResolveToLinesTimesExclusions) {
    MapApi m;
    for (int i = 0; i < 34000; ++i) {
        std::string k = std::to_string(i);
        m.Insert(View("//depot/p" + k + "/..."), View("//ws/p" + k + "/..."), MapApi::Include);
    }
    m.Insert(View("//depot/.../*.o"), View("//ws/.../*.o"), MapApi::Exclude);
    EXPECT_EQ(Translate(m, "//depot/p33999/a/b.c"), "//ws/p33999/a/b.c");
    EXPECT_EQ(Translate(m, "//depot/p33999/a/b.o"), "(none)");
    EXPECT_EQ(Translate(m, "//ws/p0/b.c", MapDirection::RightToLeft), "//depot/p0/b.c");
    EXPECT_EQ(m.Failure(), nullptr);
    EXPECT_GT(m.Count(), 100000);
}

// The disambiguation as it was when every newer line was joined with every line below it, newest
// line first.
std::vector<std::string> JoinEveryPair(MapTable& view) {
    std::vector<std::string> out;
    const std::vector<maporacle::Line> lines = maporacle::ResolveEveryPair(view);
    for (auto l = lines.rbegin(); l != lines.rend(); ++l)
        out.push_back(std::string(1, MapFlagChars[l->flag]) + l->left + " " + l->right);
    return out;
}

// Random views over a few heads, in every case mode: pairing only the lines whose heads agree
// leaves the result as it was, line for line.
TEST(MapBudget, DisambiguationPairsOnlyOverlappingLines) {
    const int savedCase = CaseMode;
    std::mt19937 rng(11);
    const std::vector<int> flags = {MapInclude, MapInclude, MapExclude, MapOverlay, MapAndmap};
    const char* heads[] = {"//", "//a/", "//A/", "//a/b", "//ab/", "//b/"};
    for (int round = 0; round < 400; ++round) {
        CaseMode = round % 3 == 2 ? CaseInsensitive : CaseSensitive;
        const int mode = round % 3 == 1 ? 1 : -1;
        MapTable view;
        view.SetCaseMode(mode);
        const int n = 2 + int(rng() % 10);
        for (int i = 0; i < n; ++i) {
            maporacle::Line l = maporacle::RandomLine(rng, flags);
            std::string left = heads[rng() % 6] + l.left, right = heads[rng() % 6] + l.right;
            view.Insert(View(left), View(right), MapFlag(l.flag));
        }
        std::vector<std::string> want = JoinEveryPair(view);
        view.Disambiguate();
        ASSERT_EQ(Lines(view), want) << round;
    }
    CaseMode = savedCase;
}

// Joins with crafted pairs: over the second table's search structure (built by a translation,
// or not) a bad pair once yielded nothing and the join went on through every other pair. Now the
// first pair over its allowance ends the join, even though other pairs meet, and the public map
// it makes fails. A join that reaches its limit (map.joinmax1) is no failure: an empty map.
TEST(MapBudget, JoinsEndWithTheError) {
    for (bool translated : {false, true}) {
        MapTable a, b;
        for (int k = 0; k < 16; ++k)
            a.Insert(View("//l/" + std::to_string(k)), View(CraftedHalf), MapInclude);
        a.Insert(View("//l/ok"), View("//a/ok/x"), MapInclude);
        for (int k = 0; k < 8; ++k)
            b.Insert(View(LiteralHalf), View("//r/" + std::to_string(k)), MapInclude);
        b.Insert(View("//a/ok/x"), View("//r/ok"), MapInclude);
        StrBuf out;
        if (translated) {
            ASSERT_TRUE(b.Translate(0, View("//a/ok/x"), out));
        }
        auto joined = a.Join2(1, b, 0);
        ExpectSpent(*joined, translated ? "searched join" : "join");
        // The pair that meets, the crafted half with the line that meets (a miss), then the
        // first crafted pair.
        EXPECT_EQ(joined->Work().pairs, 3) << translated;
    }

    MapApi first, second;
    first.Insert(View("//l/..."), View(CraftedHalf), MapApi::Include);
    first.Insert(View("//l/ok/..."), View("//m/ok/..."), MapApi::Include);
    for (int k = 0; k < 16; ++k)
        second.Insert(View(LiteralHalf), View("//r/" + std::to_string(k) + "/x"), MapApi::Include);
    second.Insert(View("//m/..."), View("//r/..."), MapApi::Include);
    for (MapDirection dir : {MapDirection::LeftToRight, MapDirection::RightToLeft}) {
        auto both = dir == MapDirection::LeftToRight
                        ? first.Join(MapDirection::LeftToRight, second, MapDirection::LeftToRight)
                        : second.Join(MapDirection::RightToLeft, first, MapDirection::RightToLeft);
        EXPECT_EQ(both->Failure(), &MsgDb::ExcessiveWildcards) << int(dir);
        EXPECT_EQ(both->Count(), 0) << int(dir);
        ExpectSpent(both->Table(), "public join");
        both->Insert(View("//x/..."), View("//y/..."), MapApi::Include);
        EXPECT_EQ(both->Failure(), &MsgDb::ExcessiveWildcards) << int(dir);
    }

    // The same maps without the crafted line join; with a join limit below what they make, the
    // join is empty and no failure.
    MapApi plain;
    plain.Insert(View("//l/ok/..."), View("//m/ok/..."), MapApi::Include);
    auto ok = plain.Join(MapDirection::LeftToRight, second, MapDirection::LeftToRight);
    EXPECT_EQ(ok->Failure(), nullptr);
    EXPECT_EQ(Translate(*ok, "//l/ok/a"), "//r/ok/a");
    const int savedMax = Tunables::Get(TN_MAP_JOINMAX2);
    Tunables::SetValue(TN_MAP_JOINMAX2, 1);
    auto limited = plain.Join(MapDirection::LeftToRight, second, MapDirection::LeftToRight);
    Tunables::SetValue(TN_MAP_JOINMAX2, savedMax);
    EXPECT_EQ(limited->Failure(), &MsgDb::JoinLimit);
    EXPECT_EQ(limited->Count(), 0);
    EXPECT_EQ(limited->Table().EmptyReason(), &MsgDb::ExcessiveWildcards);
    EXPECT_EQ(limited->Table().JoinError(), 0);
    EXPECT_FALSE(limited->Table().Overrun());
}

// A protections-like table (each project mapped to itself, and a secret subtree of every tenth
// hidden) joined with a view of the same projects, whose heads share a long run after the
// project's name: joining every pair compared that run for each of two million pairs and ended
// with the error, while a translation on the view first (which built its search structure) made
// the join pair each line with its own project's lines only. Now both are the same join.
TEST(MapBudget, JoinsDoNotDependOnAnEarlierTranslation) {
    std::string deep;
    while (deep.size() < 300) deep += "main/source/components/";
    const auto fill = [&](MapApi& prot, MapApi& view) {
        for (int i = 0; i < 600; ++i) {
            std::string p = "//depot/p" + std::to_string(i) + "/" + deep;
            prot.Insert(View(p + "..."), View(p + "..."), MapApi::Include);
            if (i % 10 == 9)
                prot.Insert(View(p + ".../secret/..."), View(p + ".../secret/..."),
                            MapApi::Exclude);
        }
        for (int i = 0; i < 1500; ++i) {
            std::string k = std::to_string(i), p = "//depot/p" + k + "/" + deep;
            view.Insert(View(p + "..."), View("//ws/p" + k + "/..."), MapApi::Include);
            view.Insert(View(p + ".../*.o"), View("//ws/p" + k + "/.../*.o"), MapApi::Exclude);
        }
    };
    std::vector<std::vector<std::string>> results;
    for (bool translated : {false, true}) {
        MapApi prot, view;
        fill(prot, view);
        if (translated) Translate(view, "//depot/p0/x");
        auto joined = prot.Join(MapDirection::LeftToRight, view, MapDirection::LeftToRight);
        EXPECT_EQ(joined->Table().EmptyReason(), nullptr) << translated;
        EXPECT_EQ(Translate(*joined, "//depot/p9/" + deep + "a/b.c"), "//ws/p9/a/b.c");
        EXPECT_EQ(Translate(*joined, "//depot/p9/" + deep + "a/secret/b.c"), "(none)");
        EXPECT_EQ(Translate(*joined, "//depot/p9/" + deep + "a/b.o"), "(none)");
        EXPECT_EQ(Translate(*joined, "//depot/p900/" + deep + "a/b.c"), "(none)");
        results.push_back(Lines(joined->Table()));
    }
    EXPECT_EQ(results[0], results[1]);
    // Per project its line and the exclusion of its objects; per secret subtree its exclusion and
    // the two ways it meets the objects' exclusion.
    EXPECT_EQ(results[0].size(), 600u * 2 + 60 * 3);
}

// The work one join of two halves takes, in units: side 1 of a's only line with side 0 of b's,
// composed into result (which may hold lines already).
long long JoinWork(MapTable& a, MapTable& b, MapTable& result) {
    MapBudget budget;
    MapJoiner2 joiner(1, 0);
    joiner.result = &result;
    joiner.budget = &budget;
    joiner.entry1 = a.Get(0);
    joiner.entry2 = b.Get(0);
    MapPattern::Join(a.Get(0)->half[1], b.Get(0)->half[0], joiner);
    return budget.Used();
}

// Work that grows with the length of the lines is counted by that length: the heads two halves
// compare, and the line a meeting makes (the other halves expanded and compiled, then compared
// with the newest lines of the result). Each took one step or a flat few dozen, so that a join of
// lines a few KB long did a hundred times the work it counted. An element compared or a byte
// copied is at least a unit.
TEST(MapBudget, WorkThatGrowsWithTheLinesIsCounted) {
    const std::string x(4000, 'x');
    std::vector<std::string> newer;  // lines whose heads agree with the line the meeting makes
    for (int k = 0; k < 8; ++k)
        newer.push_back("//l/" + x.substr(1) + "y" + std::to_string(k) + "/... //r/" + x + "/...");
    struct Case {
        const char* what;
        std::string l1, r1, l2, r2;
        std::vector<std::string> before;  // lines already in the result
        int lines;                        // lines of the result after the join
        long long elements;               // the elements and bytes the join must go through
    };
    const Case cases[] = {
        {"long heads that differ at their first byte",
         "//l",
         "//q" + x + "/...",
         "//r" + x + "/...",
         "//r",
         {},
         0,
         4000},
        {"a meeting that makes long lines",
         "//l/" + x + "/...",
         "//m/...",
         "//m/...",
         "//r/" + x + "/...",
         {},
         1,
         4 * 4000},
        {"a long line compared with newer ones", "//l/" + x + "/...", "//m/...", "//m/...",
         "//r/" + x + "/...", newer, 9, 4 * 4000 + 8 * 4000},
    };
    for (const Case& c : cases) {
        MapTable a, b, result;
        a.Insert(View(c.l1), View(c.r1), MapInclude);
        b.Insert(View(c.l2), View(c.r2), MapInclude);
        for (const std::string& line : c.before) {
            const size_t space = line.find(' ');
            result.Insert(View(line.substr(0, space)), View(line.substr(space + 1)), MapInclude);
        }
        EXPECT_GE(JoinWork(a, b, result), c.elements) << c.what;
        EXPECT_EQ(result.Count(), c.lines) << c.what;
    }
}

// A comparison whose work is many times what the budget has left gives up (no match) once it
// has used that, instead of finishing: a run of 2,000 'a's and a 'b' tried at each of 4,000
// places of another half, two thousand elements each.
TEST(MapBudget, ComparisonsGiveUpWhenTheBudgetIsSpent) {
    MapPattern covering, covered;
    covering.Set(View("..." + std::string(2000, 'a') + "b..."));
    covered.Set(View(std::string(6000, 'a') + "b"));
    EXPECT_EQ(covering.Covers(covered), 1);
    MapBudget budget(100);
    EXPECT_EQ(covering.Covers(covered, &budget), 0);
    EXPECT_TRUE(budget.Spent());
    EXPECT_GT(budget.WorkLeft(), -10000);
    MapMatchRanges ranges;
    MapBudget other(100);
    EXPECT_EQ(covering.Match(View(std::string(6000, 'a') + "b"), ranges, &other), 0);
    EXPECT_GT(other.WorkLeft(), -10000);
}

// Whether a pattern reaches into a directory (a table of one line, the directory and "...")
// is the answer of the join itself, in every case mode, and when the pattern has more wildcards
// than a join may number.
TEST(MapBudget, InclusionCheckAgreesWithTheJoin) {
    const int savedCase = CaseMode;
    const int savedWild = Tunables::Get(TN_MAP_MAXWILD);
    std::mt19937 rng(23);
    int reached = 0;
    for (int round = 0; round < 3000; ++round) {
        CaseMode = round % 4 == 3 ? CaseInsensitive : CaseSensitive;
        Tunables::SetValue(TN_MAP_MAXWILD, round % 5 == 4 ? 1 : 10);
        const int mode = round % 4 == 2 ? 1 : -1;
        std::string pattern = "//" + maporacle::RandomPattern(rng, "aAb", 7);
        std::string dir = "//";
        for (int n = int(rng() % 6); n > 0; --n) dir += "aAb/"[rng() % 4];
        if (dir.back() != '/') dir += '/';
        MapTable inside;
        inside.SetCaseMode(mode);
        inside.Insert(View(dir + "..."), View(""), round % 7 == 6 ? MapExclude : MapInclude);
        MapTable probe;
        probe.SetCaseMode(mode);
        probe.Insert(View(pattern), View(""), MapInclude);
        // A join that a pair over map.maxwild cut answers that the pattern may reach in.
        const auto joined = probe.Join(0, inside, 0);
        const bool want = joined->HasIncludes() || joined->Cut();
        ASSERT_EQ(MapTable::JoinCheck(View(pattern), 0, inside), want)
            << pattern << " in " << dir << " mode " << mode << " case " << CaseMode;
        reached += want;
    }
    EXPECT_GT(reached, 300);
    EXPECT_LT(reached, 2700);
    CaseMode = savedCase;
    Tunables::SetValue(TN_MAP_MAXWILD, savedWild);
}

std::string Repeat(int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Views whose lines overlap as real views do: one line per file type, each line of a source
// view carved by its exclusion, every project onto one workspace directory or the depot onto
// every one, nesting, overlays. Each resolves as when every pair is joined, however many pairs
// overlap (up to 80,000 at 400 lines); overlays, which carve nothing, are not even looked at.
TEST(MapBudget, OverlappingViewsResolve) {
    struct Shape {
        const char* what;
        std::vector<std::string> (*lines)(int n);
    };
    const Shape shapes[] = {
        {"one line per file type",
         [](int n) {
             std::vector<std::string> v;
             for (int i = 0; i < n; ++i) {
                 std::string e = std::to_string(i);
                 v.push_back("//depot/.../*.e" + e + " //ws/.../*.e" + e);
             }
             return v;
         }},
        {"a source view and its exclusion",
         [](int n) {
             std::vector<std::string> v;
             for (int i = 0; i < n; ++i) {
                 std::string e = std::to_string(i);
                 v.push_back("//depot/main/src/.../*.e" + e + " //ws/src/.../*.e" + e);
             }
             v.push_back("-//depot/main/src/.../test/... //ws/src/.../test/...");
             return v;
         }},
        {"projects onto one directory",
         [](int n) {
             std::vector<std::string> v;
             for (int i = 0; i < n; ++i)
                 v.push_back("//depot/p" + std::to_string(i) + "/... //ws/...");
             return v;
         }},
        {"the depot onto each directory",
         [](int n) {
             std::vector<std::string> v;
             for (int i = 0; i < n; ++i)
                 v.push_back("//depot/... //ws/d" + std::to_string(i) + "/...");
             return v;
         }},
        {"nested directories",
         [](int n) {
             std::vector<std::string> v;
             for (int i = 0; i < n && i < 34; ++i)
                 v.push_back("//depot/" + Repeat(i, "a/") + "... //ws/" + Repeat(i, "a/") + "...");
             return v;
         }},
    };
    for (const Shape& shape : shapes) {
        for (int n : {34, 120, 400}) {
            const std::string what = std::string(shape.what) + ", " + std::to_string(n);
            MapApi m;
            Fill(m, shape.lines(n));
            MapTable expected;
            CopyLines(m, expected);
            EXPECT_EQ(m.Failure(), nullptr) << what;
            if (n > 120) {
                MapBudget unlimited = MapBudget::Unbounded();
                expected.Disambiguate(&unlimited);
                EXPECT_EQ(Lines(m.Table()), Lines(expected)) << what;
            } else {
                EXPECT_EQ(Lines(m.Table()), JoinEveryPair(expected)) << what;
            }
        }
    }

    // Lines that share their heads but not their tails carve nothing, however many: the index
    // never pairs them.
    for (const char* form :
         {"//depot/.../*.e%d //ws/.../*.e%d",
          "//p/*/x%d //q/*/x%dqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"}) {
        MapApi types;
        char line[128];
        for (int i = 0; i < 3000; ++i) {
            std::snprintf(line, sizeof line, form, i, i);
            MapLineText::InsertLine(types, View(line));
        }
        EXPECT_EQ(types.Count(), 3000) << form;
        EXPECT_EQ(types.Table().Work().pairs, 0) << form;
    }

    MapApi overlays;
    for (int i = 0; i < 5000; ++i)
        MapLineText::InsertLine(overlays,
                                View("+//depot/p" + std::to_string(i) + "/... //ws/common/..."));
    EXPECT_EQ(overlays.Count(), 5000);
    EXPECT_EQ(overlays.Table().Work().pairs, 0);
    EXPECT_EQ(Translate(overlays, "//ws/common/a", MapDirection::RightToLeft), "//depot/p4999/a");

    // Each overlay carved by the global exclusion, and by nothing else.
    MapApi excluded;
    for (int i = 0; i < 20000; ++i)
        MapLineText::InsertLine(excluded,
                                View("+//depot/p" + std::to_string(i) + "/... //ws/common/..."));
    excluded.Insert(View("//depot/.../*.o"), View("//ws/.../*.o"), MapApi::Exclude);
    EXPECT_EQ(excluded.Failure(), nullptr);
    EXPECT_EQ(excluded.Table().Work().pairs, 20000);
    EXPECT_EQ(Translate(excluded, "//depot/p7/a.c"), "//ws/common/a.c");
    EXPECT_EQ(Translate(excluded, "//depot/p7/a.o"), "(none)");
}

// Random views of up to 500 lines over a few heads (wildcards, exclusions, overlays, andmaps),
// seeded, in both case modes: the bounded resolution gives the lines of the resolution without
// any bound, and for the smaller views those that joining every pair gives.
TEST(MapBudget, BoundedViewsResolveAsUnbounded) {
    const int savedCase = CaseMode;
    std::mt19937 rng(51);
    const std::vector<int> flags = {MapInclude, MapInclude, MapInclude, MapExclude,
                                    MapOverlay, MapOverlay, MapAndmap};
    const char* heads[] = {"//d/", "//d/a/", "//d/b/", "//d/p", "//w/", "//w/x/", "//W/"};
    long long resolved = 0;
    for (int round = 0; round < 16; ++round) {
        CaseMode = round % 2 ? CaseInsensitive : CaseSensitive;
        const int mode = round % 4 >= 2 ? 1 : -1;
        const int n = round < 8 ? 1 + int(rng() % 40) : 1 + int(rng() % 500);
        MapTable bounded, unbounded, everyPair;
        for (MapTable* t : {&bounded, &unbounded, &everyPair}) t->SetCaseMode(mode);
        for (int i = 0; i < n; ++i) {
            maporacle::Line l = maporacle::RandomLine(rng, flags);
            const std::string p = std::to_string(rng() % 50);
            std::string left = heads[rng() % 4] + l.left, right = heads[4 + rng() % 3] + l.right;
            if (left.compare(0, 5, "//d/p") == 0) left.insert(5, p + "/");
            // Fewer exclusions that reach everything, as in views.
            if (l.flag == MapExclude && rng() % 2) left = "//d/p" + p + "/" + l.left;
            for (MapTable* t : {&bounded, &unbounded, &everyPair})
                t->Insert(View(left), View(right), MapFlag(l.flag));
        }
        ASSERT_TRUE(bounded.Disambiguate()) << round << ", " << n << " lines";
        MapBudget unlimited = MapBudget::Unbounded();
        ASSERT_TRUE(unbounded.Disambiguate(&unlimited)) << round;
        ASSERT_EQ(Lines(bounded), Lines(unbounded)) << round;
        if (n <= 150) {
            ASSERT_EQ(Lines(bounded), JoinEveryPair(everyPair)) << round;
        }
        resolved += bounded.Count();
    }
    EXPECT_GT(resolved, 5000);
    CaseMode = savedCase;
}

// A crafted pair resolved last, after thousands of cheap pairs, spends its own
// allowance and no more (it once spent all that the view's allowance left, for a minute); views
// whose pairs each stay within their allowance end at the ceiling of the work, the bytes or the
// lines of their resolution, long before the seconds and gigabytes they would take, and so do
// joins. (The ceilings are lowered here, to keep the test short; the work counted is what bounds
// the time and memory.)
TEST(MapBudget, CraftedAndLongViewsEndWithinTheCeilings) {
    // The crafted include is the oldest line, so it is carved last; its exclusion is the newest.
    MapApi pooled, cheap;
    const std::string include = CraftedHalf + "9", exclusion = LiteralHalf + "9";
    pooled.Insert(View(include), View("//c/..."), MapApi::Include);
    for (MapApi* m : {&pooled, &cheap}) {
        for (int i = 0; i < 1000; ++i) {
            const std::string p = "p" + std::to_string(i);
            m->Insert(View("//depot/" + p + "/..."), View("//ws/" + p + "/..."), MapApi::Include);
        }
        for (int j = 0; j < 20; ++j) {
            const std::string x = "*.o" + std::to_string(j);
            m->Insert(View("//depot/.../" + x), View("//ws/.../" + x), MapApi::Exclude);
        }
        m->Insert(View(exclusion), View("//d/9"), MapApi::Exclude);
    }
    EXPECT_EQ(cheap.Failure(), nullptr);
    EXPECT_EQ(cheap.Table().Work().pairs, 1000 * 20);
    EXPECT_EQ(pooled.Failure(), &MsgDb::ExcessiveWildcards);
    ExpectSpent(pooled.Table(), "pooled");
    const long long allowance = Allowance(include, "//c/...", exclusion, "//d/9");
    EXPECT_GT(pooled.Table().Work().steps, cheap.Table().Work().steps + allowance);
    EXPECT_LT(pooled.Table().Work().steps,
              cheap.Table().Work().steps + allowance + MapBudget::PairWork / 16);

    // The same pairs without the '*' after the '!': no pair can meet, none is joined.
    MapApi differ;
    for (int k = 0; k < 1000; ++k) {
        std::string n = std::to_string(k);
        MapLineText::InsertLine(
            differ, View("//a/" + std::string(8, '*') + "!/x" + n + " //c/" + n + "/..."));
        MapLineText::InsertLine(differ, View("-" + LiteralHalf + n + " //d/" + n));
    }
    EXPECT_EQ(differ.Count(), 2000);
    EXPECT_EQ(differ.Table().Work().pairs, 0);

    const long long work = 2 * MapBudget::PairWork, bytes = 8 << 20, lines = 2000;
    LowerCeilings lower(work, bytes, lines);
    // The view fuzzing found, with each pair within its allowance, adds up to the work ceiling.
    MapApi crafted;
    Fill(crafted, CraftedView(1000));
    EXPECT_EQ(crafted.Failure(), &MsgDb::ExcessiveWildcards);
    ExpectSpent(crafted.Table(), "crafted view");
    // Compiling the view's lines took from the same budget first.
    long long compiling = 0;
    for (const std::string& line : CraftedView(1000))
        compiling +=
            MapBudget::LineSteps * MapBudget::ElementsPerStep +
            MapBudget::CompileWork * static_cast<long long>(line.size() - 1 - (line[0] == '-'));
    EXPECT_GT(crafted.Table().Work().steps + compiling, work);
    EXPECT_LT(crafted.Table().Work().steps, work + MapBudget::PairWork / 16);
    EXPECT_GT(crafted.Table().Work().pairs, 1);
    EXPECT_LT(crafted.Table().Work().pairs, 1000);
    EXPECT_LT(crafted.Table().Work().bytes, bytes);
    EXPECT_LT(crafted.Table().Work().lines, lines);

    // Projects under a long folder, each carved by every global exclusion.
    const auto longView = [](int lines, int length, int exclusions) {
        auto m = std::make_unique<MapApi>();
        const std::string folder(size_t(length), 'f');
        for (int i = 0; i < lines; ++i) {
            const std::string p = folder + "/p" + std::to_string(i);
            m->Insert(View("//depot/" + p + "/..."), View("//ws/" + p + "/..."), MapApi::Include);
        }
        for (int j = 0; j < exclusions; ++j) {
            const std::string x = "*.o" + std::to_string(j);
            m->Insert(View("//depot/.../" + x), View("//ws/.../" + x), MapApi::Exclude);
        }
        return m;
    };
    // The memory of a line of the length (both halves of the folder, and a little more).
    const auto lineBytes = [](int length) {
        return MapBudget::LineBytes + MapBudget::BytesPerTextByte * (2LL * length + 60);
    };
    {
        // Lines of 4 KB under 20 exclusions: 2,000 to make, of 25 KB of memory each; the bytes
        // end it.
        auto m = longView(100, 2000, 20);
        EXPECT_EQ(m->Failure(), &MsgDb::ExcessiveWildcards);
        ExpectSpent(m->Table(), "lines of 2 KB");
        const MapWork& w = m->Table().Work();
        EXPECT_GT(w.bytes, bytes);
        EXPECT_LE(w.bytes, bytes + lineBytes(2000));
        EXPECT_LT(w.lines, 2000);
    }
    {
        // Short lines under 253 exclusions: 80,000 to make; their number ends it.
        auto m = longView(320, 100, 253);
        EXPECT_EQ(m->Failure(), &MsgDb::ExcessiveWildcards);
        ExpectSpent(m->Table(), "many exclusions");
        const MapWork& w = m->Table().Work();
        EXPECT_GT(w.lines, lines);
        EXPECT_LE(w.lines, lines + 320 + 253);  // the lines made and the copies of the view's
        EXPECT_LE(w.bytes, bytes);
    }
    // A join whose result holds a line of 2 KB for each pair of lines of its tables.
    auto first = longView(40, 2000, 0);
    MapApi second;
    for (int j = 0; j < 200; ++j)
        second.Insert(View("//ws/.../" + std::to_string(j) + "/*"),
                      View("//disk/" + std::to_string(j) + "/..."), MapApi::Include);
    EXPECT_EQ(first->Failure(), nullptr);
    EXPECT_EQ(second.Failure(), nullptr);
    auto joined = first->Join(MapDirection::LeftToRight, second, MapDirection::LeftToRight);
    EXPECT_EQ(joined->Failure(), &MsgDb::ExcessiveWildcards);
    ExpectSpent(joined->Table(), "long join");
    EXPECT_GT(joined->Table().Work().bytes, bytes);
    EXPECT_LE(joined->Table().Work().bytes, bytes + lineBytes(2000));
}

// The memory of a map's lines is counted as they are inserted: past the byte ceiling the map
// drops them and fails (a server can send a map of hundreds of megabytes), until it is cleared.
TEST(MapBudget, InsertedLinesPastTheByteCeilingFail) {
    const std::string folder(1000, 'f');
    const auto half = [&](const char* depot, int i) {
        return std::string(depot) + folder + "/p" + std::to_string(1000 + i) + "/...";
    };
    const long long each =
        MapBudget::LineBytes +
        MapBudget::BytesPerTextByte *
            static_cast<long long>(half("//depot/", 0).size() + half("//ws/", 0).size());
    // A resolution holds the lines twice (they and their resolved copy), and a table of the
    // lines it places (a few words each): 40 fit.
    LowerCeilings lower(MapBudget::MaxWork, 2 * 40 * each + 40 * 32, MapBudget::MaxLines);
    MapApi m;
    for (int i = 0; i < 40; ++i)
        m.Insert(View(half("//depot/", i)), View(half("//ws/", i)), MapApi::Include);
    EXPECT_EQ(m.Table().Count(), 40);  // held, not resolved yet
    m.Insert(View(half("//depot/", 40)), View(half("//ws/", 40)), MapApi::Include);
    EXPECT_EQ(m.Table().Count(), 0);
    EXPECT_EQ(m.Failure(), &MsgDb::ExcessiveWildcards);
    EXPECT_EQ(m.Count(), 0);
    m.Insert(View("//a/..."), View("//b/..."), MapApi::Include);
    EXPECT_EQ(m.Failure(), &MsgDb::ExcessiveWildcards);
    EXPECT_EQ(Translate(m, "//a/x"), "(none)");
    m.Clear();
    for (int i = 0; i < 10; ++i)
        m.Insert(View(half("//depot/", i)), View(half("//ws/", i)), MapApi::Include);
    EXPECT_EQ(m.Failure(), nullptr);
    EXPECT_EQ(Translate(m, "//depot/" + folder + "/p1009/x"), "//ws/" + folder + "/p1009/x");
}

// Overlays with nine "..." around a run that the path never holds: each line tried takes work by
// the length of the path (4 KB), and hundreds are tried before the line that maps it. A
// translation of its own has the operation's ceilings; the first of a walk has only what
// TranslationWork adds, and goes over it: no translation, and the error. The walk's other
// translations go on, however many, past the ceilings of any one operation.
TEST(MapBudget, TranslationsEndWithTheError) {
    MapApi m;
    m.Insert(View("//d/..."), View("//all/..."), MapApi::Include);
    for (int i = 0; i < 300; ++i)
        MapLineText::InsertLine(m, View("+//d/.../.../.../.../x" + std::to_string(i) +
                                        "/.../.../.../.../... //ws/" + std::to_string(i) + "/..."));
    std::string path = "//d/";
    while (path.size() < 4096) path += "a/";
    path += "z";
    const std::string mapped = "//all/" + path.substr(4);

    // A translation with the operation's ceilings (a budget of its own, passed to read what it
    // took) finds the line, after more work than a translation of a walk is given.
    Error own;
    StrBuf out;
    MapBudget measured;
    EXPECT_EQ(m.Translate(View(path), out, MapDirection::LeftToRight, &own, &measured), 1);
    EXPECT_EQ(out.Text(), mapped);
    EXPECT_FALSE(own.Test());
    const long long longWork = measured.Used();
    ASSERT_GT(longWork, 2 * MapBudget::TranslationWork);

    MapBudget walk = MapBudget::Walk();
    Error e;
    EXPECT_EQ(m.Translate(View(path), out, MapDirection::LeftToRight, &e, &walk), 0);
    EXPECT_TRUE(e.CheckId(MsgDb::ExcessiveWildcards));
    StrArray all;
    all.Put()->Set("stale");
    Error eAll;
    EXPECT_EQ(m.TranslateArray(View(path), all, MapDirection::LeftToRight, &eAll, &walk), 0);
    EXPECT_TRUE(eAll.CheckId(MsgDb::ExcessiveWildcards));
    EXPECT_EQ(all.Count(), 0);

    // Short paths, each well within its allowance, take together several times the work
    // ceiling, lowered below the long translation's work.
    LowerCeilings lower(longWork / 2, MapBudget::MaxBytes, MapBudget::MaxLines);
    int n = 0;
    for (; walk.Used() < 4 * MapBudget::ceilingWork && n < 100000; ++n) {
        Error each;
        ASSERT_EQ(m.Translate(View("//d/b" + std::to_string(n)), out, MapDirection::LeftToRight,
                              &each, &walk),
                  1)
            << n;
        ASSERT_FALSE(each.Test()) << n;
    }
    EXPECT_EQ(out.Text(), "//all/b" + std::to_string(n - 1));
    EXPECT_GE(walk.Used(), 4 * MapBudget::ceilingWork);
    // A translation of its own now ends too, also one without an error to report in.
    Error lowered;
    EXPECT_EQ(m.Translate(View(path), out, MapDirection::LeftToRight, &lowered), 0);
    EXPECT_TRUE(lowered.CheckId(MsgDb::ExcessiveWildcards));
    EXPECT_EQ(Translate(m, path), "(none)");
    EXPECT_EQ(Translate(m, "//d/b"), "//all/b");
}

// A view of n projects under `exclusions` global exclusions, each carving every project.
std::unique_ptr<MapApi> ProjectsView(const std::string& depot, int n, int exclusions) {
    auto m = std::make_unique<MapApi>();
    for (int i = 0; i < n; ++i) {
        const std::string p = "/p" + std::to_string(i) + "/...";
        m->Insert(View("//" + depot + p), View("//ws" + p), MapApi::Include);
    }
    for (int j = 0; j < exclusions; ++j) {
        const std::string x = "/.../*.o" + std::to_string(j);
        m->Insert(View("//" + depot + x), View("//ws" + x), MapApi::Exclude);
    }
    return m;
}

// All the work of one call takes from one budget: a join of two maps not read yet resolves
// both on the join's budget, so that together they go past a ceiling that the join alone and
// each resolution alone stay within. The call fails with the error, but neither map loses its
// lines: each reads alone.
TEST(MapBudget, OneBudgetForTheWholeCall) {
    MapBudget first, second, join, all;
    auto a = ProjectsView("depot", 2000, 3), b = ProjectsView("ws", 2000, 3);
    ASSERT_EQ(a->Failure(&first), nullptr);
    ASSERT_EQ(b->Failure(&second), nullptr);
    const std::vector<std::string> lines = Lines(a->Table());
    ASSERT_EQ(a->Join(MapDirection::LeftToRight, *b, MapDirection::LeftToRight, &join)->Failure(),
              nullptr);
    auto joined = ProjectsView("depot", 2000, 3)
                      ->Join(MapDirection::LeftToRight, *ProjectsView("ws", 2000, 3),
                             MapDirection::LeftToRight, &all);
    ASSERT_EQ(joined->Failure(), nullptr);
    EXPECT_GE(all.Used(), join.Used() + first.Used() + second.Used());

    // Between the join alone (and each resolution alone) and all of them together.
    const long long together = join.Used() + first.Used() + second.Used();
    const long long ceiling =
        std::max({join.Used(), first.Used(), second.Used()}) / 2 + together / 2;
    LowerCeilings lower(ceiling, MapBudget::MaxBytes, MapBudget::MaxLines);
    a = ProjectsView("depot", 2000, 3);
    b = ProjectsView("ws", 2000, 3);
    auto over = a->Join(MapDirection::LeftToRight, *b, MapDirection::LeftToRight);
    EXPECT_EQ(over->Failure(), &MsgDb::ExcessiveWildcards);
    EXPECT_EQ(over->Count(), 0);
    EXPECT_EQ(a->Failure(), nullptr);
    EXPECT_EQ(b->Failure(), nullptr);
    EXPECT_EQ(Lines(a->Table()), lines);
    // Read first, the same maps join within the ceiling.
    EXPECT_EQ(a->Join(MapDirection::LeftToRight, *b, MapDirection::LeftToRight)->Failure(),
              nullptr);
}

// The thread's WorkInterrupt, asked at every look at it: the units the budget had used then.
struct Looks {
    MapBudget* budget;
    std::vector<long long> at;
    static bool Record(void* looks) {
        auto* l = static_cast<Looks*>(looks);
        l->at.push_back(l->budget->Used());
        return false;
    }
};

// Map work that grows with its input or its output counts it as it goes and looks for Ctrl-C by
// the work done: compiling long lines, a translation many times longer than its path, freeing,
// reversing and copying out the lines of a map. Each takes at least what its bytes or lines
// cost, and never goes further than an interval and one piece of work (a line compiled, a
// piece copied) without a look.
TEST(MapBudget, WorkLooksForCtrlCAsItGoes) {
    const std::string half(256 << 10, 'x');
    const std::string path = "//a/" + std::string(800 << 10, 'y');
    struct Case {
        const char* what;
        std::function<std::unique_ptr<MapApi>()> make;
        std::function<void(MapApi&, MapBudget&)> work;
        long long least;  // the units the work takes at least
        long long piece;  // the most work between two chances to look
        // Where the work looked at ends, in units (the compiling, before the resolution of the
        // lines compiled, which has pieces of its own); the whole work when null.
        std::function<long long(MapApi&, const MapBudget&)> upTo = nullptr;
    };
    const long long lineUnits = MapBudget::LineSteps * MapBudget::ElementsPerStep;
    const Case cases[] = {
        {"compiling 32 lines of 512 KB",
         [&] {
             auto m = std::make_unique<MapApi>();
             for (int i = 0; i < 32; ++i) {
                 const std::string k = std::to_string(i);
                 m->Insert(View("//a/" + k + half), View("//b/" + k + half), MapApi::Include);
             }
             return m;
         },
         [](MapApi& m, MapBudget& b) { EXPECT_EQ(m.Failure(&b), nullptr); },
         MapBudget::CompileWork * 32 * 2 * static_cast<long long>(half.size()),
         MapBudget::CompileWork * 2 * static_cast<long long>(half.size() + 8) + lineUnits,
         [](MapApi& m, const MapBudget& b) { return b.Used() - m.Table().Work().steps; }},
        {"a translation of 8 MB",
         [] {
             auto m = std::make_unique<MapApi>();
             m->Insert(View("//a/%%1"), View("//b/%%1%%1%%1%%1%%1%%1%%1%%1%%1%%1"),
                       MapApi::Include);
             EXPECT_EQ(m->Count(), 1);
             return m;
         },
         [&](MapApi& m, MapBudget& b) {
             StrBuf out;
             Error e;
             EXPECT_EQ(m.Translate(View(path), out, MapDirection::LeftToRight, &e, &b), 1);
             EXPECT_EQ(out.Length(), 4 + 10 * (path.size() - 4));
         },
         10 * static_cast<long long>(path.size() - 4) * MapBudget::CopyWork,
         MapBudget::CopyPiece * (MapBudget::CopyWork + MapBudget::MemoryWork)},
        {"freeing 200,000 lines",
         [] {
             auto m = ProjectsView("depot", 200000, 0);
             EXPECT_EQ(m->Count(), 200000);
             return m;
         },
         [](MapApi& m, MapBudget& b) {
             m.Clear(&b);
             EXPECT_EQ(m.Count(), 0);
         },
         200000 * lineUnits, 4096 * (lineUnits + 64)},
        {"reversing 200,000 lines",
         [] {
             auto m = ProjectsView("depot", 200000, 0);
             EXPECT_EQ(m->Count(), 200000);
             return m;
         },
         [](MapApi& m, MapBudget& b) { EXPECT_NE(m.Reverse(&b), nullptr); }, 200000 * lineUnits,
         // A line's steps, and the memory of a line kept (its texts copied, or its compiled
         // halves).
         lineUnits + MapBudget::MemoryWork * MapBudget::Memory(64)},
    };
    for (const Case& c : cases) {
        std::unique_ptr<MapApi> m = c.make();
        MapBudget budget;
        Looks looks{&budget, {}};
        {
            WorkInterrupt ctrlC(&Looks::Record, &looks);
            c.work(*m, budget);
        }
        EXPECT_FALSE(budget.Spent()) << c.what;
        const long long end = c.upTo ? c.upTo(*m, budget) : budget.Used();
        EXPECT_GE(end, c.least) << c.what;
        looks.at.push_back(end);
        long long last = 0;
        for (long long at : looks.at) {
            EXPECT_LE(at - last, MapBudget::InterruptInterval + c.piece) << c.what;
            if ((last = at) >= end) break;
        }
    }
}

// What a translation gives back is counted in bytes, each copy that its operation will hold,
// before any is made: past the byte ceiling the translation ends with the error, having copied
// nothing, and so does translate-all, whose texts are counted together first.
TEST(MapBudget, TranslationsCountTheirOutput) {
    const std::string path = "//a/" + std::string(200 << 10, 'y');
    MapApi tenfold, andlines;
    tenfold.Insert(View("//a/%%1"), View("//b/%%1%%1%%1%%1%%1%%1%%1%%1%%1%%1"), MapApi::Include);
    for (int k = 0; k < 100; ++k)
        andlines.Insert(View("//a/%%1"), View("//b/k" + std::to_string(k) + "/%%1"),
                        MapApi::Andmap);
    ASSERT_EQ(tenfold.Count(), 1);
    ASSERT_EQ(andlines.Count(), 100);
    const long long made = 10 * (200 << 10);  // what either makes, in bytes
    struct Case {
        const char* what;
        std::function<int(MapBudget&, Error&)> translate;
    };
    const Case cases[] = {
        {"tenfold",
         [&](MapBudget& b, Error& e) {
             StrBuf out;
             return tenfold.Translate(View(path), out, MapDirection::LeftToRight, &e, &b);
         }},
        {"and-lines",
         [&](MapBudget& b, Error& e) {
             StrArray all;
             const int found =
                 andlines.TranslateArray(View(path), all, MapDirection::LeftToRight, &e, &b);
             EXPECT_EQ(all.Count(), found ? 100 : 0);
             return found;
         }},
    };
    for (const Case& c : cases) {
        // Whole, then counted twice (the bindings' copy) past a ceiling that one copy fits.
        MapBudget whole;
        Error e;
        EXPECT_EQ(c.translate(whole, e), 1) << c.what;
        EXPECT_GE(whole.Bytes(), made) << c.what;
        EXPECT_GE(whole.Used(), made * MapBudget::CopyWork) << c.what;
        // The memory of the texts made is new to the work, as a line's is.
        EXPECT_GE(whole.Used(), made * (MapBudget::CopyWork + MapBudget::MemoryWork)) << c.what;
        LowerCeilings lower(MapBudget::MaxWork, made * 3 / 2, MapBudget::MaxLines);
        MapBudget twice;
        twice.SetOutputCopies(2);
        Error over;
        EXPECT_EQ(c.translate(twice, over), 0) << c.what;
        EXPECT_TRUE(over.CheckId(MsgDb::ExcessiveWildcards)) << c.what;
        EXPECT_LE(twice.Used(), whole.Used() - made * MapBudget::CopyWork) << c.what;
    }
}

// Translate-all holds each translation it finds (its line and its match) until it makes the
// texts: many and-lines through a short path take that memory's units, as lines made do, besides
// the few bytes each gives back.
TEST(MapBudget, TranslateAllCountsWhatItHolds) {
    const int n = 2000;
    MapApi m;
    for (int k = 0; k < n; ++k)
        m.Insert(View("//a/..."), View("//b/" + std::to_string(k) + "/..."), MapApi::Andmap);
    ASSERT_EQ(m.Count(), n);
    StrArray all;
    Error e;
    MapBudget budget;
    ASSERT_EQ(m.TranslateArray(View("//a/x"), all, MapDirection::LeftToRight, &e, &budget), 1);
    EXPECT_EQ(all.Count(), n);
    EXPECT_GE(budget.Used(),
              n * MapBudget::MemoryWork *
                  static_cast<long long>(sizeof(MapResult) + sizeof(MapMatchRanges)));
}

// A reverse keeps the texts of the resolved lines it reads, in memory new to the work that
// grows as they come: the more it keeps, the more units it takes. Twice the lines take twice the
// units; longer texts take more, each byte more at least what copying a byte of text into new
// memory takes (MapBudget::OutputWork, one copy).
TEST(MapBudget, ReversedLinesCountTheirMemory) {
    // n projects, their number padded to the same length, under a folder of the given length,
    // and a global exclusion that carves each.
    const auto reversed = [](int n, size_t folder) {
        MapApi m;
        for (int i = 0; i < n; ++i) {
            const std::string k = std::to_string(100000 + i);
            const std::string p = "/" + std::string(folder, 'f') + "/p" + k + "/...";
            m.Insert(View("//depot" + p), View("//ws" + p), MapApi::Include);
        }
        m.Insert(View("//depot/.../*.o"), View("//ws/.../*.o"), MapApi::Exclude);
        EXPECT_GT(m.Count(), 2 * n);  // each project carved
        long long bytes = 0;
        for (int i = 0; i < m.Count(); ++i) bytes += m.Lhs(i)->Length() + m.Rhs(i)->Length();
        MapBudget budget;
        EXPECT_NE(m.Reverse(&budget), nullptr);
        return std::pair(budget.Used(), bytes);
    };
    const auto [once, onceBytes] = reversed(1000, 10);
    const auto [twice, twiceBytes] = reversed(2000, 10);
    EXPECT_GE(twice, 2 * once - once / 100);
    const auto [longer, longerBytes] = reversed(1000, 210);
    ASSERT_GT(longerBytes, onceBytes);
    MapBudget copy;
    EXPECT_GE(longer - once, copy.OutputWork(longerBytes - onceBytes));
}

// A resolution finds the lines that may carve each line through binary searches of its index of
// heads: each key a search looks at, elsewhere in the index, counts as a line found does, so that
// what a line takes grows with the log of the lines, as its time does. Sixteen times the lines,
// four levels more in the search of either side's heads, take per line a tenth more or so: with
// only what the lines themselves take growing, it would be a few hundredths.
TEST(MapBudget, IndexSearchesCountTheirLooks) {
    const auto perLine = [](int n) {
        MapApi m;
        for (int i = 0; i < n; ++i) {
            const std::string k = std::to_string(i);
            m.Insert(View("//depot/p" + k + "/..."), View("//ws/p" + k + "/..."), MapApi::Include);
        }
        MapBudget budget;
        EXPECT_EQ(m.Failure(&budget), nullptr);
        EXPECT_EQ(m.Count(), n);
        return budget.Used() / n;
    };
    const long long few = perLine(1 << 10), more = perLine(1 << 12), most = perLine(1 << 14);
    EXPECT_GT(more, few);
    EXPECT_GT(most, more);
    EXPECT_GE(most - few, few / 10);
}

// Ctrl-C during a resolution, a join or a translation: the thread's WorkInterrupt answers true
// and the work ends at its next look, with no failure of the map; an interrupted resolution keeps
// its lines, and resolves at the next read once nothing interrupts it.
TEST(MapBudget, InterruptEndsMapWork) {
    MapApi m;
    for (int i = 0; i < 20000; ++i) {
        const std::string p = "p" + std::to_string(i);
        m.Insert(View("//depot/" + p + "/..."), View("//ws/" + p + "/..."), MapApi::Include);
    }
    m.Insert(View("//depot/.../*.o"), View("//ws/.../*.o"), MapApi::Exclude);
    int asked = 0;
    {
        // Compiling the lines looks four times (by the work of their bytes), then the resolution
        // itself.
        WorkInterrupt ctrlC([](void* n) { return ++*static_cast<int*>(n) > 7; }, &asked);
        EXPECT_EQ(m.Failure(), nullptr);
        EXPECT_TRUE(ctrlC.Interrupted());
        EXPECT_TRUE(WorkInterrupt::Pending());
        EXPECT_EQ(asked, 8);
        EXPECT_EQ(m.Table().Count(), 0);  // an interrupted read holds nothing half resolved
        auto joined = m.Join(MapDirection::LeftToRight, m, MapDirection::RightToLeft);
        EXPECT_EQ(joined->Count(), 0);
        EXPECT_EQ(joined->Failure(), nullptr);
        // A translation finds nothing, and the error is not the map's.
        Error e;
        StrBuf out;
        EXPECT_EQ(m.Translate(View("//depot/p7/a.c"), out, MapDirection::LeftToRight, &e), 0);
        EXPECT_FALSE(e.Test());
    }
    EXPECT_FALSE(WorkInterrupt::Pending());
    EXPECT_EQ(m.Failure(), nullptr);
    EXPECT_EQ(m.Count(), 60000 - 15);
    EXPECT_EQ(Translate(m, "//depot/p7/a.o"), "(none)");
}

// The first translation of a side builds its search structure, in steps that Ctrl-C ends too
// (sorting a few hundred thousand lines takes seconds): the translation finds nothing, and the
// next one builds the structure whole.
TEST(MapBudget, InterruptEndsASearchBuild) {
    MapTable t;
    for (int i = 0; i < 100000; ++i) {
        const std::string p = "p" + std::to_string(i);
        t.Insert(View("//depot/" + p + "/..."), View("//ws/" + p + "/..."), MapInclude);
    }
    StrBuf out;
    {
        // Only the build looks more than once in the first few million units.
        int asked = 0;
        WorkInterrupt ctrlC([](void* n) { return ++*static_cast<int*>(n) > 1; }, &asked);
        MapBudget budget;
        EXPECT_EQ(t.Translate(0, View("//depot/p7/a"), out, &budget), nullptr);
        EXPECT_TRUE(budget.Spent());
        EXPECT_EQ(asked, 2);
    }
    MapBudget budget;
    ASSERT_NE(t.Translate(0, View("//depot/p7/a"), out, &budget), nullptr);
    EXPECT_STREQ(out.Text(), "//ws/p7/a");
}

}  // namespace
