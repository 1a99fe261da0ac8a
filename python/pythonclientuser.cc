// The Python client user: results of a command as Python objects, collected or handed to the
// output handler. Every slot takes the interpreter lock itself, since the client library may
// call it from any thread; once a callback has raised, no further Python code runs for the
// command and the exception waits in the debug record until run re-raises it.
#include "python/pythonclientuser.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include "client/client.h"
#include "python/pythonclientprogress.h"
#include "python/pythonclienttransfer.h"
#include "python/pythonmessage.h"
#include "python/specmanager.h"
#include "spec/specdatatable.h"
#include "spec/specdef.h"
#include "support/msgclient.h"
#include "support/strdict.h"

Z8Result::Z8Result(SpecManager* specs, PythonDebug* debug) : specs(specs), debug(debug) {}

// Five lists are renewed here, and fatal is cleared.
void Z8Result::Reset() {
    // A list that is still empty and that nobody else holds is as good as a new one. Written
    // out per list: this runs before every command.
    auto renew = [](PyRef& list) {
        // A list is reused only when it is empty and its count is 1. If the program kept the
        // previous command's output list, the count is 2, so a new list is made and the program's
        // list keeps its items.
        if (!list || Py_REFCNT(list.Get()) != 1 || PyList_GET_SIZE(list.Get()))
            list.Reset(PyList_New(0));
    };
    renew(output);
    renew(warnings);
    renew(errors);
    renew(messages);
    renew(track);
    // A failed PyList_New leaves that list null. Every AddOutput into it then returns -1, and the
    // callers keep the error.
    if (!output || !warnings || !errors || !messages || !track) {
        fprintf(stderr, "[Z8Result::Z8Result] Error creating lists\n");
        debug->CaptureException();
    }
    fatal = 0;
}

// The string comes from SpecManager. A null result returns -1 with the creation's exception
// pending.
int Z8Result::AddOutput(PyObject* list, const char* text, size_t length) {
    PyRef o = specs->CreatePythonString(text, length);
    if (!o) return -1;
    return AddOutput(list, o.Get());
}

// A null list or object gives -1 without raising anything here. A failing PyList_Append gives -1
// with its exception pending.
int Z8Result::AddOutput(PyObject* list, PyObject* object) {
    if (!list || !object) return -1;
    return PyList_Append(list, object);
}

// Each message goes to the list for its severity: E_INFO and below go to output, E_WARN to
// warnings, and the rest to errors. Its Z8Message always goes to messages as well. An out-of-range
// severity counts as E_FATAL and sets fatal. If the text cannot be appended, nothing is logged and
// no Z8Message is made.
int Z8Result::AddError(const Error& e) {
    StrBuf text;
    e.Fmt(text, 0);
    static const char* const levels[] = {"info", "info", "warning", "error", "critical"};
    int sev = e.GetSeverity();
    if (sev < 0 || sev > E_FATAL) sev = E_FATAL;
    PyObject* list = sev <= E_INFO ? output.Get() : sev == E_WARN ? warnings.Get() : errors.Get();
    if (sev == E_FATAL) fatal = 1;
    if (AddOutput(list, text.Text(), text.Length()) < 0) return -1;
    debug->Log(1, levels[sev], text);
    PyRef msg = NewZ8Message(e, specs);
    if (!msg) return -1;
    return AddOutput(messages.Get(), msg.Get());
}

// Each item is written as "\n\t", then the prefix, then the item's repr. With prefix "E: " and
// items "a" and "b", out is "\n\tE: 'a'\n\tE: 'b'". When repr or its UTF-8 fails, the error is
// cleared and only the prefix is written for that item.
void Z8Result::FmtErrors(const char* prefix, PyObject* list, StrBuf& out) {
    out.Clear();
    if (!list) return;
    Py_ssize_t n = PyList_Size(list);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyRef r(PyObject_Repr(PyList_GET_ITEM(list, i)));
        out.Append("\n\t");
        out.Append(prefix);
        if (!r) {
            PyErr_Clear();
            continue;
        }
        Py_ssize_t len = 0;
        const char* u = PyUnicode_AsUTF8AndSize(r.Get(), &len);
        if (!u) {
            PyErr_Clear();
            continue;
        }
        out.Append(u, uint32_t(len));
    }
}

// The lists exist from construction onward, and the transfer lets Ctrl-C and a cancel reach the
// workers of parallel transfers.
PythonClientUser::PythonClientUser(PythonDebug* debug, SpecManager* specs)
    : ClientUser(0, -1), specs(specs), debug(debug), results(specs, debug) {
    results.Reset();
    SetTransfer(std::make_unique<PythonClientTransfer>(this, debug));
}

PythonClientUser::~PythonClientUser() = default;

// The result is the integer the handler method returns. Any failure, including a captured earlier
// one, a missing method or a result that is not an int, gives -1 with the exception kept.
int PythonClientUser::CallHandler(Method method, PyObject* object) {
    if (debug->HasCaptured()) return -1;
    // The names are made once, interned, and kept for the process's life: a call for each
    // result then makes neither the name nor a bound method.
    static const char* const texts[] = {"outputInfo", "outputText", "outputBinary", "outputStat",
                                        "outputMessage"};
    // texts must stay in the order of Method's values, since the enum indexes both arrays. The
    // names are shared by every adapter, and callers hold the lock, so they are filled one at a
    // time.
    static PyObject* names[std::size(texts)] = {};
    PyObject*& name = names[size_t(method)];
    if (!name && !(name = PyUnicode_InternFromString(texts[size_t(method)]))) {
        debug->CaptureException();
        return -1;
    }
    PyRef r(PyObject_CallMethodOneArg(handler.Get(), name, object));
    if (!r) {
        debug->CaptureException();
        return -1;
    }
    // A result such as None makes PyLong_AsLong raise TypeError, which is kept like a failed call.
    long v = PyLong_AsLong(r.Get());
    if (v == -1 && PyErr_Occurred()) {
        debug->CaptureException();
        return -1;
    }
    return int(v);
}

// The handler's result is read as bits. Bit 1 means the handler took the object, so it is not
// appended to output. Bit 2 stops the command through SetAlive(0). For example, 0 appends and goes
// on, 1 only goes on, and 3 takes the object and stops. On failure the command stops, but the
// object is still kept in output.
void PythonClientUser::CallOutputMethod(Method method, PyRef object) {
    // A null object means its conversion raised. That exception is kept, and the command stops.
    if (!object) {
        debug->CaptureException();
        SetAlive(0);
        return;
    }
    if (handler.IsNone() || !handler) {
        if (results.AddOutput(results.output.Get(), object.Get()) < 0) debug->CaptureException();
        return;
    }
    int r = CallHandler(method, object.Get());
    if (r == -1) {
        SetAlive(0);
        if (results.AddOutput(results.output.Get(), object.Get()) < 0) debug->CaptureException();
        return;
    }
    if (r & 2) SetAlive(0);
    if (!(r & 1) && results.AddOutput(results.output.Get(), object.Get()) < 0)
        debug->CaptureException();
}

// With no handler, AddError files the message by severity. With a handler, messages below E_WARN
// go to outputInfo as plain text, and anything not taken is appended only to output, not to
// messages. Warnings and errors go to outputMessage as Z8Message objects, and if not taken they
// are filed by AddError.
void PythonClientUser::ProcessMessage(Error* err) {
    if (handler.IsNone() || !handler) {
        if (results.AddError(*err) < 0) debug->CaptureException();
        return;
    }
    if (err->GetSeverity() < E_WARN) {
        StrBuf text;
        err->Fmt(text, 0);
        PyRef o = specs->CreatePythonString(text);
        if (!o) {
            debug->CaptureException();
            SetAlive(0);
            return;
        }
        int r = CallHandler(Method::OutputInfo, o.Get());
        if (r == -1)
            SetAlive(0);
        else if (r & 2)
            SetAlive(0);
        if ((r == -1 || !(r & 1)) && results.AddOutput(results.output.Get(), o.Get()) < 0)
            debug->CaptureException();
        return;
    }
    PyRef msg = NewZ8Message(*err, specs);
    if (!msg) {
        debug->CaptureException();
        SetAlive(0);
        return;
    }
    int r = CallHandler(Method::OutputMessage, msg.Get());
    if (r == -1)
        SetAlive(0);
    else if (r & 2)
        SetAlive(0);
    if ((r == -1 || !(r & 1)) && results.AddError(*err) < 0) debug->CaptureException();
}

// Tracing is shared by Message and HandleError, and only the prefix differs. The formatted text is
// made only at level 3 or above.
void PythonClientUser::TraceAndProcess(const char* slot, const char* prefix, Error* err) {
    GilScope gil;
    debug->Trace(2, slot);
    if (debug->level >= 3) {
        StrBuf t, text;
        err->Fmt(text, 0);
        t << prefix << "[" << Error::SeverityName(err->GetSeverity()) << "] " << text;
        debug->Trace(3, t.Text());
    }
    ProcessMessage(err);
}

void PythonClientUser::Message(Error* err) {
    TraceAndProcess("[Z8] Message()", "... ", err);
    // The file given to the editor (client-EditData) must not outlive the server's verdict.
    SettleEditedFileAfter(*err);
}

void PythonClientUser::HandleError(Error* err) {
    TraceAndProcess("[Z8] HandleError()", "... ... ", err);
}

// A null text becomes an empty string, so the handler always receives a string.
void PythonClientUser::OutputInfo(char level, const char* text) {
    GilScope gil;
    debug->Trace(2, "[Z8] OutputInfo()");
    if (debug->level >= 3) {
        StrBuf t;
        t << "... [";
        t.Append(&level, 1);
        t << "] " << (text ? text : "");
        debug->Trace(3, t.Text());
    }
    CallOutputMethod(Method::OutputInfo, specs->CreatePythonString(text, text ? strlen(text) : 0));
}

// A negative length is treated as 0.
void PythonClientUser::OutputText(const char* data, int length) {
    GilScope gil;
    size_t n = length > 0 ? size_t(length) : 0;
    debug->Trace(2, "[Z8] OutputText()");
    if (debug->level >= 3) {
        StrBuf t;
        t << "... [" << StrInt(int64_t(n)) << "]";
        t.Append(data, uint32_t(n));
        debug->Trace(3, t.Text());
    }
    // While tracking, a block starting with "--- " is split into lines that go to the track list
    // instead of the handler. In "--- a\n--- b\n", p starts at 4, the first newline at 5 adds "a",
    // and p becomes 10 (past the newline and the next "--- "); the newline at 11 adds "b". A line
    // too short to hold text past its "--- ", such as an empty line, empties track and puts the
    // whole block into output as one string.
    if (tracking && n > 4 && !memcmp(data, "--- ", 4)) {
        size_t p = 4;
        for (size_t i = 4; i < n; ++i) {
            if (data[i] != '\n') continue;
            if (i <= p) {
                results.track.Reset(PyList_New(0));
                if (!results.track || results.AddOutput(results.output.Get(), data, n) < 0)
                    debug->CaptureException();
                return;
            }
            if (results.AddOutput(results.track.Get(), data + p, i - p) < 0) {
                debug->CaptureException();
                return;
            }
            p = i + 5;
        }
        return;
    }
    CallOutputMethod(Method::OutputText, specs->CreatePythonString(data, n));
}

// The hex dump is made only at level 4, with 16 bytes per line. "%#06X" prints 255 as "0X00FF";
// with the space and the terminator that is 8 characters, the size of hex.
void PythonClientUser::OutputBinary(const char* data, int length) {
    GilScope gil;
    size_t n = length > 0 ? size_t(length) : 0;
    debug->Trace(2, "[Z8] OutputBinary()");
    if (debug->level >= 4) {
        StrBuf t;
        char hex[8];
        for (size_t i = 0; i < n; ++i) {
            if (i % 16 == 0) t << (i ? "\n... " : "... ");
            snprintf(hex, sizeof hex, "%#06X ", unsigned(static_cast<unsigned char>(data[i])));
            t << hex;
        }
        debug->Trace(4, t.Text());
    }
    CallOutputMethod(Method::OutputBinary, PyRef(PyBytes_FromStringAndSize(data, Py_ssize_t(n))));
}

void PythonClientUser::OutputStat(StrDict* dict) {
    GilScope gil;
    PyRef converted;
    if (debug->level < 3) {
        // Converted first and told apart while converting: a record that is no form (nearly
        // every one) costs a single pass over its variables. At level 3 and above the
        // conversion traces each value, so the traces keep their order below.
        SpecManager::FormVars seen;
        converted = specs->StrDictToDict(dict, &seen);
        if (converted && !seen.specdef) {
            debug->Trace(2, "[Z8] OutputStat() - Converting to dict");
            CallOutputMethod(Method::OutputStat, std::move(converted));
            return;
        }
        // A failed conversion is decided and made again as below, which raises the same error
        // unless the dictionary is a form (forms are not converted this way).
        if (!converted) PyErr_Clear();
    }
    // A form comes with its definition, and as text ("data") or as tagged fields
    // ("specFormatted"); the definition is filed under the running command's name.
    const StrPtr* def = dict->GetVar("specdef");
    // The record's own definition is used for parsing and for the Z8 Spec object below.
    const bool hasDef = def != nullptr;
    StrBuf specdef;
    if (hasDef) specdef.Set(*def);
    const bool formatted = dict->GetVar("specFormatted") != nullptr;
    const StrPtr* data = dict->GetVar("data");
    // The definition is filed under the command's name even when the record is then returned as a
    // plain dict.
    if (hasDef) specs->AddSpecDef(command.Text(), specdef);
    if (!hasDef || (!data && !formatted)) {
        debug->Trace(2, "[Z8] OutputStat() - Converting to dict");
        CallOutputMethod(Method::OutputStat,
                         converted ? std::move(converted) : specs->StrDictToDict(dict));
        return;
    }
    if (debug->HasCaptured()) return;  // making a form object runs Python code
    std::optional<SpecDataTable> table;
    if (data) {
        debug->Trace(2, "[Z8] OutputStat() - parsing form");
        Error e;
        SpecDef sd(specdef, StrPtr(), &e);
        // table holds the parsed fields, and dict then points into it. table lives to the end of
        // the function, so StrDictToSpec can read them.
        if (!e.Test()) sd.Parse(*data, &table.emplace(), &e, false);
        if (e.Test()) {
            // A definition or parse error is reported as an error of the command, through the
            // handler or the error lists, and no object is output.
            HandleError(&e);
            return;
        }
        dict = table->Dict();
    }
    debug->Trace(2, "[Z8] OutputStat() - Converting to Z8::Spec object");
    CallOutputMethod(Method::OutputStat, specs->StrDictToSpec(dict, specdef));
}

// Whether input was found does not matter here, because TakeInput already warned or kept the
// error.
void PythonClientUser::InputData(StrBuf* buffer, Error* e) {
    TakeInput(buffer, e);
}

// From a tuple or list, one item is taken, and input becomes the rest. Any other object is given
// whole on every prompt. With ("a", "b"), the first prompt gets "a" and input becomes ("b",); then
// "b"; then the empty tuple gives the warning and false. False means no input was given. True is
// returned even when an exception was kept, with buffer left as it was.
bool PythonClientUser::TakeInput(StrBuf* buffer, Error* e) {
    GilScope gil;
    debug->Trace(2, "[Z8] InputData(). Using supplied input");
    if (debug->HasCaptured()) return false;
    PyRef item;
    PyObject* in = input.Get();
    if (in && PyTuple_Check(in)) {
        if (PyTuple_GET_SIZE(in) > 0) {
            item = PyRef::Borrow(PyTuple_GET_ITEM(in, 0));
            input.Reset(PyTuple_GetSlice(in, 1, PyTuple_GET_SIZE(in)));
        }
    } else if (in && PyList_Check(in)) {
        if (PyList_GET_SIZE(in) > 0) {
            item = PyRef::Borrow(PyList_GET_ITEM(in, 0));
            input.Reset(PyList_GetSlice(in, 1, PyList_GET_SIZE(in)));
        }
    } else {
        item = PyRef::Borrow(in);
    }
    // A failed slice leaves input null. The error is kept, and input falls back to None.
    if (!input) {
        debug->CaptureException();
        input = PyRef::None();
        return false;
    }
    if (!item || item.IsNone()) {
        if (PyErr_WarnEx(PyExc_UserWarning,
                         "[Z8] Expected user input, found none. Missing call to Z8.input ?", 1) < 0)
            debug->CaptureException();
        return false;
    }
    if (PyDict_Check(item.Get())) {
        // A form: written as form text under the definition the server's request carries, or
        // else the one known for the command's form type (none: the Error says so).
        Client* client = GetActiveClient();
        if (const StrPtr* def = client ? client->GetVar("specdef") : nullptr)
            specs->AddSpecDef(command.Text(), *def);
        StrBuf text;
        if (!specs->SpecToString(command.Text(), item.Get(), text, e)) {
            debug->CaptureException();
            return true;
        }
        if (!e->Test()) buffer->Set(text);
        return true;
    }
    if (PyBytes_Check(item.Get())) {
        Py_ssize_t n = PyBytes_GET_SIZE(item.Get());
        // StrBuf lengths are uint32_t, so a longer bytes object raises OverflowError instead of
        // being truncated.
        if (size_t(n) > StrBuf::MaxLength) {
            PyErr_SetString(PyExc_OverflowError, "input too long");
            debug->CaptureException();
            return true;
        }
        buffer->Set(PyBytes_AS_STRING(item.Get()), uint32_t(n));
        return true;
    }
    // Other objects are written as their str(); the int 5, for example, gives "5".
    PyRef s(PyObject_Str(item.Get()));
    if (!s) {
        debug->CaptureException();
        return true;
    }
    Py_ssize_t len = 0;
    const char* u = PyUnicode_AsUTF8AndSize(s.Get(), &len);
    if (!u) {
        debug->CaptureException();
        return true;
    }
    buffer->Set(u, uint32_t(len));
    return true;
}

// The trace is made under a lock of its own because TakeInput takes the lock itself.
void PythonClientUser::Prompt(const StrPtr& msg, StrBuf& reply, int noEcho, Error* e) {
    {
        GilScope gil;
        StrBuf t;
        t << "[Z8] Prompt(): " << msg;
        debug->Trace(2, t.Text());
    }
    // Within an input-answered resolve, a missing reply becomes an end-of-input error, so the
    // resolve loop ends instead of prompting again.
    if (!TakeInput(&reply, e) && resolving) e->Set(MsgClient::EofReadingTerminal);
}

// When inputHeld is false, Finished returns without taking the lock.
void PythonClientUser::Finished() {
    if (!inputHeld.load(std::memory_order_relaxed)) return;
    GilScope gil;
    if (!input.IsNone()) debug->Trace(2, "[Z8] Cleaning up saved input");
    input = PyRef::None();
    inputHeld.store(false, std::memory_order_relaxed);
}

// The reporter takes its reference under the lock. Init takes the lock itself, so it runs after
// the scope ends. With no progress object there is no reporter.
std::unique_ptr<ClientProgress> PythonClientUser::CreateProgress(int type) {
    debug->Trace(1, "[Z8] CreateProgress()");
    std::unique_ptr<PythonClientProgress> reporter;
    {
        GilScope gil;
        if (progress.IsNone() || !progress) return nullptr;
        reporter = std::make_unique<PythonClientProgress>(progress.Get(), debug);
    }
    reporter->Init(type);
    return reporter;
}

// Only None counts as no progress object here, and the lock is not taken.
int PythonClientUser::ProgressIndicator() {
    debug->Trace(1, "[Z8] ProgressIndicator()");
    return progress.IsNone() ? 0 : 1;
}

// The four program objects and the five result lists are visited.
int PythonClientUser::Traverse(visitproc visit, void* arg) const {
    for (const PyRef* r : {&input, &resolver, &handler, &progress, &results.output,
                           &results.warnings, &results.errors, &results.messages, &results.track})
        Py_VISIT(r->Get());
    return 0;
}

// The result lists stay. Only the program's objects are set to None, which breaks a cycle through
// them.
void PythonClientUser::ClearReferences() {
    input = PyRef::None();
    inputHeld.store(false, std::memory_order_relaxed);
    resolver = PyRef::None();
    handler = PyRef::None();
    progress = PyRef::None();
}

// None removes the progress object, and any other value must be a Z8.Progress. SetAlive(1) undoes
// an earlier cancel.
PyObject* PythonClientUser::SetProgress(PyObject* p) {
    debug->Trace(2, "[Z8] SetProgress()");
    if (p != Py_None) {
        int is = PyObject_IsInstance(p, Z8Classes.progress);
        if (is < 0) return nullptr;
        if (!is) {
            PyErr_SetString(PyExc_TypeError, "Progress must be an instance of Z8.Progress.");
            return nullptr;
        }
    }
    progress = PyRef::Borrow(p);
    SetAlive(1);
    Py_RETURN_TRUE;
}
