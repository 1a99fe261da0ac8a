// MapStore: pieces that stay where they were taken as the store grows, chunks that hold what
// is taken with little to spare, the pool that hands a dropped store's chunks to the next, and
// the memory of dropped maps given back beyond it.
#include "map/mapstore.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "map/mapapi.h"

namespace {

struct Piece {
    unsigned char* at;
    size_t size;
};

// Takes pieces of the given sizes in turn, each filled with a byte of its own.
std::vector<Piece> TakeAll(MapStore& store, const std::vector<size_t>& sizes) {
    std::vector<Piece> pieces;
    for (size_t i = 0; i < sizes.size(); ++i) {
        unsigned char* p = store.Take(sizes[i]);
        std::memset(p, int(i % 251), sizes[i]);
        pieces.push_back({p, sizes[i]});
    }
    return pieces;
}

bool Intact(const std::vector<Piece>& pieces) {
    for (size_t i = 0; i < pieces.size(); ++i)
        for (size_t k = 0; k < pieces[i].size; ++k)
            if (pieces[i].at[k] != (unsigned char)(i % 251)) return false;
    return true;
}

TEST(MapStore, PiecesStayAlignedAndApart) {
    // Small pieces of odd sizes, and pieces larger than a chunk among them.
    std::vector<size_t> sizes;
    for (size_t i = 0; i < 5000; ++i)
        sizes.push_back(i % 997 == 0 ? MapStore::MaxChunk + 3 * i + 1 : 1 + (i * 37) % 300);
    MapStore store;
    const std::vector<Piece> pieces = TakeAll(store, sizes);
    for (const Piece& p : pieces)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p.at) % MapStore::Align, 0u);
    // Each piece kept its own bytes while the others were written.
    EXPECT_TRUE(Intact(pieces));
    store.Clear();
    EXPECT_EQ(store.Bytes(), 0u);
}

TEST(MapStore, ChunksHoldWhatIsTakenWithLittleToSpare) {
    // Runs of pieces (how many, of what size), taken in turn: lines of everyday lengths, and
    // large ones after the chunks have grown.
    using Runs = std::vector<std::pair<size_t, size_t>>;
    for (const Runs& runs : {Runs{{10, 100}}, Runs{{1000, 184}}, Runs{{100000, 184}},
                             Runs{{300000, 40}}, Runs{{2000, 184}, {300, 20000}}}) {
        MapStore store;
        size_t taken = 0;
        for (const auto& [count, size] : runs) {
            TakeAll(store, std::vector<size_t>(count, size));
            taken += count * ((size + MapStore::Align - 1) / MapStore::Align * MapStore::Align);
        }
        EXPECT_GE(store.Bytes(), taken);
        // The chunks grow with what is held, up to the largest: what they leave unused is at most
        // as much as is held, and never more than a chunk.
        EXPECT_LE(store.Bytes(), taken + std::min(taken, MapStore::MaxChunk) + MapStore::MinChunk)
            << runs.size() << " runs, the last of " << runs.back().first << " pieces";
    }
}

TEST(MapStore, NextStoreTakesTheChunksOfOneCleared) {
    MapStore first;
    TakeAll(first, std::vector<size_t>(20000, 200));  // about 4 MB
    first.Clear();
    const size_t pooled = MapStore::PooledBytes();
    EXPECT_GT(pooled, 0u);
    EXPECT_LE(pooled, MapStore::PoolBytes);

    MapStore second;
    TakeAll(second, std::vector<size_t>(1000, 200));
    EXPECT_LT(MapStore::PooledBytes(), pooled);

    // However much is dropped, the pool keeps no more than its bound.
    MapStore large;
    TakeAll(large, std::vector<size_t>(100000, 200));  // about 20 MB
    large.Clear();
    second.Clear();
    EXPECT_LE(MapStore::PooledBytes(), MapStore::PoolBytes);
}

TEST(MapStore, SwapExchangesThePieces) {
    MapStore a, b;
    const std::vector<Piece> inA = TakeAll(a, std::vector<size_t>(3000, 50));
    const size_t bytesA = a.Bytes();
    a.Swap(b);
    EXPECT_EQ(a.Bytes(), 0u);
    EXPECT_EQ(b.Bytes(), bytesA);
    // b holds a's pieces, and takes new ones without touching them.
    const std::vector<Piece> inB = TakeAll(b, std::vector<size_t>(3000, 70));
    EXPECT_TRUE(Intact(inA));
    EXPECT_TRUE(Intact(inB));
}

// A large view built, resolved, translated through, copied and joined, then dropped, leaves the
// process holding no more than it did, but for what the pool keeps: the chunks and the arrays of
// its tables and their resolution go back to the system, not to the heap, though a small map
// lives on. (What earlier work left free in the heap is given back first, so that the view takes
// memory of its own.)
TEST(MapStore, DroppedMapsGiveTheirMemoryBack) {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
    GTEST_SKIP() << "the memory freed stays with the sanitizer's allocator, or another C library's";
#else
    // The bytes of memory the process holds (its resident set), but for the pool's.
    const auto held = [] {
        long long pages = 0, resident = 0;
        FILE* f = std::fopen("/proc/self/statm", "r");
        if (!f) return -1LL;
        const int read = std::fscanf(f, "%lld %lld", &pages, &resident);
        std::fclose(f);
        if (read != 2) return -1LL;
        return resident * sysconf(_SC_PAGESIZE) - static_cast<long long>(MapStore::PooledBytes());
    };
    // A small map stays alive throughout.
    MapApi small;
    for (const char* p : {"//a/...", "//b/...", "//c/..."})
        small.Insert(StrPtr(p, 7), StrPtr(p, 7), MapApi::Include);
    ASSERT_EQ(small.Count(), 3);
    malloc_trim(0);
    const long long before = held();
    ASSERT_GT(before, 0);
    long long peak = 0;
    {
        MapApi m;
        for (int i = 0; i < 30000; ++i) {
            const std::string p = "/p" + std::to_string(i) + "/...";
            const std::string left = "//depot" + p, right = "//ws" + p;
            m.Insert(StrPtr(left.data(), uint32_t(left.size())),
                     StrPtr(right.data(), uint32_t(right.size())), MapApi::Include);
        }
        m.Insert(StrPtr("//depot/.../*.o", 15), StrPtr("//ws/.../*.o", 12), MapApi::Exclude);
        StrBuf out;
        EXPECT_EQ(m.Translate(StrPtr("//depot/p7/a.c", 14), out), 1);
        auto copy = m.Copy();
        copy->Insert(StrPtr("//x/...", 7), StrPtr("//y/...", 7), MapApi::Include);
        EXPECT_EQ(copy->Count(), m.Count() + 1);
        MapApi root;
        root.Insert(StrPtr("//ws/...", 8), StrPtr("/home/ws/...", 12), MapApi::Include);
        auto joined = m.Join(MapDirection::LeftToRight, root, MapDirection::LeftToRight);
        EXPECT_EQ(joined->Count(), m.Count());
        peak = held();
    }
    const long long after = held();
    EXPECT_GT(peak - before, 32 << 20);
    EXPECT_LT(after - before, 4 << 20) << "held before " << before << ", at the peak " << peak;
#endif
}

}  // namespace
