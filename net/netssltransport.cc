// NetSslTransport: the two process-wide TLS contexts (made once under their mutexes and
// published only when fully configured), the protocol version bounds, the trusted certificates,
// the socket BIO that never raises SIGPIPE, and the handshake with its time-out.
#include "net/netssltransport.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/opensslv.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "net/netdebug.h"
#include "support/error.h"
#include "support/interrupthandlers.h"
#include "support/msgos.h"
#include "support/msgrpc.h"
#include "support/tunables.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each mutex serializes the building of one context; the atomics below give callers a lock-free
// path once it exists.
std::mutex SslClientCtxLock;
std::mutex SslServerCtxLock;
// Null until the context is fully configured: stored with release after set-up, loaded with
// acquire, so no caller sees a half-built context.
std::atomic<SSL_CTX*> clientCtx{nullptr};
std::atomic<SSL_CTX*> serverCtx{nullptr};
// Counts every SSL_CTX_new that succeeded, including contexts later freed or never published; read
// only by ContextsMadeForTest.
std::atomic<int> contextsMade{0};

// The protocol versions and the options that turn each off.
struct TlsVersionRow {
    int version;
    uint64_t option;
    const char* name;
};
// Versions as 10 to 13 for TLS 1.0 to 1.3. SslInit sets the option of every row outside [lowest,
// highest]; options only turn versions off, so lowest above highest turns every one off.
const TlsVersionRow TlsVersionTable[] = {
    {10, SSL_OP_NO_TLSv1, "NO_TLSv1.0"},
    {11, SSL_OP_NO_TLSv1_1, "NO_TLSv1.1"},
    {12, SSL_OP_NO_TLSv1_2, "NO_TLSv1.2"},
    {13, SSL_OP_NO_TLSv1_3, "NO_TLSv1.3"},
};

const char* const ErrorCodeNames[] = {
    " (None)",    " (SSL)",         " (Want_Read)",    " (Want_Write)", " (Want_X509_Lookup)",
    " (Syscall)", " (Zero_Return)", " (Want_Connect)", " (Want_Accept)"};

// Indexes follow OpenSSL's SSL_ERROR_ values 0 to 8; any other code gives an empty suffix.
const char* ErrorCodeName(int code) {
    return code >= 0 && code <= 8 ? ErrorCodeNames[code] : "";
}

// Traces one OpenSSL call of the context set-up.
void TraceCall(const char* call, bool ok) {
    // On failure the thread's error queue is emptied only when tracing at level 1 or more;
    // otherwise it is left for the caller.
    if (ok) {
        if (SslDebug() >= 3) NetTrace("%s: Successfully called\n", call);
    } else if (SslDebug() >= 1) {
        StrBuf text;
        SslErrorText(text);
        NetTrace("%s Failed: %s\n", call, text.Text());
    }
}

// A failed OpenSSL call of the session set-up: "<call>: failed: <OpenSSL's text>".
void SslCallError(Error* e, const char* call) {
    // Empties the thread's error queue into the message.
    StrBuf text;
    SslErrorText(text);
    e->Set(MsgOs::Sys) << call << "failed" << text;
}

// The socket BIO of every session. It is the stock socket BIO except for writes, which use
// MSG_NOSIGNAL: a peer that went away gives an error, never a SIGPIPE that ends the process.
int NoSigPipeWrite(BIO* bio, const char* data, int n) {
    // Returns 0 for an empty write and -1 when the BIO has no descriptor.
    int fd = -1;
    BIO_get_fd(bio, &fd);
    if (fd < 0 || n <= 0) return n <= 0 ? 0 : -1;
    ssize_t written;
    do {
        written = send(fd, data, size_t(n), MSG_NOSIGNAL);
    } while (written < 0 && errno == EINTR);
    // EAGAIN marks the BIO for a retry, which the buffer BIO and FlushWrites' BIO_should_retry
    // see; other errors leave no retry flag and so count as failures.
    BIO_clear_retry_flags(bio);
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
    return int(written);
}

int NoSigPipePuts(BIO* bio, const char* text) {
    return NoSigPipeWrite(bio, text, int(std::strlen(text)));
}

const BIO_METHOD* SocketMethod() {
    // Built once per process. Read, ctrl, create and destroy are the stock socket BIO's, so
    // BIO_set_fd and BIO_get_fd keep working; if BIO_meth_new fails, null stays cached.
    static BIO_METHOD* method = [] {
        const BIO_METHOD* stock = BIO_s_socket();
        BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
        if (!m) return m;
        BIO_meth_set_write(m, NoSigPipeWrite);
        BIO_meth_set_puts(m, NoSigPipePuts);
        BIO_meth_set_read(m, BIO_meth_get_read(stock));
        BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(stock));
        BIO_meth_set_create(m, BIO_meth_get_create(stock));
        BIO_meth_set_destroy(m, BIO_meth_get_destroy(stock));
        return m;
    }();
    return method;
}

}  // namespace

// Version bounds.

SslVersionSettings SslVersionSettings::FromTunables() {
    // Each bound comes with whether it was set explicitly, which Range needs for the client's
    // choice.
    SslVersionSettings s;
    s.min = Tunables::Get(TN_SSL_TLS_VERSION_MIN);
    s.max = Tunables::Get(TN_SSL_TLS_VERSION_MAX);
    s.minSet = Tunables::IsSet(TN_SSL_TLS_VERSION_MIN);
    s.maxSet = Tunables::IsSet(TN_SSL_TLS_VERSION_MAX);
    s.clientMin = Tunables::Get(TN_SSL_CLIENT_TLS_VERSION_MIN);
    s.clientMax = Tunables::Get(TN_SSL_CLIENT_TLS_VERSION_MAX);
    s.clientMinSet = Tunables::IsSet(TN_SSL_CLIENT_TLS_VERSION_MIN);
    s.clientMaxSet = Tunables::IsSet(TN_SSL_CLIENT_TLS_VERSION_MAX);
    return s;
}

// A client takes its own bound when that was set, or when the general one was not. Example: min
// set to 12 and client minimum unset gives a client lowest of 12. Lowest is clamped to 10..13;
// highest is only raised to 10, so 99 turns no version off at the top.
void SslVersionSettings::Range(bool client, int& lowest, int& highest) const {
    lowest = min;
    highest = max;
    if (client) {
        if (clientMinSet || !minSet) lowest = clientMin;
        if (clientMaxSet || !maxSet) highest = clientMax;
    }
    lowest = std::clamp(lowest, 10, 13);
    highest = std::max(highest, 10);
}

// OpenSSL's MNNFFPPS layout: major in bits 28 to 31, minor in 20 to 27, fix in 12 to 19; patch and
// status are dropped. Example: 0x1010117f gives "1.1.1".
void NetSslTransport::FormatOpenSslVersion(unsigned long version, StrBuf& out) {
    out.Clear();
    out << int64_t((version >> 28) & 0xf) << "." << int64_t((version >> 20) & 0xff) << "."
        << int64_t((version >> 12) & 0xff);
}

// The contexts.

SSL_CTX* NetSslTransport::SslInit(const char* side, Error* e) {
    // Any side other than "Client" builds a server context.
    const bool client = !std::strcmp(side, "Client");
    const char* marker = client ? "<- " : "-> ";
    if (SslDebug() >= 3)
        NetTrace("%s NetSslTransport::Ssl%sInit - Initializing CTX structure.\n", marker, side);

    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    TraceCall("SSL_CTX_new", ctx != nullptr);
    if (!ctx) {
        SslCallError(e, "NetSslTransport::SslInit SSL_CTX_new");
        return nullptr;
    }
    contextsMade.fetch_add(1, std::memory_order_relaxed);
    // Partial writes let SSL_write report the bytes it did take, which the send loop counts; a
    // moving buffer lets a retry pass a different address.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Reads take what the socket holds, many records at a time, instead of a header and a body
    // per record; what is read ahead counts as pending input (SSL_has_pending).
    SSL_CTX_set_read_ahead(ctx, 1);
    // Room for four full plaintext records per read.
    SSL_CTX_set_default_read_buffer_len(ctx, 4 * SSL3_RT_MAX_PLAIN_LENGTH);
    // SSLv2 and SSLv3 are off whatever the tunables say.
    SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);

    int lowest, highest;
    SslVersionSettings::FromTunables().Range(client, lowest, highest);
    if (SslDebug() >= 3)
        NetTrace("NetSslTransport::Ssl%sInit tlsmin=%d, tlsmax=%d\n", side, lowest, highest);
    // Example: lowest 12 and highest 13 set NO_TLSv1.0 and NO_TLSv1.1 only.
    for (const TlsVersionRow& row : TlsVersionTable)
        if (row.version < lowest) {
            SSL_CTX_set_options(ctx, row.option);
            if (SslDebug() >= 3)
                NetTrace("NetSslTransport::Ssl%sInit SSL_CTX_set_options(%s)\n", side, row.name);
        }
    for (const TlsVersionRow& row : TlsVersionTable)
        if (row.version > highest) {
            SSL_CTX_set_options(ctx, row.option);
            if (SslDebug() >= 3)
                NetTrace("NetSslTransport::Ssl%sInit SSL_CTX_set_options(%s)\n", side, row.name);
        }
    // Encrypt-then-MAC stays off unless the tunable turns it on.
    if (!Tunables::Get(TN_SSL_ENABLE_ETM)) SSL_CTX_set_options(ctx, SSL_OP_NO_ENCRYPT_THEN_MAC);
    return ctx;
}

// A configured path is loaded as a directory or as a file by what stat finds. OpenSSL's default
// paths are used when no path is set, the path is missing or loading failed. Loading failures
// never fail the context.
void NetSslTransport::LoadSystemCACerts(SSL_CTX* ctx) {
    const StrBuf path = Tunables::GetStringValue(TS_SSL_CLIENT_CA_PATH);
    if (path.Length()) {
        struct stat sb;
        bool loaded = false;
        if (stat(path.Text(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
            loaded = SSL_CTX_load_verify_dir(ctx, path.Text()) == 1;
            TraceCall("NetSslTransport::LoadSystemCACerts SSL_CTX_load_verify_locations path",
                      loaded);
        } else if (stat(path.Text(), &sb) == 0) {
            loaded = SSL_CTX_load_verify_file(ctx, path.Text()) == 1;
            TraceCall("NetSslTransport::LoadSystemCACerts SSL_CTX_load_verify_locations file",
                      loaded);
        } else if (SslDebug() >= 1) {
            NetTrace("NetSslTransport::LoadSystemCACerts %s: no such file or directory\n",
                     path.Text());
        }
        // Leaves no load error in the queue for a later SslErrorText to report.
        ERR_clear_error();
        if (loaded) return;
    }
    // The system's trusted certificates: OpenSSL's default verify paths.
    const bool ok = SSL_CTX_set_default_verify_paths(ctx) == 1;
    TraceCall("NetSslTransport::LoadSystemCACerts SSL_CTX_set_default_verify_paths", ok);
    ERR_clear_error();
}

namespace {

// Takes a context mutex: after 1000 ms a trace, then the wait goes on, so that the context is
// still made exactly once and every caller leaves with a usable context or an error. (Polled
// with try_lock: the timed lock call escapes ThreadSanitizer's view of the mutex.)
std::unique_lock<std::mutex> LockContext(std::mutex& mutex) {
    // Polls every millisecond for up to a second, then traces and blocks, so a slow builder delays
    // callers but never fails them.
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    const auto until = Clock::now() + std::chrono::milliseconds(1000);
    while (!lock.owns_lock() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.try_lock();
    }
    if (!lock.owns_lock()) {
        if (SslDebug() >= 1) NetTrace("Unable to acquire lock on windows.\n");
        lock.lock();
    }
    return lock;
}

}  // namespace

void NetSslTransport::SslClientInit(Error* e) {
    // Fast path: a published context needs no lock.
    if (clientCtx.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock = LockContext(SslClientCtxLock);
    // Checked again under the mutex: another thread may have built the context while this one
    // waited.
    if (clientCtx.load(std::memory_order_relaxed)) return;

    StrBuf runtime, compiled;
    FormatOpenSslVersion(OpenSSL_version_num(), runtime);
    FormatOpenSslVersion(OPENSSL_VERSION_NUMBER, compiled);
    if (SslDebug() >= 1) {
        NetTrace("%s OpenSSL runtime version %s\n", Marker(), runtime.Text());
        NetTrace("%s OpenSSL compile version %s\n", Marker(), compiled.Text());
    }
    // The low 12 bits (patch and status) are masked off, so any runtime below 1.0.0 is refused.
    if ((OpenSSL_version_num() & ~0xfffUL) < 0x10000000UL) {
        e->Set(MsgRpc::SslLibraryVersion) << "1.0.0";
        if (SslDebug() >= 1)
            NetTrace(
                "%s Version mismatch between compile OpenSSL version and runtime OpenSSL "
                "version.\n",
                Marker());
        return;
    }
    SSL_CTX* ctx = SslInit("Client", e);
    // clientCtx stays null, so the next call tries again.
    if (!ctx) {
        e->Set(MsgRpc::SslCtxFailed) << "the connecting client";
        return;
    }
    // Trust anchors go in before publishing, so every session verifies against them.
    LoadSystemCACerts(ctx);
    clientCtx.store(ctx, std::memory_order_release);
}

void NetSslTransport::SslServerInit(Error* e) {
    // The server context is built from the credentials of the first transport to get here; later
    // transports' credentials play no part in it.
    if (serverCtx.load(std::memory_order_acquire)) return;
    std::unique_lock<std::mutex> lock = LockContext(SslServerCtxLock);
    if (serverCtx.load(std::memory_order_relaxed)) return;

    // The copy of the endpoint's credentials holds what the endpoint read when it began to
    // listen; a transport made otherwise reads them now.
    if (!credentials.GetPrivateKey()) credentials.ReadCredentials(e);
    // A failed read leaves no context, so the next accepted connection tries again.
    if (e->Test()) {
        if (SslDebug() >= 1) NetTrace("NetSslTransport::SslServerInit ReadCredentials\n");
        e->Set(MsgRpc::SslCtxFailed) << "the accepting server";
        return;
    }
    SSL_CTX* ctx = SslInit("Server", e);
    if (!ctx) {
        e->Set(MsgRpc::SslCtxFailed) << "the accepting server";
        return;
    }
    // The context keeps references of its own to the key and the certificates.
    bool ok = SSL_CTX_use_PrivateKey(ctx, credentials.GetPrivateKey()) == 1;
    TraceCall("SSL_CTX_use_PrivateKey", ok);
    if (ok) {
        ok = SSL_CTX_use_certificate(ctx, credentials.GetCertificate()) == 1;
        TraceCall("SSL_CTX_use_certificate", ok);
    }
    // Chain certificates are added in order until GetChainCert returns null.
    for (int i = 0; ok && credentials.GetChainCert(i); ++i) {
        ok = SSL_CTX_add1_chain_cert(ctx, credentials.GetChainCert(i)) == 1;
        TraceCall("SSL_CTX_add1_chain_cert", ok);
    }
    if (!ok) {
        SslCallError(e, "NetSslTransport::SslServerInit SSL_CTX_use_certificate");
        // Freed unpublished; serverCtx stays null.
        SSL_CTX_free(ctx);
        e->Set(MsgRpc::SslCtxFailed) << "the accepting server";
        return;
    }
    // The server never asks the client for a certificate.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    serverCtx.store(ctx, std::memory_order_release);
}

// Takes both locks in the same order as any other caller of both, client then server, and frees
// whatever was published.
void NetSslTransport::ResetContextsForTest() {
    std::lock_guard<std::mutex> c(SslClientCtxLock);
    std::lock_guard<std::mutex> s(SslServerCtxLock);
    SSL_CTX_free(clientCtx.exchange(nullptr));
    SSL_CTX_free(serverCtx.exchange(nullptr));
}

int NetSslTransport::ContextsMadeForTest() {
    return contextsMade.load();
}

// The transport.

NetSslTransport::NetSslTransport(std::unique_ptr<NetTcpTransport> connection)
    : tcp(std::move(connection)) {
    // Non-blocking, so that OpenSSL calls return WANT_READ or WANT_WRITE and the poll loops here
    // drive them.
    tcp->SetNonBlocking();
}

NetSslTransport::NetSslTransport(std::unique_ptr<NetTcpTransport> connection,
                                 const NetSslCredentials& endpointCredentials,
                                 const StrPtr& customCipherList, const StrPtr& customCipherSuites)
    : tcp(std::move(connection)), credentials(endpointCredentials) {
    // The credentials are a copy, sharing the key and certificates with the endpoint's by
    // references of their own.
    tcp->SetNonBlocking();
    cipherList.Set(customCipherList);
    cipherSuites.Set(customCipherSuites);
}

// Closing here sends what is buffered and ends the session before the TCP transport goes.
NetSslTransport::~NetSslTransport() {
    Close();
}

void NetSslTransport::SetBreak(KeepAlive* callback) {
    breakCallback = callback;
    tcp->SetBreak(callback);
}

// An accepting transport holds no peer certificate; a connecting one reports the server's
// fingerprint set during the handshake.
void NetSslTransport::GetPeerFingerprint(StrBuf& out) {
    if (Accepted())
        out.Clear();
    else
        out.Set(credentials.GetFingerprint());
}

int NetSslTransport::MaxWait() {
    // A negative maxWait means not yet computed. Seconds become milliseconds, capped at INT_MAX;
    // example: 30 gives 30000. Zero means no limit in the I/O loop.
    if (maxWait < 0) maxWait = int(std::min<int64_t>(int64_t(NetMaxWait()) * 1000, INT_MAX));
    return maxWait;
}

// All three stay empty when no session exists or no cipher was negotiated.
void NetSslTransport::GetProtocol(StrBuf& version, StrBuf& suite, StrBuf& cipher) {
    version.Clear();
    suite.Clear();
    cipher.Clear();
    const SSL_CIPHER* current = ssl ? SSL_get_current_cipher(ssl.get()) : nullptr;
    if (!current) return;
    version.Set(SSL_get_version(ssl.get()));
    suite.Set(SSL_CIPHER_get_name(current));
    if (const char* name = OBJ_nid2sn(SSL_CIPHER_get_cipher_nid(current))) cipher.Set(name);
}

void NetSslTransport::CheckForSslMismatch(Error* e) {
    // A result of 2 marks the peer's first bytes as not TLS; plainPeer then makes SendOrReceive
    // send what is pending in the clear and close.
    if (NetTcpTransport::IsTlsRecord(tcp.get()) != 2) return;
    if (SslDebug() >= 1) NetTrace("%s Handshake peek appears not to be for SSL.\n", Marker());
    e->Set(MsgRpc::SslUsedByServer);
    plainPeer = true;
}

// The session.

bool NetSslTransport::NewSession(Error* e) {
    // The context is chosen by side and built on first use; a build failure ends here with its
    // error.
    SSL_CTX* ctx = (Accepted() ? serverCtx : clientCtx).load(std::memory_order_acquire);
    if (!ctx) {
        if (Accepted())
            SslServerInit(e);
        else
            SslClientInit(e);
        if (e->Test()) return false;
        ctx = (Accepted() ? serverCtx : clientCtx).load(std::memory_order_acquire);
    }
    const char* newCall = Accepted() ? "NetSslTransport::DoHandshake SSL_new server"
                                     : "NetSslTransport::DoHandshake SSL_new";
    // A context still null after an init without error gives the same SSL_new failure.
    ssl.reset(ctx ? SSL_new(ctx) : nullptr);
    if (!ssl) {
        SslCallError(e, newCall);
        return false;
    }

    bool ok;
    if (!Accepted()) {
        // A connecting client always offers this fixed list; TLS 1.3 suites stay OpenSSL's
        // defaults.
        ok = SSL_set_cipher_list(ssl.get(), "AES256-SHA:CAMELLIA256-SHA:HIGH") == 1;
        // The server name is the host of the port string exactly as written.
        const StrBuf& host = tcp->GetPortParser().Host();
        // No server name is sent when the port string has no host.
        if (ok && host.Length()) ok = SSL_set_tlsext_host_name(ssl.get(), host.Text()) == 1;
    } else {
        // An accepting server uses the endpoint's list, else one suite picked by the tunable.
        const char* list = cipherList.Length()                     ? cipherList.Text()
                           : Tunables::Get(TN_SSL_SECONDARY_SUITE) ? "CAMELLIA256-SHA"
                                                                   : "AES256-SHA";
        ok = SSL_set_cipher_list(ssl.get(), list) == 1;
        // No session tickets are issued.
        SSL_set_options(ssl.get(), SSL_OP_NO_TICKET);
        if (ok && cipherSuites.Length())
            ok = SSL_set_ciphersuites(ssl.get(), cipherSuites.Text()) == 1;
    }
    if (!ok) {
        SslCallError(e, "NetSslTransport::DoHandshake SSL_set_cipher_list");
        return false;
    }
    if (SslDebug() >= 4) {
        NetTrace("List of Cipher Suites supported:\n");
        STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(ssl.get());
        for (int i = 0; ciphers && i < sk_SSL_CIPHER_num(ciphers); ++i)
            NetTrace("  Priority %d: %s\n", i,
                     SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
    }

    // Reads come from the socket; writes go through a buffer that holds a few records and
    // leaves in one send when flushed (the handshake flushes by itself, data by FlushWrites).
    BioPtr socketBio(BIO_new(SocketMethod()));
    BioPtr buffer(BIO_new(BIO_f_buffer()));
    // The write buffer holds a full burst plus the overhead of four records, so one burst fits
    // before a flush.
    if (!socketBio || !buffer ||
        BIO_set_write_buffer_size(buffer.get(), kWriteBurst + 4 * SSL3_RT_MAX_ENCRYPTED_OVERHEAD) !=
            1) {
        SslCallError(e, "NetSslTransport::DoHandshake BIO_new_socket");
        return false;
    }
    // BIO_NOCLOSE leaves the descriptor to the TCP transport, which closes it.
    BIO_set_fd(socketBio.get(), tcp->GetFd(), BIO_NOCLOSE);
    // The session owns both ends from here on; the socket BIO is in both, so it holds a
    // reference for each.
    BIO_up_ref(socketBio.get());
    BIO* in = socketBio.release();
    // Reads use the socket BIO directly; writes pass through the buffer BIO pushed on top of it.
    SSL_set_bio(ssl.get(), in, BIO_push(buffer.release(), in));
    return true;
}

void NetSslTransport::DoHandshake(Error* e) {
    // Nothing to do when a session exists, the peer was found not to speak TLS, or the socket is
    // closed.
    if (ssl || plainPeer || tcp->GetFd() < 0) return;
    Error local;
    bool ok = NewSession(&local) && SslHandshake(&local);

    // Only a connecting client takes the server's certificate; here just its dates and fingerprint
    // can fail, and the chain results are kept for ValidateChain.
    if (ok && !Accepted()) {
        X509Ptr peer(SSL_get1_peer_certificate(ssl.get()));
        STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl.get());
        X509_STORE* store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl.get()));
        credentials.SetPeerCertificate(peer.get(), sent, store, &local);
        ok = !local.Test();
        if (ok && SslDebug() >= 1)
            NetTrace("NetSslTransport::DoHandshake %s certificate received\n",
                     credentials.IsSelfSigned() ? "self-signed" : "chain");
        if (ok && SslDebug() >= 2 && peer) {
            char name[256];
            NetTrace("Server certificate:\n");
            X509_NAME_oneline(X509_get_subject_name(peer.get()), name, sizeof name);
            NetTrace("\t subject: %s\n", name);
            X509_NAME_oneline(X509_get_issuer_name(peer.get()), name, sizeof name);
            NetTrace("\t issuer: %s\n", name);
        }
    }
    if (ok) return;

    // Close lets the peer close first after a failed set-up, unless the caller stopped it: then
    // the connection ends at once.
    lastRead = local.CheckIds(MsgRpc::TcpRecvInterrupted) ? 0 : 1;
    if (SslDebug() >= 1) {
        NetTrace("%s NetSslTransport::DoHandshake In fail error code.\n", Marker());
        NetTrace("%s NetSslTransport::DoHandshake failed on %s side.\n", Marker(), Side());
    }
    ssl.reset();
    ERR_clear_error();
    // Every failure path ends with a handshake error, even one that set none.
    if (!local.Test()) HandshakeFailed("", &local);
    e->Merge(local);
}

// The accepting side has no port string to name.
void NetSslTransport::HandshakeFailed(const char* detail, Error* e) {
    if (Accepted())
        e->Set(MsgRpc::SslAccept) << detail;
    else
        e->Set(MsgRpc::SslConnect) << tcp->GetPortParser().String() << detail;
}

bool NetSslTransport::SslHandshake(Error* e) {
    // The limit is the larger of the client time-out tunable (seconds) and MaxWait (ms); example:
    // 60 and 0 give 60000 ms. Calling MaxWait here also fills maxWait, which the next line reads
    // directly.
    const int64_t limit =
        std::max<int64_t>(int64_t(Tunables::Get(TN_SSL_CLIENT_TIMEOUT)) * 1000, MaxWait());
    const int slice = maxWait >= 1 && maxWait <= 500 ? maxWait : 500;
    const Clock::time_point start = Clock::now();
    const int fd = tcp->GetFd();

    for (;;) {
        ERR_clear_error();
        // After a wait the same call is repeated; OpenSSL resumes the handshake where it stopped.
        const int rc = Accepted() ? SSL_accept(ssl.get()) : SSL_connect(ssl.get());
        // errno is saved before SSL_get_error, which may change it.
        const int savedErrno = errno;
        const int code = SSL_get_error(ssl.get(), rc);
        StrBuf detail;

        if (code == SSL_ERROR_NONE) {
            if (SslDebug() >= 1)
                NetTrace("%s NetSslTransport::SslHandshake protocol=%s\n", Marker(),
                         SSL_get_version(ssl.get()));
            return true;
        }
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
            const int64_t elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (elapsed > limit) {
                if (SslDebug() >= 1)
                    NetTrace(
                        "%s NetSslTransport::SslHandshake failed on %s side: %d (timeout "
                        "after %dms)\n",
                        Marker(), Side(), code, int(elapsed));
                detail << " (timeout after " << limit << "ms)";
                HandshakeFailed(detail.Text(), e);
                // Only a time-out closes the socket here; other failures leave that to the caller.
                tcp->Close();
                return false;
            }
            // Ctrl-C, or a caller that gave up, ends the wait at the next slice.
            if ((breakCallback && !breakCallback->IsAlive()) ||
                InterruptHandlers::IsInterrupted()) {
                e->Set(MsgRpc::TcpRecvInterrupted);
                HandshakeFailed(" (interrupted)", e);
                return false;
            }
            const bool reading = code == SSL_ERROR_WANT_READ;
            if (!reading && SslDebug() >= 3)
                NetTrace("%s NetSslTransport::SslHandshake WANT_WRITE ret=%d\n", Marker(), rc);
            pollfd p{fd, short(reading ? POLLIN : POLLOUT), 0};
            // A wait never runs more than a millisecond past the limit and lasts at least a
            // millisecond. Example: slice 500, limit 60000, elapsed 59800 gives 201.
            const int waitMs = int(std::min<int64_t>(slice, limit - elapsed + 1));
            // EINTR just ends this wait; the loop checks the time and tries again.
            if (poll(&p, 1, std::max(waitMs, 1)) < 0 && errno != EINTR) {
                e->SysError("poll", "socket");
                HandshakeFailed(" (poll failed)", e);
                return false;
            }
            continue;
        }

        if (code == SSL_ERROR_SSL) {
            StrBuf text;
            SslErrorText(text);
            if (SslDebug() >= 1) NetTrace("%s Handshake Failed: %s\n", Marker(), text.Text());
            e->Set(MsgRpc::SslProtocol) << text;
            detail.Set(" (SSL protocol error)");
        } else {
            // The socket's pending error is preferred, then the errno of the failed call; with
            // neither, the peer closed the connection.
            int pending = 0;
            socklen_t length = sizeof pending;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) < 0) pending = 0;
            StrBuf text;
            if (pending)
                Error::StrError(text, pending);
            else if (rc < 0 && savedErrno)
                Error::StrError(text, savedErrno);
            else
                text.Set(Accepted() ? "the client closed the connection"
                                    : "the server closed the connection");
            detail << " (" << text << ")";
        }
        if (SslDebug() >= 1)
            NetTrace("%s NetSslTransport::SslHandshake failed on %s side: %d%s\n", Marker(), Side(),
                     code, ErrorCodeName(code));
        HandshakeFailed(detail.Text(), e);
        return false;
    }
}
