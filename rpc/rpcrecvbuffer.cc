// RpcRecvBuffer: indexing of a received message body. The body comes from the peer, so every
// name, length and value is checked against the end of the body before it is used.
#include "rpc/rpcrecvbuffer.h"

#include <sys/random.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "rpc/rpcsendbuffer.h"
#include "support/debugout.h"
#include "support/error.h"
#include "support/msgrpc.h"
#include "support/tunables.h"

namespace {

// Storage above these sizes is not kept for the next message.
constexpr uint32_t KeptBodyBytes = 1u << 20;
constexpr size_t KeptIndexEntries = 1u << 16;
// Up to this many named variables a lookup searches the message; past it, the names are hashed.
constexpr size_t SearchedNames = 32;
constexpr size_t FirstTableSize = 64;

// A large index is cut to its size once the message is indexed: growing it may have reserved
// up to twice that. The test of the capacity is inline: a small index is never cut.
template <typename T>
void FitLargeVector(std::vector<T>& v) {
    if (v.capacity() > v.size() + v.size() / 4) v.shrink_to_fit();
}

template <typename T>
inline void FitVector(std::vector<T>& v) {
    if (v.capacity() > KeptIndexEntries) FitLargeVector(v);
}

template <typename T>
void ClearVector(std::vector<T>& v) {
    if (v.capacity() > KeptIndexEntries)
        std::vector<T>().swap(v);
    else
        v.clear();
}

template <typename T>
T Load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether the n bytes at a and b are the same. The names a message's handlers look up are
// short: up to 16 bytes they are compared in two loads of each side, which may overlap, and no
// more than n bytes of either is read.
inline bool SameBytes(const char* a, const char* b, uint32_t n) {
    if (n >= 8) {
        if (n > 16) return !std::memcmp(a, b, n);
        return Load<uint64_t>(a) == Load<uint64_t>(b) &&
               Load<uint64_t>(a + n - 8) == Load<uint64_t>(b + n - 8);
    }
    if (n >= 4)
        return Load<uint32_t>(a) == Load<uint32_t>(b) &&
               Load<uint32_t>(a + n - 4) == Load<uint32_t>(b + n - 4);
    for (uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The 0x00 that ends a record's name, or null when none of the n bytes at p is 0x00. Names are
// short: while 16 bytes are there to read, the first 16 are tested eight at a time in place
// (in a word read least significant byte first, the lowest flagged byte is its first 0x00);
// the rest goes to memchr.
inline const char* NameEnd(const char* p, size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        if (n >= 16) {
            constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            for (size_t at = 0; at < 16; at += 8) {
                const uint64_t w = Load<uint64_t>(p + at);
                if (const uint64_t zero = (w - ones) & ~w & highs)
                    return p + at + size_t(std::countr_zero(zero) / 8);
            }
        }
    }
    return static_cast<const char*>(std::memchr(p, 0, n));
}

uint64_t Rotate(uint64_t x, int bits) {
    return x << bits | x >> (64 - bits);
}

// A keyed hash of a name (SipHash-1-3). The names come from the server: the process's secret key
// keeps it from choosing names that all land in one place of the table.
uint64_t HashName(const char* p, size_t n) {
    static const std::pair<uint64_t, uint64_t> key = [] {
        uint64_t k[2] = {0, 0};
        size_t got = 0;
        // Only a kernel without getrandom fails here; the key then stays predictable.
        while (got < sizeof k) {
            ssize_t r = getrandom(reinterpret_cast<char*>(k) + got, sizeof k - got, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += size_t(r);
        }
        return std::pair<uint64_t, uint64_t>(k[0], k[1]);
    }();
    uint64_t v0 = key.first ^ 0x736f6d6570736575ull, v1 = key.second ^ 0x646f72616e646f6dull;
    uint64_t v2 = key.first ^ 0x6c7967656e657261ull, v3 = key.second ^ 0x7465646279746573ull;
    auto round = [&] {
        v0 += v1;
        v1 = Rotate(v1, 13) ^ v0;
        v0 = Rotate(v0, 32);
        v2 += v3;
        v3 = Rotate(v3, 16) ^ v2;
        v0 += v3;
        v3 = Rotate(v3, 21) ^ v0;
        v2 += v1;
        v1 = Rotate(v1, 17) ^ v2;
        v2 = Rotate(v2, 32);
    };
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    size_t whole = n & ~size_t(7);
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t m = 0;
        for (int j = 7; j >= 0; --j) m = m << 8 | b[i + size_t(j)];
        v3 ^= m;
        round();
        v0 ^= m;
    }
    uint64_t last = uint64_t(n) << 56;
    for (size_t j = 0; j < (n & 7); ++j) last |= uint64_t(b[whole + j]) << (8 * j);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

StrPtr* RpcRecvVars::VGetVar(const StrPtr& name) {
    return buffer.Find(name);
}

void RpcRecvVars::VRemoveVar(const StrPtr& name) {
    if (name.Length() && std::memchr(name.Text(), 0, name.Length())) return;
    buffer.Remove(name);
}

bool RpcRecvVars::VGetVarAt(int i, StrPtr& name, StrPtr& value) {
    return buffer.VarAt(i, name, value);
}

void RpcRecvVars::VClear() {
    buffer.named.clear();
    buffer.nameLengths.clear();
    buffer.lengthsSeen = 0;
    buffer.funcAt = 0;
    buffer.funcRemoved = false;
    buffer.ForgetViews();
}

int RpcRecvVars::VGetVarCount() {
    return int(buffer.named.size());
}

StrPtr* RpcRecvBuffer::Find(const StrPtr& name) {
    // A handler asks for many names a message does not have, and most of them have a length that
    // none of the message's names has.
    if (!(lengthsSeen & LengthBit(name.Length()))) return nullptr;
    // Handlers ask for "func", usually the last record, and Parse noted its first.
    if (funcAt && name.Length() == 4 && SameBytes(name.Text(), "func", 4)) return &funcView;
    if (names.empty() && named.size() > SearchedNames) IndexNames();
    if (names.empty()) {
        const size_t i = Search(name, 0);
        return i < named.size() ? View(named[i], name.Length()) : nullptr;
    }
    // A name with a 0x00 byte is none of the message's: the bytes after it could match a record's
    // length and value.
    if (name.Length() && std::memchr(name.Text(), 0, name.Length())) return nullptr;
    NameSlot* slot = FindSlot(name);
    if (!slot) return nullptr;
    if (funcAt && slot->at == funcAt) return &funcView;
    if (!slot->view) {
        views.emplace_back(slot->at - 1, ValueAt(slot->at - 1 + name.Length() + 5));
        slot->view = uint32_t(views.size());
        moreViews = true;
    }
    return &views[slot->view - 1].second;
}

size_t RpcRecvBuffer::Search(const StrPtr& name, size_t from) const {
    const uint32_t n = name.Length();
    const size_t count = named.size();
    if (n >= LongName) {
        // NameIs would take a name with a 0x00 byte for a record whose name ends there.
        if (std::memchr(name.Text(), 0, n)) return count;
        for (size_t i = from; i < count; ++i)
            if (nameLengths[i] == LongName && NameIs(named[i], name)) return i;
        return count;
    }
    // No record has an empty name, and none holds a 0x00 byte: the same bytes over the same
    // length are the same name.
    if (!n) return count;
    const char* text = bodyText.Text();
    const char* want = name.Text();
    for (size_t i = from; i < count; ++i) {
        if (nameLengths[i] != n) continue;
        const char* at = text + named[i];
        if (at[0] == want[0] && SameBytes(at, want, n)) return i;
    }
    return count;
}

uint32_t RpcRecvBuffer::LongNameLength(uint32_t at) const {
    return uint32_t(std::strlen(bodyText.Text() + at));
}

void RpcRecvBuffer::IndexNames() {
    // The table is made before any view of the message: every lookup of a message this large
    // comes here first, so no view is made twice (the first "func" has the view Parse made). It
    // stays while the message has that many names.
    // The free slot for a record's name, or null when an earlier record has the name.
    auto place = [this](const StrPtr& name) -> NameSlot* {
        const size_t mask = names.size() - 1;
        for (size_t i = size_t(HashName(name.Text(), name.Length())) & mask;; i = (i + 1) & mask) {
            NameSlot& slot = names[i];
            if (!slot.at) return &slot;
            if (NameIs(slot.at - 1, name)) return nullptr;
        }
    };
    names.assign(FirstTableSize, NameSlot{0, 0});
    moreViews = true;
    size_t used = 0;
    for (size_t i = 0; i < named.size(); ++i) {
        const uint32_t at = named[i];
        NameSlot* slot = place(StrPtr(bodyText.Text() + at, NameLength(i)));
        if (!slot) continue;
        *slot = NameSlot{at + 1, 0};
        if (++used * 2 <= names.size()) continue;
        // Over half full: twice the size, every name placed again.
        std::vector<NameSlot> old(names.size() * 2, NameSlot{0, 0});
        old.swap(names);
        for (const NameSlot& o : old) {
            if (!o.at) continue;
            const char* text = bodyText.Text() + o.at - 1;
            *place(StrPtr(text, uint32_t(std::strlen(text)))) = o;
        }
    }
}

RpcRecvBuffer::NameSlot* RpcRecvBuffer::FindSlot(const StrPtr& name) {
    if (names.empty()) return nullptr;
    size_t mask = names.size() - 1;
    for (size_t i = size_t(HashName(name.Text(), name.Length())) & mask;; i = (i + 1) & mask) {
        NameSlot& slot = names[i];
        if (!slot.at) return nullptr;
        if (slot.at != Removed && NameIs(slot.at - 1, name)) return &slot;
    }
}

void RpcRecvBuffer::Remove(const StrPtr& name) {
    if (names.empty() && named.size() > SearchedNames) IndexNames();
    size_t pos = 0;
    NameSlot* slot = nullptr;
    if (names.empty()) {
        pos = Search(name, 0);
        if (pos == named.size()) return;
    } else {
        slot = FindSlot(name);
        if (!slot) return;
        // The index is in body order, so the record is found by its offset.
        pos = size_t(std::lower_bound(named.begin(), named.end(), slot->at - 1) - named.begin());
    }
    if (funcAt == named[pos] + 1) {
        funcAt = 0;
        funcRemoved = true;
    }
    named.erase(named.begin() + std::ptrdiff_t(pos));
    nameLengths.erase(nameLengths.begin() + std::ptrdiff_t(pos));
    if (!slot) return;
    if (named.size() <= SearchedNames) {
        // Few names are left: they are searched again, and the views made through the table
        // are found by the search (each holds its record's offset).
        std::vector<NameSlot>().swap(names);
        return;
    }
    // The name's next record, if any, is now its first.
    *slot = NameSlot{Removed, 0};
    const size_t next = Search(name, pos);
    if (next < named.size()) slot->at = named[next] + 1;
}

void RpcRecvBuffer::Record(uint32_t at, StrPtr& name, StrPtr& value) const {
    const char* p = bodyText.Text() + at;
    uint32_t n = uint32_t(std::strlen(p));
    name.Set(p, n);
    value = ValueAt(at + n + 5);
}

bool RpcRecvBuffer::NameIs(uint32_t at, const StrPtr& name) const {
    // The record's name ends at the 0x00 that Parse found inside the body, so when the bytes
    // match, a 0x00 right after them means the names are equal and no strlen is needed.
    const uint32_t n = name.Length();
    return uint64_t(at) + n < bodyText.Length() && bodyText.Text()[at + n] == 0 &&
           !std::memcmp(bodyText.Text() + at, name.Text(), n);
}

StrPtr* RpcRecvBuffer::View(uint32_t at, uint32_t nameLength) {
    if (funcAt && at == funcAt - 1) return &funcView;
    for (size_t i = 0; i < fewViewCount; ++i)
        if (fewViews[i].first == at) return &fewViews[i].second;
    if (!views.empty())
        for (auto& [offset, view] : views)
            if (offset == at) return &view;
    const StrPtr value = ValueAt(at + nameLength + 5);
    if (fewViewCount < FewViews) {
        fewViews[fewViewCount] = {at, value};
        return &fewViews[fewViewCount++].second;
    }
    moreViews = true;
    return &views.emplace_back(at, value).second;
}

StrPtr* RpcRecvBuffer::ParsedFunc() {
    // Once the first "func" was removed, a later record of that name may be the first.
    if (funcAt) return &funcView;
    return funcRemoved ? Find(StrPtr("func", 4)) : nullptr;
}

StrPtr* RpcRecvBuffer::GetArgv() {
    if (argv.size() != positional.size()) {
        moreViews = true;
        argv.clear();
        argv.reserve(positional.size());
        for (uint32_t at : positional) argv.push_back(ValueAt(at));
    }
    return argv.data();
}

size_t RpcRecvBuffer::IndexBytes() const {
    return named.capacity() * sizeof(uint32_t) + nameLengths.capacity() +
           positional.capacity() * sizeof(uint32_t) + argv.capacity() * sizeof(StrPtr) +
           views.size() * sizeof(views.front()) + names.capacity() * sizeof(NameSlot);
}

void RpcRecvBuffer::ForgetViews() {
    fewViewCount = 0;
    if (!moreViews) return;
    moreViews = false;
    if (!views.empty()) views.clear();
    ClearVector(argv);
    // Only a large message has a table, and the next one is most likely small.
    if (names.data()) std::vector<NameSlot>().swap(names);
}

void RpcRecvBuffer::ForgetIndex() {
    if (largeIndex) {
        ClearVector(named);
        ClearVector(nameLengths);
        ClearVector(positional);
        largeIndex = false;
    } else {
        named.clear();
        nameLengths.clear();
        positional.clear();
    }
    lengthsSeen = 0;
    funcAt = 0;
    funcRemoved = false;
    ForgetViews();
}

void RpcRecvBuffer::Clear() {
    loan.Release();
    bodyText = StrPtr();
    if (body.Size() > KeptBodyBytes)
        body = StrBuf();
    else
        body.Clear();
    // A dispatch clears the buffer before each receive and once more at its end.
    if (indexEmpty) return;
    ForgetIndex();
    indexEmpty = true;
}

void RpcRecvBuffer::NoteLargeIndex() {
    if (named.capacity() > KeptIndexEntries || nameLengths.capacity() > KeptIndexEntries ||
        positional.capacity() > KeptIndexEntries)
        largeIndex = true;
}

void RpcRecvBuffer::TraceRecords(uint32_t end) const {
    // The ticket or password the server hands to client-SetPassword is never traced.
    bool secret = false;
    if (funcAt) {
        StrPtr name, func;
        Record(funcAt - 1, name, func);
        secret = func == "client-SetPassword";
    }
    for (uint32_t at = 0; at < end;) {
        StrPtr name, value;
        Record(at, name, value);
        bool hidden = secret && (name == "data" || name == "data2");
        RpcSendBuffer::PrintVar("RpcRecvBuffer", name, value, hidden);
        at += name.Length() + 6 + value.Length();
    }
}

void RpcRecvBuffer::Parse(Error* e) {
    // After Clear nothing can have been indexed: every index, view and table is made from the
    // records Parse finds.
    if (!indexEmpty) ForgetIndex();
    indexEmpty = false;

    // The trace comes after the parse: whether a value is secret depends on the function, and
    // "func" is usually the last record.
    const bool trace = Tunables::Get(DT_RPC) >= 3;
    bodyText = loan ? lentBody : StrPtr(body.Text(), body.Length());
    const char* start = bodyText.Text();
    const char* p = start;
    const char* end = p + bodyText.Length();
    while (p < end) {
        size_t left = size_t(end - p);
        const char* nul = NameEnd(p, left);
        StrPtr name(p, uint32_t(nul ? nul - p : left));
        // Offsets from p, in 64 bits so that no peer-given length can wrap them.
        uint64_t valueAt = uint64_t(name.Length()) + 5;
        uint64_t valueLength = 0;
        bool bad = !nul || valueAt > left;
        if (!bad) valueLength = LengthAt(nul + 1);
        uint64_t next = valueAt + valueLength + 1;
        if (bad || valueLength & 0x80000000u || next > left || p[next - 1] != 0) {
            if (trace) {
                TraceRecords(uint32_t(p - start));
                DebugOut::Printf("Rpc Buffer parse failure %.*s %lld!\n", int(name.Length()),
                                 name.Text(), (long long)next - (long long)left);
            }
            e->Set(MsgRpc::NotPartner);
            NoteLargeIndex();
            return;
        }
        uint32_t at = uint32_t(p - start);
        if (name.Length()) {
            // Every message names its function: noted here, it needs no lookup.
            if (!funcAt && name.Length() == 4 && !std::memcmp(p, "func", 4)) {
                funcAt = at + 1;
                funcView.Set(p + valueAt, uint32_t(valueLength));
            }
            named.push_back(at);
            nameLengths.push_back(uint8_t(std::min<uint32_t>(name.Length(), LongName)));
            lengthsSeen |= LengthBit(name.Length());
        } else {
            positional.push_back(at + uint32_t(valueAt));
        }
        p += next;
    }
    if (trace) TraceRecords(bodyText.Length());
    NoteLargeIndex();
    if (!largeIndex) return;
    FitVector(named);
    FitVector(nameLengths);
    FitVector(positional);
}
