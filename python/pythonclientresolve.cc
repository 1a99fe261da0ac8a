// The resolve and diff slots of PythonClientUser (the rest is pythonclientuser.cc): a resolve
// is put to the program's resolver object as a Z8MergeData or Z8ActionMergeData, or, with no
// resolver, answered from the input by the interactive loops; the built-in diff's lines join
// the command's output.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "client/client.h"
#include "client/clientactionresolve.h"
#include "client/clientdiff.h"
#include "client/clientmerge.h"
#include "python/pythonclientuser.h"
#include "python/pythonmergedata.h"
#include "python/specmanager.h"
#include "support/filesys.h"
#include "support/msgsupp.h"
#include "support/workinterrupt.h"

namespace {

const char* const noResolver =
    "[Z8::Resolve] Resolve called with no resolver and no input -> skipping resolve";

// The hints by status: what the automatic resolve would choose.
const char* Hint(int status) {
    static const char* const hints[] = {"q", "s", "am", "e", "at", "ay"};
    return status >= 0 && status <= 5 ? hints[status] : nullptr;
}

// A variable of the server's call being handled, or empty.
StrPtr CallVar(ClientUser* ui, const char* name) {
    Client* client = ui->GetActiveClient();
    StrPtr* v = client ? client->GetVar(name) : nullptr;
    return v ? *v : StrPtr("", 0);
}

// Marks the client user as answering a resolve's prompts from the input, on every path.
class ResolvingScope {
public:
    explicit ResolvingScope(int& flag) : flag(flag) { flag = 1; }
    ~ResolvingScope() { flag = 0; }
    ResolvingScope(const ResolvingScope&) = delete;
    ResolvingScope& operator=(const ResolvingScope&) = delete;

private:
    int& flag;
};

}  // namespace

void PythonClientUser::Warn(const char* text) {
    if (PyErr_WarnEx(PyExc_UserWarning, text, 1) < 0) debug->CaptureException();
}

int PythonClientUser::ResolverAnswer(PyObject* answer, bool allowEdit, bool allowBytes) {
    const char* text = nullptr;
    Py_ssize_t n = 0;
    if (PyUnicode_Check(answer)) {
        text = PyUnicode_AsUTF8AndSize(answer, &n);
        if (!text) {
            debug->CaptureException();
            return CMS_QUIT;
        }
    } else if (allowBytes && PyBytes_Check(answer)) {
        text = PyBytes_AS_STRING(answer);
        n = PyBytes_GET_SIZE(answer);
    } else {
        Warn("[Z8::Resolve] Illegal response : Expected String");
        return CMS_QUIT;
    }
    StrPtr reply(text, uint32_t(n));
    struct {
        const char* text;
        int status;
    } const answers[] = {{"ay", CMS_YOURS}, {"at", CMS_THEIRS}, {"am", CMS_MERGED},
                         {"ae", CMS_EDIT},  {"s", CMS_SKIP},    {"q", CMS_QUIT}};
    for (const auto& a : answers)
        if (reply == a.text && (allowEdit || a.status != CMS_EDIT)) return a.status;
    StrBuf warning;
    warning << "[Z8::Resolve] Illegal response : '" << reply << "', skipping resolve";
    Warn(warning.Text());
    return CMS_QUIT;
}

int PythonClientUser::FromInput(const std::function<int()>& loop) {
    if (input.IsNone() || !input) {
        Warn(noResolver);
        return CMS_QUIT;
    }
    ResolvingScope answeredFromInput(resolving);
    GilRelease unlocked;
    return loop();
}

int PythonClientUser::Resolve(ClientMerge* merge, Error* e) {
    GilScope gil;
    debug->Trace(2, "[Z8] Resolve()");
    if (debug->HasCaptured()) return CMS_QUIT;
    if (resolver.IsNone() || !resolver) return FromInput([&] { return merge->Resolve(e); });

    int suggested;
    {
        GilRelease unlocked;
        suggested = merge->AutoResolve(CMF_FORCE);
    }
    if (debug->HasCaptured()) return CMS_QUIT;
    debug->Trace(2, "[Z8] MkMergeInfo()");
    auto data = std::make_unique<PythonMergeData>();
    data->ui = this;
    data->hint.Set(Hint(suggested) ? Hint(suggested) : "");
    data->merge = merge;
    data->yourName.Set(CallVar(this, "yourName"));
    data->theirName.Set(CallVar(this, "theirName"));
    data->baseName.Set(CallVar(this, "baseName"));
    PyRef info = NewZ8MergeData(std::move(data));
    if (!info) {
        PyErr_Clear();
        Warn("[Z8::Resolve] Failed to create object in MkMergeInfo");
        info = PyRef::None();
    }
    PyRef answer(PyObject_CallMethod(resolver.Get(), "resolve", "O", info.Get()));
    // The program may keep the object; from now on it no longer reaches the merge.
    DetachZ8MergeData(info.Get());
    if (!answer) {
        debug->CaptureException();
        return CMS_QUIT;
    }
    return ResolverAnswer(answer.Get(), true, false);
}

int PythonClientUser::Resolve(ClientActionResolve* resolve, int preview, Error* e) {
    GilScope gil;
    debug->Trace(2, "[Z8] Resolve(Action)");
    if (debug->HasCaptured()) return CMS_QUIT;
    if (resolver.IsNone() || !resolver) return FromInput([&] { return resolve->Resolve(0, e); });

    int suggested = resolve->AutoResolve(CMF_FORCE);
    const char* hint = suggested == CMS_EDIT ? nullptr : Hint(suggested);
    if (!hint) {
        fprintf(stderr, "Unknown autoMerge result %d encountered\n", suggested);
        hint = "q";
    }
    debug->Trace(2, "[Z8] MkActionMergeInfo()");
    auto data = std::make_unique<PythonActionMergeData>();
    data->ui = this;
    data->hint.Set(hint);
    data->mergeAction = resolve->actionMerge;
    data->yoursAction = resolve->actionYours;
    data->theirAction = resolve->actionTheirs;
    data->type = resolve->actionType;
    PyObject* out = results.output.Get();
    Py_ssize_t n = out ? PyList_GET_SIZE(out) : 0;
    data->info = n ? PyRef::Borrow(PyList_GET_ITEM(out, n - 1)) : PyRef::None();
    PyRef info = NewZ8ActionMergeData(std::move(data));
    if (!info) {
        PyErr_Clear();
        Warn("[Z8::Resolve] Failed to create object in MkMergeInfo");
        info = PyRef::None();
    }
    PyRef answer(PyObject_CallMethod(resolver.Get(), "actionResolve", "O", info.Get()));
    if (!answer) {
        debug->CaptureException();
        return CMS_QUIT;
    }
    return ResolverAnswer(answer.Get(), false, true);
}

void PythonClientUser::Diff(FileSys* f1, FileSys* f2, int doPage, const char* flags, Error* e) {
    debug->Trace(2, "[Z8] Diff() - comparing files");
    if (!IsTextKind(f1->GetType()) || !IsTextKind(f2->GetType())) {
        if (f1->ContentsDiffer(f2, e) && !e->Test()) {
            GilScope gil;
            if (results.AddOutput(results.output.Get(), "(... files differ ...)", 22) < 0)
                debug->CaptureException();
        }
        return;
    }

    // The differences come back line by line: through file 1's type, or as the UTF-8 they are
    // in when unicode files were compared.
    StrBuf text;
    ClientDiff::DiffText(f1, f2, flags, text, e);
    if (e->Test()) return;

    GilScope gil;
    const char* p = text.Text();
    const char* end = p + text.Length();
    for (int lines = 1; p < end && !debug->HasCaptured(); ++lines) {
        // Ctrl-C ends the output of a long diff too (the command then ends as interrupted).
        if (!(lines & 4095) && WorkInterrupt::Ask()) {
            e->Set(MsgSupp::ReadInterrupted) << f1->Path();
            return;
        }
        const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
        const char* stop = nl ? nl : end;
        if (results.AddOutput(results.output.Get(), p, size_t(stop - p)) < 0)
            debug->CaptureException();
        p = nl ? nl + 1 : end;
    }
}
