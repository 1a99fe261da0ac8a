// The error log: formatting, the standard streams, the log file and syslog(3).
#include "support/errorlog.h"

#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/error.h"
#include "support/uniquefd.h"

ErrorLog ProcessErrorLog;

namespace {

// Writes all bytes to fd, retrying interrupted and partial writes; false on failure.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// True when a debugger (any tracer) is attached to the process.
bool DebuggerAttached() {
    FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof(line), f)) {
        if (!std::strncmp(line, "TracerPid:", 10)) {
            traced = std::atoi(line + 10) != 0;
            break;
        }
    }
    std::fclose(f);
    return traced;
}

}  // namespace

ErrorLog::ErrorLog() {
    tag.Set("Error");
}

// An empty tag counts as a log not set up: the tag, the type and the log file are reset together.
// After SetTag("") the next report goes to standard error with no log file. Every entry point
// calls this first.
void ErrorLog::CheckDefaults() {
    if (tag.Length()) return;
    tag.Set("Error");
    logType = TYPE_STDERR;
    std::lock_guard<std::mutex> guard(lock);
    logFile.clear();
}

void ErrorLog::SetLogFile(const char* path) {
    std::lock_guard<std::mutex> guard(lock);
    logFile = path ? path : "";
}

void ErrorLog::Report(Error* e, int flags) {
    CheckDefaults();
    if (!e || e->GetSeverity() == E_EMPTY) return;

    StrBuf text;
    e->Fmt(text, Error::EF_NEWLINE | ((flags & REPORT_HEADER) ? Error::EF_INDENT : 0));

    // In system-log mode the header and the hook are skipped, since the tag already heads each
    // event.
    if (logType == TYPE_SYSLOG) {
        SysLog(e, tag.Text(), text);
        if (flags & REPORT_STDIO) StdioWrite(text, true);
        return;
    }

    if (flags & REPORT_HEADER) {
        StrBuf all;
        // For example, tag "Error" with an E_FAILED error gives "Error error:" and then each
        // message on its own tab-indented line.
        all << tag << " " << Error::SeverityName(e->GetSeverity()) << ":\n" << text;
        LogWrite(all, flags & REPORT_STDIO);
    } else {
        LogWrite(text, flags & REPORT_STDIO);
    }
    if ((flags & REPORT_HOOK) && hook) hook(hookData, e);
}

void ErrorLog::Abort(Error* e) {
    if (!e || !e->Test()) return;
    Report(e, REPORT_HEADER | REPORT_HOOK | REPORT_STDIO);
    // Under a debugger the note and SIGTRAP stop the process where it aborts. Otherwise exit(-1)
    // gives the parent status 255.
    if (DebuggerAttached()) {
        static const char note[] = "event: Process Abort\n";
        WriteAll(2, note, sizeof(note) - 1);
        raise(SIGTRAP);
    }
    std::exit(-1);
}

void ErrorLog::LogWrite(const StrPtr& text, bool alsoStdio) {
    CheckDefaults();
    if (logType == TYPE_SYSLOG) {
        SysLog(nullptr, tag.Text(), text);
        if (!alsoStdio) return;
    } else {
        std::unique_lock<std::mutex> guard(lock);
        if (!logFile.empty()) {
            Error failure;
            // The file is opened, appended to and closed for each write, so it may be moved or
            // removed between reports. O_APPEND puts every write at the current end, even with
            // several writers.
            UniqueFd fd(
                open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600));
            if (!fd.IsOpen()) {
                failure.SysError("open for write", logFile.c_str());
            } else {
                if (!WriteAll(fd.Get(), text.Text(), text.Length()))
                    failure.SysError("write", logFile.c_str());
                if (fd.Close() < 0 && !failure.Test()) failure.SysError("close", logFile.c_str());
            }
            // The lock is dropped before SysLog, which takes none. The lost text and then the
            // reason for the failure both go to the system log.
            guard.unlock();
            if (failure.GetSeverity() != E_EMPTY) {
                SysLog(nullptr, tag.Text(), text);
                StrBuf why;
                failure.Fmt(why, Error::EF_NEWLINE);
                SysLog(&failure, tag.Text(), why);
            }
            if (!alsoStdio) return;
        }
    }

    // This is reached without a log file, or with one when alsoStdio is set. Stdout and stderr
    // types always write; other types write only when asked.
    if (logType != TYPE_STDOUT && logType != TYPE_STDERR && !alsoStdio) return;
    StdioWrite(text, logType != TYPE_STDOUT);
    // A stdout log asked for stdio also copies the text to stderr, unless both descriptors are
    // terminals, where the stdout copy is already seen.
    if (alsoStdio && logType == TYPE_STDOUT && !(isatty(1) && isatty(2))) StdioWrite(text, true);
}

void ErrorLog::StdioWrite(const StrPtr& text, bool toStderr) {
    CheckDefaults();
    int fd = toStderr ? 2 : 1;
    // F_GETFD fails on a descriptor that is not open, for example fd 2 in a process that closed
    // it.
    if (fcntl(fd, F_GETFD) < 0) {
        SysLog(nullptr, tag.Text(), text);
        return;
    }
    // Keep the order with whatever the process printed through stdio.
    std::fflush(toStderr ? stderr : stdout);
    WriteAll(fd, text.Text(), text.Length());
}

void ErrorLog::SysLog(const Error* e, const char* source, const StrPtr& text) {
    CheckDefaults();
    int priority = !e ? LOG_INFO : e->IsFatal() ? LOG_ERR : LOG_WARNING;
    // The text goes through %.*s, so its own % signs are not read as a format and it needs no
    // terminating NUL.
    syslog(LOG_USER | priority, "%s: %.*s", source ? source : tag.Text(), (int)text.Length(),
           text.Text());
}
