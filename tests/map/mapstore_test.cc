// MapStore: pieces that stay where they were taken as the store grows, chunks that hold what
// is taken with little to spare, and the pool that hands a dropped store's chunks to the next.
#include "map/mapstore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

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

}  // namespace
