// Growable arrays of untyped pointers: VarArray, which owns only its slot block, and VVarArray,
// whose elements compare and destroy themselves through virtual operations and can be sorted.
#pragma once

class VarArray {
public:
    VarArray() = default;
    ~VarArray();
    // Copies duplicate the slot block (the pointers, never the elements they point at).
    VarArray(const VarArray& other);
    VarArray& operator=(const VarArray& other);
    VarArray(VarArray&& other) noexcept;
    VarArray& operator=(VarArray&& other) noexcept;

    int Count() const { return count; }
    int Capacity() const { return capacity; }
    void* Get(int i) const { return i >= 0 && i < count ? elems[i] : nullptr; }
    void* Put(void* p) {
        *NewSlot() = p;
        return p;
    }
    // Forgets the elements; the slot block stays for reuse.
    void Clear() { count = 0; }
    // Shortens the array to n elements (n outside 0..count changes nothing).
    void SetCount(int n) {
        if (n >= 0 && n < count) count = n;
    }

    // A pointer to a new last slot, growing the block first when it is full. With growOnly the
    // block grows by one step and null is returned without adding a slot. A block that would
    // outgrow the size limit throws std::bad_alloc, as every allocation failure does.
    void** NewSlot(bool growOnly = false);

    // For 0 <= i < count: moves the later elements down by one. Otherwise nothing.
    void Remove(int i);
    // For 0 <= i < count: stores p and returns the previous element. Otherwise null.
    void* Replace(int i, void* p);
    // Swaps two elements (both indexes must be in range, else nothing).
    void Exchange(int i, int j);

    void** ElemTab() const { return elems; }

    // The capacity after one growth step from capacity: 1.5 x capacity + 75. Throws
    // std::bad_alloc when that would reach bit 30 (the largest block an array may have).
    static int GrowCapacity(int capacity);

private:
    void Grow();

    int capacity = 0;
    int count = 0;
    void** elems = nullptr;
};

// A VarArray of elements that know how to compare and destroy themselves. Subclasses destroy
// their elements in their destructor (DestroyElements does it for them).
class VVarArray : public VarArray {
public:
    VVarArray() = default;
    virtual ~VVarArray() = default;

    // <0, 0 or >0 as a orders before, equal to or after b.
    virtual int Compare(const void* a, const void* b) const = 0;
    virtual void Destroy(void* element) const = 0;

    // Sorts n elements from index start by Compare (the range is clipped to the array).
    void Sort(int start, int n);
    void Sort() { Sort(0, Count()); }

protected:
    // Destroys every element and empties the array; for subclass destructors and Clear.
    void DestroyElements();

private:
    void QuickSort(void** base, long n) const;
};
