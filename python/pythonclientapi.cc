// The native adapter: the attribute table, connection, environment, tunables, conversion, and the
// command road (run, the command variables, lock release, Z8Exception).
#include "python/pythonclientapi.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include "client/client.h"
#include "python/pysigint.h"
#include "support/casemode.h"
#include "support/charsetapi.h"
#include "support/charsetcvt.h"
#include "support/debugout.h"
#include "support/environmentstore.h"
#include "support/error.h"
#include "support/hostfacts.h"
#include "support/interrupthandlers.h"
#include "support/strarray.h"
#include "support/tunables.h"
#include "support/workinterrupt.h"

namespace {

PyObject* Text(const StrPtr& s) {
    return PyUnicode_DecodeUTF8(s.Text(), s.Length(), "replace");
}
PyObject* TextOrNone(const char* s) {
    if (!s) Py_RETURN_NONE;
    return PyUnicode_DecodeUTF8(s, Py_ssize_t(strlen(s)), "replace");
}

// The interpreter's version in the program-name suffix is the running one.
void ProgSuffix(StrBuf& out) {
    // Py_GetVersion() starts with the running interpreter's "major.minor.micro" and a space. It
    // formats its text on every call, so the suffix is made once.
    static const StrBuf suffix = [] {
        const char* version = Py_GetVersion();
        StrBuf s;
        s << " [PY";
        s.Append(version, (uint32_t)strcspn(version, " "));
        s << "/Z8PY2023.1/API2023.1/2468153]";
        return s;
    }();
    out << suffix;
}

// Counts a call of the adapter as running for one scope: while the lock is released for it,
// the adapter's other methods see the adapter busy and keep out.
class BusyScope {
public:
    explicit BusyScope(int& depth) : depth(depth) { ++depth; }
    ~BusyScope() { --depth; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    int& depth;
};

// The value a tunable reads now.
int TunableValue(int index) {
    return Tunables::Get(index);
}

// The Ctrl-C scope of one call that releases the interpreter lock (connect, run): all its native
// work answers to it, and the transfer workers its command starts follow it. It reads the
// process's flag and, on the interpreter's main thread only, the interpreter's SIGINT flag
// (InterruptHandlers::CtrlCPressed): a call on another thread runs to its end.
class CallCtrlC : public WorkInterrupt {
public:
    CallCtrlC() : WorkInterrupt([](void*) { return InterruptHandlers::CtrlCPressed(); }, nullptr) {}
};

}  // namespace

int PythonInterruptWatch::IsAlive() {
    if (Interrupted()) return 0;
    // The transport asks before each wait, twice per small command: the coarse clock (a few
    // milliseconds' steps) answers from memory, where the precise one reads the hardware clock,
    // and a tenth of a second needs no more.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    const int64_t now = int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    // A SIGINT that native work took is handed over at once: the work stopped for it.
    if (now - lastCheck >= 100 || SigintTaken() || WorkInterrupt::Pending()) {
        lastCheck = now;
        GilScope gil;
        // A SIGINT is taken as the call's Ctrl-C first (signals come to the main thread only),
        // so that the call's scope says so to all the call does, its workers among it; then the
        // interpreter's handler runs for it, once, and the wait ends.
        SigintTake();
        const bool ctrlC = WorkInterrupt::Ask();
        if (SigintHandOver() < 0) Keep();
        if (ctrlC || Interrupted()) return 0;
        if (PyErr_CheckSignals() < 0) {
            Keep();
            return 0;
        }
    }
    return ui.HasHandler() ? ui.IsAlive() : 1;
}

void PythonInterruptWatch::Keep() {
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    if (value && trace) PyException_SetTraceback(value, trace);
    Py_XDECREF(type);
    Py_XDECREF(trace);
    exception.Reset(value);
}

void PythonInterruptWatch::Settle(bool workInterrupted) {
    if (Interrupted()) return;
    // A SIGINT that came while the work ran and that nothing took (no wait looked after it,
    // no work asked) is taken now: it ends the call as one the work took does, and is not
    // left for the interpreter to raise after the call has returned.
    SigintTake();
    if (SigintHandOver() < 0) {
        Keep();
    } else if (workInterrupted) {
        // Ctrl-C ended the work, and no handler raised for it: what the work left is no result,
        // so the call ends as interrupted all the same.
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        Keep();
    }
}

bool PythonInterruptWatch::Raise() {
    if (!Interrupted()) return false;
    PyObject* value = exception.Release();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(value)), value);
    Py_DECREF(value);
    return true;
}

PythonClientAPI::PythonClientAPI() : enviro(std::make_unique<EnvironmentStore>()) {
    SetProgName("unnamed z8-python script");
    client.SetBreak(&watch);
    client.SetProtocol("specstring", "");
    // The client made its own store a moment ago from the same process state in the same steps
    // (the working directory, then the configuration files from there up): this one starts as
    // its copy instead of reading the same settings files again.
    Client* own = client.GetClientObject();
    if (own->GetCwd().Length()) {
        enviro->CopyState(*own->GetEnviro());
    } else {
        StrBuf cwd;
        HostFacts::GetCwd(cwd, enviro.get());
        if (cwd.Length()) enviro->LoadConfig(cwd);
    }
    HostFacts::GetTicketFile(ticketFile, enviro.get());
    if (const char* t = enviro->Get("Z8TICKETS")) ticketFile.Set(t);
    if (const char* cs = enviro->Get("Z8CHARSET")) {
        StrBuf name(cs);
        if (SetCharset(name.Text()) < 0) PyErr_Clear();
    }
}

PythonClientAPI::~PythonClientAPI() {
    if (debug.level > 3) fprintf(stderr, "Destructor PythonClientAPI::~PythonClientAPI called\n");
    client.SetBreak(nullptr);  // the watch goes before the connection does
    if (flags & F_CONNECTED) {
        Error e;
        client.Final(&e);
    }
}

int PythonClientAPI::Traverse(visitproc visit, void* arg) const {
    if (int r = debug.Traverse(visit, arg)) return r;
    if (int r = watch.Traverse(visit, arg)) return r;
    if (int r = specs.Traverse(visit, arg)) return r;
    return ui.Traverse(visit, arg);
}

void PythonClientAPI::ClearReferences() {
    watch.Forget();
    ui.ClearReferences();
    specs.ClearReferences();
    debug.ClearReferences();
}

int PythonClientAPI::RefuseWhileRunning(const char* what) {
    StrBuf t;
    t << "Can't " << what << " while a command is running.";
    PyErr_SetString(Z8Classes.exception, t.Text());
    return -1;
}

// ---- connection ----

PyObject* PythonClientAPI::Connect() {
    debug.Trace(1, "[Z8] Connecting to Quarlane");
    if (depth) return RefuseWhileRunning("connect"), nullptr;
    if (flags & F_CONNECTED) {
        if (PyErr_WarnEx(PyExc_UserWarning, "Z8.connect() - Quarlane client already connected!",
                         1) < 0)
            return nullptr;
        Py_RETURN_NONE;
    }
    if (flags & F_TRACK) client.SetProtocol("track", "");
    flags &= ~(F_CONNECTED | F_SERVERVARS | F_UNICODE | F_NOCASE);
    reconnect = false;
    Error e;
    watch.Forget();
    bool interrupted;
    {
        // The lock is released while connecting so that other Python threads (a server in this
        // process among them) go on.
        BusyScope busy(depth);
        CallCtrlC ctrlC;
        {
            GilRelease unlocked;
            client.Init(&e);
        }
        interrupted = ctrlC.Interrupted();
    }
    watch.Settle(interrupted);
    if (watch.Interrupted()) {
        // Ctrl-C while connecting: no connection, and the KeyboardInterrupt.
        if (e.GetSeverity() < E_WARN) FinalUnlocked();
        watch.Raise();
        return nullptr;
    }
    if (e.GetSeverity() < E_WARN) {
        flags |= F_CONNECTED;
        Py_RETURN_NONE;
    }
    if (exceptionLevel) {
        Except("Z8.connect()", e);
        return nullptr;
    }
    Py_RETURN_FALSE;
}

PyObject* PythonClientAPI::EnableExtensions() {
    if (depth) return RefuseWhileRunning("enable_extensions"), nullptr;
    Error e;
    client.EnableExtensions(&e);
    if (e.Test()) {
        Except("Z8.enable_extensions()", e);
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* PythonClientAPI::DisableExtensions() {
    if (depth) return RefuseWhileRunning("disable_extensions"), nullptr;
    client.DisableExtensions();
    Py_RETURN_NONE;
}

void PythonClientAPI::FinalUnlocked() {
    Error e;
    BusyScope busy(depth);
    GilRelease unlocked;
    client.Final(&e);
}

PyObject* PythonClientAPI::Disconnect() {
    debug.Trace(1, "[Z8] Disconnect");
    if (depth) return RefuseWhileRunning("disconnect"), nullptr;
    if (!(flags & F_CONNECTED)) {
        if (PyErr_WarnEx(PyExc_UserWarning, "Z8.disconnect() - Not connected!", 1) < 0)
            return nullptr;
        Py_RETURN_NONE;
    }
    FinalUnlocked();
    flags &= ~(F_CONNECTED | F_SERVERVARS | F_UNICODE | F_NOCASE);
    reconnect = false;
    specs.Reset();
    ui.Results().Reset();
    ui.SetAlive(1);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* PythonClientAPI::Connected() {
    if ((flags & F_CONNECTED) && reconnect) Py_RETURN_TRUE;  // a new connection at the next run
    if ((flags & F_CONNECTED) && !depth && client.Dropped()) {
        PyRef r(Disconnect());
        if (!r) return nullptr;
        Py_RETURN_FALSE;
    }
    if ((flags & F_CONNECTED)) Py_RETURN_TRUE;
    Py_RETURN_FALSE;
}

// ---- environment, tunables, conversion ----

PyObject* PythonClientAPI::Env(const char* name) {
    return TextOrNone(enviro->Get(name));
}

PyObject* PythonClientAPI::SetEnv(const char* name, const char* value) {
    Error e;
    enviro->Set(name, value, &e);
    if (e.GetSeverity() < E_WARN) Py_RETURN_TRUE;
    if (e.GetSeverity() == E_WARN) {
        // A warning comes with a value that was stored: the caller hears of it, and the call
        // succeeded.
        StrBuf text;
        e.Fmt(text, 0);
        if (PyErr_WarnEx(PyExc_UserWarning, text.Text(), 1) < 0) return nullptr;
        Py_RETURN_TRUE;
    }
    if (exceptionLevel) {
        Except("Z8.set_env()", e);
        return nullptr;
    }
    Py_RETURN_FALSE;
}

PyObject* PythonClientAPI::SetTunable(const char* name, const char* value) {
    int index = Tunables::GetIndex(name);
    if (index < 0) {
        PyErr_Format(PyExc_TypeError, "Unknown tunable '%s'", name);
        return nullptr;
    }
    int before = TunableValue(index);
    StrBuf set;
    set << name << "=" << value;
    Tunables::Set(set.Text());
    return PyLong_FromLong(before);
}

PyObject* PythonClientAPI::GetTunable(const char* name) {
    int index = Tunables::GetIndex(name);
    if (index < 0) {
        PyErr_Format(PyExc_TypeError, "Unknown tunable '%s'", name);
        return nullptr;
    }
    return PyLong_FromLong(TunableValue(index));
}

// Failures at exception level 0 set a plain Python exception: a method that fails must always
// leave one pending, but only the levels above 0 raise Z8Exception.
static void FailPlain(PyObject* type, const char* text) {
    PyErr_SetString(type, text);
}

PyObject* PythonClientAPI::Convert(const char* charset, PyObject* textObj) {
    debug.Trace(1, "[Z8] Convert");
    StrBuf msg;
    int id = CharSetApi::Lookup(charset);
    if (id < 0) {
        msg << "Unknown or unsupported charset: " << charset;
        if (exceptionLevel)
            Except("Z8.__convert", msg.Text());
        else
            FailPlain(PyExc_ValueError, msg.Text());
        return nullptr;
    }
    PyRef s(PyObject_Str(textObj));
    if (!s) return nullptr;
    Py_ssize_t len = 0;
    const char* u = PyUnicode_AsUTF8AndSize(s.Get(), &len);
    if (!u) return nullptr;
    if (id == 1) return PyBytes_FromStringAndSize(u, len);
    std::unique_ptr<CharSetCvt> cvt = CharSetCvt::Create(1, id);
    if (!cvt) {
        msg << "Cannot convert to charset: " << charset;
        if (exceptionLevel)
            Except("Z8.__convert", msg.Text());
        else
            FailPlain(PyExc_ValueError, msg.Text());
        return nullptr;
    }
    size_t outLen = 0;
    const char* out = cvt->FastCvt(u, size_t(len), &outLen);
    if (out && !cvt->LastErr()) return PyBytes_FromStringAndSize(out, Py_ssize_t(outLen));
    if (!exceptionLevel) return PyBytes_FromStringAndSize(out ? out : "", out ? outLen : 0);
    switch (cvt->LastErr()) {
        case 1:
            msg << "Translation of file content failed";
            break;
        case 2:
            msg << "Partial character in translation";
            break;
        default:
            msg << "Cannot convert to charset: " << charset;
    }
    Except("Z8.__convert", msg.Text());
    return nullptr;
}

int PythonClientAPI::SetCharset(const char* name) {
    StrBuf t;
    t << "[Z8] Setting charset: " << name;
    debug.Trace(1, t.Text());
    int id = 0;
    if (*name) {
        id = CharSetApi::Lookup(name);
        if (id < 0) {
            StrBuf msg;
            msg << "Unknown or unsupported charset: " << name;
            if (exceptionLevel)
                Except("Z8.charset", msg.Text());
            else
                FailPlain(PyExc_ValueError, msg.Text());
            return -1;
        }
    }
    client.SetCharset(name);
    if (!*name || !strcmp(name, "none"))
        client.SetTrans(0, 0, 0, 0);
    else
        client.SetTrans(1, id, 1, 1);
    return 0;
}

// ---- Z8Exception ----

void PythonClientAPI::Except(const char* function, const Error& e) {
    StrBuf text;
    e.Fmt(text, Error::EF_NEWLINE);
    Except(function, text.Text());
}

void PythonClientAPI::Except(const char* function, const char* message) {
    StrBuf text, errText, warnText;
    text << "[" << function << "] " << message;
    Z8Result& r = ui.Results();
    Z8Result::FmtErrors("[Error]: ", r.errors.Get(), errText);
    Z8Result::FmtErrors("[Warning]: ", r.warnings.Get(), warnText);
    if (errText.Length()) text << "\n" << errText;
    if (exceptionLevel >= 2 && warnText.Length())
        text << "\n" << warnText << "\n\n";
    else if (errText.Length())
        text << "\n\n";
    PyRef str(Text(text));
    if (!str) return;
    if (apiLevel > 67) {
        PyRef errs = r.errors ? r.errors : PyRef(PyList_New(0));
        PyRef warns = r.warnings ? r.warnings : PyRef(PyList_New(0));
        if (!errs || !warns) return;
        PyRef value(PyList_New(3));
        if (!value) return;
        PyList_SET_ITEM(value.Get(), 0, str.Release());
        PyList_SET_ITEM(value.Get(), 1, errs.Release());
        PyList_SET_ITEM(value.Get(), 2, warns.Release());
        PyErr_SetObject(Z8Classes.exception, value.Get());
    } else {
        PyErr_SetObject(Z8Classes.exception, str.Get());
    }
}

// ---- forms ----

PyObject* PythonClientAPI::ParseSpec(const char* type, const char* text) {
    const StrPtr* known = specs.GetSpecDef(type);
    if (!known) {
        if (!exceptionLevel) Py_RETURN_FALSE;
        StrBuf msg;
        msg << "No spec definition for " << type << " objects.";
        Except("Z8.parse_spec()", msg.Text());
        return nullptr;
    }
    size_t length = strlen(text);
    if (length > StrBuf::MaxLength) {
        PyErr_SetString(PyExc_OverflowError, "form text too long");
        return nullptr;
    }
    // A copy: making the form object runs Python code, which may let a command change the
    // definitions.
    StrBuf definition(*known);
    Error e;
    PyRef spec = specs.ParseToSpec(definition, StrPtr(text, uint32_t(length)), &e);
    if (spec) return spec.Release();
    if (!e.Test()) return nullptr;
    if (!exceptionLevel) Py_RETURN_FALSE;
    StrBuf msg;
    e.Fmt(msg, Error::EF_NEWLINE);
    Except("Z8.parse_spec()", msg.Text());
    return nullptr;
}

PyObject* PythonClientAPI::FormatSpec(const char* type, PyObject* dict) {
    if (!specs.GetSpecDef(type)) {
        if (!exceptionLevel) Py_RETURN_FALSE;
        StrBuf msg;
        msg << "No spec definition for " << type << " objects.";
        Except("Z8.format_spec()", msg.Text());
        return nullptr;
    }
    Error e;
    PyRef text = specs.FormatSpec(type, dict, &e);
    if (text) return text.Release();
    if (!e.Test()) return nullptr;
    if (!exceptionLevel) Py_RETURN_NONE;
    StrBuf msg;
    e.Fmt(msg, 0);
    Except("Z8.format_spec()", msg.Text());
    return nullptr;
}

PyObject* PythonClientAPI::DefineSpec(const char* type, const char* definition) {
    size_t length = strlen(definition);
    if (length > StrBuf::MaxLength) {
        PyErr_SetString(PyExc_OverflowError, "definition too long");
        return nullptr;
    }
    specs.AddSpecDef(type, StrPtr(definition, uint32_t(length)));
    Py_RETURN_TRUE;
}

// ---- running commands ----

PyObject* PythonClientAPI::Run(const char* command, int argc, const char* const* argv) {
    // A command's callbacks (handler, input, logger ...) may raise on any thread; the first
    // exception is kept until the command is over and then raised here, in place of a result.
    if (depth) return RunCommand(command, argc, argv);
    debug.DropCaptured();
    PyRef result;
    {
        PythonDebug::CaptureScope capture(debug);
        result.Reset(RunCommand(command, argc, argv));
    }
    if (!debug.HasCaptured()) return result.Release();
    result.Reset();
    PyErr_Clear();
    debug.RestoreCaptured();
    return nullptr;
}

PyObject* PythonClientAPI::RunCommand(const char* command, int argc, const char* const* argv) {
    // The command as text, for the log and for the exception's message; made only for them.
    auto commandText = [&](StrBuf& out) {
        out << "\"z8 " << command;
        for (int i = 0; i < argc; ++i) out << " " << argv[i];
        out << "\"";
    };
    if (debug.level >= 1) {
        StrBuf t;
        t << "[Z8] Executing ";
        commandText(t);
        debug.Log(1, "info", t);
    }
    if (depth) {
        if (PyErr_WarnEx(PyExc_UserWarning, "Z8.run() - Can't execute nested Quarlane commands.",
                         1) < 0)
            return nullptr;
        Py_RETURN_FALSE;
    }
    ui.Results().Reset();
    specs.StartCommand();
    if (PyErr_Occurred()) return nullptr;
    ui.SetAlive(1);
    ui.SetCommand(command);
    if ((flags & F_CONNECTED) && reconnect) {
        // Ctrl-C ended the last command and its connection.
        flags &= ~F_CONNECTED;
        FinalUnlocked();
        PyRef r(Connect());
        if (!r) return nullptr;
    }
    if (!(flags & F_CONNECTED)) {
        if (exceptionLevel) {
            Except("Z8.run()", "not connected.");
            return nullptr;
        }
        Py_RETURN_FALSE;
    }
    watch.Forget();
    bool interrupted;
    {
        BusyScope busy(depth);
        CallCtrlC ctrlC;
        RunCmd(command, argc, argv);
        interrupted = ctrlC.Interrupted();
    }
    watch.Settle(interrupted);
    if (watch.Interrupted()) {
        // Ctrl-C: the command is over, and the connection it broke is replaced at the next
        // run; the KeyboardInterrupt is what the program sees.
        reconnect = true;
        debug.DropCaptured();
        watch.Raise();
        return nullptr;
    }

    PyObject* handler = ui.GetHandler();
    if (handler && handler != Py_None && client.Dropped() && !ui.IsAlive()) {
        flags &= ~F_CONNECTED;
        FinalUnlocked();
        PyRef r(Connect());
        if (!r) debug.CaptureException();
    }
    // A connection that broke during the command (a fatal client error, the server gone) is
    // over: the adapter says so instead of sending nothing on it from now on.
    if ((flags & F_CONNECTED) && client.Dropped()) {
        FinalUnlocked();
        flags &= ~(F_CONNECTED | F_SERVERVARS | F_UNICODE | F_NOCASE);
    }
    if (debug.RestoreCaptured()) return nullptr;
    if (PyErr_Occurred()) return nullptr;

    Z8Result& r = ui.Results();
    StrBuf msg;
    if (PyList_GET_SIZE(r.errors.Get()) && exceptionLevel) {
        msg << "Errors during command execution( ";
        commandText(msg);
        msg << " )";
        Except("Z8#run", msg.Text());
        if (r.fatal && (flags & F_CONNECTED)) {
            FinalUnlocked();
            flags &= ~(F_CONNECTED | F_SERVERVARS | F_UNICODE | F_NOCASE);
        }
        return nullptr;
    }
    if (PyList_GET_SIZE(r.warnings.Get()) && exceptionLevel >= 2) {
        msg << "Warnings during command execution( ";
        commandText(msg);
        msg << " )";
        Except("Z8#run", msg.Text());
        return nullptr;
    }
    PyObject* out = r.output.Release();
    r.output.Reset(PyList_New(0));
    if (!r.output) {
        Py_DECREF(out);
        return nullptr;
    }
    return out;
}

static void ReadServerVars(ClientApi& client, int& serverLevel, uint8_t& flags);

void PythonClientAPI::SetProgName(const char* name) {
    prog.Set(name);
    progSent.Set(prog);
    ProgSuffix(progSent);
    progChanged = true;
}

void PythonClientAPI::RunCmd(const char* command, int argc, const char* const* argv) {
    if (progChanged) {
        client.SetProg(&progSent);
        progChanged = false;
    }
    if (version.Length()) client.SetVersion(version.Text());
    // Most commands send these: their names go with their lengths, with nothing to measure.
    auto setFlag = [this](std::string_view name) {
        client.SetVar(StrPtr(name.data(), uint32_t(name.size())), StrPtr("", 0));
    };
    if (flags & F_TAGGED) setFlag("tag");
    if ((flags & F_STREAMS) && apiLevel >= 70) setFlag("enableStreams");
    if ((flags & F_GRAPH) && apiLevel >= 82) setFlag("enableGraph");
    if (maxResults) client.SetVar("maxResults", maxResults);
    if (maxScanRows) client.SetVar("maxScanRows", maxScanRows);
    if (maxLockTime) client.SetVar("maxLockTime", maxLockTime);
    if (ui.GetProgress() && ui.GetProgress() != Py_None) client.SetVar("progress", "1");

    GilRelease unlocked;
    client.SetArgv(argc, argv);
    client.Run(command, &ui);
    if (!(flags & F_SERVERVARS)) ReadServerVars(client, serverLevel, flags);
}

// The server facts are read after the first command of a connection.
static void ReadServerVars(ClientApi& client, int& serverLevel, uint8_t& flags) {
    if (StrPtr* s = client.GetProtocol("server2")) serverLevel = atoi(s->Text());
    if (client.GetProtocol("nocase")) flags |= PythonClientAPI::F_NOCASE;
    if (StrPtr* u = client.GetProtocol("unicode"); u && atoi(u->Text()))
        flags |= PythonClientAPI::F_UNICODE;
    flags |= PythonClientAPI::F_SERVERVARS;
}

bool PythonClientAPI::LoadServerVars() {
    if (!(flags & F_CONNECTED)) {
        PyErr_SetString(Z8Classes.exception, "Not connected to a Quarlane server");
        return false;
    }
    if (!(flags & F_SERVERVARS)) {
        PyRef r(Run("info", 0, nullptr));
        if (!r) return false;
        if (!(flags & F_SERVERVARS)) ReadServerVars(client, serverLevel, flags);
    }
    return true;
}

// ---- attributes ----

// One attribute of the adapter: its Python type, how it reads and how it is written.
struct PythonClientAPI::Attribute {
    enum Kind { Int, String, Object };
    // The value being written, as the attribute's kind takes it.
    struct Value {
        int number = 0;
        const char* text = nullptr;
        PyObject* object = nullptr;
    };
    const char* name;
    Kind kind;
    PyObject* (*get)(PythonClientAPI&);          // a new reference, or null with an exception
    int (*set)(PythonClientAPI&, const Value&);  // 0 or -1; null when read only
    // A setting the running command's connection reads: it may not change under it.
    bool connection = false;
};

namespace {

using Attr = PythonClientAPI::Attribute;
using Value = const Attr::Value&;

PyObject* Int(long v) {
    return PyLong_FromLong(v);
}

void SetBit(uint8_t& flags, uint8_t bit, int v) {
    if (v)
        flags |= bit;
    else
        flags &= uint8_t(~bit);
}

// An int setting of the adapter that is read and written as it stands.
template <int PythonClientAPI::*Field>
struct Plain {
    static PyObject* Get(PythonClientAPI& a) { return Int(a.*Field); }
    static int Set(PythonClientAPI& a, Value v) {
        a.*Field = v.number;
        return 0;
    }
};

// A bit of the adapter's flags read and written as 0 or 1.
template <uint8_t PythonClientAPI::*Flags, uint8_t Bit>
struct FlagBit {
    static PyObject* Get(PythonClientAPI& a) { return Int((a.*Flags & Bit) != 0); }
    static int Set(PythonClientAPI& a, Value v) {
        SetBit(a.*Flags, Bit, v.number);
        return 0;
    }
};

}  // namespace

std::span<const PythonClientAPI::Attribute> PythonClientAPI::Attributes() {
    using A = PythonClientAPI;
    // In the order __members__ lists them: the int attributes, the strings, the objects.
    static const Attribute table[] = {
        {"tagged", Attr::Int, FlagBit<&A::flags, F_TAGGED>::Get, FlagBit<&A::flags, F_TAGGED>::Set},
        {"api_level", Attr::Int, Plain<&A::apiLevel>::Get,
         [](A& a, Value v) {
             a.apiLevel = v.number;
             a.client.SetProtocol("api", StrInt(int64_t(v.number)).Text());
             return 0;
         }},
        {"maxresults", Attr::Int, Plain<&A::maxResults>::Get, Plain<&A::maxResults>::Set},
        {"maxscanrows", Attr::Int, Plain<&A::maxScanRows>::Get, Plain<&A::maxScanRows>::Set},
        {"maxlocktime", Attr::Int, Plain<&A::maxLockTime>::Get, Plain<&A::maxLockTime>::Set},
        {"exception_level", Attr::Int, Plain<&A::exceptionLevel>::Get,
         Plain<&A::exceptionLevel>::Set},
        {"debug", Attr::Int, [](A& a) { return Int(a.debug.level); },
         [](A& a, Value v) {
             a.debug.level = v.number;
             DebugOut::SetDebug(v.number >= 9 ? "rpc=5" : "rpc=0");
             return 0;
         }},
        {"track", Attr::Int, FlagBit<&A::flags, F_TRACK>::Get,
         [](A& a, Value v) {
             if (a.flags & F_CONNECTED) {
                 PyErr_SetString(Z8Classes.exception,
                                 "Can't change tracking once you've connected.");
                 return -1;
             }
             SetBit(a.flags, F_TRACK, v.number);
             a.ui.SetTracking(v.number != 0);
             return 0;
         }},
        {"streams", Attr::Int, FlagBit<&A::flags, F_STREAMS>::Get,
         FlagBit<&A::flags, F_STREAMS>::Set},
        {"graph", Attr::Int, FlagBit<&A::flags, F_GRAPH>::Get, FlagBit<&A::flags, F_GRAPH>::Set},
        {"case_folding", Attr::Int, [](A&) { return Int(CaseMode); },
         [](A&, Value v) {
             CaseMode = v.number;
             return 0;
         }},

        {"charset", Attr::String, [](A& a) { return Text(a.client.GetCharset()); },
         [](A& a, Value v) { return a.SetCharset(v.text); }, true},
        {"client", Attr::String, [](A& a) { return Text(a.client.GetClient()); },
         [](A& a, Value v) {
             a.client.SetClient(v.text);
             return 0;
         },
         true},
        {"z8config_file", Attr::String, [](A& a) { return TextOrNone(a.client.GetConfig()); },
         nullptr},
        {"z8enviro_file", Attr::String,
         [](A& a) { return TextOrNone(a.enviro->GetEnviroFilePath()); },
         [](A& a, Value v) {
             a.enviro->SetEnviroFile(v.text);
             a.enviro->Reload();
             return 0;
         },
         true},
        {"cwd", Attr::String, [](A& a) { return Text(a.client.GetCwd()); },
         [](A& a, Value v) {
             a.client.SetCwd(v.text);
             a.enviro->LoadConfig(StrBuf(v.text));
             return 0;
         },
         true},
        {"host", Attr::String, [](A& a) { return Text(a.client.GetHost()); },
         [](A& a, Value v) {
             a.client.SetHost(v.text);
             return 0;
         },
         true},
        {"ignore_file", Attr::String, [](A& a) { return Text(a.client.GetIgnoreFile()); },
         [](A& a, Value v) {
             a.client.SetIgnoreFile(v.text);
             return 0;
         },
         true},
        {"language", Attr::String, [](A& a) { return Text(a.client.GetLanguage()); },
         [](A& a, Value v) {
             a.client.SetLanguage(v.text);
             return 0;
         },
         true},
        {"port", Attr::String, [](A& a) { return Text(a.client.GetPort()); },
         [](A& a, Value v) {
             if (a.flags & F_CONNECTED) {
                 PyErr_SetString(Z8Classes.exception, "Can't change port once you've connected.");
                 return -1;
             }
             a.client.SetPort(v.text);
             return 0;
         },
         true},
        {"prog", Attr::String, [](A& a) { return Text(a.prog); },
         [](A& a, Value v) {
             a.SetProgName(v.text);
             return 0;
         }},
        {"ticket_file", Attr::String, [](A& a) { return Text(a.ticketFile); },
         [](A& a, Value v) {
             a.client.SetTicketFile(v.text);
             a.ticketFile.Set(v.text);
             return 0;
         },
         true},
        {"password", Attr::String, [](A& a) { return Text(a.client.GetPassword()); },
         [](A& a, Value v) {
             a.client.SetPassword(v.text);
             return 0;
         },
         true},
        {"user", Attr::String, [](A& a) { return Text(a.client.GetUser()); },
         [](A& a, Value v) {
             a.client.SetUser(v.text);
             return 0;
         },
         true},
        {"version", Attr::String, [](A& a) { return Text(a.version); },
         [](A& a, Value v) {
             a.version.Set(v.text);
             return 0;
         }},
        {"PATCHLEVEL", Attr::String, [](A&) { return TextOrNone("2509188"); }, nullptr},
        {"OS", Attr::String, [](A&) { return TextOrNone("LINUXX64"); }, nullptr},
        {"encoding", Attr::String, [](A& a) { return Text(a.specs.GetEncoding()); },
         [](A& a, Value v) {
             a.specs.SetEncoding(v.text);
             return 0;
         }},

        {"input", Attr::Object, [](A& a) { return Py_NewRef(a.ui.GetInput()); },
         [](A& a, Value v) {
             a.debug.Trace(1, "[Z8] Received input for next command");
             a.debug.Trace(2, "[Z8] SetInput()");
             a.ui.SetInput(v.object);
             return 0;
         }},
        {"resolver", Attr::Object, [](A& a) { return Py_NewRef(a.ui.GetResolver()); },
         [](A& a, Value v) {
             a.debug.Trace(1, "[Z8] Received resolver used for resolve");
             a.debug.Trace(2, "[Z8] SetResolver()");
             a.ui.SetResolver(v.object);
             return 0;
         }},
        {"handler", Attr::Object, [](A& a) { return Py_NewRef(a.ui.GetHandler()); },
         [](A& a, Value v) { return a.SetHandler(v.object); }},
        {"progress", Attr::Object, [](A& a) { return Py_NewRef(a.ui.GetProgress()); },
         [](A& a, Value v) {
             a.debug.Trace(1, "[Z8] Received progress object");
             PyRef r(a.ui.SetProgress(v.object));
             return r ? 0 : -1;
         }},
        {"errors", Attr::Object, [](A& a) { return a.ui.Results().errors.NewRef(); }, nullptr},
        {"warnings", Attr::Object, [](A& a) { return a.ui.Results().warnings.NewRef(); }, nullptr},
        {"messages", Attr::Object, [](A& a) { return a.ui.Results().messages.NewRef(); }, nullptr},
        {"z8config_files", Attr::Object, [](A& a) { return a.ConfigFiles(); }, nullptr},
        {"track_output", Attr::Object, [](A& a) { return a.ui.Results().track.NewRef(); }, nullptr},
        {"__members__", Attr::Object,
         [](A& a) {
             a.debug.Trace(1, "[Z8] GetMembers");
             return Members();
         },
         nullptr},
        {"server_level", Attr::Object,
         [](A& a) { return a.LoadServerVars() ? Int(a.serverLevel) : nullptr; }, nullptr},
        {"server_case_insensitive", Attr::Object,
         [](A& a) { return a.LoadServerVars() ? PyBool_FromLong(a.flags & F_NOCASE) : nullptr; },
         nullptr},
        {"server_unicode", Attr::Object,
         [](A& a) { return a.LoadServerVars() ? PyBool_FromLong(a.flags & F_UNICODE) : nullptr; },
         nullptr},
        {"logger", Attr::Object, [](A& a) { return a.debug.logger.NewRef(); },
         [](A& a, Value v) {
             a.debug.logger = PyRef::Borrow(v.object);
             return 0;
         }},
    };
    return table;
}

const PythonClientAPI::Attribute* PythonClientAPI::FindAttribute(const char* name) {
    // Attribute writes and keyword arguments find their row here.
    static const std::unordered_map<std::string_view, const Attribute*> byName = [] {
        std::unordered_map<std::string_view, const Attribute*> m;
        for (const Attribute& a : Attributes()) m.emplace(a.name, &a);  // the first of a name
        return m;
    }();
    auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

std::vector<PythonClientAPI::AttributeName> PythonClientAPI::AttributeNames() {
    std::vector<AttributeName> names;
    for (const Attribute& a : Attributes())
        if (FindAttribute(a.name) == &a) names.push_back({a.name, &a});  // the first of a name
    return names;
}

PyObject* PythonClientAPI::GetAttr(const Attribute& a) {
    return a.get(*this);
}

PyObject* PythonClientAPI::Members() {
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const Attribute& a : Attributes()) {
        PyRef s(PyUnicode_FromString(a.name));
        if (!s || PyList_Append(list.Get(), s.Get()) < 0) return nullptr;
    }
    return list.Release();
}

PyObject* PythonClientAPI::ConfigFiles() {
    debug.Trace(1, "[Z8] GetConfigFiles");
    const StrArray& files = client.GetConfigs();
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (int i = 0; i < files.Count(); ++i) {
        PyRef s(Text(*files.Get(i)));
        if (!s || PyList_Append(list.Get(), s.Get()) < 0) return nullptr;
    }
    return list.Release();
}

int PythonClientAPI::SetHandler(PyObject* value) {
    debug.Trace(1, "[Z8] Received iterator object");
    debug.Trace(2, "[Z8] SetIterator()");
    if (value != Py_None) {
        int is = PyObject_IsInstance(value, Z8Classes.outputHandler);
        if (is < 0) return -1;
        if (!is) {
            PyErr_SetString(PyExc_TypeError, "Iterator must be an instance of Z8.Iterator.");
            return -1;
        }
    }
    if (depth) return RefuseWhileRunning("change the handler");
    ui.SetHandler(value);
    ui.SetAlive(1);
    return 0;
}

// An int attribute must fit a signed 32-bit int.
static bool IntValue(PyObject* value, int& out) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow || v < INT_MIN || v > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "integer attribute out of the 32-bit range");
        return false;
    }
    out = int(v);
    return true;
}

bool PythonClientAPI::SetTyped(const Attribute* a, const char* name, PyObject* value,
                               const char* what, int& rc) {
    Attribute::Value v;
    if (PyLong_Check(value)) {
        if (!a || a->kind != Attribute::Int || !a->set) {
            PyErr_Format(PyExc_AttributeError, "No integer %s with name %s", what, name);
            rc = -1;
        } else {
            rc = IntValue(value, v.number) ? a->set(*this, v) : -1;
        }
        return true;
    }
    if (!PyUnicode_Check(value)) return false;
    v.text = PyUnicode_AsUTF8(value);
    if (!v.text) {
        rc = -1;
    } else if (!a || a->kind != Attribute::String || !a->set) {
        PyErr_Format(PyExc_AttributeError, "No string %s with name %s", what, name);
        rc = -1;
    } else if (a->connection && depth) {
        rc = RefuseWhileRunning("change connection settings");
    } else {
        rc = a->set(*this, v);
    }
    return true;
}

int PythonClientAPI::SetAttr(const char* name, PyObject* value) {
    if (!value) {
        PyErr_Format(PyExc_AttributeError, "Cannot delete attribute %s", name);
        return -1;
    }
    const Attribute* a = FindAttribute(name);
    if (a && a->kind == Attribute::Object && a->set) {
        Attribute::Value v;
        v.object = value;
        return a->set(*this, v);
    }
    int rc = 0;
    if (SetTyped(a, name, value, "attribute", rc)) return rc;
    PyRef s(PyObject_Str(value));
    const char* t = s ? PyUnicode_AsUTF8(s.Get()) : nullptr;
    if (!t) return -1;
    PyErr_Format(PyExc_AttributeError, "Cannot set attribute : %s with value %s", name, t);
    return -1;
}

// Keyword values that are neither int nor str are passed over.
int PythonClientAPI::InitKeywords(PyObject* kwds) {
    if (!kwds || !PyDict_Check(kwds)) return 0;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwds, &pos, &key, &value)) {
        const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key)
                           : PyBytes_Check(key) ? PyBytes_AsString(key)
                                                : nullptr;
        if (!name) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "keywords must be strings");
            return -1;
        }
        int rc = 0;
        if (SetTyped(FindAttribute(name), name, value, "keyword", rc) && rc) return rc;
    }
    return 0;
}
