// The resolution of a view as joining every pair of lines makes it, with no index to pick the
// pairs that can meet and no bounds: what the map tests check the resolution against.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "map/mapjoiner.h"
#include "map/maporacle.h"
#include "map/maptable.h"

namespace maporacle {

// A table's lines, lowest slot first.
inline std::vector<Line> LinesOf(const MapTable& t) {
    std::vector<Line> out;
    for (int i = 0; i < t.Count(); ++i) {
        const MapEntry* e = t.Get(i);
        out.push_back({e->flag, e->half[0].Text().Text(), e->half[1].Text().Text()});
    }
    return out;
}

// How many newer-line pairs met (made a line) and how many made nothing, over a run.
struct PairCount {
    long long met = 0;
    long long missed = 0;
    void Add(int before, int after) { (after > before ? met : missed) += 1; }
};

// The lines of a table placed newest first (not yet reversed), less each exclusion made by a carve
// (own[i] false) that repeats one placed before it since the last line of another kind: the same
// compiled halves. The view's own lines all stay.
inline void DropRepeats(MapTable& placed, const std::vector<bool>& own) {
    MapTable kept;
    kept.SetCaseMode(placed.GetCaseMode());
    std::map<std::string, std::vector<const MapEntry*>> byText;
    for (int i = 0; i < placed.Count(); ++i) {
        const MapEntry* e = placed.Get(i);
        if (e->flag != MapExclude) byText.clear();
        std::vector<const MapEntry*>& same =
            byText[std::string(1, char('0' + e->flag)) + e->half[0].Text().Text() + '\n' +
                   e->half[1].Text().Text()];
        bool repeat = false;
        for (const MapEntry* f : same)
            repeat |= f->half[0].Same(e->half[0]) && f->half[1].Same(e->half[1]);
        if (repeat && e->flag == MapExclude && !own[size_t(i)]) continue;
        same.push_back(e);
        kept.Insert(e->half[0], e->half[1], e->flag);
    }
    placed.Clear();
    for (int i = 0; i < kept.Count(); ++i)
        placed.Insert(kept.Get(i)->half[0], kept.Get(i)->half[1], kept.Get(i)->flag);
}

// The disambiguation as every pair reads it: each line but an exclusion, newest first, joined
// with every newer line (overlays and havemaps carve nothing, andmaps only on their right side
// and nothing of their own copies);
// what they meet becomes exclusions inserted before the line itself, and the result, less the
// exclusions made that repeat one of the run of exclusions above them, is reversed. overWild, when
// given, says whether a pair made more numbered wildcards than a joined line may hold (the
// resolution fails then).
inline std::vector<Line> ResolveEveryPair(const MapTable& view, PairCount* count = nullptr,
                                          bool* overWild = nullptr) {
    MapTable carved;
    carved.SetCaseMode(view.GetCaseMode());
    MapDisambiguate joiner;
    joiner.result = &carved;
    if (overWild) *overWild = false;
    std::vector<bool> own;  // by slot of carved: a line of the view's own
    for (int l = view.Count() - 1; l >= 0; --l) {
        const MapEntry* line = view.Get(l);
        joiner.entry2 = line;
        for (int h = view.Count() - 1; h > l && line->flag != MapExclude; --h) {
            const MapEntry* newer = view.Get(h);
            if (newer->flag == MapOverlay || newer->flag == MapHavemap) continue;
            // An andmap does not carve its own copies.
            if (newer->flag == MapAndmap && line->flag == MapAndmap &&
                newer->half[0].Text() == line->half[0].Text() &&
                newer->half[1].Text() == line->half[1].Text())
                continue;
            joiner.entry1 = newer;
            const int before = carved.Count();
            if (newer->flag != MapAndmap) {
                MapPattern::Join(newer->half[0], line->half[0], joiner);
                if (overWild) *overWild |= joiner.badJoin != 0;
            }
            MapPattern::Join(newer->half[1], line->half[1], joiner);
            if (overWild) *overWild |= joiner.badJoin != 0;
            if (count) count->Add(before, carved.Count());
        }
        own.resize(size_t(carved.Count()), false);
        carved.Insert(line->half[0].Text(), line->half[1].Text(), line->flag);
        own.push_back(true);
    }
    DropRepeats(carved, own);
    carved.ReverseOrder();
    return LinesOf(carved);
}

}  // namespace maporacle
