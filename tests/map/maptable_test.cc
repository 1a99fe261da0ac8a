// MapTable: inserts and copies, translation by the line kinds, joins (restriction, composition,
// limits and bad joins, against joining every pair), disambiguation and the dump.
#include "map/maptable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "map/mapjoiner.h"
#include "map/maporacle.h"
#include "support/casemode.h"
#include "support/error.h"
#include "support/msgdb.h"
#include "support/tunables.h"
#include "support/workinterrupt.h"

namespace {

StrPtr View(const std::string& s) {
    return StrPtr(s.data(), uint32_t(s.size()));
}

// Lines as text: an optional kind character (" -+$@&" as the dump prints them), the left half, a
// blank and the right half.
void Fill(MapTable& t, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        size_t at = 0;
        MapFlag flag = MapInclude;
        if (const char* k = std::strchr("-+$@&", line[0]); k && *k) {
            flag = MapFlag(k - "-+$@&" + 1);
            at = 1;
        }
        size_t blank = line.find(' ');
        t.Insert(View(line.substr(at, blank - at)), View(line.substr(blank + 1)), flag);
    }
}

// The lines, highest precedence first, in the same text form.
std::vector<std::string> Lines(const MapTable& t) {
    std::vector<std::string> out;
    for (int i = t.Count() - 1; i >= 0; --i) {
        const MapEntry* e = t.Get(i);
        std::string kind = e->flag == MapInclude ? "" : std::string(1, MapFlagChars[e->flag]);
        out.push_back(kind + e->half[0].Text().Text() + " " + e->half[1].Text().Text());
    }
    return out;
}

std::string Translate(MapTable& t, int side, const std::string& path) {
    StrBuf out;
    return t.Translate(side, View(path), out) ? std::string(out.Text()) : "(none)";
}

std::vector<std::string> All(MapTable& t, int side, const std::string& path) {
    std::vector<std::string> out;
    for (const MapResult& r : t.TranslateAll(side, View(path))) out.emplace_back(r.text.Text());
    return out;
}

class MapTableTest : public ::testing::Test {
protected:
    void TearDown() override {
        CaseMode = savedCase;
        for (int i : {int(TN_MAP_JOINMAX1), int(TN_MAP_JOINMAX2), int(TN_MAP_MAXWILD), int(DT_MAP)})
            Tunables::SetValue(i, saved[i]);
    }
    int savedCase = CaseMode;
    std::vector<int> saved = [] {
        std::vector<int> v(TUNABLE_COUNT);
        for (int i = 0; i < TUNABLE_COUNT; ++i) v[size_t(i)] = Tunables::Get(i);
        return v;
    }();
};

TEST_F(MapTableTest, TranslateByKind) {
    struct Case {
        std::vector<std::string> lines;
        int side;
        std::string path;
        std::string want;
        std::vector<std::string> all;
    } cases[] = {
        {{"//a/... //c/a/...", "-//a/x/... //c/a/x/..."}, 0, "//a/x/f", "(none)", {}},
        {{"//a/... //c/a/...", "-//a/x/... //c/a/x/..."}, 0, "//a/y", "//c/a/y", {"//c/a/y"}},
        {{"//a/... //c/a/...", "-//a/x/... //c/a/x/..."}, 1, "//c/a/x/f", "(none)", {}},
        // An overlay hides nothing: both lines keep mapping.
        {{"//a/... //c/a/...", "+//b/... //c/a/..."}, 0, "//a/f", "//c/a/f", {"//c/a/f"}},
        {{"//a/... //c/a/...", "+//b/... //c/a/..."}, 0, "//b/f", "//c/a/f", {"//c/a/f"}},
        {{"//a/... //c/a/...", "+//b/... //c/a/..."}, 1, "//c/a/f", "//b/f", {"//b/f"}},
        // The include wins over a higher andmap; all translations list the andmap first.
        {{"//a/... //c/x/...", "&//a/... //c/y/..."},
         0,
         "//a/f",
         "//c/x/f",
         {"//c/y/f", "//c/x/f"}},
        // An andmap above a matching exclude still translates; an exclude above stops both.
        {{"//a/... //c/...", "-//a/x/... //c/x/...", "&//a/x/... //d/x/..."},
         0,
         "//a/x/f",
         "//d/x/f",
         {"//d/x/f"}},
        {{"//a/... //c/...", "&//a/x/... //d/x/...", "-//a/x/... //c/x/..."},
         0,
         "//a/x/f",
         "(none)",
         {}},
        // Later lines win; heads shared by many lines and by none.
        {{"//a/... //c/1/...", "//a/b/... //c/2/...", "//a/b/c/... //c/3/..."},
         0,
         "//a/b/x",
         "//c/2/x",
         {"//c/2/x"}},
        {{"//a/b/c/... //c/3/...", "//a/b/... //c/2/...", "//a/... //c/1/..."},
         0,
         "//a/b/c/x",
         "//c/1/b/c/x",
         {"//c/1/b/c/x"}},
        {{"//a/... //c/...", "//b/* //d/*"}, 0, "//e/f", "(none)", {}},
        {{"//a/... //c/...", "//b/* //d/*"}, 0, "//b/f/g", "(none)", {}},
        // Halves with the wildcards in another order, or fewer of them.
        {{"//a/%%1/%%2 //c/%%2/%%1"}, 0, "//a/x/y", "//c/y/x", {"//c/y/x"}},
        {{"//a/*/... //c/..."}, 0, "//a/x/y/z", "//c/y/z", {"//c/y/z"}},
        {{"... ..."}, 0, "", "", {""}},
        {{"$//a/... //h/...", "@//a/x/... //at/x/..."}, 0, "//a/x/f", "//at/x/f", {"//at/x/f"}},
    };
    for (const Case& c : cases) {
        MapTable t;
        Fill(t, c.lines);
        EXPECT_EQ(Translate(t, c.side, c.path), c.want) << c.lines[0] << " " << c.path;
        EXPECT_EQ(All(t, c.side, c.path), c.all) << c.lines[0] << " " << c.path;
    }
}

TEST_F(MapTableTest, CaseModes) {
    MapTable t;
    Fill(t, {"//Depot/... //ws/..."});
    EXPECT_EQ(Translate(t, 0, "//depot/F"), "(none)");
    CaseMode = CaseInsensitive;
    EXPECT_EQ(Translate(t, 0, "//depot/F"), "//ws/F");
    CaseMode = CaseHybrid;  // orders folding case, matches exactly
    EXPECT_EQ(Translate(t, 0, "//depot/F"), "(none)");
    EXPECT_EQ(Translate(t, 0, "//Depot/F"), "//ws/F");
    CaseMode = CaseSensitive;
    t.SetCaseMode(1);
    EXPECT_EQ(Translate(t, 0, "//DEPOT/f"), "//ws/f");
    t.Insert(View("//DEPOT/x/..."), View("//x/..."), MapInclude);
    EXPECT_EQ(Translate(t, 0, "//depot/X/f"), "//x/f");
}

TEST_F(MapTableTest, InsertsAndOrder) {
    MapTable t;
    Fill(t, {"//a/... //b/...", "-//a/x/... //b/x/...", "&//c/... //d/...", "+//e/... //f/..."});
    EXPECT_EQ(t.Count(), 4);
    EXPECT_EQ(t.HasIncludes(), 1);
    EXPECT_EQ(t.HasOverlays(), 1);
    EXPECT_EQ(t.HasHavemaps(), 0);
    EXPECT_EQ(t.HasAndmaps(), 1);
    t.ReverseOrder();
    EXPECT_EQ(Lines(t), (std::vector<std::string>{"//a/... //b/...", "-//a/x/... //b/x/...",
                                                  "&//c/... //d/...", "+//e/... //f/..."}));
    for (int i = 0; i < t.Count(); ++i) EXPECT_EQ(t.Get(i)->slot, i);

    MapTable copy;
    Fill(copy, {"//z/... //y/..."});
    MapTable from;
    Fill(from, {"//a/... //b/...", "-//a/x/... //b/x/..."});
    copy.InsertTable(from, true, true);
    EXPECT_EQ(Lines(copy),
              (std::vector<std::string>{"-//a/x/... //b/x/...", "-//b/x/... //a/x/...",
                                        "//a/... //b/...", "//b/... //a/...", "//z/... //y/..."}));
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0);
    EXPECT_EQ(copy.HasIncludes(), 0);
    EXPECT_EQ(Translate(copy, 0, "//a/x"), "(none)");
}

// The lines live in the table's store: they stay where they are as the table grows, and a table
// copies its own lines while it grows.
TEST_F(MapTableTest, LinesStayPutAsTheTableGrows) {
    MapTable t;
    Fill(t, {"//a/... //b/..."});
    const MapEntry* first = t.Get(0);
    const char* text = first->half[1].Text().Text();
    for (int i = 0; i < 20000; ++i) {
        const std::string dir = i % 5000 ? "p" + std::to_string(i) : std::string(70000, 'q');
        t.Insert(View("//a/" + dir + "/..."), View("//b/" + dir + "/..."),
                 i % 3 ? MapInclude : MapExclude);
    }
    EXPECT_EQ(t.Get(0), first);
    EXPECT_EQ(first->half[1].Text().Text(), text);
    EXPECT_STREQ(text, "//b/...");
    EXPECT_EQ(Translate(t, 0, "//a/p7/f"), "//b/p7/f");
    EXPECT_EQ(Translate(t, 0, "//a/p9/f"), "(none)");

    t.InsertTable(t, true, false);
    ASSERT_EQ(t.Count(), 2 * 20001);
    for (int i = 0; i < 20001; ++i) {
        const MapEntry* copy = t.Get(20001 + i);
        EXPECT_TRUE(copy->half[0].Same(t.Get(i)->half[0]) && copy->half[1].Same(t.Get(i)->half[1]))
            << i;
    }
}

// The thread's Ctrl-C, asked at each look; it answers true at look pressAt (0: never).
struct CtrlCLooks {
    size_t pressAt = 0;
    size_t looks = 0;
    static bool Look(void* self) {
        auto* l = static_cast<CtrlCLooks*>(self);
        return ++l->looks == l->pressAt;
    }
};

// A line may be tens of megabytes long: compiling it and copying it into a table look for Ctrl-C
// a piece at a time (at least once for each megabyte of its text), whether it is inserted or
// offered by a join; a press ends the insert with no line added, and the table takes the line
// whole later.
TEST_F(MapTableTest, LongLinesLookForCtrlCAsTheyAreInserted) {
    const std::string half = "//a/" + std::string(4 << 20, 'x') + "/...";
    const std::string other = "//b/" + std::string(4 << 20, 'x') + "/...";
    const auto insert = [&](MapTable& t, MapBudget& b) {
        return t.Insert(View(half), View(other), MapInclude, &b);
    };
    const auto offer = [&](MapTable& t, MapBudget& b) {
        const int before = t.Count();
        t.InsertUnique(View(half), View(other), MapExclude, &b);
        return t.Count() > before;
    };
    const std::function<bool(MapTable&, MapBudget&)> adds[] = {insert, offer};
    for (const auto& add : adds) {
        MapTable t;
        Fill(t, {"//c/... //d/..."});
        MapBudget budget;
        CtrlCLooks whole;
        {
            WorkInterrupt ctrlC(&CtrlCLooks::Look, &whole);
            EXPECT_TRUE(add(t, budget));
        }
        EXPECT_GE(whole.looks, 8u);
        EXPECT_EQ(t.Count(), 2);
        MapTable pressed;
        Fill(pressed, {"//c/... //d/..."});
        MapBudget spent;
        CtrlCLooks third{3, 0};
        {
            WorkInterrupt ctrlC(&CtrlCLooks::Look, &third);
            EXPECT_FALSE(add(pressed, spent));
        }
        EXPECT_EQ(third.looks, 3u);
        EXPECT_TRUE(spent.Spent());
        EXPECT_EQ(Lines(pressed), std::vector<std::string>{"//c/... //d/..."});
        MapBudget again;
        EXPECT_TRUE(add(pressed, again));
        ASSERT_EQ(pressed.Count(), 2);
        EXPECT_EQ(pressed.Get(1)->half[0].Text(), View(half));
        EXPECT_EQ(pressed.Get(1)->half[1].Text(), View(other));
    }
}

TEST_F(MapTableTest, InsertUnique) {
    struct Case {
        std::vector<std::string> before;
        std::string line;
        bool added;
    } cases[] = {
        {{"//a/... //b/..."}, "//a/x/... //b/x/...", false},
        {{"//a/... //b/..."}, "//a/x/... //c/x/...", true},
        {{"-//a/... //b/..."}, "&//a/x/... //b/x/...", false},
        {{"-//a/... //b/..."}, "-//a/x/... //b/x/...", false},
        // An include leaves a lower exclude or andmap something to do (in all translations).
        {{"//a/... //b/..."}, "-//a/x/... //b/x/...", true},
        {{"//a/... //b/..."}, "&//a/x/... //b/x/...", true},
        // Overlays and andmaps hide nothing: only the very same line is redundant.
        {{"+//a/... //b/..."}, "//a/x/... //b/x/...", true},
        {{"+//a/... //b/..."}, "//a/... //b/...", false},
        {{"//a/... //b/..."}, "+//a/... //b/...", false},
        {{"&//a/... //b/..."}, "-//a/... //b/...", true},
        {{"&//a/... //b/..."}, "&//a/... //b/...", false},
        // Only the eight newest lines are looked at.
        {{"//a/... //b/...", "//1 //1", "//2 //2", "//3 //3", "//4 //4", "//5 //5", "//6 //6",
          "//7 //7"},
         "//a/x/... //b/x/...",
         false},
        {{"//a/... //b/...", "//1 //1", "//2 //2", "//3 //3", "//4 //4", "//5 //5", "//6 //6",
          "//7 //7", "//8 //8"},
         "//a/x/... //b/x/...",
         true},
    };
    for (const Case& c : cases) {
        MapTable t;
        Fill(t, c.before);
        MapTable one;
        Fill(one, {c.line});
        const MapEntry* e = one.Get(0);
        t.InsertUnique(e->half[0].Text(), e->half[1].Text(), e->flag);
        EXPECT_EQ(t.Count(), int(c.before.size()) + (c.added ? 1 : 0)) << c.line;
    }
}

TEST_F(MapTableTest, Joins) {
    MapTable a, b;
    Fill(a, {"//a/... //b/..."});
    Fill(b, {"//b/x/... //c/x/..."});
    auto composed = a.Join2(1, b, 0);
    EXPECT_EQ(Lines(*composed), std::vector<std::string>{"//a/x/... //c/x/..."});
    EXPECT_EQ(composed->EmptyReason(), nullptr);
    auto restricted = a.Join(1, b, 0);
    EXPECT_EQ(Lines(*restricted), std::vector<std::string>{"//a/x/... //b/x/..."});

    // Kinds combine by the join table; precedence follows the first table, then the second.
    MapTable views, protects;
    Fill(views, {"//d/... //w/...", "-//d/x/... //w/x/..."});
    Fill(protects, {"//w/... //p/...", "&//w/y/... //q/y/..."});
    EXPECT_EQ(Lines(*views.Join2(1, protects, 0)),
              (std::vector<std::string>{"-//d/x/... //p/x/...", "&//d/y/... //q/y/...",
                                        "//d/... //p/..."}));

    // Nothing in common: an empty result, with the caller's reason when it gives one.
    MapTable other;
    Fill(other, {"//z/... //y/..."});
    auto none = a.Join2(1, other, 0, &MsgDb::ExcessiveWildcards);
    EXPECT_EQ(none->Count(), 0);
    EXPECT_EQ(none->EmptyReason(), &MsgDb::ExcessiveWildcards);
    EXPECT_EQ(a.Join2(1, other, 0)->EmptyReason(), nullptr);
    // A first table without includes passes its reason on.
    auto excludesOnly = none->Join2(0, a, 0);
    EXPECT_EQ(excludesOnly->EmptyReason(), &MsgDb::ExcessiveWildcards);

    EXPECT_TRUE(MapTable::JoinCheck(View("//b/x/f"), 0, b));
    EXPECT_TRUE(MapTable::JoinCheck(View("//b/..."), 0, b));
    EXPECT_FALSE(MapTable::JoinCheck(View("//b/y/..."), 0, b));
    MapTable excluded;
    Fill(excluded, {"-//b/... //c/..."});
    EXPECT_FALSE(MapTable::JoinCheck(View("//b/x"), 0, excluded));
}

TEST_F(MapTableTest, JoinLimits) {
    // Each of 20 lines meets each of 20: 400 lines reach min(joinmax2, 20 + 20 + joinmax1).
    MapTable a, b;
    for (int i = 0; i < 20; ++i) {
        std::string n = std::to_string(i);
        a.Insert(View("//a/" + n + "/..."), View("//m/..."), MapInclude);
        b.Insert(View("//m/" + n + "/..."), View("//z/" + n + "/..."), MapInclude);
    }
    Tunables::Set("map.joinmax1=400");
    auto full = a.Join2(1, b, 0);
    EXPECT_EQ(full->Count(), 400);
    EXPECT_EQ(full->EmptyReason(), nullptr);
    Tunables::Set("map.joinmax1=360");
    auto over = a.Join2(1, b, 0);
    EXPECT_EQ(over->Count(), 0);
    EXPECT_EQ(over->EmptyReason(), &MsgDb::ExcessiveWildcards);
    Tunables::Set("map.joinmax1=10000,map.joinmax2=399");
    EXPECT_EQ(a.Join2(1, b, 0)->Count(), 0);
}

TEST_F(MapTableTest, BadJoins) {
    Tunables::Set("map.maxwild=2");
    MapTable a, b;
    Fill(a, {"//d/x/* //w/*", "//d/*/*/* //w/*/*/*"});
    Fill(b, {"//w/*/*/* //v/*/*/*", "//w/* //v/*"});
    // The pair that makes too many wildcards yields nothing and the rest go on, whether or not a
    // translation built the second table's search structure before (without one, that pair once
    // ended the join with nothing).
    for (bool translated : {false, true}) {
        StrBuf out;
        if (translated) b.Translate(0, View("//w/x"), out);
        auto joined = a.Join2(1, b, 0);
        EXPECT_EQ(joined->JoinError(), 0) << translated;
        EXPECT_EQ(joined->EmptyReason(), &MsgDb::ExcessiveWildcards) << translated;
        EXPECT_EQ(Lines(*joined), std::vector<std::string>{"//d/x/%%1 //v/%%1"}) << translated;
    }
}

// Side s1 of a joined with side s2 of b by joining every pair of lines, newest first, as joins
// are defined; composed (Join2) or restricted (Join). A pair that makes too many wildcards yields
// nothing.
std::vector<std::string> JoinEveryPair(MapTable& a, int s1, MapTable& b, int s2, bool composed) {
    MapTable result;
    MapJoiner restrict;
    MapJoiner2 compose(s1, s2);
    Joiner& joiner = composed ? static_cast<Joiner&>(compose) : restrict;
    joiner.result = &result;
    for (int i = a.Count() - 1; i >= 0; --i) {
        for (int k = b.Count() - 1; k >= 0; --k) {
            joiner.entry1 = a.Get(i);
            joiner.entry2 = b.Get(k);
            MapPattern::Join(a.Get(i)->half[s1], b.Get(k)->half[s2], joiner);
        }
    }
    result.ReverseOrder();
    return Lines(result);
}

// Joins pair only lines that can meet, found through the second table's search structure; the
// result is the same as joining every pair, line for line, in the same order: in every case mode,
// with tables in modes of their own, and whether or not a translation built the structure first.
TEST_F(MapTableTest, SearchedJoinEqualsJoiningEveryPair) {
    std::mt19937 rng(17);
    const std::vector<int> flags = {MapInclude, MapExclude, MapOverlay, MapAndmap};
    const char* heads[] = {"//", "//a/", "//A/", "//ab/", "//b/"};
    for (int round = 0; round < 300; ++round) {
        CaseMode = round % 3 == 2 ? CaseInsensitive : CaseSensitive;
        MapTable a, b;
        a.SetCaseMode(round % 4 == 1 ? 1 : -1);
        b.SetCaseMode(round % 5 == 1 ? 1 : round % 5 == 2 ? 0 : -1);
        for (int i = 0; i < 6; ++i) {
            maporacle::Line l = maporacle::RandomLine(rng, flags);
            a.Insert(View(heads[rng() % 5] + l.left), View(heads[rng() % 5] + l.right),
                     MapFlag(l.flag));
            maporacle::Line m = maporacle::RandomLine(rng, flags);
            b.Insert(View(heads[rng() % 5] + m.left), View(heads[rng() % 5] + m.right),
                     MapFlag(m.flag));
        }
        StrBuf out;
        for (int side = 0; side < 2; ++side) {
            if (round % 2) b.Translate(side, View("//a"), out);
            ASSERT_EQ(Lines(*a.Join2(1, b, side)), JoinEveryPair(a, 1, b, side, true)) << round;
            ASSERT_EQ(Lines(*a.Join(0, b, side)), JoinEveryPair(a, 0, b, side, false)) << round;
        }
    }
}

TEST_F(MapTableTest, Disambiguate) {
    MapTable t;
    Fill(t, {"//a/... //c/a/...", "-//a/x/... //c/a/x/..."});
    t.Disambiguate();
    EXPECT_EQ(Lines(t), (std::vector<std::string>{"-//a/x/... //c/a/x/...", "//a/... //c/a/..."}));

    MapTable two;
    Fill(two, {"//a/... //w/...", "//b/... //w/..."});
    two.Disambiguate();
    EXPECT_EQ(Lines(two),
              (std::vector<std::string>{"//b/... //w/...", "-//a/... //w/...", "//a/... //w/..."}));
    EXPECT_EQ(Translate(two, 0, "//a/f"), "(none)");
    EXPECT_EQ(Translate(two, 1, "//w/f"), "//b/f");

    // Overlays carve nothing; andmaps carve only on their right side.
    MapTable over;
    Fill(over, {"//a/... //w/...", "+//a/... //v/...", "&//a/... //u/..."});
    over.Disambiguate();
    EXPECT_EQ(Lines(over), (std::vector<std::string>{"&//a/... //u/...", "+//a/... //v/...",
                                                     "//a/... //w/..."}));

    // An andmap carves nothing out of its own copies: an include below an andmap that is
    // repeated still wins over it, and each copy adds its translation, as one andmap does.
    for (size_t copies : {1, 2, 3}) {
        MapTable with;
        Fill(with, {"//depot/... //ws/..."});
        for (size_t k = 0; k < copies; ++k) Fill(with, {"&//depot/c/... //ws/c-copy/..."});
        with.Disambiguate();
        const std::string n = std::to_string(copies) + " copies";
        EXPECT_EQ(Translate(with, 0, "//depot/c/f"), "//ws/c/f") << n;
        std::vector<std::string> all(copies, "//ws/c-copy/f");
        all.push_back("//ws/c/f");
        EXPECT_EQ(All(with, 0, "//depot/c/f"), all) << n;
        EXPECT_EQ(Translate(with, 0, "//depot/c-copy/f"), "(none)") << n;
        EXPECT_EQ(All(with, 1, "//ws/c-copy/f"), std::vector<std::string>(copies, "//depot/c/f"))
            << n;
    }
}

// The message a failure reads as.
std::string Message(const ErrorId* id) {
    if (!id) return "(none)";
    Error e;
    e.Set(*id);
    StrBuf out;
    e.Fmt(out);
    return out.Text();
}

// A carve that would make more numbered wildcards than a joined line may hold fails the
// resolution: left wider, the older line would map back paths that the newer one maps elsewhere.
// The failure, and a join's for such a pair, says what can be done: raise map.maxwild while it is
// below nine, else use fewer wildcards (a tenth numbered wildcard cannot be written).
TEST_F(MapTableTest, OverTheWildcardLimit) {
    const std::vector<std::string> view = {"//depot/*/*/... //ws/*/*/...",
                                           "//depot/*/*/x/... //ws/new/*/*/x/..."};
    MapTable fits;
    Fill(fits, view);
    ASSERT_TRUE(fits.Disambiguate());
    EXPECT_EQ(Translate(fits, 1, "//ws/a/b/x/f"), "(none)");
    EXPECT_EQ(Translate(fits, 1, "//ws/new/a/b/x/f"), "//depot/a/b/x/f");
    EXPECT_EQ(fits.Cut(), nullptr);

    const std::string ten = "/*/*/*/*/*/*/*/*/*/*";
    const std::vector<std::string> tenView = {"//d" + ten + "/... //w" + ten + "/...",
                                              "//d" + ten + "/x/... //v/x/..."};
    const std::string raise =
        "Map lines could not be resolved: carving one out of another made "
        "more wildcards in a line than map.maxwild allows; raise "
        "map.maxwild.";
    const std::string fewer =
        "Map lines could not be resolved: carving one out of another made "
        "more numbered wildcards in a line than the 9 a line can hold; use "
        "fewer '*' and numbered wildcards in the lines.";
    struct Case {
        const std::vector<std::string>& lines;
        int maxwild;
        std::string resolving, joining;
    };
    const Case cases[] = {
        {view, 1, raise,
         "Map join made more wildcards in a line than map.maxwild allows; raise "
         "map.maxwild."},
        {tenView, 8, raise,
         "Map join made more wildcards in a line than map.maxwild allows; "
         "raise map.maxwild."},
        {tenView, 9, fewer,
         "Map join made more numbered wildcards in a line than the 9 a line "
         "can hold; use fewer '*' and numbered wildcards in the lines of the "
         "maps joined."},
        {tenView, 10, fewer,
         "Map join made more numbered wildcards in a line than the 9 a line "
         "can hold; use fewer '*' and numbered wildcards in the lines of the "
         "maps joined."},
    };
    for (const Case& c : cases) {
        Tunables::SetValue(TN_MAP_MAXWILD, c.maxwild);
        MapTable t, first, second;
        Fill(t, c.lines);
        EXPECT_FALSE(t.Disambiguate()) << c.maxwild;
        EXPECT_EQ(t.Count(), 0) << c.maxwild;
        EXPECT_EQ(t.EmptyReason(), &MsgDb::ExcessiveWildcards) << c.maxwild;
        EXPECT_EQ(Message(t.Cut()), c.resolving) << c.maxwild;
        // The same halves joined (each line a table of its own, so that nothing is resolved).
        Fill(first, {c.lines[0]});
        Fill(second, {c.lines[1]});
        auto joined = first.Join(0, second, 0);
        EXPECT_EQ(Message(joined->Cut()), c.joining) << c.maxwild;
    }
}

TEST_F(MapTableTest, Dump) {
    MapTable t;
    Fill(t, {"//a/... //c/...", "-//a/x/... //c/x/...", "&//b/* //d/*"});
    testing::internal::CaptureStdout();
    t.Dump("test");
    t.Dump("old", true);
    Tunables::Set("map.maxwild=1,map=3");
    MapTable b;
    Fill(b, {"//c/*/* //e/*/*"});
    auto joined = t.Join2(1, b, 0);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text.substr(0, text.find("map old")),
              "map test: 3 items, joinError 0, emptyReason 0\n"
              "\t& //b/* -> //d/*\n"
              "\t- //a/x/... -> //c/x/...\n"
              "\t  //a/... -> //c/...\n");
    EXPECT_NE(text.find("map old: 3 items, joinError 0, emptyReason 0\n\t  //a/... -> //c/...\n"),
              std::string::npos);
    EXPECT_NE(text.find("map rhs: 3 items"), std::string::npos);
    EXPECT_NE(text.find("map lhs: 1 items"), std::string::npos);
    EXPECT_NE(text.find("map joined: 1 items, joinError 0, emptyReason 73\n"), std::string::npos)
        << text;
}

}  // namespace
