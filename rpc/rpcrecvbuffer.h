// The last received RPC message: its body and an index of its variables. The index holds only
// the body offsets of the records and the lengths of the names (five bytes for a record of at
// least seven), so a message that is all tiny records costs no more to index than it took to
// receive; named variables and positional arguments are read through views made from those
// offsets.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "net/netbuffer.h"
#include "support/strbuf.h"
#include "support/strdict.h"

class Error;
class RpcRecvBuffer;

// The named variables of a received message, in message order, over the buffer's index. A
// lookup finds the first record of a name: by a short search in a message of a few variables
// (comparing the bytes only of names of the same length), else through a table of the names made
// at the first lookup, so that reading every variable of a large message by name costs time in
// proportion to its size. The message is read only: setting a variable does nothing.
class RpcRecvVars final : public StrDict {
public:
    explicit RpcRecvVars(RpcRecvBuffer& buffer) : buffer(buffer) {}

    StrPtr* VGetVar(const StrPtr& name) override;
    void VSetVar(const StrPtr& name, const StrPtr& value) override {}
    void VRemoveVar(const StrPtr& name) override;
    bool VGetVarAt(int i, StrPtr& name, StrPtr& value) override;
    void VClear() override;
    int VGetVarCount() override;

private:
    RpcRecvBuffer& buffer;
};

class RpcRecvBuffer {
public:
    RpcRecvBuffer() = default;
    RpcRecvBuffer(const RpcRecvBuffer&) = delete;
    RpcRecvBuffer& operator=(const RpcRecvBuffer&) = delete;

    // Rebuilds the index of the body. Every length and name is bounded by the body: a record that
    // does not fit stops the parse with "RpcTransport: partner is not a Quarlane client/server."
    // (what was indexed before it stays).
    void Parse(Error* e);

    // Empties body and index. The storage is kept for the next message unless a large message
    // grew it: that is let go, so one large message does not stay with the connection.
    void Clear();

    // The body for a reader to fill, which Parse then indexes; bytes lent for an earlier message
    // are given back.
    StrBuf& Body() {
        loan.Release();
        return body;
    }
    // The body lent by the stream where it lies, to be parsed and read in place of Body() until
    // Clear gives it back.
    void TakeLent(const StrPtr& bytes, NetRecvLoan lent) {
        loan = std::move(lent);
        lentBody = bytes;
    }
    // The body the last Parse read, lent or filled: every parsed name and value lies inside it.
    const StrPtr& ParsedBody() const { return bodyText; }
    // The named variable at a position, as the dictionary gives it; false past the end. Inline:
    // readers of tagged output take every field of every record this way.
    bool VarAt(int i, StrPtr& name, StrPtr& value) const;
    // The concrete type, so that the owner's lookups call it directly.
    RpcRecvVars& Vars() { return vars; }
    // The first "func" variable, the same view a lookup of "func" returns, found without a
    // search through the message when Parse noted it; null when the message has none.
    StrPtr* ParsedFunc();
    int GetArgc() const { return int(positional.size()); }
    // The positional arguments as views, made when first asked for.
    StrPtr* GetArgv();
    // Bytes held for the index and the views made from it (not the body).
    size_t IndexBytes() const;

private:
    friend class RpcRecvVars;
    // A name of the lookup table: the body offset + 1 of its first record (0: a free slot;
    // Removed: its records are all removed) and the number + 1 of that record's view (0: none).
    struct NameSlot {
        uint32_t at;
        uint32_t view;
    };
    static constexpr uint32_t Removed = UINT32_MAX;

    // Names of this many bytes or more are noted as LongName in nameLengths.
    static constexpr uint32_t LongName = 255;

    // The bit of lengthsSeen for a name of n bytes.
    static uint64_t LengthBit(uint32_t n) { return uint64_t(1) << (std::min(n, LongName) & 63); }
    // The view of the first record of a name, or null.
    StrPtr* Find(const StrPtr& name);
    // The position in named of the first record from position from on that has the name, or
    // named.size().
    size_t Search(const StrPtr& name, size_t from) const;
    // Makes the lookup table; a lookup or removal calls it when there is none and the message has
    // more names than a short search suits.
    void IndexNames();
    // The table's slot of a name (one without 0x00 bytes), or null when it has none (or there
    // is no table).
    NameSlot* FindSlot(const StrPtr& name);
    void Remove(const StrPtr& name);
    // The name and value of the record at a body offset (already checked by Parse).
    void Record(uint32_t at, StrPtr& name, StrPtr& value) const;
    // The length of the name of the named variable at a position.
    uint32_t NameLength(size_t i) const {
        const uint32_t n = nameLengths[i];
        return n < LongName ? n : LongNameLength(named[i]);
    }
    // The length of the name of the record at a body offset, by its 0x00.
    uint32_t LongNameLength(uint32_t at) const;
    // Whether the record at a body offset has that name (one without 0x00 bytes).
    bool NameIs(uint32_t at, const StrPtr& name) const;
    // A record's value length: four bytes, least significant first (one load where that is the
    // machine's own order: it is read for every record parsed and every field read).
    static uint32_t LengthAt(const char* p) {
        if constexpr (std::endian::native == std::endian::little) {
            uint32_t n;
            std::memcpy(&n, p, sizeof n);
            return n;
        }
        const unsigned char* l = reinterpret_cast<const unsigned char*>(p);
        return uint32_t(l[0]) | uint32_t(l[1]) << 8 | uint32_t(l[2]) << 16 | uint32_t(l[3]) << 24;
    }
    // The value at a body offset, whose length is in the four bytes before it.
    StrPtr ValueAt(uint32_t valueAt) const {
        const char* v = bodyText.Text() + valueAt;
        return StrPtr(v, LengthAt(v - 4));
    }
    // The rpc trace of the records before a body offset (already checked by Parse).
    void TraceRecords(uint32_t end) const;
    // A view with a stable address for the record at a body offset, whose name has that length.
    StrPtr* View(uint32_t at, uint32_t nameLength);
    // Forgets the views and the lookup table, which refers to them.
    void ForgetViews();
    // Forgets the index of the body: variables, arguments, the function and the views.
    void ForgetIndex();
    // Sets largeIndex when an index vector holds more than a small message needs.
    void NoteLargeIndex();

    StrBuf body;
    // A body lent by the stream (TakeLent), and what keeps it where it lies.
    StrPtr lentBody;
    NetRecvLoan loan;
    // The body Parse indexed: the lent one, or body. Every index and view refers to it.
    StrPtr bodyText;
    RpcRecvVars vars{*this};
    std::vector<uint32_t> named;  // record offsets of named variables
    // The lengths of their names, LongName for any of LongName bytes or more: a search compares
    // the bytes of a name only where the length is the same, and reading a variable by position
    // needs no strlen.
    std::vector<uint8_t> nameLengths;
    // A bit for each length of a name in the message (LengthBit), so that a lookup of a name of
    // another length needs no search. Removals leave it as it is: it only rules names out.
    uint64_t lengthsSeen = 0;
    std::vector<uint32_t> positional;  // value offsets of positional arguments
    uint32_t funcAt = 0;               // record offset + 1 of the first "func"; 0: none
    bool funcRemoved = false;          // that record was removed: a later one may be first
    // The view of that first "func" record, made by Parse: every message is dispatched by it, so
    // it is kept apart from the views below and costs no search and no growth of their storage.
    StrPtr funcView;
    // Nothing is indexed: Clear ran and Parse has not since. Dispatch clears the buffer before it
    // receives, and Parse then need not forget an index a second time.
    bool indexEmpty = true;
    // An index vector may hold more than KeptIndexEntries (Parse noted it): ForgetIndex lets
    // that storage go; otherwise it only empties them.
    bool largeIndex = false;
    // Views beyond fewViews, the arguments' views or the lookup table may exist: ForgetViews
    // has more to do than forget the few views.
    bool moreViews = false;
    std::vector<StrPtr> argv;  // views of the positional arguments, when asked for
    // Views handed out by lookups, by record offset. A handler asks for a few variables, so a
    // short search beats hashing: the first FewViews are kept here, in place, and the others in
    // a deque, which keeps their addresses and, once warm, its storage. With a lookup table the
    // views are found through it and all kept in the deque.
    static constexpr size_t FewViews = 12;
    std::pair<uint32_t, StrPtr> fewViews[FewViews];
    size_t fewViewCount = 0;
    std::deque<std::pair<uint32_t, StrPtr>> views;
    // The lookup table of a message with many names (empty until the first lookup, and once
    // removals leave few): open addressing over a power-of-two size, at most half full, each
    // distinct name once.
    std::vector<NameSlot> names;
};

inline bool RpcRecvBuffer::VarAt(int i, StrPtr& name, StrPtr& value) const {
    if (i < 0 || size_t(i) >= named.size()) return false;
    const uint32_t at = named[size_t(i)];
    const uint32_t n = NameLength(size_t(i));
    name.Set(bodyText.Text() + at, n);
    value = ValueAt(at + n + 5);
    return true;
}
