// The work of one table operation is bounded by what its tables justify: crafted views and joins
// end with the excessive-combinations error once their steps or lines run out, while ordinary
// views of any size still resolve, line for line as when every pair of lines was joined, and a
// join is the same whatever ran before it. Also the inclusion check of a pattern against a
// directory, which needs no join.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "map/mapapi.h"
#include "map/mapjoiner.h"
#include "map/maplinetext.h"
#include "map/maporacle.h"
#include "map/maptable.h"
#include "support/casemode.h"
#include "support/msgdb.h"
#include "support/tunables.h"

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

// A view whose wildcard lines meet the newer exclusions in millions of ways that all fail: pairs
// of an include with four wildcards around a '!' and an exclusion of a long run of '(' (the view
// fuzzing found, with a '*' after the '!' so that the tails agree). Its first translation once
// took seconds, ten times more at 64 lines; now it ends with the error once a pair has spent its
// own allowance, whatever the number of lines.
std::vector<std::string> CraftedView(int pairs) {
    std::vector<std::string> lines;
    for (int k = 0; k < pairs; ++k) {
        std::string n = std::to_string(k);
        lines.push_back("//a/*%%1*%%2*!*/x" + n + " //c/" + n + "/...");
        lines.push_back("-//a/" + std::string(38, '(') + "/x" + n + " //d/" + n);
    }
    return lines;
}

// The table holds no lines, for the excessive-combinations reason, with the join error set.
void ExpectSpent(MapTable& t, const std::string& what) {
    EXPECT_EQ(t.Count(), 0) << what;
    EXPECT_EQ(t.EmptyReason(), &MsgDb::ExcessiveWildcards) << what;
    EXPECT_EQ(t.JoinError(), 1) << what;
}

TEST(MapBudget, CraftedViewEndsWithTheError) {
    MapApi m;
    for (const std::string& line : CraftedView(12)) MapLineText::InsertLine(m, View(line));
    EXPECT_EQ(Translate(m, "//a/b"), "(none)");
    ExpectSpent(m.Table(), "24 lines");
    EXPECT_EQ(m.Failure(), &MsgDb::ExcessiveWildcards);
    // Its lines are gone: a line inserted later does not make it a map again.
    m.Insert(View("//a/..."), View("//b/..."), MapApi::Include);
    EXPECT_EQ(m.Failure(), &MsgDb::ExcessiveWildcards);
    // The map is usable again once cleared.
    m.Clear();
    m.Insert(View("//a/..."), View("//b/..."), MapApi::Include);
    EXPECT_EQ(Translate(m, "//a/x"), "//b/x");
    EXPECT_EQ(m.Failure(), nullptr);
}

// Overlays over exclusions over overlays...: each overlay is carved by every newer exclusion, as
// many lines as lines times exclusions, which resolve (a quarter of a million lines of 1,000 once
// ended with the error). Lines that each carve every older line without being exclusions, more
// pairs than the lines and their exclusions justify, end with the error before they are joined.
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

    MapApi same;
    for (int i = 0; i < 2000; ++i)
        same.Insert(View("//d/" + std::to_string(i) + "/..."), View("//w/..."), MapApi::Include);
    EXPECT_EQ(Translate(same, "//d/1999/x"), "(none)");
    ExpectSpent(same.Table(), "2,000 lines onto one directory");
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

// The disambiguation as it was when every newer line was joined with every line below it.
std::vector<std::string> JoinEveryPair(MapTable& view) {
    MapTable carved;
    carved.SetCaseMode(view.GetCaseMode());
    MapDisambiguate joiner;
    joiner.result = &carved;
    for (int l = view.Count() - 1; l >= 0; --l) {
        const MapEntry* line = view.Get(l);
        joiner.entry2 = line;
        for (int h = view.Count() - 1; h > l && line->flag != MapExclude; --h) {
            const MapEntry* newer = view.Get(h);
            joiner.entry1 = newer;
            if (newer->flag == MapAndmap) {
                MapPattern::Join(newer->half[1], line->half[1], joiner);
            } else if (newer->flag != MapOverlay && newer->flag != MapHavemap) {
                MapPattern::Join(newer->half[0], line->half[0], joiner);
                MapPattern::Join(newer->half[1], line->half[1], joiner);
            }
        }
        carved.Insert(line->half[0].Text(), line->half[1].Text(), line->flag);
    }
    carved.ReverseOrder();
    return Lines(carved);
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

// Joins whose pairs each search for millions of steps: over the second table's search structure
// a bad pair once yielded nothing and the join went on through every other pair. Now the join
// ends empty, even though one pair meets.
TEST(MapBudget, JoinsEndWithTheError) {
    MapTable a, b;
    for (int k = 0; k < 16; ++k) {
        std::string n = std::to_string(k);
        a.Insert(View("//l/" + n), View("//a/*%%1*%%2*!*/x"), MapInclude);
    }
    a.Insert(View("//l/ok"), View("//a/ok/x"), MapInclude);
    for (int k = 0; k < 8; ++k)
        b.Insert(View("//a/" + std::string(38, '(') + "/x"), View("//r/" + std::to_string(k)),
                 MapInclude);
    b.Insert(View("//a/ok/x"), View("//r/ok"), MapInclude);
    StrBuf out;
    ASSERT_TRUE(b.Translate(0, View("//a/ok/x"), out));  // builds the search structure
    auto joined = a.Join2(1, b, 0);
    ExpectSpent(*joined, "searched join");

    // Through the public maps: the joined map is empty, with the reason in its table, and is no
    // failure (its own lines resolve: it has none).
    MapApi first, second;
    first.Insert(View("//l/..."), View("//m/*%%1*%%2*!*/x"), MapApi::Include);
    for (int k = 0; k < 16; ++k)
        second.Insert(View("//m/" + std::string(38, '(') + "/x"),
                      View("//r/" + std::to_string(k) + "/x"), MapApi::Include);
    auto both = first.Join(MapDirection::LeftToRight, second, MapDirection::LeftToRight);
    EXPECT_EQ(both->Failure(), nullptr);
    EXPECT_EQ(both->Count(), 0);
    ExpectSpent(both->Table(), "public join");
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

// The steps one join of two halves takes: side 1 of a's only line with side 0 of b's, composed
// into result (which may hold lines already).
long long JoinSteps(MapTable& a, MapTable& b, MapTable& result) {
    MapBudget budget;
    MapJoiner2 joiner(1, 0);
    joiner.result = &result;
    joiner.budget = &budget;
    joiner.entry1 = a.Get(0);
    joiner.entry2 = b.Get(0);
    MapPattern::Join(a.Get(0)->half[1], b.Get(0)->half[0], joiner);
    return MapBudget::Steps - budget.Left();
}

// Work that grows with the length of the lines takes steps by that length: the heads two halves
// compare, and the line a meeting makes (the other halves expanded and compiled, then compared
// with the newest lines of the result). Each took one step or a flat few dozen, so that a join of
// lines a few KB long did a hundred times the work it counted. The search of each case takes a
// few steps; a step stands for no more than 16 elements of the rest.
TEST(MapBudget, WorkThatGrowsWithTheLinesTakesSteps) {
    const std::string x(4000, 'x');
    std::vector<std::string> newer;  // lines whose heads agree with the line the meeting makes
    for (int k = 0; k < 8; ++k)
        newer.push_back("//l/" + x.substr(1) + "y" + std::to_string(k) + "/... //r/" + x + "/...");
    struct Case {
        const char* what;
        std::string l1, r1, l2, r2;
        std::vector<std::string> before;  // lines already in the result
        int lines;                        // lines of the result after the join
        long long elements;               // the least work done besides the search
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
        EXPECT_GE(JoinSteps(a, b, result), c.elements / 16) << c.what;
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
    MapBudget budget;
    budget.Take(MapBudget::Steps - 100);
    EXPECT_EQ(covering.Covers(covered, &budget), 0);
    EXPECT_TRUE(budget.Spent());
    EXPECT_GT(budget.WorkLeft(), -10000);
    MapMatchRanges ranges;
    MapBudget other;
    other.Take(MapBudget::Steps - 100);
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
        const bool want = probe.Join(0, inside, 0)->HasIncludes();
        ASSERT_EQ(MapTable::JoinCheck(View(pattern), 0, inside), want)
            << pattern << " in " << dir << " mode " << mode << " case " << CaseMode;
        reached += want;
    }
    EXPECT_GT(reached, 300);
    EXPECT_LT(reached, 2700);
    CaseMode = savedCase;
    Tunables::SetValue(TN_MAP_MAXWILD, savedWild);
}

void Fill(MapApi& m, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) MapLineText::InsertLine(m, View(line));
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
            for (int i = 0; i < m.Table().Count(); ++i) {
                const MapEntry* e = m.Table().Get(i);
                expected.Insert(e->half[0].Text(), e->half[1].Text(), e->flag);
            }
            EXPECT_EQ(m.Failure(), nullptr) << what;
            if (n > 120) {
                expected.Disambiguate(false);
                EXPECT_EQ(Lines(m.Table()), Lines(expected)) << what;
            } else {
                EXPECT_EQ(Lines(m.Table()), JoinEveryPair(expected)) << what;
            }
        }
    }

    // Lines that share their heads but not their tails carve nothing, however many: looking
    // them over is paid for by the ceiling, not by the view's allowance.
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
        ASSERT_TRUE(unbounded.Disambiguate(false)) << round;
        ASSERT_EQ(Lines(bounded), Lines(unbounded)) << round;
        if (n <= 150) {
            ASSERT_EQ(Lines(bounded), JoinEveryPair(everyPair)) << round;
        }
        resolved += bounded.Count();
    }
    EXPECT_GT(resolved, 5000);
    CaseMode = savedCase;
}

// Lowers the ceilings of every operation for the life of the scope.
struct LowerCeilings {
    LowerCeilings(long long steps, long long bytes) {
        MapBudget::ceilingSteps = steps;
        MapBudget::ceilingBytes = bytes;
    }
    ~LowerCeilings() {
        MapBudget::ceilingSteps = MapBudget::MaxSteps;
        MapBudget::ceilingBytes = MapBudget::MaxBytes;
    }
};

// Crafted views end with the error having spent little: a crafted pair resolved last, after
// thousands of cheap pairs and exclusions that leave their steps unused, spends no more than its
// own allowance (it once spent all they left, for a minute). Views whose lines are long end at
// the ceiling of the bytes their resolution makes, or of its steps, long before the gigabytes
// and minutes they would take; so do joins. (The ceilings are lowered here, to keep the test
// short; the work counted is what bounds the time and memory.)
TEST(MapBudget, CraftedAndLongViewsEndWithinTheCeilings) {
    // The crafted line is the oldest, so it is resolved last, after everything else; without
    // it the view resolves.
    MapApi pooled, cheap;
    pooled.Insert(View("//a/*%%1*%%2*!*/x9"), View("//c/9/..."), MapApi::Include);
    for (MapApi* m : {&pooled, &cheap}) {
        for (int i = 0; i < 2000; ++i) {
            const std::string k = std::to_string(i);
            m->Insert(View("//p/*/x" + k), View("//q/*/x" + k + std::string(72, 'q')),
                      MapApi::Include);
        }
        for (int i = 0; i < 2000; ++i)
            m->Insert(View("//a/" + std::string(38, '(') + "/x" + std::to_string(i) + "3/x9"),
                      View("//d/" + std::to_string(i)), MapApi::Exclude);
    }
    EXPECT_EQ(cheap.Failure(), nullptr);
    EXPECT_EQ(pooled.Failure(), &MsgDb::ExcessiveWildcards);
    ExpectSpent(pooled.Table(), "pooled");
    EXPECT_LT(pooled.Table().Work().steps, cheap.Table().Work().steps + 2 * MapBudget::PairSteps);

    MapApi crafted;
    Fill(crafted, CraftedView(1000));
    EXPECT_EQ(crafted.Failure(), &MsgDb::ExcessiveWildcards);
    EXPECT_EQ(crafted.Table().Work().pairs, 1);

    // The same lines without the '*' after the '!': no pair can meet, none is joined.
    MapApi differ;
    for (int k = 0; k < 1000; ++k) {
        std::string n = std::to_string(k);
        MapLineText::InsertLine(differ, View("//a/*%%1*%%2*!/x" + n + " //c/" + n + "/..."));
        MapLineText::InsertLine(differ,
                                View("-//a/" + std::string(38, '(') + "/x" + n + " //d/" + n));
    }
    EXPECT_EQ(differ.Count(), 2000);
    EXPECT_EQ(differ.Table().Work().pairs, 0);

    const long long steps = 1 << 22, bytes = 1 << 20;
    LowerCeilings lower(steps, bytes);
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
    struct Case {
        const char* what;
        int lines, length, exclusions;
    };
    const Case cases[] = {
        {"lines of 2 KB under global exclusions", 200, 2000, 20},
        {"lines under a long folder and many exclusions", 320, 100, 253},
    };
    for (const Case& c : cases) {
        auto m = longView(c.lines, c.length, c.exclusions);
        EXPECT_EQ(m->Failure(), &MsgDb::ExcessiveWildcards) << c.what;
        const MapWork& w = m->Table().Work();
        EXPECT_LE(w.steps, steps + MapBudget::PairSteps) << c.what;
        EXPECT_LE(w.bytes, bytes + 2 * (2 * c.length + 40)) << c.what;
        EXPECT_GT(w.steps + w.bytes, steps / 2) << c.what;
    }
    // A join whose result holds a few lines of 2 KB for each line of its tables.
    auto first = longView(40, 2000, 0);
    MapApi second;
    for (int j = 0; j < 200; ++j)
        second.Insert(View("//ws/.../" + std::to_string(j) + "/*"),
                      View("//disk/" + std::to_string(j) + "/..."), MapApi::Include);
    auto joined = first->Join(MapDirection::LeftToRight, second, MapDirection::LeftToRight);
    ExpectSpent(joined->Table(), "long join");
    EXPECT_LE(joined->Table().Work().bytes, bytes + 2 * 4100);
}

// Ctrl-C during a resolution or a join: the thread's MapInterrupt answers true and the work
// ends at its next look; an interrupted resolution keeps its lines, and resolves at the next read
// once nothing interrupts it.
TEST(MapBudget, InterruptEndsMapWork) {
    MapApi m;
    for (int i = 0; i < 20000; ++i) {
        const std::string p = "p" + std::to_string(i);
        m.Insert(View("//depot/" + p + "/..."), View("//ws/" + p + "/..."), MapApi::Include);
    }
    m.Insert(View("//depot/.../*.o"), View("//ws/.../*.o"), MapApi::Exclude);
    int asked = 0;
    {
        MapInterrupt ctrlC([](void* n) { return ++*static_cast<int*>(n) > 3; }, &asked);
        EXPECT_EQ(m.Failure(), nullptr);
        EXPECT_TRUE(ctrlC.Interrupted());
        EXPECT_TRUE(MapInterrupt::Pending());
        EXPECT_EQ(asked, 4);
        EXPECT_EQ(m.Table().Count(), 20001);  // as inserted
        auto joined = m.Join(MapDirection::LeftToRight, m, MapDirection::RightToLeft);
        EXPECT_EQ(joined->Count(), 0);
    }
    EXPECT_FALSE(MapInterrupt::Pending());
    EXPECT_EQ(m.Failure(), nullptr);
    EXPECT_EQ(m.Count(), 60000 - 15);
    EXPECT_EQ(Translate(m, "//depot/p7/a.o"), "(none)");
}

}  // namespace
