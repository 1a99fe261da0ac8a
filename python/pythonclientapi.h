// PythonClientAPI: the native adapter behind each Z8Adapter object. It owns the connection
// (ClientApi), the client user, an environment store, the trace record and the form manager,
// and holds the settings only the Python layer knows; it runs commands and raises Z8Exception.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "client/clientapi.h"
#include "python/pyref.h"
#include "python/pythonclientuser.h"
#include "python/pythondebug.h"
#include "python/specmanager.h"
#include "support/error.h"
#include "support/strbuf.h"

class EnvironmentStore;

// The transport's keep-alive poll for an adapter's connection. It lets the program's Ctrl-C
// through while the lock is released: at most every tenth of a second it takes the lock and has
// the interpreter run its pending signal handlers, and a KeyboardInterrupt (or any exception a
// handler raised) ends the wait, kept here for the caller to raise. With an output handler set,
// a handler that cancelled ends it too.
class PythonInterruptWatch : public KeepAlive {
public:
    explicit PythonInterruptWatch(PythonClientUser& ui) : ui(ui) {}

    int IsAlive() override;

    bool Interrupted() const { return exception.Get() != nullptr; }
    // After the work, the lock held: a SIGINT that native work took (SigintTake), or that came
    // during the work and was not taken, goes to the interpreter's handler now, and what it
    // raises is kept as a Ctrl-C the watch saw. When Ctrl-C ended the call's work
    // (workInterrupted) and no handler raised, KeyboardInterrupt is kept.
    void Settle(bool workInterrupted);
    // Makes the kept exception pending again (the lock held); false when there is none.
    bool Raise();
    void Forget() { exception.Reset(); }
    int Traverse(visitproc visit, void* arg) const {
        Py_VISIT(exception.Get());
        return 0;
    }

private:
    // Keeps the pending exception (a signal handler's), with its traceback.
    void Keep();

    PythonClientUser& ui;
    PyRef exception;  // the exception a signal handler raised, with its traceback attached
    int64_t lastCheck = 0;
};

class PythonClientAPI {
public:
    enum Flags : uint8_t {
        F_TAGGED = 0x01,
        F_CONNECTED = 0x02,
        F_SERVERVARS = 0x04,
        F_UNICODE = 0x08,
        F_NOCASE = 0x10,
        F_TRACK = 0x20,
        F_STREAMS = 0x40,
        F_GRAPH = 0x80,
    };

    PythonClientAPI();
    ~PythonClientAPI();

    // Python methods: new references, or null with an exception pending.
    PyObject* Connect();
    PyObject* Connected();
    PyObject* Disconnect();
    // Client extensions: a connection that enables them before connect loads the scripts that
    // Z8EXTENSIONS names and runs their hooks around each command.
    PyObject* EnableExtensions();
    PyObject* DisableExtensions();
    PyObject* Run(const char* command, int argc, const char* const* argv);
    PyObject* Env(const char* name);
    PyObject* SetEnv(const char* name, const char* value);
    PyObject* Convert(const char* charset, PyObject* text);
    PyObject* SetTunable(const char* name, const char* value);
    PyObject* GetTunable(const char* name);
    // Forms: parse_spec, format_spec (dict is a dict) and define_spec.
    PyObject* ParseSpec(const char* type, const char* text);
    PyObject* FormatSpec(const char* type, PyObject* dict);
    PyObject* DefineSpec(const char* type, const char* definition);

    // Attribute access: the adapter type offers each attribute of the table as a descriptor
    // (AttributeNames, each with its row), whose reading is GetAttr: a new reference or null
    // with an exception. SetAttr returns 0 or -1.
    // One row of the attribute table: name, kind, getter, setter and whether it is a
    // connection setting (pythonclientapi.cc defines it with the table).
    struct Attribute;
    struct AttributeName {
        const char* name;
        const Attribute* row;
    };
    static std::vector<AttributeName> AttributeNames();
    PyObject* GetAttr(const Attribute& a);
    int SetAttr(const char* name, PyObject* value);
    // Keyword initialisation: int and str values go to the int and string attributes.
    int InitKeywords(PyObject* kwds);

    // Sets Z8Exception for function and message as exception_level and api_level say.
    void Except(const char* function, const char* message);
    // The same with the messages of e, each followed by a newline.
    void Except(const char* function, const Error& e);

    // The garbage collector's view of the adapter: the program's objects it holds (handler,
    // input, resolver, progress, logger, results) are visited, or let go so that a cycle
    // through them ends and the adapter's connection with it.
    int Traverse(visitproc visit, void* arg) const;
    void ClearReferences();

    ClientApi& Api() { return client; }
    PythonClientUser& User() { return ui; }

    int SetCharset(const char* name);

private:
    // Ends the connection with the lock released (errors dropped).
    void FinalUnlocked();
    PyObject* RunCommand(const char* command, int argc, const char* const* argv);
    void RunCmd(const char* command, int argc, const char* const* argv);
    void SetProgName(const char* name);
    // Every attribute, in the order __members__ lists them.
    static std::span<const Attribute> Attributes();
    static const Attribute* FindAttribute(const char* name);
    static PyObject* Members();
    int RefuseWhileRunning(const char* what);
    // An int value goes to an int attribute, a str value to a writable string attribute (what
    // names the caller's kind of name in errors: "attribute" or "keyword"); rc is 0 or -1.
    // False when the value is neither an int nor a str.
    bool SetTyped(const Attribute* a, const char* name, PyObject* value, const char* what, int& rc);
    int SetHandler(PyObject* value);
    PyObject* ConfigFiles();
    // The server facts for the server_ attributes, read by an "info" command when no command
    // has run on this connection yet; false with an exception when not connected.
    bool LoadServerVars();

    PythonDebug debug;
    SpecManager specs{&debug};
    ClientApi client;
    PythonClientUser ui{&debug, &specs};
    PythonInterruptWatch watch{ui};
    // Set after Ctrl-C ended a command: the connection it broke is replaced at the next run.
    bool reconnect = false;
    std::unique_ptr<EnvironmentStore> enviro;
    StrBuf prog;
    // prog followed by the program-name suffix, as every command sends it: made when prog is set.
    StrBuf progSent;
    // Whether progSent changed since the client was given it (nothing else sets the client's).
    bool progChanged = true;
    StrBuf version;
    StrBuf ticketFile;
    int depth = 0;
    int apiLevel = 94;
    int exceptionLevel = 2;
    int serverLevel = 0;
    uint8_t flags = 0xC1;
    int maxResults = 0;
    int maxScanRows = 0;
    int maxLockTime = 0;
};
