// PythonClientUser: the client user of one adapter. It turns a command's results into Python
// objects and collects them in Z8Result or hands them to the program's output handler, answers
// input requests from the adapter's input, and tells the transport whether to go on.
#pragma once

#include <atomic>
#include <functional>

#include "client/clientuser.h"
#include "python/pyref.h"
#include "python/pythondebug.h"
#include "support/error.h"
#include "support/strbuf.h"

class SpecManager;

// The results of the last command: five lists and the fatal flag.
class Z8Result {
public:
    Z8Result(SpecManager* specs, PythonDebug* debug);

    // Five new empty lists; clears the fatal flag.
    void Reset();

    // Appends the text (None for a null text) as a Python text; 0, or -1 with an exception.
    int AddOutput(PyObject* list, const char* text, size_t length);
    int AddOutput(PyObject* list, PyObject* object);
    // Files one message by severity and adds a Z8Message for it; 0 or -1.
    int AddError(const Error& e);

    // out = "\n\t" prefix repr(element) for each element of the list.
    static void FmtErrors(const char* prefix, PyObject* list, StrBuf& out);

    PyRef output, warnings, errors, messages, track;
    int fatal = 0;

private:
    SpecManager* specs;
    PythonDebug* debug;
};

class PythonClientUser : public ClientUser, public KeepAlive {
public:
    PythonClientUser(PythonDebug* debug, SpecManager* specs);
    ~PythonClientUser() override;

    void InputData(StrBuf* buffer, Error* e) override;
    void HandleError(Error* err) override;
    void Message(Error* err) override;
    void OutputInfo(char level, const char* text) override;
    void OutputBinary(const char* data, int length) override;
    void OutputText(const char* data, int length) override;
    void OutputStat(StrDict* dict) override;
    void Prompt(const StrPtr& msg, StrBuf& reply, int noEcho, Error* e) override;
    // The built-in diff's lines go into the output list.
    using ClientUser::Diff;
    void Diff(FileSys* f1, FileSys* f2, int doPage, const char* diffFlags, Error* e) override;
    // Resolves go to the program's resolver object, else to the interactive loops answered
    // from the input (pythonclientresolve.cc).
    int Resolve(ClientActionResolve* resolve, int preview, Error* e) override;
    int Resolve(ClientMerge* merge, Error* e) override;
    // A progress that reports to the program's Z8.Progress object; none without one.
    std::unique_ptr<ClientProgress> CreateProgress(int type) override;
    int ProgressIndicator() override;
    void Finished() override;

    // KeepAlive
    int IsAlive() override { return alive.load(std::memory_order_relaxed); }

    // Lock held by the caller for all of these.
    PyObject* SetProgress(PyObject* progress);  // new True, or null with an exception
    void SetInput(PyObject* o) {
        input = PyRef::Borrow(o);
        inputHeld.store(o != Py_None, std::memory_order_relaxed);
    }
    void SetResolver(PyObject* o) { resolver = PyRef::Borrow(o); }
    void SetHandler(PyObject* o) { handler = PyRef::Borrow(o); }
    PyObject* GetInput() const { return input.Get(); }
    PyObject* GetResolver() const { return resolver.Get(); }
    PyObject* GetHandler() const { return handler.Get(); }
    PyObject* GetProgress() const { return progress.Get(); }
    bool HasHandler() const { return handler && !handler.IsNone(); }
    void SetAlive(int a) { alive.store(a, std::memory_order_relaxed); }
    void SetTracking(int t) { tracking = t; }
    // Set before every command, mostly to the same name: left alone then.
    void SetCommand(const char* name) {
        if (!(command == name)) command.Set(name);
    }

    Z8Result& Results() { return results; }

    // The garbage collector's view of the program's objects held here (input, resolver,
    // handler, progress and the result lists): visits them, or lets the objects go.
    int Traverse(visitproc visit, void* arg) const;
    void ClearReferences();

private:
    // The handler's methods that take a result.
    enum class Method { OutputInfo, OutputText, OutputBinary, OutputStat, OutputMessage };
    void CallOutputMethod(Method method, PyRef object);
    void ProcessMessage(Error* err);
    // Message and HandleError: the traces of the slot, then the message is filed.
    void TraceAndProcess(const char* slot, const char* prefix, Error* err);
    // Calls the handler's method; the result as an int, -1 when the call failed (its exception
    // is then captured) or gave no int.
    int CallHandler(Method method, PyObject* object);
    // Issues a UserWarning; a warning turned into an error is kept for run to raise.
    void Warn(const char* text);
    // Maps a resolver's answer to a status (0 with a warning for anything else).
    int ResolverAnswer(PyObject* answer, bool allowEdit, bool allowBytes);
    // With no resolver: the interactive loop, its prompts answered from the input (a warning
    // and quit when there is none). Called with the lock held; the loop runs without it.
    int FromInput(const std::function<int()>& loop);
    // The next item of the input into the buffer (a form as form text; a form that cannot be
    // written sets e); false when there was none.
    bool TakeInput(StrBuf* buffer, Error* e);

    StrBuf command;
    SpecManager* specs;
    PythonDebug* debug;
    Z8Result results;
    PyRef input = PyRef::None();
    // False only while the input is None: Finished, which the client library calls after every
    // command with the lock released, then has nothing to clear and need not take the lock.
    // The flag is read without the lock, the input only with it.
    std::atomic<bool> inputHeld{false};
    PyRef resolver = PyRef::None();
    PyRef handler = PyRef::None();
    PyRef progress = PyRef::None();
    std::atomic<int> alive{1};
    int tracking = 0;
    // Set while an interactive resolve answers its prompts from the input: input that runs
    // out ends the resolve, as the end of a terminal's input does.
    int resolving = 0;
};
