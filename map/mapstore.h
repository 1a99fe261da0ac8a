// MapStore: the memory a table's lines live in (the entries and their compiled halves), taken in
// chunks that grow with the table and given back whole. Freed chunks wait in a small pool for the
// next table, so that building and dropping maps again and again neither takes memory from the
// heap nor gives it back line by line, and dropping a table of millions of lines frees chunks,
// not millions of small blocks. What a map dropped frees beyond the pool goes back to the system
// (GiveBack).
#pragma once

#include <cstddef>

class MapStore {
public:
    // Every piece taken is aligned to this.
    static constexpr size_t Align = 8;
    // The bytes of the smallest and the largest chunk: a table starts small (views of a few
    // lines are common, and many may be alive) and its chunks grow up to the largest.
    static constexpr size_t MinChunk = 1024;
    static constexpr size_t MaxChunk = 64 * 1024;
    // A piece that fits no chunk's rest and is larger than this (or than the next chunk) gets a
    // chunk of its own size, so that a chunk left for a new one wastes little.
    static constexpr size_t OwnPiece = MaxChunk / 8;
    // The chunk sizes, MinChunk doubled up to MaxChunk. A store takes two chunks of each class
    // in turn, then chunks of the last: what its last chunk leaves unused is a small part of
    // what it holds.
    static constexpr int Classes = 7;
    // The most bytes of freed chunks the pool keeps for later tables (what is beyond is freed).
    static constexpr size_t PoolBytes = 8 * 1024 * 1024;
    // The bytes of chunks that the stores dropped while a GiveBack lives free beyond the pool's
    // room, from which on its end may give the heap's free memory back to the system.
    static constexpr size_t GiveBackBytes = 1024 * 1024;

    // Lives while a map is dropped or cleared: when the stores the thread freed meanwhile freed
    // GiveBackBytes or more of chunks beyond the pool, and at least as much as the stores still
    // alive hold, its end gives the free pages of the heap back to the system. The chunks (and
    // the arrays of a large table, and of what resolving it took, which come from the heap too)
    // are freed among blocks still in use, and the heap by itself gives back only what lies free
    // at its end: a map of a gigabyte, dropped, would leave most of it held. Not as each store is
    // freed, nor while larger maps live on: their work (a resolution frees the table it replaces,
    // a map given more lines is resolved again) takes the memory freed again, without faulting it
    // in anew.
    class GiveBack {
    public:
        GiveBack();
        ~GiveBack();
        GiveBack(const GiveBack&) = delete;
        GiveBack& operator=(const GiveBack&) = delete;

    private:
        size_t from;
    };

    MapStore() = default;
    ~MapStore() { Clear(); }
    MapStore(const MapStore&) = delete;
    MapStore& operator=(const MapStore&) = delete;

    // n bytes, aligned, that stay until Clear. Throws std::bad_alloc when memory runs out.
    unsigned char* Take(size_t n) {
        n = Round(n);
        if (n <= size_t(end - at)) {
            unsigned char* p = at;
            at += n;
            Unpoison(p, n);
            return p;
        }
        return TakeChunk(n);
    }
    // Gives every chunk back: the pieces taken are no longer valid.
    void Clear();
    void Swap(MapStore& other) noexcept;
    // The bytes of the chunks held.
    size_t Bytes() const { return held; }

    // The bytes of freed chunks the pool holds now, for tests.
    static size_t PooledBytes();

private:
    struct Chunk {
        Chunk* next;
        size_t size;  // with this header
    };
    static constexpr size_t Header = (sizeof(Chunk) + 15) / 16 * 16;

    static size_t Round(size_t n) { return (n + Align - 1) / Align * Align; }
    static void Unpoison(unsigned char* p, size_t n);
    unsigned char* TakeChunk(size_t n);

    Chunk* chunks = nullptr;  // newest first
    unsigned char* at = nullptr;
    unsigned char* end = nullptr;
    size_t held = 0;
    int grown = 0;  // chunks of a class taken (to 2 * Classes)
};
