// The native adapter: attribute tables, connection, environment, tunables, conversion, and the
// command road (run, the command variables, lock release, Z8Exception).
#include "python/pythonclientapi.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "support/casemode.h"
#include "support/charsetapi.h"
#include "support/charsetcvt.h"
#include "support/debugout.h"
#include "support/environmentstore.h"
#include "support/error.h"
#include "support/hostfacts.h"
#include "support/strdict.h"
#include "support/tunables.h"

namespace {

const char* const intNames[] = {"tagged",      "api_level",       "maxresults",  "maxscanrows",
                                "maxlocktime", "exception_level", "debug",       "track",
                                "streams",     "graph",           "case_folding"};
const char* const strNames[] = {
    "charset",    "client", "z8config_file", "z8enviro_file", "cwd",      "host", "ignore_file",
    "language",   "port",   "prog",          "ticket_file",   "password", "user", "version",
    "PATCHLEVEL", "OS",     "encoding"};
const char* const objNames[] = {"input",          "resolver",       "handler",
                                "progress",       "errors",         "warnings",
                                "messages",       "z8config_files", "track_output",
                                "__members__",    "server_level",   "server_case_insensitive",
                                "server_unicode", "logger"};

template <size_t N>
bool In(const char* const (&table)[N], const char* name) {
    for (const char* n : table)
        if (!strcmp(n, name)) return true;
    return false;
}

// Read-only names of each table (no setter).
bool ReadOnlyString(const char* n) {
    return !strcmp(n, "z8config_file") || !strcmp(n, "PATCHLEVEL") || !strcmp(n, "OS");
}
bool ReadOnlyObject(const char* n) {
    return !strcmp(n, "errors") || !strcmp(n, "warnings") || !strcmp(n, "messages") ||
           !strcmp(n, "z8config_files") || !strcmp(n, "track_output") ||
           !strcmp(n, "__members__") || !strcmp(n, "server_level") ||
           !strcmp(n, "server_case_insensitive") || !strcmp(n, "server_unicode");
}

PyObject* Text(const StrPtr& s) {
    return PyUnicode_DecodeUTF8(s.Text(), s.Length(), "replace");
}
PyObject* TextOrNone(const char* s) {
    if (!s) Py_RETURN_NONE;
    return PyUnicode_DecodeUTF8(s, Py_ssize_t(strlen(s)), "replace");
}

// The interpreter's version in the program-name suffix is the running one.
void ProgSuffix(StrBuf& out) {
    // Py_GetVersion() starts with the running interpreter's "major.minor.micro" and a space.
    const char* version = Py_GetVersion();
    out << " [PY";
    out.Append(version, (uint32_t)strcspn(version, " "));
    out << "/Z8PY2023.1/API2023.1/2468153]";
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

}  // namespace

PythonClientAPI::PythonClientAPI() : enviro(std::make_unique<EnvironmentStore>()) {
    client.SetProtocol("specstring", "");
    StrBuf cwd;
    HostFacts::GetCwd(cwd, enviro.get());
    if (cwd.Length()) enviro->LoadConfig(cwd);
    HostFacts::GetTicketFile(ticketFile, enviro.get());
    if (const char* t = enviro->Get("Z8TICKETS")) ticketFile.Set(t);
    if (const char* cs = enviro->Get("Z8CHARSET")) {
        StrBuf name(cs);
        if (SetCharset(name.Text()) < 0) PyErr_Clear();
    }
}

PythonClientAPI::~PythonClientAPI() {
    if (debug.level > 3) fprintf(stderr, "Destructor PythonClientAPI::~PythonClientAPI called\n");
    if (flags & F_CONNECTED) {
        Error e;
        client.Final(&e);
    }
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
    Error e;
    {
        // The lock is released while connecting so that other Python threads (a server in this
        // process among them) go on.
        BusyScope busy(depth);
        GilRelease unlocked;
        client.Init(&e);
    }
    if (e.GetSeverity() < E_WARN) {
        if (!ui.GetHandler() || ui.GetHandler() == Py_None)
            client.SetBreak(nullptr);
        else
            client.SetBreak(&ui);
        flags |= F_CONNECTED;
        Py_RETURN_NONE;
    }
    if (exceptionLevel) {
        StrBuf text;
        e.Fmt(text, Error::EF_NEWLINE);
        Except("Z8.connect()", text.Text());
        return nullptr;
    }
    Py_RETURN_FALSE;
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
    specs.Reset();
    ui.Results().Reset();
    ui.SetAlive(1);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* PythonClientAPI::Connected() {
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
    if (exceptionLevel) {
        StrBuf text;
        e.Fmt(text, Error::EF_NEWLINE);
        Except("Z8.set_env()", text.Text());
        return nullptr;
    }
    Py_RETURN_FALSE;
}

PyObject* PythonClientAPI::SetTunable(const char* name, const char* value) {
    int index = Tunables::GetIndex(name);
    if (index < 0 || index >= TUNABLE_COUNT) {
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
    if (index < 0 || index >= TUNABLE_COUNT) {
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
    StrBuf cmdText;
    cmdText << "\"z8 " << command;
    for (int i = 0; i < argc; ++i) cmdText << " " << argv[i];
    cmdText << "\"";
    {
        StrBuf t;
        t << "[Z8] Executing " << cmdText;
        debug.Log(1, "info", t);
    }
    if (depth) {
        if (PyErr_WarnEx(PyExc_UserWarning, "Z8.run() - Can't execute nested Quarlane commands.",
                         1) < 0)
            return nullptr;
        Py_RETURN_FALSE;
    }
    ui.Results().Reset();
    if (PyErr_Occurred()) return nullptr;
    ui.SetAlive(1);
    ui.SetCommand(command);
    if (!(flags & F_CONNECTED)) {
        if (exceptionLevel) {
            Except("Z8.run()", "not connected.");
            return nullptr;
        }
        Py_RETURN_FALSE;
    }
    {
        BusyScope busy(depth);
        RunCmd(command, argc, argv);
    }

    PyObject* handler = ui.GetHandler();
    if (handler && handler != Py_None && client.Dropped() && !ui.IsAlive()) {
        flags &= ~F_CONNECTED;
        FinalUnlocked();
        PyRef r(Connect());
        if (!r) debug.CaptureException();
    }
    if (debug.RestoreCaptured()) return nullptr;
    if (PyErr_Occurred()) return nullptr;

    Z8Result& r = ui.Results();
    StrBuf msg;
    if (PyList_GET_SIZE(r.errors.Get()) && exceptionLevel) {
        msg << "Errors during command execution( " << cmdText << " )";
        Except("Z8#run", msg.Text());
        if (r.fatal && (flags & F_CONNECTED)) {
            FinalUnlocked();
            flags &= ~(F_CONNECTED | F_SERVERVARS | F_UNICODE | F_NOCASE);
        }
        return nullptr;
    }
    if (PyList_GET_SIZE(r.warnings.Get()) && exceptionLevel >= 2) {
        msg << "Warnings during command execution( " << cmdText << " )";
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

void PythonClientAPI::RunCmd(const char* command, int argc, const char* const* argv) {
    StrBuf p(prog);
    ProgSuffix(p);
    client.SetProg(p.Text());
    if (version.Length()) client.SetVersion(version.Text());
    if (flags & F_TAGGED) client.SetVar("tag");
    if ((flags & F_STREAMS) && apiLevel >= 70) client.SetVar("enableStreams");
    if ((flags & F_GRAPH) && apiLevel >= 82) client.SetVar("enableGraph");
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

PyObject* PythonClientAPI::ServerAttr(const char* name) {
    if (!(flags & F_CONNECTED)) {
        PyErr_SetString(Z8Classes.exception, "Not connected to a Quarlane server");
        return nullptr;
    }
    if (!(flags & F_SERVERVARS)) {
        PyRef r(Run("info", 0, nullptr));
        if (!r) return nullptr;
        if (!(flags & F_SERVERVARS)) ReadServerVars(client, serverLevel, flags);
    }
    if (!strcmp(name, "server_level")) return PyLong_FromLong(serverLevel);
    if (!strcmp(name, "server_unicode")) return PyBool_FromLong(flags & F_UNICODE);
    return PyBool_FromLong(flags & F_NOCASE);
}

// ---- attribute tables ----

PyObject* PythonClientAPI::GetAttr(const char* name, bool& found) {
    found = true;
    if (In(intNames, name)) {
        long v = 0;
        if (!strcmp(name, "tagged"))
            v = (flags & F_TAGGED) != 0;
        else if (!strcmp(name, "api_level"))
            v = apiLevel;
        else if (!strcmp(name, "maxresults"))
            v = maxResults;
        else if (!strcmp(name, "maxscanrows"))
            v = maxScanRows;
        else if (!strcmp(name, "maxlocktime"))
            v = maxLockTime;
        else if (!strcmp(name, "exception_level"))
            v = exceptionLevel;
        else if (!strcmp(name, "debug"))
            v = debug.level;
        else if (!strcmp(name, "track"))
            v = (flags & F_TRACK) != 0;
        else if (!strcmp(name, "streams"))
            v = (flags & F_STREAMS) != 0;
        else if (!strcmp(name, "graph"))
            v = (flags & F_GRAPH) != 0;
        else if (!strcmp(name, "case_folding"))
            v = CaseMode;
        return PyLong_FromLong(v);
    }
    if (In(strNames, name)) {
        if (!strcmp(name, "charset")) return Text(client.GetCharset());
        if (!strcmp(name, "client")) return Text(client.GetClient());
        if (!strcmp(name, "z8config_file")) return TextOrNone(client.GetConfig());
        if (!strcmp(name, "z8enviro_file")) return TextOrNone(enviro->GetEnviroFilePath());
        if (!strcmp(name, "cwd")) return Text(client.GetCwd());
        if (!strcmp(name, "host")) return Text(client.GetHost());
        if (!strcmp(name, "ignore_file")) return Text(client.GetIgnoreFile());
        if (!strcmp(name, "language")) return Text(client.GetLanguage());
        if (!strcmp(name, "port")) return Text(client.GetPort());
        if (!strcmp(name, "prog")) return Text(prog);
        if (!strcmp(name, "ticket_file")) return Text(ticketFile);
        if (!strcmp(name, "password")) return Text(client.GetPassword());
        if (!strcmp(name, "user")) return Text(client.GetUser());
        if (!strcmp(name, "version")) return Text(version);
        if (!strcmp(name, "PATCHLEVEL")) return TextOrNone("2509188");
        if (!strcmp(name, "OS")) return TextOrNone("LINUXX64");
        return Text(specs.GetEncoding());
    }
    if (In(objNames, name)) {
        Z8Result& r = ui.Results();
        if (!strcmp(name, "input")) return Py_NewRef(ui.GetInput());
        if (!strcmp(name, "resolver")) return Py_NewRef(ui.GetResolver());
        if (!strcmp(name, "handler")) return Py_NewRef(ui.GetHandler());
        if (!strcmp(name, "progress")) return Py_NewRef(ui.GetProgress());
        if (!strcmp(name, "errors")) return r.errors.NewRef();
        if (!strcmp(name, "warnings")) return r.warnings.NewRef();
        if (!strcmp(name, "messages")) return r.messages.NewRef();
        if (!strcmp(name, "track_output")) return r.track.NewRef();
        if (!strcmp(name, "logger")) return debug.logger.NewRef();
        if (!strcmp(name, "__members__")) {
            debug.Trace(1, "[Z8] GetMembers");
            return Members();
        }
        if (!strcmp(name, "z8config_files")) {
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
        return ServerAttr(name);
    }
    found = false;
    return nullptr;
}

PyObject* PythonClientAPI::Members() {
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    auto add = [&](const char* n) {
        PyRef s(PyUnicode_FromString(n));
        return s && PyList_Append(list.Get(), s.Get()) == 0;
    };
    for (const char* n : intNames)
        if (!add(n)) return nullptr;
    for (const char* n : strNames)
        if (!add(n)) return nullptr;
    for (const char* n : objNames)
        if (!add(n)) return nullptr;
    return list.Release();
}

static void SetBit(uint8_t& flags, uint8_t bit, long v) {
    if (v)
        flags |= bit;
    else
        flags &= uint8_t(~bit);
}

bool PythonClientAPI::SetInt(const char* name, long v, int& rc) {
    rc = 0;
    if (!In(intNames, name)) return false;
    int i = int(v);
    if (!strcmp(name, "tagged"))
        SetBit(flags, F_TAGGED, i);
    else if (!strcmp(name, "api_level")) {
        apiLevel = i;
        client.SetProtocol("api", StrInt(int64_t(i)).Text());
    } else if (!strcmp(name, "maxresults"))
        maxResults = i;
    else if (!strcmp(name, "maxscanrows"))
        maxScanRows = i;
    else if (!strcmp(name, "maxlocktime"))
        maxLockTime = i;
    else if (!strcmp(name, "exception_level"))
        exceptionLevel = i;
    else if (!strcmp(name, "debug")) {
        debug.level = i;
        DebugOut::SetDebug(i >= 9 ? "rpc=5" : "rpc=0");
    } else if (!strcmp(name, "track")) {
        if (flags & F_CONNECTED) {
            PyErr_SetString(Z8Classes.exception, "Can't change tracking once you've connected.");
            rc = -1;
            return true;
        }
        SetBit(flags, F_TRACK, i);
        ui.SetTracking(i != 0);
    } else if (!strcmp(name, "streams"))
        SetBit(flags, F_STREAMS, i);
    else if (!strcmp(name, "graph"))
        SetBit(flags, F_GRAPH, i);
    else if (!strcmp(name, "case_folding")) {
        CaseMode = i;
    }
    return true;
}

// Settings that the running command's connection reads may not change under it.
static bool ConnectionSetting(const char* name) {
    return !strcmp(name, "charset") || !strcmp(name, "client") || !strcmp(name, "cwd") ||
           !strcmp(name, "host") || !strcmp(name, "ignore_file") || !strcmp(name, "language") ||
           !strcmp(name, "port") || !strcmp(name, "ticket_file") || !strcmp(name, "password") ||
           !strcmp(name, "user") || !strcmp(name, "z8enviro_file");
}

bool PythonClientAPI::SetString(const char* name, const char* v, int& rc) {
    rc = 0;
    if (!In(strNames, name) || ReadOnlyString(name)) return false;
    if (depth && ConnectionSetting(name)) {
        rc = RefuseWhileRunning("change connection settings");
        return true;
    }
    if (!strcmp(name, "charset"))
        rc = SetCharset(v);
    else if (!strcmp(name, "client"))
        client.SetClient(v);
    else if (!strcmp(name, "z8enviro_file")) {
        enviro->SetEnviroFile(v);
        enviro->Reload();
    } else if (!strcmp(name, "cwd")) {
        client.SetCwd(v);
        enviro->LoadConfig(StrBuf(v));
    } else if (!strcmp(name, "host"))
        client.SetHost(v);
    else if (!strcmp(name, "ignore_file"))
        client.SetIgnoreFile(v);
    else if (!strcmp(name, "language"))
        client.SetLanguage(v);
    else if (!strcmp(name, "port")) {
        if (flags & F_CONNECTED) {
            PyErr_SetString(Z8Classes.exception, "Can't change port once you've connected.");
            rc = -1;
        } else {
            client.SetPort(v);
        }
    } else if (!strcmp(name, "prog"))
        prog.Set(v);
    else if (!strcmp(name, "ticket_file")) {
        client.SetTicketFile(v);
        ticketFile.Set(v);
    } else if (!strcmp(name, "password"))
        client.SetPassword(v);
    else if (!strcmp(name, "user"))
        client.SetUser(v);
    else if (!strcmp(name, "version"))
        version.Set(v);
    else if (!strcmp(name, "encoding"))
        specs.SetEncoding(v);
    return true;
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
    client.SetBreak(value == Py_None ? nullptr : &ui);
    return 0;
}

bool PythonClientAPI::SetObject(const char* name, PyObject* value, int& rc) {
    rc = 0;
    if (!In(objNames, name) || ReadOnlyObject(name)) return false;
    if (!strcmp(name, "handler")) {
        rc = SetHandler(value);
    } else if (!strcmp(name, "input")) {
        debug.Trace(1, "[Z8] Received input for next command");
        debug.Trace(2, "[Z8] SetInput()");
        ui.SetInput(value);
    } else if (!strcmp(name, "resolver")) {
        debug.Trace(1, "[Z8] Received resolver used for resolve");
        debug.Trace(2, "[Z8] SetResolver()");
        ui.SetResolver(value);
    } else if (!strcmp(name, "progress")) {
        debug.Trace(1, "[Z8] Received progress object");
        PyRef r(ui.SetProgress(value));
        rc = r ? 0 : -1;
    } else if (!strcmp(name, "logger")) {
        debug.logger = PyRef::Borrow(value);
    }
    return true;
}

// An int attribute must fit a signed 32-bit int.
static bool IntValue(PyObject* value, long& out) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow || v < INT_MIN || v > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "integer attribute out of the 32-bit range");
        return false;
    }
    out = long(v);
    return true;
}

int PythonClientAPI::SetAttr(const char* name, PyObject* value) {
    if (!value) {
        PyErr_Format(PyExc_AttributeError, "Cannot delete attribute %s", name);
        return -1;
    }
    int rc = 0;
    if (SetObject(name, value, rc)) return rc;
    if (PyLong_Check(value)) {
        if (!In(intNames, name)) {
            PyErr_Format(PyExc_AttributeError, "No integer attribute with name %s", name);
            return -1;
        }
        long v;
        if (!IntValue(value, v)) return -1;
        SetInt(name, v, rc);
        return rc;
    }
    if (!PyUnicode_Check(value)) {
        PyRef s(PyObject_Str(value));
        const char* t = s ? PyUnicode_AsUTF8(s.Get()) : nullptr;
        if (!t) return -1;
        PyErr_Format(PyExc_AttributeError, "Cannot set attribute : %s with value %s", name, t);
        return -1;
    }
    const char* v = PyUnicode_AsUTF8(value);
    if (!v) return -1;
    if (!SetString(name, v, rc)) {
        PyErr_Format(PyExc_AttributeError, "No string attribute with name %s", name);
        return -1;
    }
    return rc;
}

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
        if (PyLong_Check(value)) {
            long v;
            if (!In(intNames, name)) {
                PyErr_Format(PyExc_AttributeError, "No integer keyword with name %s", name);
                return -1;
            }
            if (!IntValue(value, v)) return -1;
            SetInt(name, v, rc);
        } else if (PyUnicode_Check(value)) {
            const char* v = PyUnicode_AsUTF8(value);
            if (!v) return -1;
            if (!SetString(name, v, rc)) {
                PyErr_Format(PyExc_AttributeError, "No string keyword with name %s", name);
                return -1;
            }
        }
        if (rc) return rc;
    }
    return 0;
}
