// Growth, removal and replacement of VarArray, and VVarArray::Sort against std::sort.
#include "support/vararray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "support/strarray.h"
#include "support/tunables.h"

namespace {

// Packs an integer into a pointer so slots hold plain numbers that can be compared; the result is
// never dereferenced.
void* P(intptr_t v) {
    return (void*)v;
}

// Trace of the growth rule new = old * 3 / 2 + 75: the first Put allocates 75 slots, the 76th
// grows them to 75 * 3 / 2 + 75 = 187, and the 188th to 187 * 3 / 2 + 75 = 355.
TEST(VarArray, GrowsBy75ThenByHalfPlus75) {
    VarArray a;
    EXPECT_EQ(a.Capacity(), 0);
    struct Case {
        int puts;
        int capacity;
    } cases[] = {{1, 75}, {75, 75}, {76, 187}, {187, 187}, {188, 355}};
    int done = 0;
    for (const Case& c : cases) {
        for (; done < c.puts; ++done) a.Put(P(done));
        EXPECT_EQ(a.Capacity(), c.capacity) << c.puts;
        EXPECT_EQ(a.Count(), c.puts);
    }
    for (int i = 0; i < a.Count(); ++i) ASSERT_EQ(a.Get(i), P(i));
    // Get outside 0..Count()-1 yields null, both below the range and exactly at Count.
    EXPECT_EQ(a.Get(-1), nullptr);
    EXPECT_EQ(a.Get(a.Count()), nullptr);

    // growOnly grows one step without adding a slot.
    EXPECT_EQ(a.NewSlot(true), nullptr);
    // One more step from 355 is 532 + 75 = 607. The count stays 188 because growOnly adds capacity
    // but no slot.
    EXPECT_EQ(a.Capacity(), 355 * 3 / 2 + 75);
    EXPECT_EQ(a.Count(), 188);
}

// At records=3 nothing is printed. At records=4 only the VarArray destructor line appears, showing
// count/capacity 1/75. At records=5 the extend lines of both arrays come first, in the order the
// Puts ran.
TEST(VarArray, TracesAtRecordsLevels) {
    struct Case {
        const char* level;
        std::string want;
    } cases[] = {
        {"records=3", ""},
        {"records=4", "~VarArray 1/75\n"},
        {"records=5", "VarArray extend 75\nStrPtrArray extend 75\n~VarArray 1/75\n"},
    };
    for (const Case& c : cases) {
        Tunables::Set(c.level);
        testing::internal::CaptureStdout();
        {
            VarArray a;
            a.Put(P(1));
            StrPtrArray s;
            s.Put(StrPtr("x", 1));
        }
        std::string out = testing::internal::GetCapturedStdout();
        // The level is set back before comparing, so the cases and tests that follow do not run
        // traced.
        Tunables::Set("records=-1");
        EXPECT_EQ(out, c.want) << c.level;
    }
}

// 100 Puts passed the first growth step (75 to 187), and Clear drops the count but keeps that
// block.
TEST(VarArray, ClearKeepsTheBlock) {
    VarArray a;
    for (int i = 0; i < 100; ++i) a.Put(P(i));
    a.Clear();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Capacity(), 187);
}

TEST(VarArray, GrowthStopsBelowBit30) {
    // Every step of the sequence up to the limit, then the refusal (never a wrapped size).
    int cap = 0, steps = 0;
    try {
        for (;;) {
            // GrowCapacity throws std::bad_alloc instead of returning a size of 2^30 or more, so
            // this loop ends only through the exception.
            int next = VarArray::GrowCapacity(cap);
            // The product is formed in 64 bits, where (cap * 3 + 150) / 2 equals cap * 3 / 2 + 75:
            // 0 gives 75 and 75 gives (225 + 150) / 2 = 187.
            ASSERT_EQ(next, (int)(((int64_t)cap * 3 + 150) / 2));
            ASSERT_LT(next, 0x40000000);
            cap = next;
            ++steps;
        }
    } catch (const std::bad_alloc&) {
    }
    EXPECT_GT(steps, 30);
    // The last accepted capacity is one step short of bit 30. At 0x7FFFFFFF the product would
    // overflow int, and the call must throw rather than wrap.
    EXPECT_GE(((int64_t)cap * 3 + 150) / 2, 0x40000000);
    EXPECT_THROW(VarArray::GrowCapacity(0x3FFFFFFF), std::bad_alloc);
    EXPECT_THROW(VarArray::GrowCapacity(0x7FFFFFFF), std::bad_alloc);
}

// Indexes -1 and 4 lie outside the four values. There Replace returns null and Remove leaves the
// array as it was. Inside the range, Replace returns the old value and Remove closes the gap.
TEST(VarArray, RemoveAndReplaceRanges) {
    struct Case {
        int index;
        std::vector<intptr_t> afterRemove;
        intptr_t replaced;  // 0: Replace returns null and changes nothing
    } cases[] = {
        {-1, {1, 2, 3, 4}, 0}, {0, {2, 3, 4}, 1},    {2, {1, 2, 4}, 3},
        {3, {1, 2, 3}, 4},     {4, {1, 2, 3, 4}, 0},
    };
    for (const Case& c : cases) {
        VarArray a;
        for (intptr_t v = 1; v <= 4; ++v) a.Put(P(v));
        EXPECT_EQ(a.Replace(c.index, P(9)), c.replaced ? P(c.replaced) : nullptr) << c.index;
        if (c.replaced) {
            // Putting the old value back leaves Remove working on the original 1..4.
            EXPECT_EQ(a.Replace(c.index, P(c.replaced)), P(9));
        }

        a.Remove(c.index);
        std::vector<intptr_t> got;
        for (int i = 0; i < a.Count(); ++i) got.push_back((intptr_t)a.Get(i));
        EXPECT_EQ(got, c.afterRemove) << c.index;
    }
}

// Copies duplicate the slot array (the pointers), so changing b leaves a alone. A moved-from array
// is left with count 0.
TEST(VarArray, CopiesDuplicateTheSlots) {
    VarArray a;
    a.Put(P(1));
    a.Put(P(2));
    VarArray b(a);
    b.Replace(0, P(7));
    EXPECT_EQ(a.Get(0), P(1));
    EXPECT_EQ(b.Get(0), P(7));
    a = b;
    EXPECT_EQ(a.Get(0), P(7));
    VarArray c(std::move(a));
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(a.Count(), 0);
}

// Elements are integers stored in the pointers; the array counts its compares.
class IntArray : public VVarArray {
public:
    // A base destructor cannot reach the overridden Destroy through virtual dispatch, so the
    // subclass destroys its elements itself.
    ~IntArray() override { DestroyElements(); }
    int Compare(const void* a, const void* b) const override {
        ++compares;
        intptr_t x = (intptr_t)a, y = (intptr_t)b;
        // Yields -1, 0 or 1. The comparison x > y converts to 1 or 0.
        return x < y ? -1 : x > y;
    }
    void Destroy(void*) const override { ++destroyed; }

    std::vector<intptr_t> Values() const {
        std::vector<intptr_t> v;
        for (int i = 0; i < Count(); ++i) v.push_back((intptr_t)Get(i));
        return v;
    }

    // Mutable because Compare is const.
    mutable long compares = 0;
    // Shared by every IntArray; tests reset it before counting.
    static inline int destroyed = 0;
};

// Builds test inputs of n values. "organ" rises then falls, and "nearly" is sorted with indexes 1
// and n-2 swapped. An unknown kind gives all zeros.
std::vector<intptr_t> Input(const char* kind, int n, std::mt19937& rng) {
    std::vector<intptr_t> v(n);
    std::string k = kind;
    for (int i = 0; i < n; ++i) {
        if (k == "random")
            v[i] = rng() % 1000000;
        else if (k == "few")
            v[i] = rng() % 3;
        else if (k == "equal")
            v[i] = 5;
        else if (k == "sorted")
            v[i] = i;
        else if (k == "reverse")
            v[i] = n - i;
        else if (k == "organ")
            v[i] = i < n / 2 ? i : n - i;
        else if (k == "nearly")
            v[i] = i;
    }
    if (k == "nearly" && n > 3) std::swap(v[1], v[n - 2]);
    return v;
}

TEST(VVarArray, SortMatchesStdSort) {
    std::mt19937 rng(12345);
    const char* kinds[] = {"random", "few", "equal", "sorted", "reverse", "organ", "nearly"};
    // The sizes cover empty and single arrays, neighbouring small sizes, and large inputs.
    int sizes[] = {0, 1, 2, 6, 7, 8, 40, 41, 100, 1000, 20000};
    for (const char* kind : kinds) {
        for (int n : sizes) {
            std::vector<intptr_t> in = Input(kind, n, rng);
            IntArray a;
            for (intptr_t v : in) a.Put(P(v));
            a.Sort();
            std::vector<intptr_t> want = in;
            std::sort(want.begin(), want.end());
            ASSERT_EQ(a.Values(), want) << kind << " " << n;
        }
    }
}

TEST(VVarArray, SortsOnlyTheGivenRange) {
    IntArray a;
    for (intptr_t v : {9, 8, 7, 6, 5, 4, 3, 2, 1}) a.Put(P(v));
    // The second argument is a count: Sort(2, 5) sorts indexes 2..6, turning 7 6 5 4 3 into 3 4 5
    // 6 7.
    a.Sort(2, 5);
    EXPECT_EQ(a.Values(), (std::vector<intptr_t>{9, 8, 3, 4, 5, 6, 7, 2, 1}));
    a.Sort(7, 100);  // clipped to the array
    EXPECT_EQ(a.Values(), (std::vector<intptr_t>{9, 8, 3, 4, 5, 6, 7, 1, 2}));
    // A negative start, or a start at Count, sorts nothing.
    a.Sort(-1, 3);
    a.Sort(9, 3);
    EXPECT_EQ(a.Values(), (std::vector<intptr_t>{9, 8, 3, 4, 5, 6, 7, 1, 2}));
}

// The cheap paths: equal keys finish in one partitioning pass, sorted input in the insertion
// attempt after one pass. Both stay within a small multiple of n compares.
TEST(VVarArray, SortCostOnEqualAndSortedInput) {
    struct Case {
        const char* kind;
        int n;
        long maxCompares;
    } cases[] = {{"equal", 1000, 1000 + 20},
                 {"sorted", 100, 2 * 100 + 20},
                 {"sorted", 100000, 2 * 100000 + 20}};
    std::mt19937 rng(1);
    for (const Case& c : cases) {
        IntArray a;
        for (intptr_t v : Input(c.kind, c.n, rng)) a.Put(P(v));
        a.Sort();
        EXPECT_LE(a.compares, c.maxCompares) << c.kind << " " << c.n;
    }
}

TEST(VVarArray, SubclassDestructorDestroysElements) {
    IntArray::destroyed = 0;
    {
        IntArray a;
        for (int i = 0; i < 10; ++i) a.Put(P(i));
    }
    // All 10 elements reach Destroy through ~IntArray.
    EXPECT_EQ(IntArray::destroyed, 10);
}

}  // namespace
