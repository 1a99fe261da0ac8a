// The handle table and the unregistration of its objects.
#include "support/handletable.h"

#include "support/debugout.h"
#include "support/error.h"
#include "support/msgos.h"
#include "support/tunables.h"

LastChance::~LastChance() {
    if (!entry) return;
    if (Tunables::Get(DT_HANDLE) > 0) DebugOut::Printf("finish handle %s\n", entry->name.Text());
    entry->value = nullptr;
    entry->anyError |= errorFlag;
}

HandleTable::~HandleTable() {
    Clear();
}

void HandleTable::Clear() {
    for (int i = 0; i < count; ++i) delete entries[i].value;  // unregisters itself
    for (int i = 0; i < count; ++i) {
        entries[i].name.Clear();
        entries[i].anyError = 0;
        entries[i].staleCount = 0;
    }
    count = 0;
}

void HandleTable::Register(const StrPtr& name, LastChance* object, Error* e) {
    if (Tunables::Get(DT_HANDLE) > 0) DebugOut::Printf("set handle %s\n", StrBuf(name).Text());
    if (!object) return;

    HandleEntry* entry = nullptr;
    for (int i = 0; i < count && !entry; ++i)
        if (entries[i].name == name) entry = &entries[i];
    for (int i = 0; i < count && !entry; ++i)
        if (!entries[i].value && !entries[i].anyError) entry = &entries[i];
    if (!entry) {
        if (count >= MaxHandles) {
            if (e) e->Set(MsgOs::HandleTooMany) << name;
            return;
        }
        entry = &entries[count++];
        entry->anyError = 0;
        entry->staleCount = 0;
    }
    if (!(entry->name == name)) entry->name.Set(name);

    // A live object under the name would be lost (and left pointing at the entry): delete it,
    // which records its failure flag in the entry.
    if (entry->value && entry->value != object) delete entry->value;
    // An object moving from another name leaves that entry.
    if (object->entry && object->entry != entry) object->entry->value = nullptr;

    entry->value = object;
    object->entry = entry;
}

HandleEntry* HandleTable::Find(const StrPtr& name, Error* e) {
    for (int i = 0; i < count; ++i)
        if (entries[i].name == name) return &entries[i];
    if (e) e->Set(MsgOs::HandleNoSuch) << name;
    return nullptr;
}

LastChance* HandleTable::Get(const StrPtr& name, Error* e) {
    if (Tunables::Get(DT_HANDLE) > 0) DebugOut::Printf("get handle %s\n", StrBuf(name).Text());
    HandleEntry* entry = Find(name, e);
    if (!entry) return nullptr;
    if (entry->value) return entry->value;
    if (e) e->Set(MsgOs::HandleDeleted) << name;
    ++entry->staleCount;
    return nullptr;
}

int HandleTable::TakeAnyError(const StrPtr& name) {
    HandleEntry* entry = Find(name, nullptr);
    int anyError = entry ? entry->anyError : 0;
    if (Tunables::Get(DT_HANDLE) > 0)
        DebugOut::Printf("anyError handle %s = %d\n", StrBuf(name).Text(), anyError);
    if (entry) entry->anyError = 0;
    return anyError;
}
