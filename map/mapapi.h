// MapApi: the public view-mapping object, as the Python and script map types use it. It keeps
// the lines as inserted and reads them through their resolution (MapTable::Disambiguate), made
// again from the inserted lines whenever lines were inserted since the last read: a resolution
// depends on the inserted lines alone, never on an earlier resolution. A view too costly to
// resolve reads as empty, and Failure tells why. So does a map made by a join that its bounds
// ended, that reached the join limit (map.joinmax1, map.joinmax2), or in which a pair of lines
// made more wildcards than map.maxwild allows.
//
// Each operation takes its work from the caller's MapBudget when one is given (all the work of
// one call of the bindings, on every map it reaches, shares one), else from a budget of its own.
#pragma once

#include <memory>
#include <optional>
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
    // Empties the map. The lines are freed in steps that look for Ctrl-C: one that the thread's
    // WorkInterrupt ends leaves the map empty all the same, what is left of its lines freed at
    // its next read.
    void Clear(MapBudget* budget = nullptr);

    // The lines read are the resolved lines: each line followed (in precedence) by the
    // exclusions that carve out what newer lines map, so that every line maps only what it
    // translates. Lines inserted later do not change what an earlier read gave, until the next
    // read resolves all the inserted lines again.
    int Count();
    // The halves and the type of resolved line i, counted from the line of lowest precedence
    // (0); null (and 0 for Type) when there is no such line.
    const StrPtr* Lhs(int i);
    const StrPtr* Rhs(int i);
    // 1 exclude, 2 overlay, 3 andmap, 0 every other kind.
    int Type(int i);

    // 1 and the translation in out when some line maps the path, else 0. The translation (the
    // bytes it makes included, MapBudget::Output) takes its work from budget when one is given:
    // a call's, or a walk's (MapBudget::Walk), which each translation adds its own allowance
    // to; else from a budget of its own. One that its budget ends (a crafted map) gives 0 with
    // the excessive-combinations error in e; one that the thread's WorkInterrupt ends gives 0
    // with WorkInterrupt::Pending() set.
    int Translate(const StrPtr& path, StrBuf& out, MapDirection dir = MapDirection::LeftToRight,
                  Error* e = nullptr, MapBudget* budget = nullptr);
    // Every translation, highest precedence first, in an emptied array; 1 when there is one.
    // Bounded and ended as Translate.
    int TranslateArray(const StrPtr& path, StrArray& out,
                       MapDirection dir = MapDirection::LeftToRight, Error* e = nullptr,
                       MapBudget* budget = nullptr);

    // A new map from this map's left side (dir1 LeftToRight) or right side (RightToLeft) to the
    // other's right side (dir2 LeftToRight) or left side (RightToLeft), through what they share;
    // it reads as the join's lines, resolved again only once given more lines. The operands are
    // resolved first, on the same budget. A join that its bounds end gives a map whose Failure
    // says so; one that the thread's WorkInterrupt ends gives an empty map, with
    // WorkInterrupt::Pending() set.
    std::unique_ptr<MapApi> Join(MapDirection dir1, MapApi& other, MapDirection dir2,
                                 MapBudget* budget = nullptr);
    // A new map of the resolved lines with their sides exchanged, in the same order and kinds
    // (lines a join made keep their compiled halves), resolved when it is read as any map whose
    // lines were inserted so. A map whose lines could not be resolved reverses to one that
    // fails the same way. Null when this map could not be read now: the thread's WorkInterrupt
    // ended the work, or the budget, spent by earlier work of the call, did.
    std::unique_ptr<MapApi> Reverse(MapBudget* budget = nullptr);
    // A new map of the same lines: read already, it holds the same resolution (shared, not
    // made again) and, given more lines, resolves as this map would. Null as for Reverse.
    std::unique_ptr<MapApi> Copy(MapBudget* budget = nullptr);

    // Resolves the lines when lines were inserted since the last read, then says why the map
    // holds no lines (until cleared): the excessive-combinations error when its own lines could
    // not be resolved within their MapBudget or the join that made it was ended by its budget,
    // the join-limit error when the join's result reached its limit, the wildcard error when a
    // pair of the join made more wildcards than map.maxwild allows; null otherwise (a join that
    // meets nothing is an empty map). A resolution that a budget spent by earlier work of the
    // call ends fails the call with the excessive-combinations error, but the map keeps its
    // lines, to be resolved at its next read; one that the thread's WorkInterrupt ends answers
    // null, with WorkInterrupt::Pending() set.
    const ErrorId* Failure(MapBudget* budget = nullptr);

    // The resolved table (of this map alone: a table shared with a copy is copied first).
    MapTable& Table();

    // The bytes the map's lines count as held (as MapBudget counts them: a line inserted twice
    // its compiled form, for it and its resolved copy), which no more lines may take past
    // MapBudget::ceilingBytes; and the same counted again line by line, for tests.
    long long Held() const;
    long long HeldRecounted() const;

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

    // The inserted lines, and the memory they take as MapBudget counts it: a line kept as text
    // twice its compiled form (the line compiled and its resolved copy), a line kept as compiled
    // three times (this copy beside those two). The count changes only as a line is added and
    // goes with the lines when they are swapped or dropped, so it is always theirs.
    class Lines {
    public:
        void Add(const StrPtr& lhs, const StrPtr& rhs, MapFlag flag);
        void Add(const MapPattern& left, const MapPattern& right, MapFlag flag);
        void Reserve(size_t lines, size_t bytes);
        void Swap(Lines& other) noexcept;
        // Frees the lines and their memory.
        void Drop();
        size_t Count() const { return inserted.size(); }
        size_t TextBytes() const { return texts.size(); }
        const Inserted& operator[](size_t i) const { return inserted[i]; }
        StrPtr Left(const Inserted& l) const { return StrPtr(texts.data() + l.at, l.left); }
        StrPtr Right(const Inserted& l) const {
            return StrPtr(texts.data() + l.at + l.left, l.right);
        }
        const MapPattern& Half(const Inserted& l, int side) const {
            return exact[2 * size_t(l.compiled) + size_t(side)];
        }
        auto begin() const { return inserted.begin(); }
        auto end() const { return inserted.end(); }
        long long Held() const { return held; }
        // What one line adds to Held.
        static long long TextHeld(long long bytes) { return 2 * MapBudget::Memory(bytes); }
        static long long CompiledHeld(long long bytes) { return 3 * MapBudget::Memory(bytes); }

    private:
        std::vector<Inserted> inserted;
        std::string texts;
        std::vector<MapPattern> exact;  // the halves of the lines kept as compiled, two a line
        long long held = 0;
    };

    // Resolves the inserted lines on budget (or a budget of its own) when lines were inserted
    // since the last read. False when this call could not: the thread's WorkInterrupt ended
    // it, or the budget, spent by earlier work of the call, did; the map then keeps its lines.
    bool Resolve(MapBudget* budget = nullptr);
    // Adds a line to the inserted ones, unless it takes the lines past what a resolution may
    // hold (the lines are then dropped and the map is unresolved).
    void Keep(const StrPtr& lhs, const StrPtr& rhs, MapFlag flag);
    // The same for a line compiled already: as its text, unless a half was made with wildcards
    // that its text does not say (a line made by a join), which is kept as compiled.
    void Keep(const MapPattern& left, const MapPattern& right, MapFlag flag);
    // Whether bytes more may be held; when not, the lines are dropped and the map unresolved.
    bool MayHold(long long bytes);
    // Frees the inserted lines.
    void Drop() { lines.Drop(); }
    // Makes the table's lines the map's lines as inserted (a joined map, or one whose
    // resolution carved nothing); lines inserted later go after them.
    void Share();
    // A map whose lines are its table's makes them its inserted lines, those inserted later
    // after them, before it is resolved again. False when the work was ended.
    bool Unshare(MapBudget& budget);
    // Keeps the lines of table after this map's, their sides exchanged when swap is set, taking
    // the work from budget; false when the work was ended.
    bool KeepLines(const MapTable& from, bool swap, MapBudget& budget);
    // Keeps the lines from after this map's; false when the work was ended.
    bool KeepInserted(const Lines& from, MapBudget& budget);
    // Whether the resolved table holds just the inserted lines (nothing carved).
    bool ResolvedAsInserted() const;
    // What the lines of a table count as held when they are kept as inserted lines.
    static long long HeldAsKept(const MapTable& t);
    // The budget of one translation: the walk's, with the translation's allowance added, or own.
    static MapBudget& Allowance(MapBudget* walk, std::optional<MapBudget>& own);
    // Whether the budget ended a translation (it is no longer confined to it); e says why,
    // unless Ctrl-C did.
    static bool Overrun(MapBudget& budget, Error* e);

    Lines lines;
    // The resolution of the inserted lines, shared with the copies made of the map since it was
    // last resolved (one thread uses a map at a time; a table shared is never changed but for
    // the search structures its translations build).
    std::shared_ptr<MapTable> table;
    bool changed = false;
    bool unresolved = false;
    // Set while the map's lines are its table's lines, then its inserted ones (a joined map, or
    // one whose resolution carved nothing): what the table's lines count as held, kept as
    // inserted lines.
    std::optional<long long> shared;
    // Whether the table is a resolution (of the inserted lines, or such a resolution with its
    // sides exchanged), not a join's lines.
    bool resolution = false;
    const ErrorId* failed = nullptr;  // why the join that made the map failed
};
