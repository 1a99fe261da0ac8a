// Random views translated every way, against brute-force readings of the rules: first the raw
// table rules (later lines win, exclusions stop, andmaps add), then the disambiguated view that
// MapApi reads, in which a newer line claims its paths on both sides.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "map/mapapi.h"
#include "map/maporacle.h"
#include "map/maptable.h"

namespace {

using maporacle::Line;

StrPtr View(const std::string& s) {
    return StrPtr(s.data(), uint32_t(s.size()));
}

const std::string& Half(const Line& l, int side) {
    return side ? l.right : l.left;
}

// The line's translation of a path on one side, if that side matches.
std::optional<std::string> Through(const Line& l, int side, const std::string& path) {
    std::map<int, std::string> parts;
    if (!maporacle::Parts(maporacle::Tokens(Half(l, side)), 0, path, 0, parts)) return {};
    return maporacle::Expand(Half(l, 1 - side), parts);
}

std::string Describe(const std::vector<Line>& view) {
    std::string s;
    for (const Line& l : view) s += "\n  " + std::to_string(l.flag) + " " + l.left + " " + l.right;
    return s;
}

// The table rules over the lines as inserted (index = slot): the newest matching line that is not
// an andmap translates unless it is an exclude; failing that, the newest matching line if it is an
// andmap. All translations: down to the first matching exclude, every andmap and the first other.
struct RawRules {
    const std::vector<Line>& lines;

    std::optional<std::string> Translate(int side, const std::string& path) const {
        std::optional<std::string> first;
        bool firstIsAndmap = false;
        for (size_t i = lines.size(); i-- > 0;) {
            auto t = Through(lines[i], side, path);
            if (!t) continue;
            bool andmap = lines[i].flag == MapAndmap;
            if (!first) {
                first = t;
                firstIsAndmap = andmap;
            }
            if (andmap) continue;
            if (lines[i].flag != MapExclude) return t;
            break;
        }
        return firstIsAndmap ? first : std::nullopt;
    }
    std::vector<std::string> All(int side, const std::string& path) const {
        std::vector<std::string> out;
        bool mapped = false;
        for (size_t i = lines.size(); i-- > 0;) {
            auto t = Through(lines[i], side, path);
            if (!t) continue;
            if (lines[i].flag == MapExclude) break;
            if (lines[i].flag != MapAndmap && mapped) continue;
            mapped = mapped || lines[i].flag != MapAndmap;
            out.push_back(*t);
        }
        return out;
    }
};

// The view as a whole: a line maps the pairs (left path, right path) its halves describe, except
// those a newer line claims. Includes and excludes claim what their left or right half matches;
// andmaps claim only their right side (on the left they map in addition), and nothing of their
// own copies; overlays claim nothing. Excludes themselves map nothing.
struct ViewRules {
    const std::vector<Line>& lines;

    bool Claimed(size_t i, const std::string& left, const std::string& right) const {
        const Line& L = lines[i];
        for (size_t h = i + 1; h < lines.size(); ++h) {
            const Line& H = lines[h];
            if (H.flag == MapOverlay || H.flag == MapHavemap) continue;
            if (H.flag == MapAndmap && L.flag == MapAndmap && H.left == L.left &&
                H.right == L.right)
                continue;
            if (H.flag != MapAndmap && maporacle::Matches(H.left, left)) return true;
            if (maporacle::Matches(H.right, right)) return true;
        }
        return false;
    }
    // Visits the lines that match the path, newest first, with whether the pair is claimed.
    template <class Visit>
    void Scan(int side, const std::string& path, Visit visit) const {
        for (size_t i = lines.size(); i-- > 0;) {
            if (lines[i].flag == MapExclude) continue;
            auto t = Through(lines[i], side, path);
            if (!t) continue;
            bool claimed = side ? Claimed(i, *t, path) : Claimed(i, path, *t);
            if (!visit(lines[i], *t, claimed)) return;
        }
    }
    std::optional<std::string> Translate(int side, const std::string& path) const {
        std::optional<std::string> andmap, found;
        Scan(side, path, [&](const Line& l, const std::string& t, bool claimed) {
            if (claimed) return false;
            if (l.flag != MapAndmap) {
                found = t;
                return false;
            }
            if (!andmap) andmap = t;
            return true;
        });
        return found ? found : andmap;
    }
    std::vector<std::string> All(int side, const std::string& path) const {
        std::vector<std::string> out;
        bool mapped = false;
        Scan(side, path, [&](const Line& l, const std::string& t, bool claimed) {
            if (claimed) return false;
            if (l.flag != MapAndmap && mapped) return true;
            mapped = mapped || l.flag != MapAndmap;
            out.push_back(t);
            return true;
        });
        return out;
    }
};

std::vector<Line> RandomView(std::mt19937& rng, const std::vector<int>& flags) {
    std::vector<Line> view;
    int n = 1 + int(rng() % 6);
    for (int i = 0; i < n; ++i) view.push_back(maporacle::RandomLine(rng, flags));
    return view;
}

// Paths on either side: every path of up to five characters over the alphabet of the halves.
const std::vector<std::string>& Paths() {
    static const std::vector<std::string> paths = maporacle::AllPaths("ab/", 5);
    return paths;
}

TEST(MapView, TableFollowsTheLineRules) {
    std::mt19937 rng(3);
    const std::vector<int> flags = {MapInclude, MapInclude, MapExclude, MapOverlay,
                                    MapHavemap, MapAndmap,  MapAtFlag};
    for (int round = 0; round < 200; ++round) {
        std::vector<Line> view = RandomView(rng, flags);
        MapTable table;
        for (const Line& l : view) table.Insert(View(l.left), View(l.right), MapFlag(l.flag));
        RawRules rules{view};
        for (int side = 0; side < 2; ++side)
            for (const std::string& path : Paths()) {
                StrBuf out;
                const MapEntry* e = table.Translate(side, View(path), out);
                auto want = rules.Translate(side, path);
                ASSERT_EQ(e != nullptr, want.has_value()) << path << Describe(view);
                if (want) {
                    ASSERT_EQ(std::string(out.Text()), *want) << path << Describe(view);
                }
                std::vector<std::string> all;
                for (const MapResult& r : table.TranslateAll(side, View(path)))
                    all.emplace_back(r.text.Text(), r.text.Length());
                ASSERT_EQ(all, rules.All(side, path)) << side << " " << path << Describe(view);
            }
    }
}

TEST(MapView, DisambiguatedViewFollowsTheViewRules) {
    std::mt19937 rng(5);
    const std::vector<int> flags = {MapInclude, MapInclude, MapExclude, MapOverlay, MapAndmap};
    for (int round = 0; round < 200; ++round) {
        std::vector<Line> view = RandomView(rng, flags);
        MapApi api;
        for (const Line& l : view)
            api.Insert(View(l.left), View(l.right),
                       l.flag == MapExclude   ? MapApi::Exclude
                       : l.flag == MapOverlay ? MapApi::Overlay
                       : l.flag == MapAndmap  ? MapApi::Andmap
                                              : MapApi::Include);
        ViewRules rules{view};
        for (int side = 0; side < 2; ++side) {
            MapDirection dir = side ? MapDirection::RightToLeft : MapDirection::LeftToRight;
            for (const std::string& path : Paths()) {
                StrBuf out;
                int got = api.Translate(View(path), out, dir);
                auto want = rules.Translate(side, path);
                ASSERT_EQ(got, want ? 1 : 0) << side << " " << path << Describe(view);
                if (want) {
                    ASSERT_EQ(std::string(out.Text()), *want) << path << Describe(view);
                }
                StrArray all;
                api.TranslateArray(View(path), all, dir);
                std::vector<std::string> texts;
                for (int i = 0; i < all.Count(); ++i) texts.emplace_back(all.Get(i)->Text());
                ASSERT_EQ(texts, rules.All(side, path)) << side << " " << path << Describe(view);
            }
        }
    }
}

}  // namespace
