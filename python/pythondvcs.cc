// dvcs_init and dvcs_clone: each call makes its own client user, spec manager and helper facades,
// runs the personal-server helper's steps with the interpreter lock held, and either returns the
// output the steps collected or raises RuntimeError with the failing step's messages (or
// KeyboardInterrupt, when Ctrl-C ended a step's wait on a server).
#include "python/pythondvcs.h"

#include <memory>

#include "client/serverhelper.h"
#include "python/pythonclientapi.h"
#include "python/pythonclientuser.h"
#include "python/pythondebug.h"
#include "python/specmanager.h"
#include "support/error.h"
#include "support/strbuf.h"

namespace {

// The address whose settings a new personal server takes when neither a port nor both settings
// are given.
constexpr char kDefaultPort[] = "localhost:1666";

// What a call owns; destroyed on every path.
struct DvcsCall {
    PythonDebug debug;
    SpecManager specs{&debug};
    PythonClientUser ui{&debug, &specs};
    // Ends the steps' waits on a server at Ctrl-C.
    PythonInterruptWatch watch{ui};
    std::unique_ptr<ServerHelperApi> local;
    std::unique_ptr<ServerHelperApi> remote;
};

// Raises the KeyboardInterrupt of a Ctrl-C that ended a step, else RuntimeError with every
// message of the Error, each followed by a newline; null.
PyObject* RaiseError(DvcsCall& call, const Error& e) {
    if (call.watch.Raise()) return nullptr;
    StrBuf text;
    e.Fmt(text, Error::EF_NEWLINE);
    PyErr_SetString(PyExc_RuntimeError, text.Text());
    return nullptr;
}

PyObject* Raise(const char* text) {
    PyErr_SetString(PyExc_RuntimeError, text);
    return nullptr;
}

// Makes the local facade for the directory (none: the current directory) with the names given,
// and refuses a directory that already holds a personal server. False with the exception set.
bool SetUpLocal(DvcsCall& call, const char* user, const char* client, const char* directory) {
    Error e;
    call.local = std::make_unique<ServerHelperApi>(&e);
    call.local->SetBreak(&call.watch);
    if (!e.Test()) call.local->SetDirectory(directory, &e);
    if (!e.Test() && user) call.local->SetUser(user);
    if (!e.Test() && client) call.local->SetClient(client);
    if (!e.Test() && call.local->Exists(&call.ui, &e)) {
        StrBuf text("Personal Server already exists at path '");
        text << (directory ? directory : ".") << "'";
        Raise(text.Text());
        return false;
    }
    if (e.Test()) {
        RaiseError(call, e);
        return false;
    }
    return true;
}

// A facade for the remote server at port; false with the exception set.
bool SetUpRemote(DvcsCall& call, const char* port) {
    Error e;
    call.remote = std::make_unique<ServerHelperApi>(&e);
    call.remote->SetBreak(&call.watch);
    if (!e.Test()) call.remote->SetPort(port, &e);
    if (e.Test()) {
        RaiseError(call, e);
        return false;
    }
    return true;
}

PyObject* Collected(DvcsCall& call) {
    // A Ctrl-C seen while the last wait ended anyway is not lost.
    if (call.watch.Raise()) return nullptr;
    return call.ui.Results().output.Release();
}

}  // namespace

PyObject* DvcsInit(PyObject*, PyObject* args, PyObject* kwds) {
    DvcsCall call;
    static const char* keywords[] = {"user",          "client",  "directory", "port",
                                     "casesensitive", "unicode", nullptr};
    const char *user = nullptr, *client = nullptr, *directory = ".", *port = nullptr;
    PyObject *caseSensitive = nullptr, *unicode = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|zzzzO!O!", const_cast<char**>(keywords), &user,
                                     &client, &directory, &port, &PyBool_Type, &caseSensitive,
                                     &PyBool_Type, &unicode))
        return nullptr;
    if (!SetUpLocal(call, user, client, directory)) return nullptr;

    Error e;
    if (port || !caseSensitive || !unicode) {
        if (!SetUpRemote(call, port ? port : kDefaultPort)) return nullptr;
        if (!call.local->Discover(call.remote.get(), &call.ui, &e)) return RaiseError(call, e);
    } else {
        call.local->SetCaseSensitive(caseSensitive == Py_True ? "0" : "1", &e);
        call.local->SetUnicode(unicode == Py_True);
    }
    if (e.Test()) return RaiseError(call, e);

    call.local->InitLocalServer(&call.ui, &e);
    if (e.Test()) return RaiseError(call, e);
    return Collected(call);
}

PyObject* DvcsClone(PyObject*, PyObject* args, PyObject* kwds) {
    DvcsCall call;
    static const char* keywords[] = {"user",   "client", "directory", "depth",    "verbose", "port",
                                     "remote", "file",   "noarchive", "progress", nullptr};
    const char *user = nullptr, *client = nullptr, *directory = nullptr, *port = nullptr,
               *remote = nullptr, *file = nullptr;
    int depth = 0;
    PyObject *verbose = nullptr, *noArchive = nullptr, *progress = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|zzziO!zzzO!O", const_cast<char**>(keywords),
                                     &user, &client, &directory, &depth, &PyBool_Type, &verbose,
                                     &port, &remote, &file, &PyBool_Type, &noArchive, &progress))
        return nullptr;
    if (!SetUpLocal(call, user, client, directory)) return nullptr;
    if (!port) return Raise("Need to specify Z8PORT to clone");
    if (progress && progress != Py_None) {
        PyRef accepted(call.ui.SetProgress(progress));
        if (!accepted) {
            PySys_WriteStdout("Setting progress failed\n");
            return nullptr;
        }
    }
    if (!SetUpRemote(call, port)) return nullptr;

    Error e;
    if (remote) {
        if (file) return Raise("Only specify one of (remote | file)");
        call.local->PrepareCloneFromRemote(call.remote.get(), remote, &call.ui, &e);
    } else {
        if (!file) return Raise("Need to specify one of (remote | file)");
        call.local->PrepareCloneFromFile(call.remote.get(), file, &call.ui, &e);
    }
    if (e.Test()) return RaiseError(call, e);

    call.local->InitLocalServer(&call.ui, &e);
    if (e.Test()) return RaiseError(call, e);
    call.local->CloneFromRemote(depth, noArchive == Py_True, &call.ui, &e);
    if (e.Test()) return RaiseError(call, e);
    return Collected(call);
}
