// The pair index looks only at the lines that can meet a half: views of thousands of lines that
// heads alone cannot tell apart, but tails, the tails' groups, anchors or copies can, resolve in
// a few hundred units of work a line. The work is counted, not timed: an index that looked
// through heads alone, or lost one of the other ways, takes a hundred times as much or more.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "map/mapapi.h"
#include "map/maptable.h"

namespace {

StrPtr View(const std::string& s) {
    return StrPtr(s.data(), uint32_t(s.size()));
}

std::vector<std::string> Numbered(int n, const std::function<std::string(const std::string&)>& f) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(f(std::to_string(i)));
    return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(MapPairIndex, LooksOnlyAtLinesThatCanMeet) {
    struct Shape {
        const char* what;
        std::vector<std::string> lines;  // oldest first, "left right"
        int lines_made;                  // lines of the resolution
        std::string path, translation;   // a translation of the result
    };
    const auto projects = [](int n) {
        return Numbered(
            n, [](const std::string& i) { return "//depot/p" + i + "/... //ws/p" + i + "/..."; });
    };
    const Shape shapes[] = {
        // The heads all agree; the tails tell the lines apart.
        {"types under one folder",
         Numbered(3000,
                  [](const std::string& i) {
                      return "//depot/main/.../*.t" + i + " //ws/main/.../*.t" + i;
                  }),
         3000, "//depot/main/a/b.t7", "//ws/main/a/b.t7"},
        // A project's head agrees with every (newer) type's, its tail with every other
        // project's: the lines of its tail's group under its head are few.
        {"projects beside types",
         Numbered(3000,
                  [](const std::string& i) {
                      return "//depot/p" + i + "/.../*.b //ws/p" + i + "/.../*.b";
                  }) +
             Numbered(
                 1000,
                 [](const std::string& i) { return "//depot/.../*.a" + i + " //ws/.../*.a" + i; }),
         4000, "//depot/p9/a/x.b", "//ws/p9/a/x.b"},
        // Heads and tails all agree; the run after the branch level tells them apart.
        {"projects under a branch level",
         Numbered(3000,
                  [](const std::string& i) {
                      return "//depot/*/proj" + i + "/... //ws/*/proj" + i + "/...";
                  }),
         3000, "//depot/main/proj12/a", "//ws/main/proj12/a"},
        // Each project is carved by every copy; the copies, once each, make it what it is.
        {"projects and copies of one line",
         projects(3000) + std::vector<std::string>(1500, "//depot/... //ws/..."), 0, "//depot/p9/x",
         "//ws/p9/x"},
    };
    for (const Shape& s : shapes) {
        MapApi m;
        for (const std::string& line : s.lines) {
            const size_t blank = line.find(' ');
            m.Insert(View(line.substr(0, blank)), View(line.substr(blank + 1)), MapApi::Include);
        }
        ASSERT_EQ(m.Failure(), nullptr) << s.what;
        if (s.lines_made) {
            EXPECT_EQ(m.Count(), s.lines_made) << s.what;
        }
        StrBuf out;
        ASSERT_TRUE(m.Translate(View(s.path), out, MapDirection::LeftToRight)) << s.what;
        EXPECT_STREQ(out.Text(), s.translation.c_str()) << s.what;
        const MapWork& w = m.Table().Work();
        const long long n = static_cast<long long>(s.lines.size());
        // A look through heads alone joins nothing more, but looks at every line whose head
        // agrees: thousands of lines, each taking MapBudget::VisitSteps.
        EXPECT_LT(w.steps / n, 20000) << s.what;
        EXPECT_LT(w.pairs, 4 * n) << s.what;
    }
}

}  // namespace
