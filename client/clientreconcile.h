// ReconcileHandle: the state the client keeps while the server reconciles a workspace with the
// depot (the files client-ReconcileEdit found, which the add walk then leaves out). The handlers
// are ClientServices members, in clientreconcile.cc with the workspace walks and the matching of
// moved files.
#pragma once

#include "support/handletable.h"
#include "support/strarray.h"
#include "support/strbuf.h"

class Client;
class Error;

class ReconcileHandle : public LastChance {
public:
    // The handle name it is registered under ("skipAdd").
    static const char HandleName[];

    // The client's handle, or null; with create, one is made and registered when there is
    // none (null with e set when the table is full).
    static ReconcileHandle* Get(Client* client, bool create, Error* e);

    StrArray paths;        // local paths client-ReconcileEdit found and answered for
    int missingCount = 0;  // files it answered "missing" for
};
