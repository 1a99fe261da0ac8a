// MapPattern::Join: the backtracking search for every way two halves meet. Three state tables
// say what to do with the elements under the two positions: match literals, let a wildcard of
// one half cover characters of the other, or make a wildcard that both cover.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "map/mapjoiner.h"
#include "map/mappattern.h"
#include "support/debugout.h"
#include "support/tunables.h"

namespace {

using Kind = MapPatternCharKind;

enum Action : unsigned char {
    MATCH,     // equal characters: both move on, nothing is output
    LHS_WILD,  // the first half's wildcard starts, covering nothing
    LHS_NEXT,  // the first half's wildcard covers one more character of the second
    RHS_WILD,  // the same for the second half
    RHS_NEXT,
    BOTH_STAR,  // two wildcards meet: a wildcard both cover is output
    LHS_STAR,   // the first half's covering wildcard meets a wildcard of the second
    RHS_STAR,   // the mirror
    MISS,       // take the newest frame back
    OK,         // both halves ended together: a meeting
};

const char* const actionNames[] = {"MATCH",     "LHS-WILD", "LHS-NEXT", "RHS-WILD", "RHS-NEXT",
                                   "BOTH-STAR", "LHS-STAR", "RHS-STAR", "MISS",     "OK"};

// By state (0 fresh, 1 the first half's wildcard covering, 2 the second's), then by the kinds
// under the two positions (end, literal, slash, %%d, *, ...).
const Action actions[3][6][6] = {
    {
        {OK, MISS, MISS, RHS_WILD, RHS_WILD, RHS_WILD},
        {MISS, MATCH, MISS, RHS_WILD, RHS_WILD, RHS_WILD},
        {MISS, MISS, MATCH, RHS_WILD, RHS_WILD, RHS_WILD},
        {LHS_WILD, LHS_WILD, LHS_WILD, BOTH_STAR, BOTH_STAR, BOTH_STAR},
        {LHS_WILD, LHS_WILD, LHS_WILD, BOTH_STAR, BOTH_STAR, BOTH_STAR},
        {LHS_WILD, LHS_WILD, LHS_WILD, BOTH_STAR, BOTH_STAR, BOTH_STAR},
    },
    {
        {OK, MISS, MISS, MISS, MISS, MISS},
        {MISS, MATCH, MISS, RHS_NEXT, RHS_NEXT, RHS_NEXT},
        {MISS, MISS, MATCH, MISS, MISS, RHS_NEXT},
        {MISS, LHS_NEXT, MISS, LHS_STAR, LHS_STAR, LHS_STAR},
        {MISS, LHS_NEXT, MISS, LHS_STAR, LHS_STAR, LHS_STAR},
        {MISS, LHS_NEXT, LHS_NEXT, LHS_STAR, LHS_STAR, LHS_STAR},
    },
    {
        {OK, MISS, MISS, MISS, MISS, MISS},
        {MISS, MATCH, MISS, RHS_NEXT, RHS_NEXT, RHS_NEXT},
        {MISS, MISS, MATCH, MISS, MISS, RHS_NEXT},
        {MISS, LHS_NEXT, MISS, RHS_STAR, RHS_STAR, RHS_STAR},
        {MISS, LHS_NEXT, MISS, RHS_STAR, RHS_STAR, RHS_STAR},
        {MISS, LHS_NEXT, LHS_NEXT, RHS_STAR, RHS_STAR, RHS_STAR},
    },
};

// Halves with many wildcards can meet in exponentially many ways (ten "..." against ten "..."
// meet in over a million): the steps of a search come out of the joiner's MapBudget, which
// confines each pair to its own allowance, and a search that spends it ends the operation. A
// meeting costs a few dozen steps besides what the joiner takes for the line it builds (by the
// line's length and what comparing it costs). Joins of ordinary halves take a few hundred steps.
constexpr long MeetingSteps = 4;
// Steps between two looks at the budget and at Ctrl-C.
constexpr long long LookSteps = 1LL << 14;

// The half's text with a marker before element i, for the trace.
std::string Marked(const MapPattern& p, int i, char marker) {
    const MapPatternChar* c = p.Chars();
    size_t at = 0;
    for (int k = 0; k < i && c[k].kind != Kind::End; ++k)
        at += c[k].kind == Kind::Numbered || c[k].kind == Kind::Dots ? 3 : 1;
    std::string s(p.Text().Text(), p.Text().Length());
    s.insert(std::min(at, s.size()), 1, marker);
    return s;
}

// The join search of two halves; one object per call to MapPattern::Join.
class JoinSearch {
public:
    JoinSearch(const MapPattern& a, const MapPattern& b, Joiner& j)
        : A(a.Chars()), B(b.Chars()), pa(a), pb(b), j(j), out(j) {}

    void Run();

private:
    // The search itself, until it is done or the budget is spent; returns the steps made.
    long long Search();
    // The steps the search may make: what the budget has left (no bound without one). The
    // steps made so far are taken from the budget first.
    long long Cap(long long steps);
    Kind KindA() const { return A[a].kind; }
    Kind KindB() const { return B[b].kind; }
    Action Look(int state) const { return actions[state][int(KindA())][int(KindB())]; }

    void Change(MapMatchRanges::Range* r, uint32_t start, uint32_t end) {
        j.undo.push_back({r, *r});
        r->start = start;
        r->end = end;
    }
    void Push(MapJoinFrame f) {
        f.output = out.Length();
        f.undo = j.undo.size();
        j.frames.push_back(f);
    }
    // Takes the newest frame back into cur, restoring the output and every range; false when
    // there is none.
    bool TakeBack() {
        if (j.frames.empty()) return false;
        cur = j.frames.back();
        j.frames.pop_back();
        while (j.undo.size() > cur.undo) {
            *j.undo.back().range = j.undo.back().old;
            j.undo.pop_back();
        }
        out.SetLength(cur.output);
        while (!j.tokens.empty() && j.tokens.back() >= cur.output) j.tokens.pop_back();
        a = cur.a;
        b = cur.b;
        state = cur.state;
        j.wildcards = cur.wildcards;
        return true;
    }
    int Cover(int& wild, int& at, const MapPatternChar* other, int MapJoinFrame::*wildPos,
              int MapJoinFrame::*atPos, Action stay);
    void Star(Action act);
    void Trace(Action act) const;

    const MapPatternChar* A;
    const MapPatternChar* B;
    const MapPattern& pa;
    const MapPattern& pb;
    Joiner& j;
    StrBuf& out;
    int a = 0;
    int b = 0;
    int state = 0;
    MapJoinFrame cur{};
    MapBudget* budget = j.budget;
    long long taken = 0;  // steps already taken from the budget
};

void JoinSearch::Trace(Action act) const {
    // The covering half is marked '-', the other '='.
    DebugOut::Printf("%s %s %d-> %s\n", Marked(pa, a, state == 1 ? '-' : '=').c_str(),
                     Marked(pb, b, state == 2 ? '-' : '=').c_str(), int(j.frames.size()),
                     actionNames[act]);
}

// The wildcard taken back (at `wild` in its half) covers the other half's character at `at`.
// It stays on (the next state is its own) when it meets a wildcard there; else it stops after
// that character, to go on covering only when taken back again. Returns the next state.
int JoinSearch::Cover(int& wild, int& at, const MapPatternChar* other, int MapJoinFrame::*wildPos,
                      int MapJoinFrame::*atPos, Action stay) {
    out.Append(reinterpret_cast<const char*>(&other[at].c), 1);
    ++at;
    // A frame taken back again and again extends its range a character at a time. Taking back
    // the frame below it must undo all of that, which the change logged first does once the
    // frame below was pushed before it: later changes are not logged, so that a wildcard that
    // covers millions of characters logs one change, not millions.
    if (cur.logged)
        cur.range->end = out.Length();
    else
        Change(cur.range, cur.range->start, out.Length());
    cur.logged = true;
    cur.*atPos = at;
    if (Look(cur.state) == stay) return cur.state;
    cur.*wildPos = wild;
    Push(cur);
    ++wild;
    return 0;
}

void JoinSearch::Star(Action act) {
    const uint32_t start = out.Length();
    MapJoinFrame f1{}, f2{};
    if (act == BOTH_STAR) {
        f1.range = &j.rangesA.range[A[a].param];
        f1.state = 1;
        Change(f1.range, start, start);
        f2.range = &j.rangesB.range[B[b].param];
    } else {
        // The covering wildcard's frame goes on; the other half's wildcard starts here.
        f1 = cur;
        f1.logged = false;
        f2.range = act == LHS_STAR ? &j.rangesB.range[B[b].param] : &j.rangesA.range[A[a].param];
    }
    Change(f2.range, start, start);
    j.tokens.push_back(start);
    if (A[a].kind == Kind::Dots && B[b].kind == Kind::Dots) {
        out.Append("...", 3);
    } else {
        // "%%" and the wildcard's number, one digit (the wildcard limit is at most nine; a
        // tenth is made only to be refused as a bad join at the end).
        const int n = ++j.wildcards;
        char token[4] = {'%', '%', char('0' + n % 10), char('0' + n / 10 % 10)};
        if (n < 10)
            out.Append(token, 3);
        else {
            std::swap(token[2], token[3]);
            out.Append(token, 4);
        }
    }
    Change(f1.range, f1.range->start, out.Length());
    Change(f2.range, f2.range->start, out.Length());
    f1.wildcards = f2.wildcards = j.wildcards;
    if (act == RHS_STAR) {
        f1.a = a + 1;
        f1.b = b;
        f2.a = a;
        f2.b = b + 1;
        f2.state = 1;
    } else {
        f1.a = a;
        f1.b = b + 1;
        f2.a = a + 1;
        f2.b = b;
        f2.state = 2;
    }
    ++a;
    ++b;
    Push(f1);
    Push(f2);
}

void JoinSearch::Run() {
    const long long steps = Search();
    // A pair costs a step even when its heads differ at once.
    if (budget) budget->Take(steps + 1 - taken);
}

long long JoinSearch::Cap(long long steps) {
    if (!budget) return LLONG_MAX;
    budget->Take(steps - taken);
    taken = steps;
    return steps + budget->Left();
}

long long JoinSearch::Search() {
    const bool trace = Tunables::Get(DT_MAP) >= 4;
    if (trace) DebugOut::Printf("--- '%s','%s' ----\n", pa.Text().Text(), pb.Text().Text());
    const int limit = MapPattern::JoinWildcardLimit();

    // The common head must be equal; the search starts after it. The elements compared are
    // work of the budget.
    const int head = std::min(pa.FixedLen(), pb.FixedLen());
    int i = head;
    while (i > 0 && A[i - 1].Equal(B[i - 1].c)) --i;
    if (budget) budget->TakeWork(head - i + 1);
    if (i > 0) return 0;
    a = b = head;
    state = 0;

    // One search may take billions of steps: they are taken from the budget as they go, a piece
    // at a time, and the thread's Ctrl-C is looked for after each piece (which spends the budget
    // when it came). Until is the step of the next look, or the cap when that comes first.
    long long cap = Cap(0);
    long long until = std::min(cap, LookSteps);
    for (long long steps = 0;; ++steps) {
        if (steps > until) {
            // Past the cap the steps taken spend the budget: the operation ends.
            if (steps > cap) return steps;
            cap = Cap(steps);
            if (budget && budget->Interrupted()) return steps;
            until = std::min(cap, steps + LookSteps);
        }
        Action act = Look(state);
        if (act == MATCH && !A[a].Equal(B[b].c)) act = MISS;
        if (trace) Trace(act);
        int next = 0;
        switch (act) {
            case MATCH:
                ++a;
                ++b;
                break;
            case LHS_WILD:
            case RHS_WILD: {
                MapJoinFrame f{};
                f.a = a;
                f.b = b;
                f.state = act == LHS_WILD ? 1 : 2;
                f.wildcards = j.wildcards;
                f.range =
                    act == LHS_WILD ? &j.rangesA.range[A[a].param] : &j.rangesB.range[B[b].param];
                Change(f.range, out.Length(), out.Length());
                f.logged = true;
                Push(f);
                if (act == LHS_WILD)
                    ++a;
                else
                    ++b;
                break;
            }
            case LHS_NEXT:
                next = Cover(a, b, B, &MapJoinFrame::a, &MapJoinFrame::b, LHS_STAR);
                break;
            case RHS_NEXT:
                next = Cover(b, a, A, &MapJoinFrame::b, &MapJoinFrame::a, RHS_STAR);
                break;
            case BOTH_STAR:
            case LHS_STAR:
            case RHS_STAR:
                Star(act);
                break;
            case OK:
                if (j.wildcards > limit) {
                    j.badJoin = 1;
                    return steps;
                }
                // The joiner takes the work of the line it makes from the budget: the cap
                // follows what that leaves.
                cap = Cap(steps);
                j.Insert();
                if (j.Full()) return steps;
                steps += MeetingSteps;
                cap = Cap(steps);
                until = std::min(until, cap);
                // A line made may be long: Ctrl-C is looked for after each.
                if (budget && budget->Interrupted()) return steps;
                [[fallthrough]];
            case MISS:
                if (!TakeBack()) return steps;
                next = state;
                break;
        }
        state = next;
    }
}

}  // namespace

// Numbered wildcards are written "%%" and one digit, and the join numbers them from 1: a tenth
// could not be read back, so the limit never exceeds nine.
int MapPattern::JoinWildcardLimit() {
    return std::min(Tunables::Get(TN_MAP_MAXWILD), MaxJoinWildcards);
}

void MapPattern::Join(const MapPattern& a, const MapPattern& b, Joiner& joiner) {
    joiner.Clear();
    joiner.badJoin = 0;
    joiner.wildcards = 0;
    joiner.rangesA.Clear();
    joiner.rangesB.Clear();
    joiner.frames.clear();
    joiner.undo.clear();
    joiner.tokens.clear();
    JoinSearch(a, b, joiner).Run();
}
