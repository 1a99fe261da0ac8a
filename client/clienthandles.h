// HandleObject: the per-command object the server's message names by its "handle" variable,
// looked up in the client's handle table by kind (a received file, a merge, ...).
#pragma once

#include "client/client.h"
#include "support/error.h"
#include "support/handletable.h"
#include "support/msgos.h"

// The object of kind T under the handle name `handle`; null with e set when the name is
// unknown or the object of another kind.
template <typename T>
T* HandleObject(Client* client, const StrPtr& handle, Error* e) {
    LastChance* held = client->GetHandles().Get(handle, e);
    if (!held) return nullptr;
    T* object = dynamic_cast<T*>(held);
    if (!object) e->Set(MsgOs::HandleNoSuch) << handle;
    return object;
}

// The object of kind T under the message's "handle"; null with e set when the variable is
// missing, the name unknown, or the object of another kind.
template <typename T>
T* HandleObject(Client* client, Error* e) {
    StrPtr* handle = client->GetVar("handle", e);
    return handle ? HandleObject<T>(client, *handle, e) : nullptr;
}
