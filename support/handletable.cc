// The handle table and the unregistration of its objects.
#include "support/handletable.h"

#include "support/debugout.h"
#include "support/error.h"
#include "support/msgos.h"
#include "support/tunables.h"

// Detaches the object from its entry without deleting it a second time. Its failure flag is ORed
// into anyError, where it stays until TakeAnyError or Clear resets it.
LastChance::~LastChance() {
    if (!entry) return;
    if (Tunables::Get(DT_HANDLE) > 0) DebugOut::Printf("finish handle %s\n", entry->name.Text());
    (void)entry->value.release();  // being deleted by whoever ended its work
    entry->anyError |= errorFlag;
}

HandleTable::~HandleTable() {
    Clear();
}

void HandleTable::Clear() {
    // Objects are deleted first, so the flags their destructors OR into anyError are cleared by
    // the second loop too.
    for (int i = 0; i < count; ++i) entries[i].value.reset();
    for (int i = 0; i < count; ++i) {
        entries[i].name.Clear();
        entries[i].anyError = 0;
        entries[i].staleCount = 0;
    }
    count = 0;
}

LastChance* HandleTable::Register(const StrPtr& name, std::unique_ptr<LastChance> object,
                                  Error* e) {
    if (Tunables::Get(DT_HANDLE) > 0) DebugOut::Printf("set handle %s\n", StrBuf(name).Text());
    // A null object registers nothing and sets no error.
    if (!object) return nullptr;

    HandleEntry* entry = nullptr;
    // Looks for the same name first, then a slot with no object and no unread failure flag, else a
    // new slot. A slot still holding a flag is not reused, so that flag is not lost.
    for (int i = 0; i < count && !entry; ++i)
        if (entries[i].name == name) entry = &entries[i];
    for (int i = 0; i < count && !entry; ++i)
        if (!entries[i].value && !entries[i].anyError) entry = &entries[i];
    if (!entry) {
        // When all ten slots hold a live object or an unread flag, registration fails and the
        // object passed in is deleted on return.
        if (count >= MaxHandles) {
            if (e) e->Set(MsgOs::HandleTooMany) << name;
            return nullptr;
        }
        entry = &entries[count++];
        entry->anyError = 0;
        entry->staleCount = 0;
    }
    if (!(entry->name == name)) entry->name.Set(name);

    // A live object under the name is deleted, which records its failure flag in the entry.
    entry->value.reset();
    // The link is set before the move so the object's destructor can find its entry.
    object->entry = entry;
    entry->value = std::move(object);
    return entry->value.get();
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
    if (entry->value) return entry->value.get();
    if (e) e->Set(MsgOs::HandleDeleted) << name;
    // Counts lookups of a name whose object has been deleted.
    ++entry->staleCount;
    return nullptr;
}

int HandleTable::TakeAnyError(const StrPtr& name) {
    HandleEntry* entry = Find(name, nullptr);
    int anyError = entry ? entry->anyError : 0;
    if (Tunables::Get(DT_HANDLE) > 0)
        DebugOut::Printf("anyError handle %s = %d\n", StrBuf(name).Text(), anyError);
    // Reset so each failure flag is reported once.
    if (entry) entry->anyError = 0;
    return anyError;
}
