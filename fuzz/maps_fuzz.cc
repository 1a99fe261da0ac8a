// Fuzz target of view mappings: view lines as a server or a workspace definition gives them,
// inserted into a map, paths translated both ways, and the map joined with a second map and with
// itself. Each input has a time budget (fuzzbudget.h): a table operation still running when it
// is spent is a finding.
// Byte 0: bits 0-1 the two directions of the joins; bit 2 compares names without case. Then the
// view lines of the first map, one per line, up to an empty line; then paths to translate, one
// per line, up to an empty line; then the view lines of the second map.
#include <string>
#include <string_view>
#include <vector>

#include "fuzzbudget.h"
#include "fuzzinput.h"
#include "map/mapapi.h"
#include "map/maplinetext.h"
#include "map/maptable.h"
#include "support/casemode.h"
#include "support/strarray.h"

namespace {

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) out.push_back(fuzz::Take(text, "\n"));
    return out;
}

void Insert(MapApi& map, std::string_view lines, const fuzz::Budget& budget) {
    budget.Enter("insert");
    for (std::string_view line : Lines(lines)) MapLineText::InsertLine(map, fuzz::View(line));
}

// Every path translated both ways, one answer and all answers, then read back through the line
// accessors. The one translation is the first of all that a line other than an andmap made, or
// the first when andmaps made them all (an include below an andmap wins over it).
void Translate(MapApi& map, const std::vector<std::string_view>& paths,
               const fuzz::Budget& budget) {
    StrBuf out;
    StrArray all;
    for (std::string_view path : paths) {
        for (MapDirection dir : {MapDirection::LeftToRight, MapDirection::RightToLeft}) {
            budget.Enter("translate");
            int one = map.Translate(fuzz::View(path), out, dir);
            budget.Enter("translate to all");
            int any = map.TranslateArray(fuzz::View(path), all, dir);
            FUZZ_CHECK(one == any, "one translation (%d) but all translations (%d)", one, any);
            MapResultArray made = map.Table().TranslateAll(int(dir), fuzz::View(path));
            FUZZ_CHECK(made.size() == size_t(all.Count()), "%zu translations, then %d", made.size(),
                       all.Count());
            size_t first = 0;
            while (first < made.size() && made[first].entry->flag == MapAndmap) ++first;
            if (first == made.size()) first = 0;
            FUZZ_CHECK(!one || fuzz::Text(made[first].text) == fuzz::Text(out),
                       "the one translation is not the first that a line other than an andmap "
                       "made");
        }
    }
    for (int i = 0; i < map.Count(); ++i) {
        FUZZ_CHECK(map.Lhs(i) && map.Rhs(i), "line %d has no halves", i);
        MapLineText::Line(map, i, out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    std::string_view rest = in.rest;
    std::string_view first = fuzz::Take(rest, "\n\n");
    std::vector<std::string_view> paths = Lines(fuzz::Take(rest, "\n\n"));
    std::string_view second = rest;
    const MapDirection dir1 = in.flags & 1 ? MapDirection::RightToLeft : MapDirection::LeftToRight;
    const MapDirection dir2 = in.flags & 2 ? MapDirection::RightToLeft : MapDirection::LeftToRight;
    const int savedCase = CaseMode;
    CaseMode = in.flags & 4 ? CaseInsensitive : CaseSensitive;

    fuzz::Budget budget;
    MapApi a;
    Insert(a, first, budget);
    Translate(a, paths, budget);
    MapApi b;
    Insert(b, second, budget);
    for (MapApi* other : {&b, &a}) {
        budget.Enter("join");
        std::unique_ptr<MapApi> joined = a.Join(dir1, *other, dir2);
        if (joined) Translate(*joined, paths, budget);
    }
    CaseMode = savedCase;
    return 0;
}
