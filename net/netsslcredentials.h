// NetSslCredentials: a certificate with its chain, the verification result of each chain depth
// and the key fingerprint the trust file is keyed by. A connecting TLS transport holds the
// server's certificate here; a listening endpoint reads its own key and certificate files.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

#include "net/netsslhandles.h"
#include "support/strbuf.h"

class Error;

class NetSslCredentials {
public:
    // Empty; the SSL directory comes from Z8SSLDIR.
    NetSslCredentials();
    // A copy shares the key, certificate and chain (each by a reference of its own) and the
    // fingerprint and directory, and starts with fresh verification results.
    NetSslCredentials(const NetSslCredentials& other);
    NetSslCredentials& operator=(const NetSslCredentials& other);
    ~NetSslCredentials();

    // Adopts a server's certificate: checks its dates, computes its fingerprint and verifies it
    // against the store with the chain the server sent as intermediates. The verification
    // results are kept for ValidateChain; only dates and the fingerprint fail here.
    void SetPeerCertificate(X509* certificate, STACK_OF(X509) * chain, X509_STORE* store, Error* e);

    // Computes the fingerprint of the held certificate: SHA-1 over the DER form of its public
    // key (SubjectPublicKeyInfo), upper-case hex pairs joined by ':'.
    void GetFingerprintFromCert(Error* e);
    const StrBuf& GetFingerprint() const { return fingerprint; }

    // Verification examined depth 0 only: the server's certificate is its own issuer, or one
    // whose issuer is unknown. No authority vouches for it, so only a trust entry can.
    bool IsSelfSigned() const;

    // Turns the verification results into an error: fatal failures always; with lenient set,
    // only failures that leave the chain anchored at a trusted root are let through.
    void ValidateChain(bool lenient, Error* e);
    // Checks that the certificate names the host (common name, wildcard common name, or a DNS
    // alternative name) or the IP address (common name or an IP alternative name). Either
    // may be null.
    void ValidateSubject(const StrPtr* host, const StrPtr* ip, Error* e);

    // The accepting side's own credentials: privatekey.txt and certificate.txt (with any chain
    // certificates after the first) in the SSL directory, which must be private to its owner.
    void ValidateSslDir(Error* e);
    void ValidateCredentialFiles(Error* e);
    void ReadCredentials(Error* e);

    // The certificate's notAfter time as OpenSSL prints it; empty without a certificate.
    void GetExpiration(StrBuf& out, Error* e);

    EVP_PKEY* GetPrivateKey() const { return key.get(); }
    X509* GetCertificate() const { return certificate.get(); }
    // The chain certificate at index i (depth i + 1), null past the end.
    X509* GetChainCert(int i) const;

    const StrBuf& GetSslDir() const { return sslDir; }
    void SetSslDir(const StrPtr& dir) { sslDir.Set(dir); }

    // "Certificate date range invalid." unless notBefore < now < notAfter.
    static void CheckDates(X509* certificate, Error* e);

    // The verify callback: records each depth's result and certificate in the credentials
    // attached to the verification context. Returns OpenSSL's own outcome.
    static int SslVerifyCallback(int ok, X509_STORE_CTX* ctx);

    // "depth=N <subject>" and the issuer or validity details of a failed verification step,
    // as the verify callback prints them.
    static void DescribeCertificate(X509* cert, int depth, int error, StrBuf& out);

private:
    void ResetVerifyResults();
    void ForgetCertificate();

    EvpPkeyPtr key;
    X509Ptr certificate;
    // Depth 1 onwards: the certificates the verification walked above the server's.
    std::vector<X509Ptr> chain;
    // One verification result per depth: 0 ok, -1 not examined, else an X509_V_ERR code.
    std::vector<int> verifyResults;
    // What the verification as a whole said: 1 verified, 0 failed, -1 not run.
    int verifyOutcome = -1;
    StrBuf fingerprint;
    StrBuf sslDir;
};
