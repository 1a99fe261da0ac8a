// DiffAnalysis: the divide and conquer runs on an explicit stack (a deep recursion would need a
// stack frame per change); each middle-snake search uses diagonal vectors of 2 * maxD + 3
// entries, so memory and time per search stay bounded by the cost limit.
#include "diff/diffanalysis.h"

#include <algorithm>
#include <climits>

#include "diff/sequence.h"
#include "support/tunables.h"
#include "support/workinterrupt.h"

DiffAnalysis::DiffAnalysis(Sequence* a, Sequence* b) : A(a), B(b) {
    int64_t n = (int64_t(A->Lines()) + B->Lines()) / 2;
    int64_t limit = n < Tunables::Get(TN_DIFF_STHRESH) ? Tunables::Get(TN_DIFF_SLIMIT2)
                                                       : Tunables::Get(TN_DIFF_SLIMIT1);
    int64_t d = n ? std::min(n, limit / n) : limit;
    maxD = int(std::min<int64_t>(std::max<int64_t>(d, 42), INT_MAX / 4));
    if (A->Lines() && B->Lines()) Compare();
    if (!interrupted) AddEnds();
    if (!interrupted) Slide();
    if (interrupted) {
        head = tail = nullptr;
        snakes.clear();
    }
}

DiffAnalysis::~DiffAnalysis() = default;

bool DiffAnalysis::Spend(int64_t units) {
    work += units;
    if (work < nextLook || interrupted) return interrupted;
    nextLook = work + LookEvery;
    interrupted = WorkInterrupt::Ask();
    return interrupted;
}

void DiffAnalysis::Append(int startA, int startB, int endA, int endB) {
    DiffSnake& s = snakes.emplace_back();
    s.startA = startA;
    s.startB = startB;
    s.endA = endA;
    s.endB = endB;
    if (tail)
        tail->next = &s;
    else
        head = &s;
    tail = &s;
}

void DiffAnalysis::Record(int x, int y, int length) {
    // The search matched hashes; a pair that is not really equal is a change on both sides.
    int run = 0;
    for (int i = 0; i < length; ++i) {
        if (Spend(1)) return;
        if (A->Equal(x + i, *B, y + i)) continue;
        if (i > run) Append(x + run, y + run, x + i, y + i);
        run = i + 1;
    }
    if (length > run) Append(x + run, y + run, x + length, y + length);
}

void DiffAnalysis::Compare() {
    // Work items in the order they are done: rectangles to compare and snakes to record. A
    // rectangle's part before its middle snake is done before the snake, the rest after it.
    struct Item {
        bool snake;
        int a, b, c, d;  // a snake: start (a, b), length c
    };
    std::vector<Item> items;
    items.push_back({false, 0, 0, A->Lines(), B->Lines()});
    while (!items.empty() && !Spend(1)) {
        Item it = items.back();
        items.pop_back();
        if (it.snake) {
            Record(it.a, it.b, it.c);
            continue;
        }
        int a = it.a, b = it.b, c = it.c, d = it.d;
        if (a >= c || b >= d) continue;
        Split s = MiddleSnake(a, b, c, d);
        if (s.endA == a && s.endB == b) {
            // No progress is possible only on an empty split at the corner; take the first
            // token of A as removed so that the loop always ends.
            items.push_back({false, a + 1, b, c, d});
            continue;
        }
        if (s.endA < c && s.endB < d) items.push_back({false, s.endA, s.endB, c, d});
        if (s.endA > s.startA) items.push_back({true, s.startA, s.startB, s.endA - s.startA, 0});
        if (a < s.startA && b < s.startB) items.push_back({false, a, b, s.startA, s.startB});
    }
}

DiffAnalysis::Split DiffAnalysis::MiddleSnake(int a, int b, int c, int d) {
    // A common prefix or suffix is the snake.
    int x = a, y = b;
    while (x < c && y < d && A->ProbablyEqual(x, *B, y)) ++x, ++y;
    if (x > a) return {a, b, x, y};
    x = c, y = d;
    while (x > a && y > b && A->ProbablyEqual(x - 1, *B, y - 1)) --x, --y;
    if (x < c) return {x, y, c, d};

    Split s;
    if (Search(a, b, c, d, &s)) return s;
    // Ctrl-C ended the search: the caller stops at its next look.
    if (interrupted) return {a, b, a, b};

    // The cost limit was hit: split in the middle and take what matches around that point.
    // The result is still a valid difference, only not a minimal one.
    x = a + (c - a) / 2;
    y = b + (d - b) / 2;
    int sx = x, sy = y;
    while (sx > a && sy > b && A->ProbablyEqual(sx - 1, *B, sy - 1)) --sx, --sy;
    while (x < c && y < d && A->ProbablyEqual(x, *B, y)) ++x, ++y;
    return {sx, sy, x, y};
}

bool DiffAnalysis::Search(int a, int b, int c, int d, Split* out) {
    // Diagonal k holds the points with x - y = k. The forward search starts on fmid from
    // (a, b), the backward one on bmid from (c, d); a path never leaves [dmin, dmax].
    const int dmin = a - d, dmax = c - b;
    const int fmid = a - b, bmid = c - d;
    const bool odd = (fmid - bmid) & 1;
    const int off = maxD + 1;
    forward.assign(size_t(2 * maxD + 3), -1);
    backward.assign(size_t(2 * maxD + 3), INT_MAX);
    auto F = [&](int k) -> int& { return forward[size_t(k - fmid + off)]; };
    auto Bk = [&](int k) -> int& { return backward[size_t(k - bmid + off)]; };
    F(fmid) = a;
    Bk(bmid) = c;
    int fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;

    for (int D = 1; D <= maxD; ++D) {
        // Widen the forward domain by one diagonal on each side, or narrow it by one where it
        // meets the rectangle's edge (the diagonals of one step share their parity).
        if (fmin > dmin)
            F(--fmin - 1) = -1;
        else
            ++fmin;
        if (fmax < dmax)
            F(++fmax + 1) = -1;
        else
            --fmax;
        int64_t units = fmax - fmin + 1;
        for (int k = fmax; k >= fmin; k -= 2) {
            int lo = F(k - 1), hi = F(k + 1);
            int x0 = lo >= hi ? lo + 1 : hi;
            int x = x0, y = x0 - k;
            while (x < c && y < d && A->ProbablyEqual(x, *B, y)) ++x, ++y;
            units += x - x0;
            F(k) = x;
            if (odd && bmin <= k && k <= bmax && Bk(k) <= x) {
                *out = {x0, x0 - k, x, y};
                return true;
            }
        }
        if (Spend(units)) return false;

        if (bmin > dmin)
            Bk(--bmin - 1) = INT_MAX;
        else
            ++bmin;
        if (bmax < dmax)
            Bk(++bmax + 1) = INT_MAX;
        else
            --bmax;
        units = bmax - bmin + 1;
        for (int k = bmax; k >= bmin; k -= 2) {
            int lo = Bk(k - 1), hi = Bk(k + 1);
            int x0 = lo < hi ? lo : hi - 1;
            int x = x0, y = x0 - k;
            while (x > a && y > b && A->ProbablyEqual(x - 1, *B, y - 1)) --x, --y;
            units += x0 - x;
            Bk(k) = x;
            if (!odd && fmin <= k && k <= fmax && x <= F(k)) {
                *out = {x, y, x0, x0 - k};
                return true;
            }
        }
        if (Spend(units)) return false;
    }
    return false;
}

void DiffAnalysis::AddEnds() {
    int na = A->Lines(), nb = B->Lines();
    if (!head || head->startA != 0 || head->startB != 0) {
        DiffSnake& s = snakes.emplace_back();
        s.next = head;
        head = &s;
        if (!tail) tail = &s;
    }
    if (tail->endA != na || tail->endB != nb) Append(na, nb, na, nb);
}

void DiffAnalysis::Slide() {
    // Each change moves as far down as equal tokens allow: the snake before it grows and the
    // one after it shrinks by the same amount; snakes left empty (but the last) go.
    for (DiffSnake* s = head; s; s = s->next) {
        for (;;) {
            if (Spend(1)) return;
            DiffSnake* n = s->next;
            if (!n) break;
            if (n->startA == n->endA) {
                if (!n->next) break;
                s->next = n->next;
                continue;
            }
            if (!A->Equal(s->endA, *B, s->endB)) break;
            ++s->endA;
            ++s->endB;
            ++n->startA;
            ++n->startB;
        }
        if (!s->next) tail = s;
    }
}
