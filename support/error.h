// Error: the failure report that every fallible operation takes last. It collects up to 20
// catalogue messages (ErrorId) with named arguments, keeps the worst severity, renders late, and
// travels between client and server as RPC variables or in two older packed forms.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>

#include "support/strbuf.h"

class StrDict;
class ErrorDetail;

enum ErrorSeverity {
    E_EMPTY = 0,   // no error
    E_INFO = 1,    // information
    E_WARN = 2,    // warning
    E_FAILED = 3,  // error
    E_FATAL = 4,   // fatal error
};

// One catalogue message: a packed code word and a format text with %name% arguments.
// Bits 0-9 sub-code, 10-15 subsystem, 16-23 generic, 24-27 argument count, 28-31 severity.
// Two ids are the same message when subsystem and sub-code are equal.
struct ErrorId {
    uint32_t code;
    const char* fmt;

    int SubCode() const { return int(code & 0x3ff); }
    int SubSystem() const { return int((code >> 10) & 0x3f); }
    int Generic() const { return int((code >> 16) & 0xff); }
    int ArgCount() const { return int((code >> 24) & 0xf); }
    int Severity() const { return int(code >> 28); }
    int UniqueCode() const { return int(code & 0xffff); }
    bool IsSame(const ErrorId& other) const { return UniqueCode() == other.UniqueCode(); }

    static constexpr uint32_t MakeCode(int subsystem, int subCode, int severity, int generic,
                                       int argCount) {
        return (uint32_t(severity) << 28) | (uint32_t(argCount & 0xf) << 24) |
               (uint32_t(generic & 0xff) << 16) | (uint32_t(subsystem & 0x3f) << 10) |
               uint32_t(subCode & 0x3ff);
    }

    // The number of arguments a format binds: its %name% variables (literals and %% excluded).
    static constexpr int CountArgs(const char* fmt) {
        int n = 0;
        for (const char* p = fmt; *p;) {
            if (*p != '%') {
                ++p;
                continue;
            }
            if (p[1] == '%') {
                p += 2;
                continue;
            }
            if (p[1] == '\'') {
                const char* q = p + 2;
                while (*q && !(q[0] == '\'' && q[1] == '%')) ++q;
                if (!*q) break;
                p = q + 2;
                continue;
            }
            const char* q = p + 1;
            while (*q && *q != '%') ++q;
            if (!*q) break;
            ++n;
            p = q + 1;
        }
        return n > 15 ? 15 : n;
    }
};

// Every catalogue record registers itself here (through Z8_MESSAGE), so that the catalogues can
// be checked as a whole: the (subsystem, sub-code) pairs must be unique across all of them.
class ErrorCatalogueEntry {
public:
    ErrorCatalogueEntry(const char* catalogue, const char* name, const ErrorId& id)
        : catalogue(catalogue), name(name), id(&id), next(head) {
        head = this;
    }
    ErrorCatalogueEntry(const ErrorCatalogueEntry&) = delete;
    ErrorCatalogueEntry& operator=(const ErrorCatalogueEntry&) = delete;

    static const ErrorCatalogueEntry* First() { return head; }
    const ErrorCatalogueEntry* Next() const { return next; }

    const char* const catalogue;
    const char* const name;
    const ErrorId* const id;

private:
    const ErrorCatalogueEntry* next;
    static inline ErrorCatalogueEntry* head = nullptr;
};

// Defines a catalogue record and registers it. The catalogue class declares the member as
// `static const ErrorId Member;` and its subsystem as `static constexpr int Subsystem`.
#define Z8_MESSAGE(Catalogue, Member, SubCode, Severity, Generic, Format)              \
    constinit const ErrorId Catalogue::Member = {                                      \
        ErrorId::MakeCode(Catalogue::Subsystem, SubCode, Severity, Generic,            \
                          ErrorId::CountArgs(Format)),                                 \
        Format};                                                                       \
    static const ErrorCatalogueEntry z8msg_##Catalogue##_##Member(#Catalogue, #Member, \
                                                                  Catalogue::Member)

class Error {
public:
    // Display names by severity: "empty", "info", "warning", "error", "error".
    static const char* SeverityName(int severity);

    // Flags of Fmt.
    enum FmtFlags {
        EF_INDENT = 1,   // a tab before each message
        EF_NEWLINE = 2,  // a newline after the last message too
        EF_NOXLATE = 4,  // ignore "lfmt<i>" overrides among the arguments
        EF_CODE = 8,     // prefix each message with its unique code and ':'
    };

    // Where the formats of the ids live: static catalogue texts, the Error's own copies, or an
    // outside buffer or dictionary that must outlive the Error (until Snap).
    enum FmtSource { FMT_STATIC = 0, FMT_OWNED = 1, FMT_OUTSIDE = 2 };

    static constexpr int MaxIds = 20;

    Error();
    Error(const Error& other);
    Error& operator=(const Error& other);
    virtual ~Error();

    virtual void Clear() { severity = E_EMPTY; }
    virtual bool Test() const { return severity > E_INFO; }

    bool IsInfo() const { return severity == E_INFO; }
    bool IsWarning() const { return severity == E_WARN; }
    bool IsError() const { return severity > E_WARN; }
    bool IsFatal() const { return severity == E_FATAL; }

    int GetSeverity() const { return severity; }
    int GetGeneric() const { return generic; }
    int GetErrorCount() const;
    const ErrorId* GetId(int i) const;
    bool CheckId(const ErrorId& id) const;
    bool CheckIds(const ErrorId& id) const;
    int GetFmtSource() const;

    Error& Set(const ErrorId& id);
    Error& operator<<(const StrPtr& arg);
    Error& operator<<(const char* arg);
    template <std::integral T>
    Error& operator<<(T arg) {
        return *this << StrInt(int64_t(arg));
    }

    void Merge(const Error& other);
    void Snap();

    void Fmt(StrBuf& out, int flags = 0) const { Fmt(-1, out, flags); }
    void Fmt(int index, StrBuf& out, int flags) const;

    StrDict* GetDict() const;
    void Dump(const char* tag) const;

    // Operating-system and socket errors of the calling thread as messages.
    void SysError(const char* operation, const StrPtr& arg);
    void SysError(const char* operation, const char* arg);
    void NetError(const char* operation, const StrPtr& arg);
    void NetError(const char* operation, const char* arg);
    void NetError2(const char* operation, const StrPtr& arg);
    void NetError2(const char* operation, const char* arg);

    static void StrError(StrBuf& out, int number);
    static void StrSysError(StrBuf& out);
    static void StrNetError(StrBuf& out);

    // The thread's last socket error. Socket code records errno here after a failing call
    // (SetLastNetErrno(errno)); NetError reads errno when nothing has been recorded.
    static int LastNetErrno();
    static bool IsNetErrorPending() { return LastNetErrno() != 0; }
    static void SetLastNetErrno(int n);

    // The Error as RPC variables (code0, fmt0, ..., then the arguments) and back.
    void MarshallToDict(StrDict* dict, int raw = 0) const;
    void UnMarshallFromDict(StrDict* dict);
    // The older packed forms sent by peers. Nothing is read past `bytes`; malformed input (a
    // truncated block, an offset outside it) returns false, and the Error keeps what was readable
    // (its severity included, so a failure stays a failure).
    bool UnMarshallText(const StrPtr& bytes);
    bool UnMarshall2(const StrPtr& bytes);

private:
    void MakeDetail();
    void SetSocketError(int n, const char* operation, const StrPtr& arg);

    int severity = E_EMPTY;
    int generic = 0;
    std::unique_ptr<ErrorDetail> detail;
};
