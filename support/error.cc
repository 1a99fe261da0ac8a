// Error: setting messages and binding their arguments, copying, merging and snapping, rendering,
// the three wire forms, and operating-system and socket errors as messages.
#include "support/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/bufferdict.h"
#include "support/msgos.h"
#include "support/strdict.h"
#include "support/tunables.h"

// Names longer than this are cut for lookup and binding, as message expansion cuts them.
static constexpr uint32_t MaxNameLength = StrBuf::MaxMessageNameLength;

// Holds what a set Error carries: its messages, bound arguments and owned format text. MakeDetail
// creates it on first need. whichDict is either errorDict or an outside dictionary that a received
// message borrows. fmtSource says whether the ids' formats are static text, copies in fmtbuf
// (FMT_OWNED) or outside storage. walk points into the newest format, at the place where the next
// << argument binds.
class ErrorDetail {
public:
    // Forgets every message and argument (the state of a fresh Error).
    void Reset() {
        // Set and Merge call this when the severity is empty, so ids and arguments left in a
        // reused detail never reach the new message.
        errorCount = 0;
        errorDict.VClear();
        whichDict = &errorDict;
        fmtSource = Error::FMT_STATIC;
        walk = nullptr;
    }

    // Points every id at a copy of its format in a new fmtbuf; `from` are the ids to copy, whose
    // newest format `fromWalk` points into (or null). The sources may lie in the old fmtbuf.
    void OwnFormats(const ErrorId* from, int n, const char* fromWalk) {
        // The walk offset is taken before anything moves. `from` may be ids itself, with formats
        // in the old fmtbuf, and the offset stays valid after the copy. Example: with newest
        // format "open %file% failed" and walk just past "%file%", the offset is 11 and the new
        // walk is the copy plus 11.
        size_t walkOffset = WalkOffset(from, n, fromWalk);
        // Offsets are kept, not pointers, because copy's storage may move while it grows.
        uint32_t offsets[Error::MaxIds];
        StrBuf copy;
        for (int i = 0; i < n; ++i) {
            offsets[i] = copy.Length();
            // The +1 copies each terminator, so every format stays a separate C string inside
            // fmtbuf.
            copy.Append(from[i].fmt, uint32_t(std::strlen(from[i].fmt)) + 1);
        }
        // When from is ids (Snap, Merge) this is a self-copy; the fmt pointers are redirected
        // below.
        for (int i = 0; i < n; ++i) ids[i] = from[i];
        errorCount = n;
        // Only now is the old fmtbuf released; every source format was already copied out of it.
        fmtbuf = std::move(copy);
        for (int i = 0; i < n; ++i) ids[i].fmt = fmtbuf.Text() + offsets[i];
        fmtSource = Error::FMT_OWNED;
        // n is at least 1 here, since WalkOffset returns NoWalk when n is 0 or less.
        walk = walkOffset == NoWalk ? nullptr : ids[n - 1].fmt + walkOffset;
    }

    // Copies the arguments of an outside dictionary into errorDict, leaving out the variables
    // that carry the messages themselves on the wire.
    void CopyOutsideArgs(StrDict* from) {
        // Callers pass a dictionary other than this errorDict, so clearing it first loses no
        // source data.
        errorDict.VClear();
        StrPtr name, value;
        for (int i = 0; from->VGetVarAt(i, name, value); ++i)
            if (!IsWireName(name)) errorDict.VSetVar(name, value);
        whichDict = &errorDict;
    }

    static bool IsWireName(const StrPtr& name) {
        // Matches "func" and any name that begins with "code" or "fmt", which covers the indexed
        // code and fmt variables that MarshallToDict writes.
        return name == "func" || name.StartsWith("code", 4) || name.StartsWith("fmt", 3);
    }

    static constexpr size_t NoWalk = size_t(-1);

    // Returns w's offset within the newest format, or NoWalk when w is null, there are no ids, or
    // w lies outside that format. The terminator's position is accepted, which stands for a walk
    // after the last argument.
    static size_t WalkOffset(const ErrorId* from, int n, const char* w) {
        if (!w || n <= 0) return NoWalk;
        uintptr_t start = uintptr_t(from[n - 1].fmt);
        uintptr_t at = uintptr_t(w);
        if (at < start || at > start + std::strlen(from[n - 1].fmt)) return NoWalk;
        return size_t(at - start);
    }

    // Fmt, GetDict and MarshallToDict read arguments through this pointer, never through errorDict
    // directly.
    StrDict* whichDict = &errorDict;
    BufferDict errorDict;
    int errorCount = 0;
    // Holds at most MaxIds entries; Set overwrites the last one when full, while Merge drops the
    // excess.
    ErrorId ids[Error::MaxIds] = {};
    StrBuf fmtbuf;
    int fmtSource = Error::FMT_STATIC;
    const char* walk = nullptr;
};

const char* Error::SeverityName(int severity) {
    static const char* const names[] = {"empty", "info", "warning", "error", "error"};
    // Any severity outside 0..E_FATAL reads as "error".
    return severity >= 0 && severity <= E_FATAL ? names[severity] : "error";
}

Error::Error() = default;
Error::~Error() = default;

// Goes through operator=, which copies owned formats and turns outside arguments into this Error's
// own.
Error::Error(const Error& other) {
    *this = other;
}

void Error::MakeDetail() {
    // An Error that is never set carries no allocation.
    if (!detail) detail = std::make_unique<ErrorDetail>();
}

int Error::GetErrorCount() const {
    // Reads 0 while empty, even if a detail still holds ids from earlier use.
    return detail && severity != E_EMPTY ? detail->errorCount : 0;
}

const ErrorId* Error::GetId(int i) const {
    if (i < 0 || i >= GetErrorCount()) return nullptr;
    return &detail->ids[i];
}

bool Error::CheckId(const ErrorId& id) const {
    // Only the first message counts here; CheckIds accepts a match at any position.
    return GetErrorCount() > 0 && detail->ids[0].IsSame(id);
}

bool Error::CheckIds(const ErrorId& id) const {
    for (int i = 0; i < GetErrorCount(); ++i)
        if (detail->ids[i].IsSame(id)) return true;
    return false;
}

int Error::GetFmtSource() const {
    return detail ? detail->fmtSource : FMT_STATIC;
}

StrDict* Error::GetDict() const {
    // Null before the first Set; an outside dictionary after UnMarshallFromDict.
    return detail ? detail->whichDict : nullptr;
}

Error& Error::Set(const ErrorId& id) {
    MakeDetail();
    ErrorDetail& d = *detail;
    if (severity == E_EMPTY) d.Reset();
    // Severity only rises, and generic follows the most severe message. Example: a warning and
    // then an error give error; a later info keeps error, but its id is still appended.
    if (id.Severity() >= severity) {
        severity = id.Severity();
        generic = id.Generic();
    }
    // When full, the newest message replaces the last slot, so the latest Set is always present.
    if (d.errorCount == MaxIds)
        d.ids[MaxIds - 1] = id;
    else
        d.ids[d.errorCount++] = id;
    // Binding restarts at the start of this message's format, so the following << fill its
    // variables.
    d.walk = id.fmt;
    return *this;
}

// A null text binds as the empty text.
static StrPtr TextView(const char* text) {
    return text ? StrPtr(text, uint32_t(std::strlen(text))) : StrPtr("", 0);
}

Error& Error::operator<<(const char* arg) {
    return *this << TextView(arg);
}

Error& Error::operator<<(const StrPtr& arg) {
    // Does nothing while no message is pending, including after every variable of the newest
    // format has been filled.
    if (!detail || !detail->walk || severity == E_EMPTY) return *this;
    // Arguments never go into an outside dictionary (a received message): own everything first.
    if (detail->whichDict != &detail->errorDict) Snap();
    ErrorDetail& d = *detail;
    // Scans from walk. "%%" is a literal and is skipped, as is a %'...'% quoted literal. The first
    // %name% takes arg, and %!name% consumes arg without storing it. Example: with "rate 100%% for
    // %depot%", the first << sets depot and a second << is dropped.
    const char* p = d.walk;
    for (;;) {
        const char* pct = std::strchr(p, '%');
        if (!pct) break;
        if (pct[1] == '%') {
            p = pct + 2;
            continue;
        }
        if (pct[1] == '\'') {
            const char* end = std::strstr(pct + 2, "'%");
            if (!end) break;
            p = end + 2;
            continue;
        }
        const char* nameEnd = std::strchr(pct + 1, '%');
        if (!nameEnd) break;
        if (pct[1] != '!') {
            uint32_t n = uint32_t(nameEnd - pct - 1);
            // The name is cut to the same length that message expansion uses, so both look up the
            // same key.
            if (n > MaxNameLength) n = MaxNameLength;
            d.errorDict.VSetVar(StrPtr(pct + 1, n), arg);
        }
        d.walk = nameEnd + 1;
        return *this;
    }
    // No variable left: the argument is dropped.
    d.walk = p + std::strlen(p);
    return *this;
}

Error& Error::operator=(const Error& other) {
    // Self-assignment makes the Error self-contained instead of copying it.
    if (this == &other) {
        Snap();
        return *this;
    }
    severity = other.severity;
    // An empty source copies only its severity; any detail kept here is ignored because the count
    // reads 0.
    if (severity == E_EMPTY) return *this;
    generic = other.generic;
    MakeDetail();
    ErrorDetail& d = *detail;
    if (!other.detail) {
        d.Reset();
        return *this;
    }
    const ErrorDetail& o = *other.detail;
    // An outside dictionary gives up its arguments without the message variables; this Error never
    // points at other's dictionary.
    if (o.whichDict != &o.errorDict)
        d.CopyOutsideArgs(o.whichDict);
    else
        d.errorDict = o.errorDict;
    d.whichDict = &d.errorDict;
    // Formats in other's fmtbuf die with other and must be copied. Static or outside formats are
    // shared as pointers, together with their walk.
    if (o.fmtSource == FMT_OWNED) {
        d.OwnFormats(o.ids, o.errorCount, o.walk);
    } else {
        d.errorCount = o.errorCount;
        for (int i = 0; i < o.errorCount; ++i) d.ids[i] = o.ids[i];
        d.fmtSource = o.fmtSource;
        d.walk = o.walk;
    }
    return *this;
}

// Appends other's messages after this Error's own. Once MaxIds is reached the excess is dropped;
// example: 18 held and 5 incoming keep only 2.
void Error::Merge(const Error& other) {
    if (&other == this) return;
    if (detail && other.severity != E_EMPTY) {
        if (severity == E_EMPTY)
            detail->Reset();
        else if (detail->whichDict != &detail->errorDict)
            Snap();  // keep this Error's own arguments: they are about to share errorDict
        if (other.detail) {
            ErrorDetail& d = *detail;
            const ErrorDetail& o = *other.detail;
            int n = o.errorCount;
            if (n > MaxIds - d.errorCount) n = MaxIds - d.errorCount;
            for (int i = 0; i < n; ++i) d.ids[d.errorCount++] = o.ids[i];
            StrPtr name, value;
            bool outside = o.whichDict != &o.errorDict;
            // Variables from an outside dictionary are filtered of message names; an own errorDict
            // is copied entire. Same names overwrite this Error's values.
            for (int i = 0; o.whichDict->VGetVarAt(i, name, value); ++i)
                if (!outside || !ErrorDetail::IsWireName(name)) d.errorDict.VSetVar(name, value);
            d.whichDict = &d.errorDict;
            // Binding continues where other stopped when its newest message came along.
            const char* walk = n == o.errorCount && n > 0 ? o.walk : nullptr;
            if (o.fmtSource != FMT_STATIC) {
                // Formats owned by other (or outside it) must not be shared: copy them all.
                size_t off = ErrorDetail::WalkOffset(o.ids, o.errorCount, walk);
                d.OwnFormats(d.ids, d.errorCount, nullptr);
                d.walk = off == ErrorDetail::NoWalk ? nullptr : d.ids[d.errorCount - 1].fmt + off;
            } else if (n > 0) {
                d.walk = walk;
            }
        }
    } else if (!detail && other.detail && other.severity != E_EMPTY) {
        *this = other;
    }
    // The more severe side wins; on equal severity other's generic is taken.
    if (other.severity >= severity) {
        severity = other.severity;
        generic = other.generic;
    }
}

void Error::Snap() {
    // Turns borrowed arguments and formats into owned copies, so that the Error outlives the
    // dictionary or buffer it was read from.
    if (!detail || severity == E_EMPTY) return;
    ErrorDetail& d = *detail;
    if (d.whichDict != &d.errorDict) d.CopyOutsideArgs(d.whichDict);
    d.OwnFormats(d.ids, d.errorCount, d.walk);
}

void Error::Fmt(int index, StrBuf& out, int flags) const {
    if (severity == E_EMPTY) return;
    // Info messages append to out, while higher severities replace its content.
    if (severity != E_INFO) out.Clear();
    if (!detail) return;
    const ErrorDetail& d = *detail;
    // Messages print newest first, and index is 1-based; -1 prints all. Unless EF_NOXLATE is set,
    // an "lfmt" variable at the same position replaces the format. Example: two messages with
    // flags 0 give message 2, "\n", message 1.
    for (int i = d.errorCount; i >= 1; --i) {
        if (index != -1 && i != index) continue;
        const ErrorId& id = d.ids[i - 1];
        if (flags & EF_CODE) out << id.UniqueCode() << ":";
        if (flags & EF_INDENT) out << "\t";
        const char* fmt = id.fmt;
        if (!(flags & EF_NOXLATE)) {
            if (const StrPtr* l = d.whichDict->GetVar(StrPtr("lfmt", 4), i - 1)) fmt = l->Text();
        }
        // The expansion limit comes from the TN_MSG_EXPAND_MAX tunable.
        out.ExpandMessage(fmt, d.whichDict, size_t(Tunables::Get(TN_MSG_EXPAND_MAX)));
        if (index == -1 && (i > 1 || (flags & EF_NEWLINE))) out << "\n";
    }
}

void Error::Dump(const char* tag) const {
    // Writes to stdout for debugging; the text is unaffected by any translated format.
    std::printf("Error %s %p\n", tag, static_cast<const void*>(this));
    std::printf("\tSeverity %d (%s)\n", severity, SeverityName(severity));
    if (severity == E_EMPTY) return;
    std::printf("\tGeneric %d\n", generic);
    std::printf("\tCount %d\n", GetErrorCount());
    for (int i = 0; i < GetErrorCount(); ++i) {
        const ErrorId& id = detail->ids[i];
        std::printf("\t\t%d: %d (sub %d sys %d gen %d args %d sev %d code %d)\n", i, int(id.code),
                    id.SubCode(), id.SubSystem(), id.Generic(), id.ArgCount(), id.Severity(),
                    id.UniqueCode());
        std::printf("\t\t%d: %s\n", i, id.fmt);
    }
    // Without a detail there are no arguments to list.
    if (!detail) return;
    StrPtr name, value;
    for (int i = 0; detail->whichDict->VGetVarAt(i, name, value); ++i) {
        StrBuf n(name), v(value);
        std::printf("\t\t%s = %s\n", n.Text(), v.Text());
    }
}

// ---- Operating-system and socket errors ----

static thread_local int lastNetErrno = 0;

// The network layer can record a code here for the current thread; when nonzero it is used instead
// of errno by StrNetError, NetError and NetError2.
int Error::LastNetErrno() {
    return lastNetErrno;
}

void Error::SetLastNetErrno(int n) {
    lastNetErrno = n;
}

namespace {

// A socket error number with its name and, if there is one, the errno whose text describes it.
struct SocketErrorName {
    int number;
    const char* name;
    int sysErrno;  // the equivalent errno whose text describes it; 0 when there is none
};

// The socket error numbers other platforms report, by name; codes set explicitly by the network
// layer are shown with these names.
const SocketErrorName socketErrorNames[] = {
    {10004, "WSAEINTR", EINTR},
    {10009, "WSAEBADF", EBADF},
    {10013, "WSAEACCES", EACCES},
    {10014, "WSAEFAULT", EFAULT},
    {10022, "WSAEINVAL", EINVAL},
    {10024, "WSAEMFILE", EMFILE},
    {10035, "WSAEWOULDBLOCK", EWOULDBLOCK},
    {10036, "WSAEINPROGRESS", EINPROGRESS},
    {10037, "WSAEALREADY", EALREADY},
    {10038, "WSAENOTSOCK", ENOTSOCK},
    {10039, "WSAEDESTADDRREQ", EDESTADDRREQ},
    {10040, "WSAEMSGSIZE", EMSGSIZE},
    {10041, "WSAEPROTOTYPE", EPROTOTYPE},
    {10042, "WSAENOPROTOOPT", ENOPROTOOPT},
    {10043, "WSAEPROTONOSUPPORT", EPROTONOSUPPORT},
    {10044, "WSAESOCKTNOSUPPORT", ESOCKTNOSUPPORT},
    {10045, "WSAEOPNOTSUPP", EOPNOTSUPP},
    {10046, "WSAEPFNOSUPPORT", EPFNOSUPPORT},
    {10047, "WSAEAFNOSUPPORT", EAFNOSUPPORT},
    {10048, "WSAEADDRINUSE", EADDRINUSE},
    {10049, "WSAEADDRNOTAVAIL", EADDRNOTAVAIL},
    {10050, "WSAENETDOWN", ENETDOWN},
    {10051, "WSAENETUNREACH", ENETUNREACH},
    {10052, "WSAENETRESET", ENETRESET},
    {10053, "WSAECONNABORTED", ECONNABORTED},
    {10054, "WSAECONNRESET", ECONNRESET},
    {10055, "WSAENOBUFS", ENOBUFS},
    {10056, "WSAEISCONN", EISCONN},
    {10057, "WSAENOTCONN", ENOTCONN},
    {10058, "WSAESHUTDOWN", ESHUTDOWN},
    {10059, "WSAETOOMANYREFS", ETOOMANYREFS},
    {10060, "WSAETIMEDOUT", ETIMEDOUT},
    {10061, "WSAECONNREFUSED", ECONNREFUSED},
    {10062, "WSAELOOP", ELOOP},
    {10063, "WSAENAMETOOLONG", ENAMETOOLONG},
    {10064, "WSAEHOSTDOWN", EHOSTDOWN},
    {10065, "WSAEHOSTUNREACH", EHOSTUNREACH},
    {10066, "WSAENOTEMPTY", ENOTEMPTY},
    {10067, "WSAEPROCLIM", 0},
    {10068, "WSAEUSERS", EUSERS},
    {10069, "WSAEDQUOT", EDQUOT},
    {10070, "WSAESTALE", ESTALE},
    {10071, "WSAEREMOTE", EREMOTE},
    {10091, "WSASYSNOTREADY", 0},
    {10092, "WSAVERNOTSUPPORTED", 0},
    {10093, "WSANOTINITIALISED", 0},
    {10101, "WSAEDISCON", 0},
    {10102, "WSAENOMORE", 0},
    {10103, "WSAECANCELLED", ECANCELED},
    {10104, "WSAEINVALIDPROCTABLE", 0},
    {10105, "WSAEINVALIDPROVIDER", 0},
    {10106, "WSAEPROVIDERFAILEDINIT", 0},
    {10107, "WSASYSCALLFAILURE", 0},
    {10108, "WSASERVICE_NOT_FOUND", 0},
    {10109, "WSATYPE_NOT_FOUND", 0},
    {10110, "WSA_E_NO_MORE", 0},
    {10111, "WSA_E_CANCELLED", ECANCELED},
    {10112, "WSAEREFUSED", 0},
    {11001, "WSAHOST_NOT_FOUND", 0},
    {11002, "WSATRY_AGAIN", 0},
    {11003, "WSANO_RECOVERY", 0},
    {11004, "WSANO_DATA", 0},
    {11005, "WSA_QOS_RECEIVERS", 0},
    {11006, "WSA_QOS_SENDERS", 0},
    {11007, "WSA_QOS_NO_SENDERS", 0},
    {11008, "WSA_QOS_NO_RECEIVERS", 0},
    {11009, "WSA_QOS_REQUEST_CONFIRMED", 0},
    {11010, "WSA_QOS_ADMISSION_FAILURE", 0},
    {11011, "WSA_QOS_POLICY_FAILURE", 0},
    {11012, "WSA_QOS_BAD_STYLE", 0},
    {11013, "WSA_QOS_BAD_OBJECT", 0},
    {11014, "WSA_QOS_TRAFFIC_CTRL_ERROR", 0},
    {11015, "WSA_QOS_GENERIC_ERROR", 0},
    {11016, "WSA_QOS_ESERVICETYPE", 0},
    {11017, "WSA_QOS_EFLOWSPEC", 0},
    {11018, "WSA_QOS_EPROVSPECBUF", 0},
    {11019, "WSA_QOS_EFILTERSTYLE", 0},
    {11020, "WSA_QOS_EFILTERTYPE", 0},
    {11021, "WSA_QOS_EFILTERCOUNT", 0},
    {11022, "WSA_QOS_EOBJLENGTH", 0},
    {11023, "WSA_QOS_EFLOWCOUNT", 0},
    {11024, "WSA_QOS_EUNKOWNPSOBJ", 0},
    {11025, "WSA_QOS_EPOLICYOBJ", 0},
    {11026, "WSA_QOS_EFLOWDESC", 0},
    {11027, "WSA_QOS_EPSFLOWSPEC", 0},
    {11028, "WSA_QOS_EPSFILTERSPEC", 0},
    {11029, "WSA_QOS_ESDMODEOBJ", 0},
    {11030, "WSA_QOS_ESHAPERATEOBJ", 0},
    {11031, "WSA_QOS_RESERVED_PETYPE", 0},
    {11032, "WSA_SECURE_HOST_NOT_FOUND", 0},
    {11033, "WSA_IPSEC_NAME_POLICY_ERROR", 0},
};

const SocketErrorName* FindSocketError(int n) {
    // A linear search of the table; numbers that are not in it give null.
    for (const SocketErrorName& s : socketErrorNames)
        if (s.number == n) return &s;
    return nullptr;
}

// The number whose system text describes n: the errno equivalent of a socket error number.
int TextNumber(int n) {
    // Returns the listed errno when there is one; numbers with 0 or absent from the table pass
    // through unchanged, so their own text is used. Example: 10054 gives ECONNRESET.
    const SocketErrorName* s = FindSocketError(n);
    return s && s->sysErrno ? s->sysErrno : n;
}

}  // namespace

void Error::StrError(StrBuf& out, int number) {
    // A 0 seen while errno is EMFILE is described as EMFILE instead of as success.
    if (number == 0 && errno == EMFILE) number = EMFILE;
    char buf[256];
    // This is the strerror_r that returns char*; the text may lie in buf or in static storage,
    // which is why text is used rather than buf.
    const char* text = strerror_r(number, buf, sizeof buf);
    // out is cleared only after the text is obtained, so an out passed in never affects it.
    out.Clear();
    out.Append(text);
    // One line: line breaks become spaces.
    for (uint32_t i = 0; i < out.Length(); ++i)
        if (out.Value()[i] == '\n' || out.Value()[i] == '\r') out.Value()[i] = ' ';
}

void Error::StrSysError(StrBuf& out) {
    StrError(out, errno);
}

void Error::StrNetError(StrBuf& out) {
    // A code recorded by the network layer takes priority over errno.
    int n = lastNetErrno ? lastNetErrno : errno;
    StrError(out, TextNumber(n));
}

void Error::SysError(const char* operation, const char* arg) {
    SysError(operation, TextView(arg));
}

void Error::SysError(const char* operation, const StrPtr& arg) {
    // errno is captured first, because building the text and setting the message may change it.
    int n = errno;
    StrBuf text;
    StrError(text, n);
    Set(MsgOs::Sys) << operation << arg << text;
}

void Error::NetError(const char* operation, const char* arg) {
    NetError(operation, TextView(arg));
}

void Error::NetError(const char* operation, const StrPtr& arg) {
    // Socket number ranges and plain errno values are told apart in SetSocketError.
    int n = lastNetErrno ? lastNetErrno : errno;
    SetSocketError(n, operation, arg);
}

void Error::SetSocketError(int n, const char* operation, const StrPtr& arg) {
    StrBuf text;
    // The range covers the table's two runs: k up to 112, and k from 1001. Example: 10054 gives
    // Net with "WSAECONNRESET" and the ECONNRESET text, and 10500 gives NetUnknown with 500. A
    // number in a run but not in the table shows "NO_ERROR". Numbers outside the range, 10000
    // among them, are reported as system errors.
    if (n > 10000 && n <= 11033) {
        int k = n - 10000;
        if (k <= 112 || k >= 1001) {
            const SocketErrorName* s = FindSocketError(n);
            StrError(text, TextNumber(n));
            Set(MsgOs::Net) << operation << arg << (s ? s->name : "NO_ERROR") << text;
        } else {
            Set(MsgOs::NetUnknown) << operation << arg << k;
        }
        return;
    }
    StrError(text, n);
    Set(MsgOs::Sys) << operation << arg << text;
}

void Error::NetError2(const char* operation, const char* arg) {
    NetError2(operation, TextView(arg));
}

void Error::NetError2(const char* operation, const StrPtr& arg) {
    // Like NetError, but it gives a Sys2 message with the converted text and no socket name.
    int n = lastNetErrno ? lastNetErrno : errno;
    StrBuf text;
    StrError(text, TextNumber(n));
    Set(MsgOs::Sys2) << operation << arg << text;
}

// ---- Wire forms ----

namespace {

// Severities from a peer: anything above fatal (or below empty) is fatal.
int PeerSeverity(int64_t s) {
    // Example: 9 or -1 from a peer is fatal, while 0 stays empty.
    return s == 0 ? E_EMPTY : (s < 0 || s > E_FATAL) ? E_FATAL : int(s);
}

uint32_t PeerCode(uint32_t code) {
    // The top four bits of a code word hold its severity; one above E_FATAL is replaced by E_FATAL
    // and the low 28 bits are kept.
    if ((code >> 28) > E_FATAL) code = (code & 0x0fffffffu) | (uint32_t(E_FATAL) << 28);
    return code;
}

// A signed decimal read from a view that need not be terminated; non-digits end it. The value
// wraps modulo 2^64 (a code word is its low 32 bits; a negative offset becomes a huge one).
uint64_t ViewDecimal(const StrPtr& v) {
    // Example: "-12x" yields 2^64-12, and an empty view yields 0.
    uint32_t i = 0;
    bool negative = v.Length() && v[0] == '-';
    if (negative) ++i;
    uint64_t value = 0;
    for (; i < v.Length() && v[i] >= '0' && v[i] <= '9'; ++i)
        value = value * 10 + uint64_t(v[i] - '0');
    return negative ? 0 - value : value;
}

}  // namespace

// Each message is written as an indexed code, a signed 32-bit decimal, and an indexed format.
// Unless raw, the format goes through RemoveLiteralQuotes first.
void Error::MarshallToDict(StrDict* dict, int raw) const {
    StrBuf fmt;
    for (int i = 0; i < GetErrorCount(); ++i) {
        const ErrorId& id = detail->ids[i];
        dict->SetVar(StrPtr("code", 4), i, StrInt(int32_t(id.code)));
        if (raw) {
            dict->SetVar(StrPtr("fmt", 3), i, StrPtr(id.fmt, uint32_t(std::strlen(id.fmt))));
        } else {
            fmt.Clear();
            fmt.RemoveLiteralQuotes(id.fmt);
            dict->SetVar(StrPtr("fmt", 3), i, fmt);
        }
    }
    // Needed before reaching whichDict; the loop above already did nothing in these cases.
    if (!detail || severity == E_EMPTY) return;
    // The arguments may live in dict itself (an Error read from it): copy only those there now.
    StrDict* from = detail->whichDict;
    // The count is fixed first because from may be dict itself, and writing into dict must not
    // feed the loop.
    int n = from->VGetVarCount();
    StrPtr name, value;
    for (int i = 0; i < n && from->VGetVarAt(i, name, value); ++i)
        if (!ErrorDetail::IsWireName(name)) dict->VSetVar(name, value);
}

void Error::UnMarshallFromDict(StrDict* dict) {
    // Borrows dict: formats and arguments point into it (FMT_OUTSIDE), so dict must outlive this
    // Error unless it is copied or snapped. Reading stops at the first index that lacks a code or
    // a format, or at MaxIds. walk stays null, so << binds nothing until the next Set.
    Clear();
    MakeDetail();
    ErrorDetail& d = *detail;
    d.Reset();
    d.whichDict = dict;
    d.fmtSource = FMT_OUTSIDE;
    for (int i = 0; d.errorCount < MaxIds; ++i) {
        StrPtr* code = dict->GetVar(StrPtr("code", 4), i);
        if (!code) break;
        uint32_t word = PeerCode(uint32_t(ViewDecimal(*code)));
        StrPtr* fmt = dict->GetVar(StrPtr("fmt", 3), i);
        if (!fmt) break;
        ErrorId id = {word, fmt->Text()};
        d.ids[d.errorCount++] = id;
        if (id.Severity() >= severity) {
            severity = id.Severity();
            generic = id.Generic();
        }
    }
}

bool Error::UnMarshallText(const StrPtr& bytes) {
    // The input reads as follows: severity, generic, count, then count number pairs whose second
    // is an offset, then a block length and the block. At each offset is a NUL-terminated format
    // followed by NUL-terminated arguments. The arguments are substituted inline, so the result is
    // an owned format. An empty severity returns true; malformed input keeps what could be built
    // and returns false.
    Clear();
    MakeDetail();
    ErrorDetail& d = *detail;
    d.Reset();
    StrPtr in = bytes;
    int sev = PeerSeverity(in.TakeDecimal());
    if (sev == E_EMPTY) return true;
    bool wellFormed = true;
    // Every number must be there; a missing one reads as 0 and marks the input malformed.
    auto next = [&in, &wellFormed]() {
        if (!in.Length()) wellFormed = false;
        return in.TakeDecimal();
    };
    // Only the low 8 bits of generic are kept.
    int gen = next() & 0xff;
    int64_t count = next();

    // The offsets of the messages; pairs beyond the 20 kept are read and dropped.
    int32_t offsets[MaxIds];
    int kept = 0;
    // After the first missing number, no further pairs are read.
    for (int64_t i = 0; i < count && wellFormed; ++i) {
        next();
        int32_t offset = next();
        if (wellFormed && kept < MaxIds) offsets[kept++] = offset;
    }
    int32_t blockLength = next();
    // A block length longer than the rest marks the input malformed and is cut to what remains.
    if (blockLength < 0 || uint32_t(blockLength) > in.Length()) wellFormed = false;
    uint32_t n = blockLength < 0                       ? 0
                 : uint32_t(blockLength) < in.Length() ? uint32_t(blockLength)
                                                       : in.Length();
    const char* block = in.Text();
    const char* blockEnd = block + n;

    uint32_t starts[MaxIds];
    int built = 0;
    d.fmtbuf.Clear();
    for (int m = 0; m < kept; ++m) {
        // An offset outside the block is skipped, so ids and starts can hold fewer entries than
        // kept.
        if (offsets[m] < 0 || uint32_t(offsets[m]) >= n) {
            wellFormed = false;
            continue;
        }
        const char* text = block + offsets[m];
        const char* nul = static_cast<const char*>(std::memchr(text, 0, size_t(blockEnd - text)));
        const char* textEnd = nul ? nul : blockEnd;
        const char* arg = nul ? nul + 1 : blockEnd;
        uint32_t start = d.fmtbuf.Length();
        starts[built++] = start;
        const char* copied = text;
        // The bound p+1 < textEnd leaves a lone '%' at the end of the format as literal text.
        for (const char* p = text; p + 1 < textEnd; ++p) {
            if (*p != '%') continue;
            // The copy includes the first '%' and skips the second, so "%%" becomes "%". Example:
            // "100%% of %" with the argument "x" gives "100% of x", which DoublePercents then
            // processes.
            if (p[1] == '%') {
                d.fmtbuf.Append(copied, uint32_t(p + 1 - copied));
                copied = ++p + 1;
                continue;
            }
            // The next argument string, which must end within the block.
            const char* argEnd =
                arg < blockEnd
                    ? static_cast<const char*>(std::memchr(arg, 0, size_t(blockEnd - arg)))
                    : nullptr;
            // When the arguments run out, the rest of the format is copied as it stands.
            if (!argEnd) break;
            d.fmtbuf.Append(copied, uint32_t(p - copied));
            d.fmtbuf.Append(arg, uint32_t(argEnd - arg));
            arg = argEnd + 1;
            copied = ++p + 1;
        }
        d.fmtbuf.Append(copied, uint32_t(textEnd - copied));
        d.fmtbuf.DoublePercents(start);
        d.fmtbuf.Append("", 1);  // each format keeps its own terminator
    }
    for (int m = 0; m < built; ++m)
        d.ids[m] = {ErrorId::MakeCode(0, 0, sev, gen, 0), d.fmtbuf.Text() + starts[m]};
    d.errorCount = built;
    d.fmtSource = FMT_OWNED;
    severity = sev;
    generic = gen;
    return wellFormed;
}

bool Error::UnMarshall2(const StrPtr& bytes) {
    // The binary form: a 4-byte severity, a generic, a count, then per message a 4-byte code and a
    // counted format followed by its NUL, then counted name/value pairs. Formats are used in place
    // (FMT_OUTSIDE), so bytes must outlive this Error. Messages beyond MaxIds are parsed and
    // dropped.
    Clear();
    MakeDetail();
    ErrorDetail& d = *detail;
    d.Reset();
    StrPtr in = bytes;
    // Empty input is a valid empty Error; 1 to 3 bytes are malformed.
    if (in.Length() < 4) return !in.Length();
    int sev = PeerSeverity(int32_t(in.TakeInt32()));
    if (sev == E_EMPTY) return true;
    severity = sev;
    generic = 0;
    // The severity is kept even when the header is cut short.
    if (in.Length() < 8) return false;
    generic = int(in.TakeInt32() & 0xff);
    uint32_t count = in.TakeInt32();
    d.fmtSource = FMT_OUTSIDE;

    // A counted string that must lie wholly within the input.
    auto takeCounted = [&in](StrPtr& out) {
        // The length is peeked before anything is consumed, so a length running past the input
        // fails and nothing is taken.
        if (in.Length() < 4) return false;
        StrPtr peek = in;
        uint32_t n = peek.TakeInt32();
        if (n > peek.Length()) return false;
        in.TakeCounted(out);
        return true;
    };

    for (uint32_t i = 0; i < count; ++i) {
        StrPtr fmt;
        if (in.Length() < 4) return false;
        uint32_t code = in.TakeInt32();
        // The format is used in place: it must be followed by its NUL inside the input.
        if (!takeCounted(fmt) || !in.Length() || in[0] != 0) return false;
        // Skips the NUL that terminates the format.
        in.Set(in.Text() + 1, in.Length() - 1);
        if (d.errorCount < MaxIds) d.ids[d.errorCount++] = {PeerCode(code), fmt.Text()};
    }
    bool wellFormed = true;
    // Arguments fill errorDict; a broken trailing pair stops the reading and marks the input
    // malformed.
    while (in.Length()) {
        StrPtr name, value;
        if (!takeCounted(name) || !takeCounted(value)) {
            wellFormed = false;
            break;
        }
        d.errorDict.VSetVar(name, value);
    }
    StrPtr walkName("errorMarshall2WalkOffset", 24);
    if (const StrPtr* w = d.errorDict.VGetVar(walkName)) {
        uint64_t v = ViewDecimal(*w);
        // The stored walk is accepted only strictly inside the newest format; any other value
        // leaves walk null.
        if (d.errorCount && v < std::strlen(d.ids[d.errorCount - 1].fmt))
            d.walk = d.ids[d.errorCount - 1].fmt + v;
        // Remove it wherever it stands (the packed dictionary only drops its last pair).
        BufferDict rest;
        StrPtr name, value;
        for (int i = 0; d.errorDict.VGetVarAt(i, name, value); ++i)
            if (!(name == walkName)) rest.VSetVar(name, value);
        // The walk variable is left out of the rebuilt dictionary, so it never shows up as an
        // argument.
        d.errorDict = rest;
    }
    return wellFormed;
}
