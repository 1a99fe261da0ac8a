// Growable pointer arrays and the three-way-partitioning quicksort of VVarArray.
#include "support/vararray.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "support/debugout.h"
#include "support/tunables.h"

// Computed in 64 bits so that no step can wrap; a refusal throws rather than leaving the caller
// a null slot to write through.
int VarArray::GrowCapacity(int capacity) {
    int64_t next = ((int64_t)capacity * 3 + 150) / 2;
    if (next >= 0x40000000) throw std::bad_alloc();
    return (int)next;
}

VarArray::~VarArray() {
    if (Tunables::Get(DT_RECORDS) > 3) DebugOut::Printf("~VarArray %d/%d\n", count, capacity);
    delete[] elems;
}

VarArray::VarArray(const VarArray& other) {
    if (other.count) {
        elems = new void*[other.count];
        capacity = count = other.count;
        std::memcpy(elems, other.elems, sizeof(void*) * count);
    }
}

VarArray& VarArray::operator=(const VarArray& other) {
    if (this != &other) {
        if (other.count > capacity) {
            void** block = new void*[other.count];
            delete[] elems;
            elems = block;
            capacity = other.count;
        }
        count = other.count;
        if (count) std::memcpy(elems, other.elems, sizeof(void*) * count);
    }
    return *this;
}

VarArray::VarArray(VarArray&& other) noexcept
    : capacity(std::exchange(other.capacity, 0)),
      count(std::exchange(other.count, 0)),
      elems(std::exchange(other.elems, nullptr)) {}

VarArray& VarArray::operator=(VarArray&& other) noexcept {
    if (this != &other) {
        delete[] elems;
        capacity = std::exchange(other.capacity, 0);
        count = std::exchange(other.count, 0);
        elems = std::exchange(other.elems, nullptr);
    }
    return *this;
}

void VarArray::Grow() {
    int next = GrowCapacity(capacity);
    void** block = new void*[next];
    if (count) std::memcpy(block, elems, sizeof(void*) * count);
    delete[] elems;
    elems = block;
    capacity = next;
    if (Tunables::Get(DT_RECORDS) > 4) DebugOut::Printf("VarArray extend %d\n", capacity);
}

void** VarArray::NewSlot(bool growOnly) {
    if (growOnly) {
        Grow();
        return nullptr;
    }
    if (count >= capacity) Grow();
    return &elems[count++];
}

void VarArray::Remove(int i) {
    if (i < 0 || i >= count) return;
    std::memmove(elems + i, elems + i + 1, sizeof(void*) * (count - i - 1));
    --count;
}

void* VarArray::Replace(int i, void* p) {
    if (i < 0 || i >= count) return nullptr;
    return std::exchange(elems[i], p);
}

void VarArray::Exchange(int i, int j) {
    if (i < 0 || i >= count || j < 0 || j >= count) return;
    std::swap(elems[i], elems[j]);
}

void VVarArray::DestroyElements() {
    void** tab = ElemTab();
    for (int i = 0; i < Count(); ++i) Destroy(tab[i]);
    Clear();
}

void VVarArray::Sort(int start, int n) {
    if (start < 0 || n <= 1 || start >= Count()) return;
    if (n > Count() - start) n = Count() - start;
    QuickSort(ElemTab() + start, n);
}

namespace {

// Swaps n slots at a with n slots at b (the ranges do not overlap, or are equal).
void SwapRange(void** a, void** b, long n) {
    for (long i = 0; i < n; ++i) std::swap(a[i], b[i]);
}

// Slot of the median of three slots, by the values they hold.
template <typename Less>
void** MedianSlot(void** a, void** b, void** c, Less cmp) {
    if (cmp(*a, *b) < 0) return cmp(*b, *c) < 0 ? b : (cmp(*a, *c) < 0 ? c : a);
    return cmp(*b, *c) > 0 ? b : (cmp(*a, *c) < 0 ? a : c);
}

}  // namespace

// Quicksort with three-way partitioning (Bentley and McIlroy): equal keys gather beside the
// pivot so runs of them cost linear time; the ninther pivot keeps ordered input fast; a range
// that partitioning left untouched is first offered to a bounded insertion sort.
void VVarArray::QuickSort(void** a, long n) const {
    auto cmp = [this](void* x, void* y) { return Compare(x, y); };
    for (;;) {
        if (n < 7) {
            for (long i = 1; i < n; ++i)
                for (long j = i; j > 0 && cmp(a[j - 1], a[j]) > 0; --j) std::swap(a[j - 1], a[j]);
            return;
        }

        void** pm = a + n / 2;
        if (n > 7) {
            void** pl = a;
            void** pn = a + n - 1;
            if (n >= 41) {
                long d = n / 8;
                pl = MedianSlot(pl, pl + d, pl + 2 * d, cmp);
                pm = MedianSlot(pm - d, pm, pm + d, cmp);
                pn = MedianSlot(pn - 2 * d, pn - d, pn, cmp);
            }
            pm = MedianSlot(pl, pm, pn, cmp);
        }
        std::swap(a[0], *pm);

        // a[0] is the pivot. Invariant: [a+1, pa) equal, [pa, pb) less, (pc, pd] greater,
        // (pd, a+n) equal.
        void** pa = a + 1;
        void** pb = a + 1;
        void** pc = a + n - 1;
        void** pd = a + n - 1;
        bool swapped = false;
        for (;;) {
            int r;
            while (pb <= pc && (r = cmp(*pb, a[0])) <= 0) {
                if (r == 0) {
                    swapped = true;
                    std::swap(*pa, *pb);
                    ++pa;
                }
                ++pb;
            }
            while (pb <= pc && (r = cmp(*pc, a[0])) >= 0) {
                if (r == 0) {
                    swapped = true;
                    std::swap(*pc, *pd);
                    --pd;
                }
                --pc;
            }
            if (pb > pc) break;
            std::swap(*pb, *pc);
            swapped = true;
            ++pb;
            --pc;
        }

        // Bring both runs of equal elements into the middle, beside each other.
        void** pn = a + n;
        long d1 = std::min<long>(pa - a, pb - pa);
        SwapRange(a, pb - d1, d1);
        d1 = std::min<long>(pd - pc, pn - pd - 1);
        SwapRange(pb, pn - d1, d1);
        long nLess = pb - pa;
        long nMore = pd - pc;

        if (!swapped) {
            // Nothing moved: the range may already be sorted. An insertion sort settles that
            // cheaply, and as it never carries an element past a smaller or equal one, the
            // partition above still holds if it has to give up.
            long moves = 0;
            bool done = true;
            for (long i = 1; i < n && done; ++i) {
                for (long j = i; j > 0 && cmp(a[j - 1], a[j]) > 0; --j) {
                    std::swap(a[j - 1], a[j]);
                    if (++moves > 1024) {
                        done = false;
                        break;
                    }
                }
            }
            if (done) return;
        }

        // Recurse into the smaller side and loop on the larger one, so the stack stays
        // logarithmic whatever the input.
        void** less = a;
        void** more = pn - nMore;
        if (nLess <= nMore) {
            if (nLess > 1) QuickSort(less, nLess);
            a = more;
            n = nMore;
        } else {
            if (nMore > 1) QuickSort(more, nMore);
            a = less;
            n = nLess;
        }
        if (n <= 1) return;
    }
}
