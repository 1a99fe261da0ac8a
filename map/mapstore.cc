// MapStore: chunks taken from the pool or the heap, handed out piece by piece, and the pool that
// keeps freed chunks for the next table.
#include "map/mapstore.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Under AddressSanitizer (gcc says so by a macro, clang by a feature), the bytes of a store that
// no piece holds are poisoned.
#if defined(__SANITIZE_ADDRESS__)
#define Z8_MAP_STORE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define Z8_MAP_STORE_ASAN 1
#endif
#endif

#if defined(Z8_MAP_STORE_ASAN)
#include <sanitizer/asan_interface.h>
#define Z8_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define Z8_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define Z8_POISON(p, n) ((void)(p), (void)(n))
#define Z8_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

static_assert(MapStore::MinChunk << (MapStore::Classes - 1) == MapStore::MaxChunk);

size_t ClassSize(int c) {
    return MapStore::MinChunk << c;
}

// Freed chunks by class, linked through their first bytes, at most PoolBytes in all. Shared by
// the tables of every thread; a chunk is taken or given under the lock, a few times per 64 KiB.
class ChunkPool {
public:
    void* Get(int c) {
        std::lock_guard<std::mutex> hold(lock);
        Free* f = free[c];
        if (!f) return nullptr;
        free[c] = f->next;
        kept -= ClassSize(c);
        return f;
    }
    // False when the pool is full: the caller frees the chunk.
    bool Put(void* chunk, int c) {
        std::lock_guard<std::mutex> hold(lock);
        if (kept + ClassSize(c) > MapStore::PoolBytes) return false;
        Free* f = static_cast<Free*>(chunk);
        f->next = free[c];
        free[c] = f;
        kept += ClassSize(c);
        // A chunk in the pool is not to be touched (a line read after its table was cleared),
        // but for the link, where the leak checker looks for the next chunk.
        Z8_POISON(reinterpret_cast<unsigned char*>(f + 1), ClassSize(c) - sizeof(Free));
        return true;
    }
    size_t Kept() {
        std::lock_guard<std::mutex> hold(lock);
        return kept;
    }

private:
    struct Free {
        Free* next;
    };
    std::mutex lock;
    Free* free[MapStore::Classes] = {};
    size_t kept = 0;
};

// Never destroyed: tables may be dropped while the process exits (a map the interpreter frees
// late), after static objects are gone.
ChunkPool& Pool() {
    static ChunkPool* pool = new ChunkPool;
    return *pool;
}

// The bytes of chunks the thread's stores have freed beyond the pool, and of the chunks that
// the stores of every thread hold.
thread_local size_t freedBeyondPool = 0;
std::atomic<size_t> storesHold{0};

// The class of a chunk of that many bytes, or -1 for a chunk of a piece's own size.
int ClassOf(size_t size) {
    for (int c = 0; c < MapStore::Classes; ++c)
        if (ClassSize(c) == size) return c;
    return -1;
}

}  // namespace

void MapStore::Unpoison(unsigned char* p, size_t n) {
    Z8_UNPOISON(p, n);
}

unsigned char* MapStore::TakeChunk(size_t n) {
    // The next class, or a chunk of the piece's own size.
    const int c = std::min(grown / 2, Classes - 1);
    if (n > SIZE_MAX / 2) throw std::bad_alloc();
    const bool own = n > OwnPiece || Header + n > ClassSize(c);
    const size_t size = own ? Header + n : ClassSize(c);
    void* block = own ? nullptr : Pool().Get(c);
    if (!block) {
        block = std::malloc(size);
        if (!block) throw std::bad_alloc();
        Z8_POISON(block, size);
    }
    Z8_UNPOISON(block, Header);
    Chunk* chunk = static_cast<Chunk*>(block);
    chunk->size = size;
    chunk->next = chunks;
    chunks = chunk;
    held += size;
    storesHold += size;
    unsigned char* p = static_cast<unsigned char*>(block) + Header;
    // A piece of its own keeps the chunk that pieces are taken from as it was.
    if (!own) {
        at = p + n;
        end = static_cast<unsigned char*>(block) + size;
        if (grown < 2 * Classes) ++grown;
    }
    Unpoison(p, n);
    return p;
}

void MapStore::Clear() {
    size_t freed = 0;
    while (chunks) {
        Chunk* chunk = chunks;
        chunks = chunk->next;
        const int c = ClassOf(chunk->size);
        if (c < 0 || !Pool().Put(chunk, c)) {
            Z8_UNPOISON(chunk, chunk->size);
            freed += chunk->size;
            std::free(chunk);
        }
    }
    freedBeyondPool += freed;
    storesHold -= held;
    at = end = nullptr;
    held = 0;
    grown = 0;
}

void MapStore::Swap(MapStore& other) noexcept {
    std::swap(chunks, other.chunks);
    std::swap(at, other.at);
    std::swap(end, other.end);
    std::swap(held, other.held);
    std::swap(grown, other.grown);
}

size_t MapStore::PooledBytes() {
    return Pool().Kept();
}

MapStore::GiveBack::GiveBack() : from(freedBeyondPool) {}

MapStore::GiveBack::~GiveBack() {
#if defined(__GLIBC__)
    const size_t freed = freedBeyondPool - from;
    if (freed >= GiveBackBytes && freed >= storesHold.load()) malloc_trim(0);
#endif
}
