// MapApi: the public view-mapping object, as the Python and script map types use it. It keeps
// the lines as inserted and reads them through their resolution (MapTable::Disambiguate), made
// again from the inserted lines whenever lines were inserted since the last read: a resolution
// depends on the inserted lines alone, never on an earlier resolution. A view too costly to
// resolve reads as empty, and Failure tells why. So does a map made by a join that its bounds
// ended, that reached the join limit (map.joinmax1, map.joinmax2), or in which a pair of lines
// made more wildcards than map.maxwild allows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "map/maptable.h"
#include "support/error.h"
#include "support/strarray.h"
#include "support/strbuf.h"

class MapApi {
public:
    MapApi();
    ~MapApi();
    MapApi(const MapApi&) = delete;
    MapApi& operator=(const MapApi&) = delete;

    // Line types of the public interface.
    enum Type { Include = 0, Exclude = 1, Overlay = 2, Andmap = 3 };

    // A new line of the highest precedence: type 1 exclude, 2 overlay, 3 andmap, any other
    // include.
    void Insert(const StrPtr& lhs, const StrPtr& rhs, int type);
    void Clear();

    // The lines read are the resolved lines: each line followed (in precedence) by the
    // exclusions that carve out what newer lines map, so that every line maps only what it
    // translates. Lines inserted later do not change what an earlier read gave, until the next
    // read resolves all the inserted lines again.
    int Count();
    // The halves and the type of resolved line i, counted from the line of lowest precedence
    // (0); null (and 0 for Type) when there is no such line.
    const StrBuf* Lhs(int i);
    const StrBuf* Rhs(int i);
    // 1 exclude, 2 overlay, 3 andmap, 0 every other kind.
    int Type(int i);

    // 1 and the translation in out when some line maps the path, else 0. The translation takes
    // its work from budget when one is given (the translations of one walk share one, which
    // each translation adds its own allowance to), else from a budget of its own. One that its
    // budget ends (a crafted map) gives 0 with the excessive-combinations error in e; one that
    // the thread's WorkInterrupt ends gives 0 with WorkInterrupt::Pending() set.
    int Translate(const StrPtr& path, StrBuf& out, MapDirection dir = MapDirection::LeftToRight,
                  Error* e = nullptr, MapBudget* budget = nullptr);
    // Every translation, highest precedence first, in an emptied array; 1 when there is one.
    // Bounded and ended as Translate.
    int TranslateArray(const StrPtr& path, StrArray& out,
                       MapDirection dir = MapDirection::LeftToRight, Error* e = nullptr,
                       MapBudget* budget = nullptr);

    // A new map from this map's left side (dir1 LeftToRight) or right side (RightToLeft) to the
    // other's right side (dir2 LeftToRight) or left side (RightToLeft), through what they share.
    // A join that its bounds end gives a map whose Failure says so; one that the thread's
    // WorkInterrupt ends gives an empty map, with WorkInterrupt::Pending() set.
    std::unique_ptr<MapApi> Join(MapDirection dir1, MapApi& other, MapDirection dir2);
    // A new map of the inserted lines with their sides exchanged, in the same order and kinds,
    // resolved when it is read. Nothing is resolved here: the reversed lines resolve as they
    // would have been inserted so. A map whose lines could not be resolved reverses to one that
    // fails the same way.
    std::unique_ptr<MapApi> Reverse() const;
    // A new map of the inserted lines, resolved when it is read.
    std::unique_ptr<MapApi> Copy() const;

    // Why the map holds no lines (until cleared): the excessive-combinations error when its own
    // lines could not be resolved within their MapBudget or the join that made it was ended by
    // its budget, the join-limit error when the join's result reached its limit, the wildcard
    // error when a pair of the join made more wildcards than map.maxwild allows; null otherwise
    // (a join that meets nothing is an empty map).
    const ErrorId* Failure();

    // The resolved table.
    MapTable& Table() {
        Resolve();
        return *table;
    }

private:
    // One inserted line: its left text at `at` in `texts`, its right text just after it; or,
    // for a line kept as compiled, its halves at exact[2 * compiled] and the one after.
    struct Inserted {
        size_t at;
        uint32_t left;
        uint32_t right;
        MapFlag flag;
        int32_t compiled = -1;
    };

    void Resolve();
    // Adds a line to the inserted ones, unless it takes the lines past what a resolution may
    // hold (the lines are then dropped and the map is unresolved).
    void Keep(const StrPtr& lhs, const StrPtr& rhs, MapFlag flag);
    // The same for a line compiled already: as its text, unless a half was made with wildcards
    // that its text does not say (a line made by a join), which is kept as compiled.
    void Keep(const MapPattern& left, const MapPattern& right, MapFlag flag);
    // Counts bytes more as held; false, with the lines dropped and the map unresolved, when the
    // lines then take more than a resolution may hold.
    bool Hold(long long bytes);
    // Frees the inserted lines.
    void Drop();
    // The inserted lines of a map made by a join are its table's lines: copied out when needed.
    void Unshare();
    // Keeps from's inserted lines (its table's when it is shared) after this map's, their sides
    // exchanged when swap is set.
    void KeepLines(const MapApi& from, bool swap);
    // A new map of the inserted lines, their sides exchanged when swap is set.
    std::unique_ptr<MapApi> Made(bool swap) const;
    // The budget of one translation: the walk's, with the translation's allowance added, or own.
    static MapBudget& Allowance(MapBudget* walk, MapBudget& own);
    // Whether the budget ended a translation (it is no longer confined to it); e says why,
    // unless Ctrl-C did.
    static bool Overrun(MapBudget& budget, Error* e);

    std::vector<Inserted> inserted;
    std::string texts;
    std::vector<MapPattern> exact;    // the halves of the lines kept as compiled, two a line
    std::unique_ptr<MapTable> table;  // the resolution of the inserted lines
    bool changed = false;
    bool unresolved = false;
    bool shared = false;              // the inserted lines are the table's (a joined map)
    const ErrorId* failed = nullptr;  // why the join that made the map failed
    // The memory the lines inserted take, compiled in the table and its resolution, and as kept
    // here when compiled, as MapBudget counts it.
    long long held = 0;
};
