// NetSslCredentials: adopting and verifying a server's certificate, the key fingerprint, the
// chain and subject checks of the trust decision, and reading a listening server's own key and
// certificate files.
#include "net/netsslcredentials.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "net/netdebug.h"
#include "net/netutils.h"
#include "support/environmentstore.h"
#include "support/error.h"
#include "support/filesys.h"
#include "support/msgos.h"
#include "support/msgrpc.h"
#include "support/strutil.h"

namespace {

// Starting number of per-depth result slots; SslVerifyCallback grows the vector for deeper chains.
constexpr int kInitialVerifySlots = 5;
// Upper bound on the DER length of the public key that GetFingerprintFromCert will encode and
// hash.
constexpr int kMaxPublicKeyLength = 20480;

// The index under which a verification context carries the credentials it reports into.
int VerifyExDataIndex() {
    // Allocated once on first use and shared by every credentials object; SetPeerCertificate
    // stores its this pointer under it and SslVerifyCallback reads it back.
    static const int index = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Verification results that leave the chain anchored at a trusted root: the verification goes
// on past them (so signatures, dates and the anchor are still checked), and lenient validation
// may accept them.
bool ContinuesWithAnchor(int code) {
    return code == X509_V_ERR_CERT_CHAIN_TOO_LONG || code == X509_V_ERR_INVALID_PURPOSE;
}

// Failures reported as "Certificate chain failed validation." rather than as an invalid
// certificate: missing or self-signed issuers, a chain too long, a purpose or a CA flag.
bool IsChainKind(int code) {
    switch (code) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_CHAIN_TOO_LONG:
        case X509_V_ERR_INVALID_PURPOSE:
        case X509_V_ERR_INVALID_CA:
            return true;
        default:
            return false;
    }
}

// One-line text of a certificate name through a memory BIO, left empty when the BIO or the name is
// missing; the BIO's data is not NUL-terminated, so its length is passed.
void NameText(X509_NAME* name, StrBuf& out) {
    out.Clear();
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !name) return;
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    if (n > 0) out.Set(data, uint32_t(n));
}

// Printed form of a certificate time, left empty on any failure; GetExpiration reports its error
// from that emptiness.
void TimeText(const ASN1_TIME* time, StrBuf& out) {
    out.Clear();
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !time || !ASN1_TIME_print(bio.get(), time)) return;
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    if (n > 0) out.Set(data, uint32_t(n));
}

// An OpenSSL step that failed: "<step>: failed: <OpenSSL's text>".
void SslStepError(Error* e, const char* step) {
    StrBuf text;
    SslErrorText(text);
    e->Set(MsgOs::Sys) << step << "failed" << text;
}

// Traces an OpenSSL step of reading the credentials.
void TraceStep(const char* step, bool ok) {
    // Successes are traced from level 3, failures already from level 1.
    if (ok) {
        if (SslDebug() >= 3) NetTrace("%s Successfully called.\n", step);
    } else if (SslDebug() >= 1) {
        NetTrace("%s Failed\n", step);
    }
}

// Deleter for FilePtr; unique_ptr never calls it with null, so fclose always gets an open file.
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

// Same length and same bytes after lowering each one; b need not be NUL-terminated, which lets it
// point into a certificate's own buffer.
bool EqualNoCase(const StrPtr& a, const char* b, size_t bLength) {
    if (a.Length() != bLength) return false;
    for (size_t i = 0; i < bLength; ++i)
        if (StrUtil::ToLower(a[uint32_t(i)]) != StrUtil::ToLower(b[i])) return false;
    return true;
}

}  // namespace

// Pops every queued OpenSSL error, so the queue is empty afterwards, and joins their texts with ";
// "; with nothing queued the text is "unknown error".
void SslErrorText(StrBuf& out) {
    out.Clear();
    char buffer[256];
    while (unsigned long code = ERR_get_error()) {
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (out.Length()) out << "; ";
        out << buffer;
    }
    if (!out.Length()) out.Set("unknown error");
}

NetSslCredentials::NetSslCredentials() {
    ResetVerifyResults();
}

NetSslCredentials::NetSslCredentials(const NetSslCredentials& other) {
    *this = other;
}

// The key's reference count is raised before reset adopts the same EVP_PKEY, so both objects hold
// a reference of their own. Verification results are not copied: the copy counts as unverified,
// and ValidateChain refuses it until SetPeerCertificate runs on it.
NetSslCredentials& NetSslCredentials::operator=(const NetSslCredentials& other) {
    if (this == &other) return *this;
    if (other.key) EVP_PKEY_up_ref(other.key.get());
    key.reset(other.key.get());
    certificate = X509Ref(other.certificate.get());
    chain.clear();
    for (const X509Ptr& c : other.chain) chain.push_back(X509Ref(c.get()));
    fingerprint.Set(other.fingerprint);
    sslDir.Set(other.sslDir);
    ResetVerifyResults();
    return *this;
}

NetSslCredentials::~NetSslCredentials() = default;

// -1 marks a depth with no reported result, and for verifyOutcome an X509_verify_cert that never
// ran; ValidateChain treats any outcome but 1 as failure.
void NetSslCredentials::ResetVerifyResults() {
    verifyResults.assign(kInitialVerifySlots, -1);
    verifyOutcome = -1;
}

// The chain and the verification results stay as they are.
void NetSslCredentials::ForgetCertificate() {
    certificate.reset();
    fingerprint.Clear();
}

// Index i holds the certificate at depth i + 1, as SslVerifyCallback stores it; an out-of-range
// index gives null.
X509* NetSslCredentials::GetChainCert(int i) const {
    return i >= 0 && size_t(i) < chain.size() ? chain[size_t(i)].get() : nullptr;
}

// Adopting a server's certificate.

void NetSslCredentials::CheckDates(X509* cert, Error* e) {
    // X509_cmp_current_time: -1 before now, 1 after now, 0 when the time cannot be compared.
    if (!cert || X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0 ||
        X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0)
        e->Set(MsgRpc::SslCertDates);
}

// Adopts the peer's certificate, checks its dates and fingerprint, then, when a store is given,
// verifies it while SslVerifyCallback fills verifyResults and chain. A date or fingerprint failure
// forgets the certificate; without a store it stays adopted but unverified, so ValidateChain later
// reports "not verified".
void NetSslCredentials::SetPeerCertificate(X509* cert, STACK_OF(X509) * untrusted,
                                           X509_STORE* store, Error* e) {
    if (!cert) {
        e->Set(MsgRpc::SslNoCredentials);
        return;
    }
    // Cleared first so that results and chain entries of an earlier peer cannot count for this
    // one.
    ResetVerifyResults();
    chain.clear();
    certificate = X509Ref(cert);

    CheckDates(cert, e);
    if (e->Test()) {
        ForgetCertificate();
        return;
    }
    GetFingerprintFromCert(e);
    if (e->Test()) {
        ForgetCertificate();
        return;
    }
    if (!store) return;

    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || !X509_STORE_CTX_init(ctx.get(), store, cert, untrusted)) {
        // Nothing was verified; ValidateChain refuses an unverified certificate.
        ERR_clear_error();
        return;
    }
    // Must be set before X509_verify_cert, which calls the callback that looks this object up.
    X509_STORE_CTX_set_ex_data(ctx.get(), VerifyExDataIndex(), this);
    X509_STORE_CTX_set_verify_cb(ctx.get(), SslVerifyCallback);
    // X509_verify_cert returns 1 on success and 0 or a negative value otherwise; only 1 counts as
    // success.
    verifyOutcome = X509_verify_cert(ctx.get()) == 1 ? 1 : 0;
    // Leaves no verification leftovers in the queue for a later SslErrorText to report.
    ERR_clear_error();
}

// The fingerprint is the SHA-1 of the DER-encoded public key, not of the whole certificate, so it
// depends only on the key.
void NetSslCredentials::GetFingerprintFromCert(Error* e) {
    fingerprint.Clear();
    if (!certificate) {
        e->Set(MsgRpc::SslNoCredentials);
        return;
    }
    X509_PUBKEY* publicKey = X509_get_X509_PUBKEY(certificate.get());
    // Given a null output, i2d_X509_PUBKEY only measures the encoding; the second call below
    // writes it and advances end.
    const int length = publicKey ? i2d_X509_PUBKEY(publicKey, nullptr) : 0;
    if (SslDebug() >= 3) NetTrace("pubkey len is: %d\n", length);
    if (length < 1 || length > kMaxPublicKeyLength) {
        e->Set(MsgOs::Sys) << "GetFingerprintFromCert cert zero or too big"
                           << "failed";
        e->Set(MsgRpc::SslNoPublicKey);
        return;
    }
    std::unique_ptr<unsigned char[]> der(new unsigned char[size_t(length)]);
    unsigned char* end = der.get();
    // Both the returned length and how far end moved must equal the measured length before the
    // bytes are hashed.
    if (i2d_X509_PUBKEY(publicKey, &end) != length || end != der.get() + length) {
        ERR_clear_error();
        e->Set(MsgOs::Sys) << "GetFingerprintFromCert OVERRUN"
                           << "failed";
        e->Set(MsgRpc::SslNoPublicKey);
        return;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!EVP_Digest(der.get(), size_t(length), digest, &digestLength, EVP_sha1(), nullptr)) {
        SslStepError(e, "GetFingerprintFromCert EVP_Digest");
        e->Set(MsgRpc::SslNoPublicKey);
        return;
    }
    if (SslDebug() >= 3) NetTrace("digest len is: %u\n", digestLength);
    // Each byte becomes two uppercase hex digits, high nibble first, with ':' between bytes: a
    // 20-byte SHA-1 digest gives 59 characters, and the byte 0x3A reads "3A".
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned int i = 0; i < digestLength; ++i) {
        if (i) fingerprint.Extend(':');
        fingerprint.Extend(hex[digest[i] >> 4]);
        fingerprint.Extend(hex[digest[i] & 15]);
    }
    if (SslDebug() >= 3)
        NetTrace("GetFingerprintFromCert Fingerprint is: %s\n", fingerprint.Text());
}

// Builds "depth=<n> <subject>" and adds the field the error is about: the issuer for a missing
// issuer, notBefore for a certificate not yet valid, notAfter for an expired one.
void NetSslCredentials::DescribeCertificate(X509* cert, int depth, int error, StrBuf& out) {
    out.Clear();
    out << "depth=" << depth << " ";
    if (!cert) {
        out << "<no cert>";
        return;
    }
    StrBuf text;
    NameText(X509_get_subject_name(cert), text);
    out << text;
    switch (error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            NameText(X509_get_issuer_name(cert), text);
            out << " issuer= " << text;
            break;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
            TimeText(X509_get0_notBefore(cert), text);
            out << " notBefore=" << text;
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            TimeText(X509_get0_notAfter(cert), text);
            out << " notAfter=" << text;
            break;
        default:
            break;
    }
}

// Called by X509_verify_cert for the chain's certificates, possibly more than once at a depth. It
// records each depth's error code and stores each certificate above the leaf in chain; returning 0
// stops the verification, returning 1 lets it go on.
int NetSslCredentials::SslVerifyCallback(int ok, X509_STORE_CTX* ctx) {
    auto* self =
        static_cast<NetSslCredentials*>(X509_STORE_CTX_get_ex_data(ctx, VerifyExDataIndex()));
    const int depth = X509_STORE_CTX_get_error_depth(ctx);
    const int error = ok ? 0 : X509_STORE_CTX_get_error(ctx);
    X509* cert = X509_STORE_CTX_get_current_cert(ctx);

    if (SslDebug() >= 2) {
        StrBuf described;
        DescribeCertificate(cert, depth, error, described);
        NetTrace("%s\n", described.Text());
        if (!ok) NetTrace("verify error:num=%d:%s\n", error, X509_verify_cert_error_string(error));
        NetTrace("verify return:%d\n", ok);
    }
    // Without a registered owner there is nowhere to record, so OpenSSL's own verdict passes
    // through unchanged.
    if (!self || depth < 0) return ok;

    // Grows to at least depth + 1 and at least half as big again, with new slots unreported: with
    // 5 slots, depth 5 grows it to max(6, 7) = 7.
    if (size_t(depth) >= self->verifyResults.size())
        self->verifyResults.resize(std::max(size_t(depth) + 1, self->verifyResults.size() * 3 / 2),
                                   -1);
    // A depth keeps the failure recorded for it: a later "ok" for the same certificate (the
    // final pass over the chain) must not hide it.
    int& slot = self->verifyResults[size_t(depth)];
    if (error || slot <= 0) slot = error;
    if (depth > 0) {
        // chain grows to depth entries; entries for depths never reported stay null.
        if (self->chain.size() < size_t(depth)) self->chain.resize(size_t(depth));
        self->chain[size_t(depth) - 1] = X509Ref(cert);
    }
    return ok || ContinuesWithAnchor(error) ? 1 : 0;
}

bool NetSslCredentials::IsSelfSigned() const {
    // Verification that examined depth 0 and nothing above it found no issuer to go on with: the
    // certificate is its own issuer (trusted as it is, or refused as self-signed), or its issuer
    // is unknown. Either way no authority vouches for it, and only a trust entry can.
    return verifyResults.size() > 1 && verifyResults[0] != -1 && verifyResults[1] == -1;
}

void NetSslCredentials::ValidateChain(bool lenient, Error* e) {
    if (SslDebug() >= 2) NetTrace("NetSslCredentials::ValidateChain checking for verify errors\n");
    // An error already set in e is left to stand and nothing is checked.
    if (e->Test()) return;

    bool failed = false;
    for (size_t depth = 0; depth < verifyResults.size(); ++depth) {
        const int code = verifyResults[depth];
        // Stops past the last recorded depth: with chain holding depths 1 and 2, an unreported
        // depth 3 ends the scan, while an unreported depth 2 is only skipped.
        if (code == -1 && depth > chain.size()) break;
        if (code == 0 || code == -1) continue;
        failed = true;
        const bool chainKind = IsChainKind(code);
        // Lenient validation skips the anchored errors but still marks failed, which only chooses
        // the wording if the overall outcome is not 1.
        if (lenient && ContinuesWithAnchor(code)) {
            if (SslDebug() >= 2)
                NetTrace("%s ignoring failure: %s: %s %d\n", "<- ",
                         "NetSslCredentials::ValidateChain", X509_verify_cert_error_string(code),
                         int(depth));
            continue;
        }
        // Only the first failure in depth order, leaf first, is reported; the certificate
        // described is the leaf at depth 0 and chain[depth - 1] above it.
        StrBuf described;
        DescribeCertificate(depth ? GetChainCert(int(depth) - 1) : certificate.get(), int(depth),
                            code, described);
        e->Set(MsgOs::Net) << "NetSslCredentials::ValidateChain X509_verify_cert"
                           << "failed" << X509_verify_cert_error_string(code) << described;
        e->Set(chainKind ? MsgRpc::SslChainInvalid : MsgRpc::SslCertInvalid);
        return;
    }
    // No depth reported a failure, or every one was let through: the verification as a whole
    // must have succeeded (a certificate that was never verified is not valid).
    if (verifyOutcome != 1) {
        StrBuf described;
        DescribeCertificate(certificate.get(), 0, 0, described);
        e->Set(MsgOs::Net) << "NetSslCredentials::ValidateChain X509_verify_cert"
                           << "failed" << (failed ? "verification failed" : "not verified")
                           << described;
        e->Set(MsgRpc::SslCertInvalid);
    }
}

// Checks, in order, the CN against the host and then the IP exactly, the CN as a wildcard against
// the host, then each subject-alternative-name entry; the first match returns. Without a
// certificate, or with neither host nor IP, nothing is checked.
void NetSslCredentials::ValidateSubject(const StrPtr* host, const StrPtr* ip, Error* e) {
    if (!certificate || (!host && !ip)) return;

    char cn[257] = {};
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    const int cnLength = X509_NAME_get_text_by_NID(subject, NID_commonName, cn, sizeof cn - 1);
    // A name holding a NUL byte, or too long for the buffer, names no host: compared up to the
    // NUL or the cut, "good.example\0.evil.test" would match good.example. Asked without a
    // buffer, OpenSSL gives the whole length.
    const int fullLength = X509_NAME_get_text_by_NID(subject, NID_commonName, nullptr, 0);
    const size_t textLength = std::strlen(cn);
    // common stays empty when the CN is missing (length -1), cut or holding a NUL; then only the
    // alternative names can match.
    StrPtr common(cn,
                  uint32_t(cnLength > 0 && cnLength == fullLength && size_t(cnLength) == textLength
                               ? textLength
                               : 0));
    if (SslDebug() >= 2)
        NetTrace("NetSslCredentials::ValidateSubject checking for subject match\n");

    auto matched = [](const char* how, const char* what) {
        if (SslDebug() >= 2)
            NetTrace("NetSslCredentials::ValidateSubject matched: %s %s\n", how, what);
    };
    if (common.Length()) {
        if (host && EqualNoCase(*host, common.Text(), common.Length())) {
            matched("CN ==", cn);
            return;
        }
        if (ip && EqualNoCase(*ip, common.Text(), common.Length())) {
            matched("CN ==", cn);
            return;
        }
        // "*.example.com" names exactly one label in front of example.com.
        if (host && common.Length() > 2 && cn[0] == '*' && cn[1] == '.') {
            const char* dot =
                static_cast<const char*>(std::memchr(host->Text(), '.', host->Length()));
            if (dot) {
                const uint32_t rest = uint32_t(host->Text() + host->Length() - dot);
                if (rest == common.Length() - 1 && !std::memcmp(dot, cn + 1, rest)) {
                    if (SslDebug() >= 2)
                        NetTrace(
                            "NetSslCredentials::ValidateSubject matched: Wildcard CN (%s) == %s\n",
                            cn, host->Text());
                    return;
                }
            }
        }
    }

    using Names = std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)>;
    Names names(static_cast<GENERAL_NAMES*>(
                    X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr)),
                GENERAL_NAMES_free);
    // Without an alternative-name extension the count is 0, so an unmatched CN leads straight to
    // the mismatch error.
    const int count = names ? sk_GENERAL_NAME_num(names.get()) : 0;
    for (int i = 0; i < count; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        // A malformed entry ends the search with SslCertMalformed even when a later entry would
        // match.
        if (name->type == GEN_DNS && host) {
            const ASN1_IA5STRING* dns = name->d.dNSName;
            const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns));
            const int stored = ASN1_STRING_length(dns);
            // strnlen stops at the first NUL within the stored length, so the two lengths differ
            // exactly when the name holds a NUL byte.
            const size_t actual = text ? strnlen(text, size_t(stored > 0 ? stored : 0)) : 0;
            if (stored < 0 || size_t(stored) != actual) {
                if (SslDebug() >= 1)
                    NetTrace(
                        "NetSslCredentials::ValidateSubject SAN length (%d) doesn't match string "
                        "length (%d)!\n",
                        stored, int(actual));
                e->Set(MsgRpc::SslCertMalformed);
                return;
            }
            if (EqualNoCase(*host, text, actual)) {
                matched("SAN ==", host->Text());
                return;
            }
        } else if (name->type == GEN_IPADD && ip) {
            const ASN1_OCTET_STRING* bytes = name->d.iPAddress;
            const int n = ASN1_STRING_length(bytes);
            // 4 bytes for IPv4, 16 for IPv6; any other length is malformed.
            if (n != 4 && n != 16) {
                if (SslDebug() >= 1)
                    NetTrace(
                        "NetSslCredentials::ValidateSubject Bad sized IP Address in cert: %d\n", n);
                e->Set(MsgRpc::SslCertMalformed);
                return;
            }
            StrBuf text;
            NetUtils::FormatIpBytes(ASN1_STRING_get0_data(bytes), n == 16, text);
            if (text.Length() && EqualNoCase(*ip, text.Text(), text.Length())) {
                matched("SAN ==", text.Text());
                return;
            }
        }
    }
    // The message carries the CN, empty when it was unusable, and the host, empty when only an IP
    // was given.
    e->Set(MsgRpc::SslSubjectMismatch) << common << (host ? *host : StrPtr("", 0));
}

// No certificate gives an empty text and no error; the error is set only when the expiry time
// cannot be printed.
void NetSslCredentials::GetExpiration(StrBuf& out, Error* e) {
    out.Clear();
    if (!certificate) return;
    TimeText(X509_get0_notAfter(certificate.get()), out);
    if (!out.Length()) e->Set(MsgRpc::SslNoExpiration);
}

// The accepting side's own credentials.

void NetSslCredentials::ValidateSslDir(Error* e) {
    // A directory set earlier wins; Z8SSLDIR is consulted only when none was.
    if (!sslDir.Length()) {
        EnvironmentStore enviro;
        if (const char* dir = enviro.Get("Z8SSLDIR")) sslDir.Set(dir);
    }
    struct stat sb;
    // An empty name, a failed stat or a non-directory all report SslDirInvalid before any
    // permission is looked at.
    if (!sslDir.Length() || stat(sslDir.Text(), &sb) < 0 || !S_ISDIR(sb.st_mode)) {
        e->Set(MsgRpc::SslDirInvalid);
        return;
    }
    std::unique_ptr<FileSys> dir = FileSys::Create(FST_DIRECTORY);
    dir->SetPath(sslDir);
    if (!dir->HasOnlyPermissions()) e->Set(MsgRpc::SslNotSecure);
}

void NetSslCredentials::ValidateCredentialFiles(Error* e) {
    // Both files are checked for existence before either one's permissions, so a missing file
    // reports SslNoFiles even when the other would also fail the permission check.
    for (const char* name : {"privatekey.txt", "certificate.txt"}) {
        StrBuf path;
        path << sslDir << "/" << name;
        struct stat sb;
        if (stat(path.Text(), &sb) < 0) {
            e->Set(MsgRpc::SslNoFiles);
            return;
        }
    }
    for (const char* name : {"privatekey.txt", "certificate.txt"}) {
        StrBuf path;
        path << sslDir << "/" << name;
        std::unique_ptr<FileSys> f = FileSys::Create(FST_BINARY);
        f->SetPath(path);
        if (!f->HasOnlyPermissions()) {
            e->Set(MsgRpc::SslNotSecure);
            return;
        }
    }
}

// Order: directory, files, key, certificate, then further certificates as the chain. Members are
// replaced only at the end, so any failure leaves the previously held key, certificate and chain
// in place.
void NetSslCredentials::ReadCredentials(Error* e) {
    ValidateSslDir(e);
    if (e->Test()) return;
    ValidateCredentialFiles(e);
    if (e->Test()) return;

    auto open = [&](const char* name) {
        StrBuf path;
        path << sslDir << "/" << name;
        FilePtr f(std::fopen(path.Text(), "re"));
        if (!f) {
            e->SysError("fopen", path);
            e->Set(MsgRpc::SslNoFiles);
        }
        return f;
    };

    FilePtr keyFile = open("privatekey.txt");
    if (!keyFile) return;
    EvpPkeyPtr readKey(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
    TraceStep("NetSslCredentials::ReadCredentials PEM_read_PrivateKey", bool(readKey));
    if (!readKey) {
        SslStepError(e, "NetSslCredentials::ReadCredentials PEM_read_PrivateKey");
        e->Set(MsgRpc::SslNoFiles);
        return;
    }
    // Only RSA keys are accepted; any other key type stops the read.
    if (EVP_PKEY_get_base_id(readKey.get()) != EVP_PKEY_RSA) {
        e->Set(MsgRpc::SslKeyNotRsa);
        return;
    }

    FilePtr certFile = open("certificate.txt");
    if (!certFile) return;
    X509Ptr readCert(PEM_read_X509(certFile.get(), nullptr, nullptr, nullptr));
    TraceStep("NetSslCredentials::ReadCredentials PEM_read_X509", bool(readCert));
    if (!readCert) {
        SslStepError(e, "NetSslCredentials::ReadCredentials PEM_read_X509");
        e->Set(MsgRpc::SslNoFiles);
        return;
    }
    CheckDates(readCert.get(), e);
    if (e->Test()) return;

    std::vector<X509Ptr> readChain;
    // Any further PEM certificates in certificate.txt form the chain in file order, and a single
    // out-of-date one fails the whole read.
    while (X509Ptr next{PEM_read_X509(certFile.get(), nullptr, nullptr, nullptr)}) {
        CheckDates(next.get(), e);
        if (e->Test()) return;
        readChain.push_back(std::move(next));
    }
    // The end of the file shows as a "no start line" error: expected, not a failure.
    ERR_clear_error();

    // Reached only when every read and check succeeded; the verify results are reset because they
    // belonged to the old certificate, and the fingerprint is recomputed from the new one.
    key = std::move(readKey);
    certificate = std::move(readCert);
    chain = std::move(readChain);
    ResetVerifyResults();
    GetFingerprintFromCert(e);
}
