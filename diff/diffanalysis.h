// DiffAnalysis: the longest common subsequence of two token tables, found by the O(ND)
// difference algorithm in its linear-space form (forward and backward searches that meet in a
// middle snake, then divide and conquer), bounded by a cost limit so that large, very different
// inputs take bounded time. The result is a list of snakes: runs of equal tokens.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

class Sequence;

// Tokens [startA, endA) of A equal tokens [startB, endB) of B.
struct DiffSnake {
    DiffSnake* next = nullptr;
    int startA = 0;
    int endA = 0;
    int startB = 0;
    int endB = 0;
};

class DiffAnalysis {
public:
    // Runs the analysis; both sequences are borrowed and must outlive it. Ctrl-C (the thread's
    // WorkInterrupt, asked every LookEvery units of work: tokens compared, diagonals searched)
    // ends it with no snakes at all: a comparison cut short is no result.
    DiffAnalysis(Sequence* a, Sequence* b);
    ~DiffAnalysis();
    DiffAnalysis(const DiffAnalysis&) = delete;
    DiffAnalysis& operator=(const DiffAnalysis&) = delete;

    // The snakes in order: the first starts at (0, 0) and the last ends at the two ends (either
    // may be empty). The changes are the gaps between consecutive snakes.
    DiffSnake* GetSnake() const { return head; }
    // The cost limit: the largest number of search steps of one middle-snake search.
    int MaxD() const { return maxD; }
    // Whether Ctrl-C ended the analysis (GetSnake() is then null).
    bool Interrupted() const { return interrupted; }
    // Units of work between two looks at Ctrl-C: some tens of microseconds.
    static constexpr int64_t LookEvery = 1 << 16;

private:
    struct Split {
        int startA, startB, endA, endB;
    };

    void Compare();
    // The middle snake of the rectangle [a, c) x [b, d), both sides not empty.
    Split MiddleSnake(int a, int b, int c, int d);
    bool Search(int a, int b, int c, int d, Split* out);
    // Appends the runs of truly equal tokens of a run of equal hashes.
    void Record(int x, int y, int length);
    void Append(int startA, int startB, int endA, int endB);
    void AddEnds();
    void Slide();
    // Counts units of work, asking Ctrl-C once LookEvery more have been done; true once it
    // ended the analysis.
    bool Spend(int64_t units);

    Sequence* A;
    Sequence* B;
    int maxD = 0;
    std::vector<int> forward;   // furthest x on each diagonal, by diagonal - fmid + maxD + 1
    std::vector<int> backward;  // least x on each diagonal, by diagonal - bmid + maxD + 1
    std::deque<DiffSnake> snakes;
    DiffSnake* head = nullptr;
    DiffSnake* tail = nullptr;
    int64_t work = 0;
    int64_t nextLook = LookEvery;
    bool interrupted = false;
};
