// HandleTable: the client's table of up to 10 named per-command objects, and LastChance, the
// base of those objects. An object stays reachable by name until deleted; its deletion records
// its failure flag, which a later acknowledgement takes with TakeAnyError.
#pragma once

#include <memory>

#include "support/strbuf.h"

class Error;
struct HandleEntry;

class LastChance {
public:
    LastChance() = default;
    // Unregisters: the entry lets go of the object and keeps its failure flag.
    virtual ~LastChance();
    LastChance(const LastChance&) = delete;
    LastChance& operator=(const LastChance&) = delete;

    void SetError() { errorFlag = 1; }
    int GetError() const { return errorFlag; }

private:
    friend class HandleTable;
    HandleEntry* entry = nullptr;
    int errorFlag = 0;
};

struct HandleEntry {
    StrBuf name;
    int anyError = 0;    // ORed failure flags of the objects deleted under this name
    int staleCount = 0;  // times a deleted object was asked for
    // The object held under the name. Whoever ends its work may delete it; its destructor
    // releases it from here.
    std::unique_ptr<LastChance> value;
};

class HandleTable {
public:
    static constexpr int MaxHandles = 10;

    HandleTable() = default;
    // Deletes every registered object.
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Stores the object under the name and returns it (null, with the object deleted, when the
    // table is full). An object already held under the name is deleted first (its failure flag
    // is kept).
    LastChance* Register(const StrPtr& name, std::unique_ptr<LastChance> object, Error* e);
    // The live object of the name, else null with the Error set.
    LastChance* Get(const StrPtr& name, Error* e);
    // The entry of the name, else null (with "no such handle" set when e is given).
    HandleEntry* Find(const StrPtr& name, Error* e);
    // The entry's failure flags, reset to 0 (0 for an unknown name).
    int TakeAnyError(const StrPtr& name);
    // Deletes every registered object and forgets every name.
    void Clear();
    // True when no name was registered since the table was made or cleared.
    bool Empty() const { return count == 0; }

private:
    int count = 0;
    HandleEntry entries[MaxHandles];
};
