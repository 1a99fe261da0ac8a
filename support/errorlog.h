// ErrorLog: the process's last-resort reporter. It writes an Error to standard error, standard
// output, a log file or the system log (syslog), and can abort the process.
#pragma once

#include <mutex>
#include <string>

#include "support/strbuf.h"

class Error;

class ErrorLog {
public:
    // Where reports go.
    enum LogType { TYPE_STDOUT = 1, TYPE_STDERR = 2, TYPE_SYSLOG = 3 };
    // Flags of Report.
    enum ReportFlags {
        REPORT_HEADER = 1,  // a header line, messages indented by a tab
        REPORT_HOOK = 2,    // call the hook
        REPORT_STDIO = 4,   // also write to the standard stream
    };
    using Hook = void (*)(void* data, Error* e);

    ErrorLog();
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    // Writes a non-empty Error.
    void Report(Error* e, int flags);
    // When the Error holds a warning or worse: reports it (header, hook, standard stream) and
    // exits the process with status -1. Otherwise returns.
    void Abort(Error* e);

    void LogWrite(const StrPtr& text, bool alsoStdio);
    // Writes to standard error or standard output; without such a descriptor the text goes to
    // the system log as an information event.
    void StdioWrite(const StrPtr& text, bool toStderr);
    // One system-log event: error for a fatal Error, warning for any other, information without
    // one. source null means the tag.
    void SysLog(const Error* e, const char* source, const StrPtr& text);

    void SetTag(const char* t) { tag.Set(t); }
    const char* GetTag() const { return tag.Text(); }
    void SetType(int type) { logType = type; }
    // Appends reports to the file at path (empty: no log file).
    void SetLogFile(const char* path);
    void SetHook(Hook h, void* data) {
        hook = h;
        hookData = data;
    }

private:
    void CheckDefaults();

    StrBuf tag;
    int logType = TYPE_STDERR;
    std::string logFile;
    Hook hook = nullptr;
    void* hookData = nullptr;
    std::mutex lock;  // guards writes to the log file
};

// The process-wide error log.
extern ErrorLog ProcessErrorLog;
