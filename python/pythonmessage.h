// PythonMessage: the native side of a Z8Message, one message (an Error copy) of a command.
#pragma once

#include "python/pyref.h"
#include "support/error.h"

class SpecManager;

struct PythonMessage {
    Error err;
    const SpecManager* specs = nullptr;
};

// The Python object of the Z8Message type: the head and the native object (null when the
// object was made by calling the type).
struct Z8MessageObject {
    PyObject_HEAD
    PythonMessage* message;
};

extern PyTypeObject Z8MessageType;

// A new Z8Message over a copy of the error; null with an exception pending.
PyRef NewZ8Message(const Error& e, const SpecManager* specs);
