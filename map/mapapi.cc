// MapApi: the inserted lines, their resolution on first read, translation, joins, copies and
// reverse.
#include "map/mapapi.h"

#include "support/msgdb.h"

namespace {

long long Bytes(const MapPattern& left, const MapPattern& right) {
    return static_cast<long long>(left.Text().Length()) + right.Text().Length();
}

}  // namespace

MapApi::MapApi() : table(std::make_shared<MapTable>()) {}
MapApi::~MapApi() {
    // What the lines and the table free (unless a copy holds on to it) goes back to the system.
    MapStore::GiveBack giving;
    Drop();
    table.reset();
}

void MapApi::Insert(const StrPtr& lhs, const StrPtr& rhs, int type) {
    MapFlag flag = type == Exclude   ? MapExclude
                   : type == Overlay ? MapOverlay
                   : type == Andmap  ? MapAndmap
                                     : MapInclude;
    changed = true;
    // Once lines could not be resolved (or the join that made the map failed) they are gone:
    // lines inserted later do not make the map whole again.
    if (unresolved || failed) return;
    Keep(lhs, rhs, flag);
}

void MapApi::Lines::Add(const StrPtr& lhs, const StrPtr& rhs, MapFlag flag) {
    inserted.push_back({texts.size(), lhs.Length(), rhs.Length(), flag});
    texts.append(lhs.Text(), lhs.Length());
    texts.append(rhs.Text(), rhs.Length());
    held += TextHeld(static_cast<long long>(lhs.Length()) + rhs.Length());
}

void MapApi::Lines::Add(const MapPattern& left, const MapPattern& right, MapFlag flag) {
    inserted.push_back({texts.size(), 0, 0, flag, int32_t(exact.size() / 2)});
    exact.push_back(left);
    exact.push_back(right);
    held += CompiledHeld(Bytes(left, right));
}

void MapApi::Lines::Reserve(size_t n, size_t bytes) {
    inserted.reserve(inserted.size() + n);
    texts.reserve(texts.size() + bytes);
}

void MapApi::Lines::Swap(Lines& other) noexcept {
    inserted.swap(other.inserted);
    texts.swap(other.texts);
    exact.swap(other.exact);
    std::swap(held, other.held);
}

void MapApi::Lines::Drop() {
    std::vector<Inserted>().swap(inserted);
    std::string().swap(texts);
    std::vector<MapPattern>().swap(exact);
    held = 0;
}

long long MapApi::Held() const {
    return lines.Held() + shared.value_or(0);
}

long long MapApi::HeldAsKept(const MapTable& t) {
    long long n = 0;
    for (int i = 0; i < t.Count(); ++i) {
        const MapPattern& left = t.Get(i)->half[0];
        const MapPattern& right = t.Get(i)->half[1];
        n += left.Made() || right.Made() ? Lines::CompiledHeld(Bytes(left, right))
                                         : Lines::TextHeld(Bytes(left, right));
    }
    return n;
}

long long MapApi::HeldRecounted() const {
    long long n = 0;
    for (const Inserted& l : lines)
        n += l.compiled < 0 ? Lines::TextHeld(static_cast<long long>(l.left) + l.right)
                            : Lines::CompiledHeld(Bytes(lines.Half(l, 0), lines.Half(l, 1)));
    return n + (shared ? HeldAsKept(*table) : 0);
}

void MapApi::Keep(const StrPtr& lhs, const StrPtr& rhs, MapFlag flag) {
    if (unresolved) return;
    if (!MayHold(Lines::TextHeld(static_cast<long long>(lhs.Length()) + rhs.Length()))) return;
    lines.Add(lhs, rhs, flag);
}

void MapApi::Keep(const MapPattern& left, const MapPattern& right, MapFlag flag) {
    if (!left.Made() && !right.Made()) return Keep(left.Text(), right.Text(), flag);
    if (unresolved) return;
    // Compiled again from its text, the line would match more than it was made to: it is kept
    // as compiled.
    if (!MayHold(Lines::CompiledHeld(Bytes(left, right)))) return;
    lines.Add(left, right, flag);
}

bool MapApi::MayHold(long long bytes) {
    // Lines whose compiled form would pass the memory a resolution may hold are not kept (a
    // server can send a map of hundreds of megabytes).
    if (Held() + bytes <= MapBudget::ceilingBytes) return true;
    Drop();
    table = std::make_shared<MapTable>();
    shared.reset();
    unresolved = true;
    return false;
}

void MapApi::Share() {
    Drop();
    shared = HeldAsKept(*table);
}

bool MapApi::Unshare(MapBudget& budget) {
    if (!shared) return true;
    // The table's lines go first, the lines inserted since after them, each counted as held once
    // as it is kept.
    Lines later;
    later.Swap(lines);
    const std::optional<long long> was = shared;
    shared.reset();
    if (!KeepLines(*table, false, budget) || !KeepInserted(later, budget)) {
        // Ended: the lines stay as they were.
        lines.Swap(later);
        shared = was;
        return false;
    }
    return true;
}

bool MapApi::KeepLines(const MapTable& from, bool swap, MapBudget& budget) {
    // By index over the lines the table has now: a line that passes the bound clears it.
    const int n = from.Count();
    lines.Reserve(size_t(n), 0);
    for (int i = 0; i < n && !unresolved; ++i) {
        const MapEntry* e = from.Get(i);
        const MapPattern& left = e->half[swap ? 1 : 0];
        const MapPattern& right = e->half[swap ? 0 : 1];
        budget.Take(MapBudget::LineSteps);
        // The texts are copied into memory new to the work, grown as they come (a copy of a
        // map's inserted lines knows their size and takes it at once), as a line's memory is.
        budget.TakeWork((MapBudget::CopyWork + MapBudget::MemoryWork) * Bytes(left, right) +
                        MapBudget::MemoryWork * static_cast<long long>(sizeof(Inserted)));
        // Last: a line past the bound drops the map's table, which may be from.
        Keep(left, right, e->flag);
        if (budget.Interrupted()) return false;
    }
    return true;
}

bool MapApi::KeepInserted(const Lines& from, MapBudget& budget) {
    lines.Reserve(from.Count(), from.TextBytes());
    for (const Inserted& l : from) {
        if (unresolved) break;
        if (l.compiled < 0) {
            Keep(from.Left(l), from.Right(l), l.flag);
            budget.TakeWork(MapBudget::CopyWork * (static_cast<long long>(l.left) + l.right));
        } else {
            const MapPattern& left = from.Half(l, 0);
            const MapPattern& right = from.Half(l, 1);
            Keep(left, right, l.flag);
            budget.Keep(Bytes(left, right));
        }
        budget.Take(MapBudget::LineSteps);
        if (budget.Interrupted()) return false;
    }
    return true;
}

void MapApi::Clear(MapBudget* given) {
    MapStore::GiveBack giving;
    Drop();
    changed = false;
    unresolved = false;
    shared.reset();
    failed = nullptr;
    if (table.use_count() > 1) {
        const int mode = table->GetCaseMode();
        table = std::make_shared<MapTable>();
        table->SetCaseMode(mode);
    } else {
        MapBudget own;
        // What Ctrl-C left of the lines is freed when the (empty) map is next read.
        if (!table->Clear(given ? *given : own)) changed = true;
    }
}

bool MapApi::Resolve(MapBudget* given) {
    if (!changed) return true;
    if (unresolved) {
        changed = false;
        return true;
    }
    MapBudget own;
    MapBudget& budget = given ? *given : own;
    // Lines that fail on a budget that earlier work of the call has spent from may resolve on
    // a budget of their own: only those that fail alone are dropped.
    const bool alone = budget.Used() == 0 && budget.Bytes() == 0;
    if (!Unshare(budget)) return false;
    if (unresolved) {
        changed = false;
        return true;
    }
    // The resolution is made from the inserted lines alone; the last one is freed first (in
    // steps that Ctrl-C ends), unless a copy holds it, so that no more than one is held.
    if (table.use_count() > 1) {
        const int mode = table->GetCaseMode();
        table = std::make_shared<MapTable>();
        table->SetCaseMode(mode);
    } else if (!table->Clear(budget)) {
        return false;
    }
    // Compiling looks for Ctrl-C by the bytes compiled: a line may be megabytes long.
    for (const Inserted& l : lines) {
        if (l.compiled < 0) {
            if (!table->Insert(lines.Left(l), lines.Right(l), l.flag, &budget)) return false;
            budget.TakeWork(MapBudget::CompileWork * (static_cast<long long>(l.left) + l.right));
        } else {
            const MapPattern& left = lines.Half(l, 0);
            const MapPattern& right = lines.Half(l, 1);
            table->Insert(left, right, l.flag);
            budget.TakeWork(MapBudget::CompileWork * Bytes(left, right));
        }
        budget.Take(MapBudget::LineSteps);
        if (budget.Interrupted()) return false;
    }
    if (!table->Disambiguate(&budget)) {
        // Interrupted, or ended by what the call did before: resolved again at the next read.
        if (WorkInterrupt::Pending() || !alone) return false;
        Drop();
        unresolved = true;
        // A carve over the wildcard limit says so, and what to do; past the bounds, the map
        // error.
        if (const ErrorId* why = table->Cut()) failed = why;
    } else {
        resolution = true;
        // Nothing carved: the lines are the table's, held once.
        if (ResolvedAsInserted()) Share();
    }
    changed = false;
    return true;
}

bool MapApi::ResolvedAsInserted() const {
    if (size_t(table->Count()) != lines.Count()) return false;
    for (size_t i = 0; i < lines.Count(); ++i) {
        const Inserted& l = lines[i];
        const MapEntry& e = *table->Get(int(i));
        if (e.flag != l.flag) return false;
        if (l.compiled >= 0) {
            if (!e.half[0].Same(lines.Half(l, 0)) || !e.half[1].Same(lines.Half(l, 1)))
                return false;
        } else if (e.half[0].Made() || e.half[1].Made() || !(e.half[0].Text() == lines.Left(l)) ||
                   !(e.half[1].Text() == lines.Right(l))) {
            return false;
        }
    }
    return true;
}

std::unique_ptr<MapApi> MapApi::Reverse(MapBudget* given) {
    MapBudget own;
    MapBudget& budget = given ? *given : own;
    if (!Resolve(&budget)) return nullptr;
    auto made = std::make_unique<MapApi>();
    made->table->SetCaseMode(table->GetCaseMode());
    made->unresolved = unresolved;
    made->failed = failed;
    made->changed = true;
    if (unresolved || failed) return made;
    // Resolved lines that translate with their sides exchanged as their resolution again would
    // are that resolution already (MapTable::ReversesResolved): the reverse reads as them, as a
    // join's lines, until it is given more lines. Making them is a copy, where resolving them
    // again would carve every line anew.
    if (resolution && table->ReversesResolved(budget)) {
        if (budget.Interrupted()) return nullptr;
        if (HeldAsKept(*table) > MapBudget::ceilingBytes) {
            // No map holds such lines, as KeepLines would find.
            made->unresolved = true;
            return made;
        }
        if (!made->table->PlaceSwapped(*table, budget)) return nullptr;
        made->changed = false;
        made->resolution = true;
        made->Share();
        return made;
    }
    // Other lines read, each with its sides exchanged, are resolved again as inserted so.
    if (!made->KeepLines(*table, true, budget)) return nullptr;
    return made;
}

std::unique_ptr<MapApi> MapApi::Copy(MapBudget* given) {
    MapBudget own;
    MapBudget& budget = given ? *given : own;
    if (!Resolve(&budget)) return nullptr;
    auto made = std::make_unique<MapApi>();
    made->table = table;
    made->unresolved = unresolved;
    made->failed = failed;
    made->shared = shared;
    made->resolution = resolution;
    if (!made->KeepInserted(lines, budget)) return nullptr;
    return made;
}

const ErrorId* MapApi::Failure(MapBudget* budget) {
    if (!Resolve(budget)) return WorkInterrupt::Pending() ? nullptr : &MsgDb::ExcessiveWildcards;
    if (failed) return failed;
    return unresolved ? &MsgDb::ExcessiveWildcards : nullptr;
}

MapTable& MapApi::Table() {
    // A table that Ctrl-C left half made is no resolution: it reads as empty.
    if (!Resolve()) table->Clear();
    if (table.use_count() > 1) {
        // The copies keep the table they share; this map takes one of its own.
        auto own = std::make_shared<MapTable>();
        own->SetCaseMode(table->GetCaseMode());
        for (int i = 0; i < table->Count(); ++i) {
            const MapEntry* e = table->Get(i);
            own->Insert(e->half[0], e->half[1], e->flag);
        }
        table = std::move(own);
    }
    return *table;
}

// Reads see no line of a resolution that could not be made now (a table that Ctrl-C left half
// made, or one that the call's budget ended).
int MapApi::Count() {
    return Resolve() ? table->Count() : 0;
}

const StrPtr* MapApi::Lhs(int i) {
    const MapEntry* e = Resolve() ? table->Get(i) : nullptr;
    return e ? &e->half[0].Text() : nullptr;
}

const StrPtr* MapApi::Rhs(int i) {
    const MapEntry* e = Resolve() ? table->Get(i) : nullptr;
    return e ? &e->half[1].Text() : nullptr;
}

int MapApi::Type(int i) {
    const MapEntry* e = Resolve() ? table->Get(i) : nullptr;
    if (!e) return Include;
    switch (e->flag) {
        case MapExclude:
            return Exclude;
        case MapOverlay:
            return Overlay;
        case MapAndmap:
            return Andmap;
        default:
            return Include;
    }
}

int MapApi::Translate(const StrPtr& path, StrBuf& out, MapDirection dir, Error* e,
                      MapBudget* budget) {
    if (!Resolve()) return 0;
    std::optional<MapBudget> own;
    MapBudget& spend = Allowance(budget, own);
    const MapEntry* found =
        table->Translate(dir == MapDirection::LeftToRight ? 0 : 1, path, out, &spend);
    if (Overrun(spend, e)) return 0;
    return found ? 1 : 0;
}

int MapApi::TranslateArray(const StrPtr& path, StrArray& out, MapDirection dir, Error* e,
                           MapBudget* budget) {
    out.Clear();
    if (!Resolve()) return 0;
    std::optional<MapBudget> own;
    MapBudget& spend = Allowance(budget, own);
    MapResultArray all =
        table->TranslateAll(dir == MapDirection::LeftToRight ? 0 : 1, path, &spend);
    if (Overrun(spend, e)) return 0;
    for (MapResult& r : all) *out.Put() = std::move(r.text);
    return all.empty() ? 0 : 1;
}

MapBudget& MapApi::Allowance(MapBudget* walk, std::optional<MapBudget>& own) {
    if (!walk) return own.emplace();
    // What earlier translations left unused carries over, but no one translation takes more
    // than an operation may. (A call's budget has its whole ceiling already: nothing is added.)
    walk->GrantWork(MapBudget::TranslationWork);
    walk->Confine(MapBudget::ceilingWork);
    return *walk;
}

bool MapApi::Overrun(MapBudget& budget, Error* e) {
    const bool spent = budget.Spent();
    budget.Unconfine();
    if (!spent) return false;
    if (e && !WorkInterrupt::Pending()) e->Set(MsgDb::ExcessiveWildcards);
    return true;
}

std::unique_ptr<MapApi> MapApi::Join(MapDirection dir1, MapApi& other, MapDirection dir2,
                                     MapBudget* given) {
    MapBudget own;
    MapBudget& budget = given ? *given : own;
    auto joined = std::make_unique<MapApi>();
    const bool read = Resolve(&budget) && other.Resolve(&budget);
    if (WorkInterrupt::Pending()) return joined;
    // A join with a map whose lines could not be resolved fails as that map does, and so does
    // one whose operands the call's budget could not resolve.
    joined->unresolved = !read || unresolved || other.unresolved;
    if (joined->unresolved) return joined;
    joined->table = table->Join2(dir1 == MapDirection::LeftToRight ? 1 : 0, *other.table,
                                 dir2 == MapDirection::LeftToRight ? 0 : 1, nullptr, &budget);
    joined->unresolved = joined->table->Overrun() && !WorkInterrupt::Pending();
    // A join that its limit emptied, or that lost the lines of a pair over the wildcard limit,
    // is no result either.
    if (!joined->unresolved && !WorkInterrupt::Pending()) joined->failed = joined->table->Cut();
    if (joined->failed && joined->table->Count()) joined->table->Clear();
    // The joined lines are the map's lines as inserted.
    joined->Share();
    return joined;
}
