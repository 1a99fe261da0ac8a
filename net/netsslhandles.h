// Owners of the OpenSSL objects the TLS classes hold (sessions, certificates, keys, stores,
// BIOs), and the text of the calling thread's OpenSSL error queue for messages and traces.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

#include "support/strbuf.h"

struct SslFree {
    void operator()(SSL* p) const { SSL_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct EvpPkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509StoreCtxFree {
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free_all(p); }
};

using SslPtr = std::unique_ptr<SSL, SslFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, X509StoreCtxFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// A new reference to a certificate (null stays null).
inline X509Ptr X509Ref(X509* cert) {
    if (cert) X509_up_ref(cert);
    return X509Ptr(cert);
}

// Takes every error queued for this thread and writes the texts, separated by "; ", into out
// ("unknown error" when none was queued). The queue is left empty.
void SslErrorText(StrBuf& out);
