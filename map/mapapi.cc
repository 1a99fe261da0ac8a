// MapApi: the inserted lines, their resolution on first read, translation, joins and reverse.
#include "map/mapapi.h"

#include "support/msgdb.h"

MapApi::MapApi() : table(std::make_unique<MapTable>()) {}
MapApi::~MapApi() = default;

void MapApi::Insert(const StrPtr& lhs, const StrPtr& rhs, int type) {
    MapFlag flag = type == Exclude   ? MapExclude
                   : type == Overlay ? MapOverlay
                   : type == Andmap  ? MapAndmap
                                     : MapInclude;
    changed = true;
    // Once lines could not be resolved (or the join that made the map failed) they are gone:
    // lines inserted later do not make the map whole again.
    if (unresolved || failed) return;
    Unshare();
    Keep(lhs, rhs, flag);
}

void MapApi::Keep(const StrPtr& lhs, const StrPtr& rhs, MapFlag flag) {
    if (unresolved) return;
    // A resolution holds the lines compiled twice (the lines and their resolved copy); their
    // texts here take less than the compiled form is counted beyond its text.
    if (!Hold(2 * MapBudget::Memory(static_cast<long long>(lhs.Length()) + rhs.Length()))) return;
    inserted.push_back({texts.size(), lhs.Length(), rhs.Length(), flag});
    texts.append(lhs.Text(), lhs.Length());
    texts.append(rhs.Text(), rhs.Length());
}

void MapApi::Keep(const MapPattern& left, const MapPattern& right, MapFlag flag) {
    if (!left.Made() && !right.Made()) return Keep(left.Text(), right.Text(), flag);
    if (unresolved) return;
    // Compiled again from its text, the line would match more than it was made to: it is kept
    // as compiled, a third copy beside the resolution's two.
    const long long bytes = static_cast<long long>(left.Text().Length()) + right.Text().Length();
    if (!Hold(3 * MapBudget::Memory(bytes))) return;
    inserted.push_back({texts.size(), 0, 0, flag, int32_t(exact.size() / 2)});
    exact.push_back(left);
    exact.push_back(right);
}

bool MapApi::Hold(long long bytes) {
    // Lines whose compiled form would pass the memory a resolution may hold are not kept (a
    // server can send a map of hundreds of megabytes).
    held += bytes;
    if (held <= MapBudget::ceilingBytes) return true;
    Drop();
    table->Clear();
    unresolved = true;
    return false;
}

void MapApi::Drop() {
    std::vector<Inserted>().swap(inserted);
    std::string().swap(texts);
    std::vector<MapPattern>().swap(exact);
}

void MapApi::Unshare() {
    if (!shared) return;
    KeepLines(*this, false);
    shared = false;
}

void MapApi::KeepLines(const MapApi& from, bool swap) {
    const auto keep = [&](const auto& left, const auto& right, MapFlag flag) {
        if (swap)
            Keep(right, left, flag);
        else
            Keep(left, right, flag);
    };
    if (from.shared) {
        // By index over the lines the table has now: a line that passes the bound clears it.
        const int n = from.table->Count();
        inserted.reserve(inserted.size() + size_t(n));
        for (int i = 0; i < n && !unresolved; ++i) {
            const MapEntry* e = from.table->Get(i);
            keep(e->half[0], e->half[1], e->flag);
        }
        return;
    }
    inserted.reserve(inserted.size() + from.inserted.size());
    texts.reserve(texts.size() + from.texts.size());
    for (const Inserted& l : from.inserted) {
        if (l.compiled < 0)
            keep(StrPtr(from.texts.data() + l.at, l.left),
                 StrPtr(from.texts.data() + l.at + l.left, l.right), l.flag);
        else
            keep(from.exact[2 * size_t(l.compiled)], from.exact[2 * size_t(l.compiled) + 1],
                 l.flag);
    }
}

void MapApi::Clear() {
    table->Clear();
    Drop();
    changed = false;
    unresolved = false;
    shared = false;
    failed = nullptr;
    held = 0;
}

void MapApi::Resolve() {
    if (!changed) return;
    if (unresolved) {
        changed = false;
        return;
    }
    // The resolution is made from the inserted lines alone; the last one is dropped first, so
    // that no more than one is held.
    // Compiling is bounded by the memory the lines may take; Ctrl-C ends it too.
    table->Clear();
    size_t compiled = 0;
    for (const Inserted& l : inserted) {
        if (++compiled % 4096 == 0 && WorkInterrupt::Ask()) {
            table->Clear();
            return;
        }
        if (l.compiled < 0)
            table->Insert(StrPtr(texts.data() + l.at, l.left),
                          StrPtr(texts.data() + l.at + l.left, l.right), l.flag);
        else
            table->Insert(exact[2 * size_t(l.compiled)], exact[2 * size_t(l.compiled) + 1], l.flag);
    }
    if (!table->Disambiguate()) {
        // Interrupted: resolved again at the next read.
        if (WorkInterrupt::Pending()) return;
        Drop();
        unresolved = true;
    }
    changed = false;
}

std::unique_ptr<MapApi> MapApi::Reverse() const {
    return Made(true);
}

std::unique_ptr<MapApi> MapApi::Copy() const {
    return Made(false);
}

std::unique_ptr<MapApi> MapApi::Made(bool swap) const {
    auto made = std::make_unique<MapApi>();
    made->table->SetCaseMode(table->GetCaseMode());
    made->unresolved = unresolved;
    made->failed = failed;
    made->changed = true;
    if (unresolved || failed) return made;
    made->KeepLines(*this, swap);
    return made;
}

const ErrorId* MapApi::Failure() {
    Resolve();
    if (failed) return failed;
    return unresolved ? &MsgDb::ExcessiveWildcards : nullptr;
}

int MapApi::Count() {
    Resolve();
    return table->Count();
}

const StrBuf* MapApi::Lhs(int i) {
    Resolve();
    const MapEntry* e = table->Get(i);
    return e ? &e->half[0].Text() : nullptr;
}

const StrBuf* MapApi::Rhs(int i) {
    Resolve();
    const MapEntry* e = table->Get(i);
    return e ? &e->half[1].Text() : nullptr;
}

int MapApi::Type(int i) {
    Resolve();
    const MapEntry* e = table->Get(i);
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
    Resolve();
    MapBudget own;
    MapBudget& spend = Allowance(budget, own);
    const MapEntry* found =
        table->Translate(dir == MapDirection::LeftToRight ? 0 : 1, path, out, &spend);
    if (Overrun(spend, e)) return 0;
    return found ? 1 : 0;
}

int MapApi::TranslateArray(const StrPtr& path, StrArray& out, MapDirection dir, Error* e,
                           MapBudget* budget) {
    Resolve();
    out.Clear();
    MapBudget own;
    MapBudget& spend = Allowance(budget, own);
    MapResultArray all =
        table->TranslateAll(dir == MapDirection::LeftToRight ? 0 : 1, path, &spend);
    if (Overrun(spend, e)) return 0;
    for (MapResult& r : all) *out.Put() = std::move(r.text);
    return all.empty() ? 0 : 1;
}

MapBudget& MapApi::Allowance(MapBudget* walk, MapBudget& own) {
    if (!walk) return own;
    // What earlier translations left unused carries over, but no one translation takes more
    // than an operation may.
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

std::unique_ptr<MapApi> MapApi::Join(MapDirection dir1, MapApi& other, MapDirection dir2) {
    Resolve();
    other.Resolve();
    auto joined = std::make_unique<MapApi>();
    joined->table = table->Join2(dir1 == MapDirection::LeftToRight ? 1 : 0, *other.table,
                                 dir2 == MapDirection::LeftToRight ? 0 : 1);
    // The joined lines are the map's lines as inserted.
    joined->shared = true;
    // A join with a map whose lines could not be resolved fails as that map does.
    joined->unresolved =
        unresolved || other.unresolved || (joined->table->Overrun() && !WorkInterrupt::Pending());
    // A join that its limit emptied, or that lost the lines of a pair over the wildcard limit,
    // is no result either.
    if (!joined->unresolved && !WorkInterrupt::Pending()) joined->failed = joined->table->Cut();
    if (joined->failed && joined->table->Count()) joined->table->Clear();
    return joined;
}
