// MapApi over its table (lines read back after disambiguation, translation both ways, joins) and
// the shared text forms of lines (MapLineText).
#include "map/mapapi.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "map/maplinetext.h"
#include "map/mapshapes.h"
#include "support/msgdb.h"
#include "support/tunables.h"

namespace {

using mapshapes::Probes;
using mapshapes::Shape;
using mapshapes::ShapeLines;
using mapshapes::shapes;

StrPtr View(const char* s) {
    return StrPtr(s, uint32_t(std::strlen(s)));
}

std::vector<std::string> Lines(MapApi& m) {
    std::vector<std::string> out;
    StrBuf line;
    for (int i = 0; i < m.Count(); ++i) {
        MapLineText::Line(m, i, line);
        out.emplace_back(line.Text());
    }
    return out;
}

TEST(MapApi, LinesReadAfterDisambiguation) {
    MapApi m;
    m.Insert(View("//a/..."), View("//c/a/..."), MapApi::Include);
    EXPECT_STREQ(m.Lhs(0)->Text(), "//a/...");
    m.Insert(View("//a/x/..."), View("//c/a/x/..."), MapApi::Exclude);
    EXPECT_EQ(m.Count(), 2);
    EXPECT_STREQ(m.Lhs(0)->Text(), "//a/...");
    EXPECT_STREQ(m.Lhs(1)->Text(), "//a/x/...");
    EXPECT_STREQ(m.Rhs(1)->Text(), "//c/a/x/...");
    EXPECT_EQ(m.Type(0), MapApi::Include);
    EXPECT_EQ(m.Type(1), MapApi::Exclude);
    EXPECT_EQ(m.Lhs(2), nullptr);
    EXPECT_EQ(m.Rhs(-1), nullptr);
    EXPECT_EQ(m.Type(2), 0);

    // Types 1 to 3 are exclude, overlay and andmap; anything else is include.
    MapApi kinds;
    kinds.Insert(View("//1/..."), View("//w1/..."), 7);
    kinds.Insert(View("//2/..."), View("//w2/..."), MapApi::Overlay);
    kinds.Insert(View("//3/..."), View("//w3/..."), MapApi::Andmap);
    EXPECT_EQ(Lines(kinds), (std::vector<std::string>{"//1/... //w1/...", "+//2/... //w2/...",
                                                      "&//3/... //w3/..."}));
    kinds.Clear();
    EXPECT_EQ(kinds.Count(), 0);
}

TEST(MapApi, TranslateBothWays) {
    MapApi m;
    m.Insert(View("//depot/..."), View("//ws/..."), MapApi::Include);
    m.Insert(View("//depot/x/..."), View("//ws/x/..."), MapApi::Exclude);
    m.Insert(View("//depot/y/..."), View("//more/y/..."), MapApi::Andmap);
    StrBuf out;
    EXPECT_EQ(m.Translate(View("//depot/a/f"), out), 1);
    EXPECT_STREQ(out.Text(), "//ws/a/f");
    EXPECT_EQ(m.Translate(View("//ws/a/f"), out, MapDirection::RightToLeft), 1);
    EXPECT_STREQ(out.Text(), "//depot/a/f");
    EXPECT_EQ(m.Translate(View("//depot/x/f"), out), 0);
    EXPECT_EQ(m.Translate(View("//ws/x/f"), out, MapDirection::RightToLeft), 0);
    StrArray all;
    all.Put()->Set("stale");
    EXPECT_EQ(m.TranslateArray(View("//depot/y/f"), all), 1);
    ASSERT_EQ(all.Count(), 2);
    EXPECT_STREQ(all.Get(0)->Text(), "//more/y/f");
    EXPECT_STREQ(all.Get(1)->Text(), "//ws/y/f");
    EXPECT_EQ(m.TranslateArray(View("//other"), all), 0);
    EXPECT_EQ(all.Count(), 0);
}

TEST(MapApi, Join) {
    MapApi a, b;
    a.Insert(View("//a/..."), View("//b/..."), MapApi::Include);
    b.Insert(View("//b/x/..."), View("//c/x/..."), MapApi::Include);
    StrBuf out;
    auto ab = a.Join(MapDirection::LeftToRight, b, MapDirection::LeftToRight);
    EXPECT_EQ(Lines(*ab), std::vector<std::string>{"//a/x/... //c/x/..."});
    EXPECT_EQ(ab->Translate(View("//a/x/f"), out), 1);
    EXPECT_STREQ(out.Text(), "//c/x/f");
    // The other directions take the left side of the first or the right side of the second.
    auto ba = b.Join(MapDirection::RightToLeft, a, MapDirection::RightToLeft);
    EXPECT_EQ(Lines(*ba), std::vector<std::string>{"//c/x/... //a/x/..."});
    MapApi c;
    c.Insert(View("//a/..."), View("//z/..."), MapApi::Include);
    auto ca = a.Join(MapDirection::RightToLeft, c, MapDirection::LeftToRight);
    EXPECT_EQ(Lines(*ca), std::vector<std::string>{"//b/... //z/..."});
}

TEST(MapLineText, InsertForms) {
    struct Case {
        std::vector<const char*> args;  // one whole line, or left and right sides
        std::string lhs, rhs, line;
    } cases[] = {
        {{"//depot/... //ws/..."}, "//depot/...", "//ws/...", "//depot/... //ws/..."},
        {{"//depot/..."}, "//depot/...", "//depot/...", "//depot/... //depot/..."},
        {{"-//depot/dir/... //ws/dir/..."},
         "-//depot/dir/...",
         "//ws/dir/...",
         "-//depot/dir/... //ws/dir/..."},
        {{"-//depot/dir/...", "//ws/dir/..."},
         "-//depot/dir/...",
         "//ws/dir/...",
         "-//depot/dir/... //ws/dir/..."},
        {{"+//a/... //b/..."}, "+//a/...", "//b/...", "+//a/... //b/..."},
        {{"&//a/...", "//b/..."}, "&//a/...", "//b/...", "&//a/... //b/..."},
        // A prefix on the right side wins; leading blanks and tabs are skipped, later ones kept.
        {{"-//a/...", "+//b/..."}, "+//a/...", "//b/...", "+//a/... //b/..."},
        {{" \t//a/x ", "  //b/x"}, "\"//a/x \"", "//b/x", "\"//a/x \" \"//b/x\""},
        {{"\"//depot/my dir/...\" \"//ws/my dir/...\""},
         "\"//depot/my dir/...\"",
         "\"//ws/my dir/...\"",
         "\"//depot/my dir/...\" \"//ws/my dir/...\""},
        {{"\"-//depot/a b/...\" //ws/..."},
         "\"-//depot/a b/...\"",
         "//ws/...",
         "\"-//depot/a b/...\" \"//ws/...\""},
        {{"\"//a b\"", "\"-//c d\""}, "\"-//a b\"", "\"//c d\"", "\"-//a b\" \"//c d\""},
        // Blanks after the split are dropped.
        {{"//a  //b //c"}, "//a", "//b//c", "//a //b//c"},
    };
    for (const Case& c : cases) {
        MapApi m;
        if (c.args.size() == 1)
            MapLineText::InsertLine(m, View(c.args[0]));
        else
            MapLineText::InsertSides(m, View(c.args[0]), View(c.args[1]));
        ASSERT_EQ(m.Count(), 1) << c.args[0];
        StrBuf out;
        MapLineText::Lhs(m, 0, out);
        EXPECT_EQ(std::string(out.Text()), c.lhs) << c.args[0];
        MapLineText::Rhs(m, 0, out);
        EXPECT_EQ(std::string(out.Text()), c.rhs) << c.args[0];
        MapLineText::Line(m, 0, out);
        EXPECT_EQ(std::string(out.Text()), c.line) << c.args[0];
    }
    StrBuf left, right;
    MapLineText::SplitMapping(View("\"a b\" c"), left, right);
    EXPECT_STREQ(left.Text(), "a b");
    EXPECT_STREQ(right.Text(), "c");
    MapLineText::SplitMapping(View(""), left, right);
    EXPECT_STREQ(left.Text(), "");
    EXPECT_STREQ(right.Text(), "");
}

// A map that was read and then given more lines reads as the same lines inserted at once: the
// exclusions an earlier read carved are not carved again.
TEST(MapApi, ReadAfterInsertsIsOneResolution) {
    std::vector<std::pair<std::string, std::string>> view;
    for (int p = 0; p < 20; ++p)
        view.push_back(
            {"//depot/p" + std::to_string(p) + "/...", "//ws/p" + std::to_string(p) + "/..."});
    view.push_back({"-//depot/.../*.o", "//ws/.../*.o"});
    view.push_back({"-//depot/.../tmp/...", "//ws/.../tmp/..."});
    view.push_back({"//extra/...", "//ws/extra/..."});
    view.push_back({"-//depot/.../*.a", "//ws/.../*.a"});
    const auto insert = [](MapApi& m, const std::pair<std::string, std::string>& l) {
        MapLineText::InsertLine(m, View((l.first + " " + l.second).c_str()));
    };
    MapApi once;
    for (const auto& l : view) insert(once, l);
    const std::vector<std::string> want = Lines(once);
    // Read after every insert, and after the first 21 lines.
    MapApi each, late;
    for (size_t i = 0; i < view.size(); ++i) {
        insert(each, view[i]);
        EXPECT_GT(each.Count(), 0);
        insert(late, view[i]);
        if (i == 20) {
            EXPECT_GT(late.Count(), 40);
        }
    }
    EXPECT_EQ(Lines(each), want);
    EXPECT_EQ(Lines(late), want);
}

// The lines of a table, newest last, as kind, halves and whether each half was made exact.
std::vector<std::string> Entries(MapApi& m) {
    std::vector<std::string> out;
    const MapTable& t = m.Table();
    for (int i = 0; i < t.Count(); ++i) {
        const MapEntry& e = *t.Get(i);
        out.push_back(std::string(1, MapFlagChars[e.flag]) + e.half[0].Text().Text() +
                      (e.half[0].Made() ? "=" : "") + " " + e.half[1].Text().Text() +
                      (e.half[1].Made() ? "=" : ""));
    }
    return out;
}

// The same lines with their halves exchanged.
std::vector<std::string> Swapped(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        const size_t blank = l.find(' ', 1);
        out.push_back(l.substr(0, 1) + l.substr(blank + 1) + " " + l.substr(1, blank - 1));
    }
    return out;
}

// Reverse gives the lines read with their sides exchanged, in order and kinds, resolved again as
// lines inserted so: and-lines, which map in addition on their left side only, then translate as
// the older resolution did, and lines that a join made exact stay exact, on the other side.
TEST(MapApi, ReverseOfTheLinesRead) {
    struct Case {
        std::vector<const char*> lines;  // oldest first
        bool joined;                     // joined with //... //... first: lines made exact
        // Paths the reversed map translates left to right, and every translation ("" none).
        std::vector<std::pair<const char*, const char*>> want;
    };
    const Case cases[] = {
        {{"//a/x/* //w/x/*", "//a/*/... //w/*/...", "+//a/*/*.c //w/*/*.c", "&//b/... //w/..."},
         false,
         {{"//w/a/f", "//b/a/f"}, {"//w/x/f.c", "//b/x/f.c"}, {"//w/y/g", "//b/y/g"}}},
        {{"//a/... //w/...", "&//b/... //w/...", "-//a/x/... //w/x/..."},
         false,
         {{"//w/a/f", "//b/a/f"}, {"//w/x/f", ""}}},
        {{"//depot/a/... //ws/a/...", "//depot/b/... //ws/a/b/...", "-//depot/.../*.o //ws/.../*.o",
          "+//depot/c/... //ws/c/...", "&//depot/d/... //ws/d/..."},
         false,
         {{"//ws/a/b/f", "//depot/b/f"},
          {"//ws/a/b/f.o", ""},
          {"//ws/a/f", "//depot/a/f"},
          {"//ws/d/f", "//depot/d/f"}}},
        // Joined, the carve of literal dots, and of a literal "%%1", is kept as made.
        {{"//a/... //b/....", "//a/x.. //c/x.."},
         true,
         {{"//b/x...", ""}, {"//b/y...", "//a/y.."}}},
        {{"//a/* //b/%*", "//.../%1 //x/..."}, true, {{"//b/%%1", ""}, {"//b/%1", "//a/1"}}},
    };
    for (const Case& c : cases) {
        auto m = std::make_unique<MapApi>();
        for (const char* l : c.lines) MapLineText::InsertLine(*m, View(l));
        if (c.joined) {
            MapApi same;
            MapLineText::InsertLine(same, View("//... //..."));
            m = m->Join(MapDirection::LeftToRight, same, MapDirection::LeftToRight);
        }
        const std::vector<std::string> read = Entries(*m);
        auto reversed = m->Reverse();
        // Every line read, swapped, in order; the resolution may carve more between them.
        const std::vector<std::string> lines = Entries(*reversed);
        const std::vector<std::string> swapped = Swapped(read);
        size_t found = 0;
        for (size_t i = 0; i < lines.size() && found < swapped.size(); ++i)
            found += lines[i] == swapped[found];
        EXPECT_EQ(found, swapped.size()) << c.lines.back() << "\n"
                                         << ::testing::PrintToString(read) << "\n"
                                         << ::testing::PrintToString(lines);
        for (const auto& [path, want] : c.want) {
            StrArray all;
            reversed->TranslateArray(View(path), all);
            std::string got;
            for (int i = 0; i < all.Count(); ++i)
                got += (i ? " " : "") + std::string(all.Get(i)->Text());
            EXPECT_EQ(got, want) << c.lines.back() << ": " << path;
        }
        // Twice gives the lines read.
        EXPECT_EQ(Entries(*reversed->Reverse()), read) << c.lines.back();
    }
    MapApi empty;
    EXPECT_EQ(empty.Reverse()->Count(), 0);
}

// A copy of a map that was read holds the same resolution, made once: reading it takes no work.
// Given more lines, the copy resolves as the map given them would, and the map stays as it was;
// so does a copy of a joined map, whose lines are the join's.
TEST(MapApi, CopyKeepsItsResolution) {
    std::vector<std::string> view;
    for (int p = 0; p < 200; ++p)
        view.push_back("//depot/p" + std::to_string(p) + "/... //ws/p" + std::to_string(p) +
                       "/...");
    view.push_back("-//depot/.../*.o //ws/.../*.o");
    view.push_back("-//depot/.../tmp/... //ws/.../tmp/...");
    const std::string more = "//extra/... //ws/extra/...";
    MapApi root;
    MapLineText::InsertLine(root, View("//ws/... /home/me/ws/..."));
    MapApi m;
    for (const std::string& l : view) MapLineText::InsertLine(m, View(l.c_str()));
    for (bool joined : {false, true}) {
        std::unique_ptr<MapApi> owned;
        MapApi* from = &m;
        if (joined) {
            owned = m.Join(MapDirection::LeftToRight, root, MapDirection::LeftToRight);
            from = owned.get();
        }
        MapBudget reading;
        ASSERT_EQ(from->Failure(&reading), nullptr);
        const std::vector<std::string> lines = Lines(*from);
        ASSERT_GT(lines.size(), view.size() * 2);

        MapBudget copying;
        auto copy = from->Copy(&copying);
        MapBudget again;
        EXPECT_EQ(copy->Failure(&again), nullptr);
        EXPECT_EQ(again.Used(), 0) << joined;
        EXPECT_LT(copying.Used(), std::max<long long>(reading.Used(), 1 << 20) / 10) << joined;
        EXPECT_EQ(Lines(*copy), lines) << joined;

        // The lines the map would read with one more.
        auto extended = from->Copy();
        MapLineText::InsertLine(*extended, View(more.c_str()));
        std::unique_ptr<MapApi> at;
        if (joined) {
            MapApi all;
            for (const std::string& l : view) MapLineText::InsertLine(all, View(l.c_str()));
            at = all.Join(MapDirection::LeftToRight, root, MapDirection::LeftToRight);
        } else {
            at = std::make_unique<MapApi>();
            for (const std::string& l : view) MapLineText::InsertLine(*at, View(l.c_str()));
        }
        MapLineText::InsertLine(*at, View(more.c_str()));
        EXPECT_EQ(Lines(*extended), Lines(*at)) << joined;
        EXPECT_EQ(Lines(*from), lines) << joined;
        copy->Clear();
        EXPECT_EQ(copy->Count(), 0);
        EXPECT_EQ(Lines(*from), lines) << joined;
    }
}

// A join that its limit emptied, or that lost a pair's lines to map.maxwild, fails with the
// setting to raise; one that meets nothing is an empty map.
TEST(MapApi, JoinCutFails) {
    struct Saved {
        int joinmax2 = Tunables::Get(TN_MAP_JOINMAX2);
        int maxwild = Tunables::Get(TN_MAP_MAXWILD);
        ~Saved() {
            Tunables::SetValue(TN_MAP_JOINMAX2, joinmax2);
            Tunables::SetValue(TN_MAP_MAXWILD, maxwild);
        }
    } saved;
    MapApi view, protect;
    MapLineText::InsertLine(view, View("//depot/*/*/... //ws/*/*/..."));
    MapLineText::InsertLine(view, View("//depot/p/... //ws/p/..."));
    MapLineText::InsertLine(protect, View("//ws/*/*/x/... //ws/*/*/x/..."));
    MapLineText::InsertLine(protect, View("-//ws/.../secret/... //ws/.../secret/..."));
    auto ok = view.Join(MapDirection::LeftToRight, protect, MapDirection::LeftToRight);
    EXPECT_EQ(ok->Failure(), nullptr);
    EXPECT_GT(ok->Count(), 0);

    Tunables::SetValue(TN_MAP_JOINMAX2, 1);
    auto limited = view.Join(MapDirection::LeftToRight, protect, MapDirection::LeftToRight);
    EXPECT_EQ(limited->Failure(), &MsgDb::JoinLimit);
    EXPECT_EQ(limited->Count(), 0);
    Tunables::SetValue(TN_MAP_JOINMAX2, saved.joinmax2);

    // Two '*' of one side meet two of the other: two numbered wildcards.
    Tunables::SetValue(TN_MAP_MAXWILD, 1);
    auto wild = view.Join(MapDirection::LeftToRight, protect, MapDirection::LeftToRight);
    EXPECT_EQ(wild->Failure(), &MsgDb::JoinMaxWild);
    EXPECT_EQ(wild->Count(), 0);
    // Lines inserted later do not make it a map; clearing does.
    wild->Insert(View("//a/..."), View("//b/..."), MapApi::Include);
    EXPECT_EQ(wild->Failure(), &MsgDb::JoinMaxWild);
    wild->Clear();
    wild->Insert(View("//a/..."), View("//b/..."), MapApi::Include);
    EXPECT_EQ(wild->Failure(), nullptr);
    EXPECT_EQ(wild->Count(), 1);
    Tunables::SetValue(TN_MAP_MAXWILD, saved.maxwild);

    MapApi elsewhere;
    MapLineText::InsertLine(elsewhere, View("//other/... //o/..."));
    auto none = view.Join(MapDirection::LeftToRight, elsewhere, MapDirection::LeftToRight);
    EXPECT_EQ(none->Failure(), nullptr);
    EXPECT_EQ(none->Count(), 0);

    // The inclusion check answers that the pattern may reach in when its join was cut.
    MapTable& t = protect.Table();
    EXPECT_TRUE(MapTable::JoinCheck(View("//ws/a/b/x/f"), 0, t));
    EXPECT_FALSE(MapTable::JoinCheck(View("//ws/a/b/y/..."), 0, t));
    Tunables::SetValue(TN_MAP_MAXWILD, 1);
    EXPECT_TRUE(MapTable::JoinCheck(View("//ws/*/*/x/f"), 0, t));
    Tunables::SetValue(TN_MAP_MAXWILD, saved.maxwild);
    Tunables::SetValue(TN_MAP_JOINMAX2, 1);
    EXPECT_TRUE(MapTable::JoinCheck(View("//ws/a/b/x/..."), 0, t));
}

// Views whose resolution carves exclusions that text cannot say exactly (three literal dots are
// not "...", literal "%%1" is no wildcard), and where the paths tried begin.
struct CarveCase {
    std::vector<const char*> lines;  // oldest first
    const char* from;                // the paths tried: this and up to four characters
};
const CarveCase carves[] = {
    {{"//a/* //b/.*", "//.../..c //x.../"}, "//a/"},
    {{"//a/... //b/....", "//a/x.. //c/x.."}, "//a/"},
    {{"//a/* //b/%*", "//.../%1 //x/..."}, "//a/"},
    {{"//a/*c //b/%*c", "//.../%1c //x/..."}, "//a/"},
    {{"//a/... //b/.../.", "//a/.../.. //c/.../.."}, "//a/"},
};

std::vector<std::string> CarvePaths(const CarveCase& c) {
    const std::string chars = "x.%1c/";
    std::vector<std::string> paths{c.from};
    for (size_t from = 0; from < paths.size(); ++from)
        if (paths[from].size() < std::strlen(c.from) + 4)
            for (char ch : chars) paths.push_back(paths[from] + ch);
    return paths;
}

// Every path over a few characters, '.' and '%' among them, that a view translates from left to
// right translates back: the exclusions carved into the view hide no more than they were made
// to, however their text reads.
TEST(MapApi, CarvesMeanWhatTheyCarve) {
    for (const CarveCase& c : carves) {
        MapApi m;
        for (const char* l : c.lines) MapLineText::InsertLine(m, View(l));
        int translated = 0;
        for (const std::string& p : CarvePaths(c)) {
            StrBuf there, back;
            if (!m.Translate(View(p.c_str()), there)) continue;
            ++translated;
            EXPECT_EQ(m.Translate(there, back, MapDirection::RightToLeft), 1)
                << c.lines.back() << ": " << p << " -> " << there.Text();
            EXPECT_EQ(std::string(back.Text()), p) << c.lines.back();
        }
        EXPECT_GT(translated, 10) << c.lines.back();
    }
}

// Each path with all it translates to (in direction there), and each of those with all it
// translates back to.
std::vector<std::string> Translations(MapApi& m, const std::vector<std::string>& paths,
                                      MapDirection there, MapDirection back) {
    std::vector<std::string> out;
    for (const std::string& p : paths) {
        std::string line = p + " ->";
        StrArray to, from;
        m.TranslateArray(View(p.c_str()), to, there);
        for (int i = 0; i < to.Count(); ++i) {
            line += std::string(" ") + to.Get(i)->Text() + " <-";
            m.TranslateArray(*to.Get(i), from, back);
            for (int j = 0; j < from.Count(); ++j) line += std::string(" ") + from.Get(j)->Text();
        }
        out.push_back(std::move(line));
    }
    return out;
}

// The lines of a join stay as the join made them when the joined map is given more lines, copied
// or reversed: a carve whose text would read wider is not compiled again from it.
TEST(MapApi, JoinedLinesStayAsMade) {
    constexpr MapDirection ltr = MapDirection::LeftToRight, rtl = MapDirection::RightToLeft;
    int madeExact = 0;
    for (const CarveCase& c : carves) {
        MapApi m, same;
        for (const char* l : c.lines) MapLineText::InsertLine(m, View(l));
        MapLineText::InsertLine(same, View("//... //..."));
        auto joined = m.Join(ltr, same, ltr);
        for (int i = 0; i < joined->Count(); ++i) {
            const MapEntry& e = *joined->Table().Get(i);
            madeExact += e.half[0].Made() || e.half[1].Made();
        }
        const std::vector<std::string> paths = CarvePaths(c);
        const std::vector<std::string> want = Translations(*joined, paths, ltr, rtl);
        auto more = m.Join(ltr, same, ltr);
        more->Insert(View("//q/..."), View("//r/..."), MapApi::Include);
        EXPECT_EQ(Translations(*more, paths, ltr, rtl), want) << c.lines.back();
        EXPECT_EQ(Translations(*more->Copy(), paths, ltr, rtl), want) << c.lines.back();
        auto reversed = joined->Reverse();
        EXPECT_EQ(Translations(*reversed, paths, rtl, ltr), want) << c.lines.back();
        EXPECT_EQ(Translations(*reversed->Reverse(), paths, ltr, rtl), want) << c.lines.back();
        EXPECT_EQ(Translations(*more->Reverse(), paths, rtl, ltr), want) << c.lines.back();
    }
    EXPECT_GT(madeExact, 0);
}

// A map's count, lines and translations of the probes both ways.
std::vector<std::string> Reads(MapApi& m, const std::vector<std::string>& probes) {
    std::vector<std::string> out = Lines(m);
    out.push_back(std::to_string(m.Count()));
    const std::vector<std::string> both =
        Translations(m, probes, MapDirection::LeftToRight, MapDirection::RightToLeft);
    out.insert(out.end(), both.begin(), both.end());
    return out;
}

// Lowers the byte ceiling of every operation, and of what a map may hold, for the scope.
struct LowerByteCeiling {
    explicit LowerByteCeiling(long long bytes) { MapBudget::ceilingBytes = bytes; }
    ~LowerByteCeiling() { MapBudget::ceilingBytes = MapBudget::MaxBytes; }
};

// The ways people build a map, each given the lines in turn: read after each line (a
// translation or a count), a count after each hundred, a copy after each line that is then
// given the next. Each reads as the same lines inserted at once do, and what it counts as held
// is what it holds, at every step and at the end the same as the map given them at once. The
// byte ceiling sits at three times what the lines hold, so that a map that counted its lines
// again at each read would fail within a few dozen reads.
TEST(MapApi, WaysOfBuildingAMapReadAsInsertedAtOnce) {
    struct Way {
        const char* name;
        int lines;  // reading after each line costs a resolution of all the lines each time
        std::function<void(std::unique_ptr<MapApi>& m, const std::string& probe, int i)> after;
    };
    const Way ways[] = {
        {"read after each line", 200,
         [](std::unique_ptr<MapApi>& m, const std::string& probe, int i) {
             StrBuf out;
             if (i % 2)
                 m->Translate(View(probe.c_str()), out);
             else
                 m->Count();
         }},
        {"count after each hundred", 2000,
         [](std::unique_ptr<MapApi>& m, const std::string&, int i) {
             if (i % 100 == 99) m->Count();
         }},
        {"copy after each line", 200,
         [](std::unique_ptr<MapApi>& m, const std::string&, int) { m = m->Copy(); }},
    };
    // Each case returns at its first failure, the others run on.
    const auto build = [](const Shape& shape, const Way& way) {
        const std::string what = std::string(shape.name) + ", " + way.name;
        const std::vector<std::string> lines = ShapeLines(shape, way.lines);
        const std::vector<std::string> probes = Probes(lines);
        MapApi once;
        for (const std::string& l : lines) MapLineText::InsertLine(once, View(l.c_str()));
        ASSERT_EQ(once.Failure(), nullptr) << what;
        const long long held = once.Held();
        EXPECT_EQ(held, once.HeldRecounted()) << what;
        LowerByteCeiling lower(3 * held);
        const std::vector<std::string> want = Reads(once, probes);

        auto m = std::make_unique<MapApi>();
        for (int i = 0; i < int(lines.size()); ++i) {
            MapLineText::InsertLine(*m, View(lines[size_t(i)].c_str()));
            way.after(m, probes[size_t(i) % probes.size()], i);
            ASSERT_EQ(m->Held(), m->HeldRecounted()) << what << ", line " << i;
        }
        ASSERT_EQ(m->Failure(), nullptr) << what;
        EXPECT_EQ(Reads(*m, probes), want) << what;
        EXPECT_EQ(m->Held(), held) << what;
    };
    for (const Shape& shape : shapes)
        for (const Way& way : ways) build(shape, way);
}

// What a map counts as held is what it holds through every path: lines inserted, read and given
// more, copied, joined and given more, reversed, cleared, and dropped past the ceiling.
TEST(MapApi, HeldIsWhatTheMapHolds) {
    MapApi root;
    MapLineText::InsertLine(root, View("//ws/... /home/me/ws/..."));
    const auto check = [](MapApi& m, const std::string& what) {
        EXPECT_EQ(m.Held(), m.HeldRecounted()) << what;
    };
    MapApi m;
    check(m, "empty");
    std::vector<std::string> lines = ShapeLines(shapes[2], 40);
    for (const std::string& l : lines) MapLineText::InsertLine(m, View(l.c_str()));
    check(m, "inserted");
    const long long inserted = m.Held();
    EXPECT_GT(inserted, 0);
    m.Count();
    check(m, "carved");
    EXPECT_EQ(m.Held(), inserted);
    // Read when nothing carves: the lines are held once, by the table.
    MapApi plain;
    for (const std::string& l : ShapeLines(shapes[0], 40))
        MapLineText::InsertLine(plain, View(l.c_str()));
    const long long plainHeld = plain.Held();
    plain.Count();
    check(plain, "resolved as inserted");
    EXPECT_EQ(plain.Held(), plainHeld);
    MapLineText::InsertLine(plain, View("//depot/q/... //ws/q/..."));
    check(plain, "given one more");
    plain.Count();
    check(plain, "read again");

    auto copy = m.Copy();
    check(*copy, "copy");
    EXPECT_EQ(copy->Held(), m.Held());
    MapLineText::InsertLine(*copy, View("//depot/q/... //ws/q/..."));
    check(*copy, "copy given one more");
    copy->Count();
    check(*copy, "copy read");

    // Joined lines, then given more and read; a join of carves that text cannot say makes lines
    // exact.
    MapApi dots;
    for (const char* l : carves[1].lines) MapLineText::InsertLine(dots, View(l));
    MapApi same;
    MapLineText::InsertLine(same, View("//... //..."));
    for (auto [from, to] :
         {std::pair(&m, &root), std::pair(&plain, &root), std::pair(&dots, &same)}) {
        auto joined = from->Join(MapDirection::LeftToRight, *to, MapDirection::LeftToRight);
        check(*joined, "joined");
        EXPECT_GT(joined->Held(), 0);
        MapLineText::InsertLine(*joined, View("//depot/q/... /home/me/q/..."));
        check(*joined, "joined given one more");
        joined->Count();
        check(*joined, "joined read");
        auto reversed = joined->Reverse();
        check(*reversed, "reversed");
        reversed->Count();
        check(*reversed, "reversed read");
    }
    m.Clear();
    check(m, "cleared");
    EXPECT_EQ(m.Held(), 0);

    // Past the ceiling the lines are dropped: nothing is held.
    LowerByteCeiling lower(inserted);
    for (const std::string& l : lines) MapLineText::InsertLine(m, View(l.c_str()));
    EXPECT_EQ(m.Held(), inserted);
    MapLineText::InsertLine(m, View("//depot/q/... //ws/q/..."));
    check(m, "dropped");
    EXPECT_EQ(m.Held(), 0);
    EXPECT_EQ(m.Failure(), &MsgDb::ExcessiveWildcards);
}

}  // namespace
