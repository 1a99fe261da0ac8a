// PythonMessage: the native side of a Z8Message, one message (an Error copy) of a command.
#pragma once

#include "python/pyref.h"
#include "support/error.h"
#include "support/strbuf.h"

class SpecManager;

// It keeps its own copy of the encoding its texts are decoded with: a message may outlive the
// adapter that made it.
struct PythonMessage {
    Error err;
    StrBuf encoding;
    // The message text, expanded on first use and kept: expanding is bounded but not cheap.
    StrBuf text;
    bool formatted = false;

    const StrBuf& Text() {
        if (!formatted) err.Fmt(text, 0);
        formatted = true;
        return text;
    }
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
