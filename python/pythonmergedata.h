// Z8MergeData and Z8ActionMergeData: what a resolver object is told about one resolve. A
// merge-data object points at its merge only while the resolver's call runs; a program that keeps
// it gets the names and texts afterwards, but an error for anything that needs the merge's files.
#pragma once

#include <memory>

#include "python/pyref.h"
#include "support/error.h"
#include "support/strbuf.h"

class ClientMerge;
class ClientUser;

struct PythonMergeData {
    ClientUser* ui = nullptr;
    StrBuf hint;
    ClientMerge* merge = nullptr;  // null once the resolve has moved on
    StrBuf yourName, theirName, baseName;

    void GetString(StrBuf& out) const;
};

struct PythonActionMergeData {
    ClientUser* ui = nullptr;
    StrBuf hint;
    // Copies of the action resolve's texts, so that they outlive it.
    Error mergeAction, yoursAction, theirAction, type;
    PyRef info;

    void GetString(StrBuf& out) const;
};

extern PyTypeObject Z8MergeDataType;
extern PyTypeObject Z8ActionMergeDataType;

// A new Z8MergeData over the native object, or null with an exception pending.
PyRef NewZ8MergeData(std::unique_ptr<PythonMergeData> data);
PyRef NewZ8ActionMergeData(std::unique_ptr<PythonActionMergeData> data);
// Ends the object's link to its merge: the resolve has moved on.
void DetachZ8MergeData(PyObject* object);
