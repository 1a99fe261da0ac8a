// Fuzz target of a server's certificate: DER bytes as a TLS server presents them, adopted as the
// peer's credentials, fingerprinted, verified against a store with a root of this target's own,
// and checked against a host and an address. The fingerprint is compared with one computed here,
// and every accepted subject must name the host or address by a rule written out here again.
// Byte 0: bit 0 verifies against the store (else there is none); bit 1 validates the chain
// leniently; bit 2 turns the ssl trace on; bit 3 leaves out the host, bit 4 the address. Then
// the server's certificate and its chain, DER one after another; after the last one that
// decodes, the host up to a 0x00, then the address.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzbudget.h"
#include "fuzzinput.h"
#include "net/netsslcredentials.h"
#include "support/error.h"
#include "support/tunables.h"

namespace {

// The root the corpus's chains lead to (an EC key; the certificate is valid for a century).
const char RootPem[] = R"(-----BEGIN CERTIFICATE-----
MIIBjzCCATWgAwIBAgIUTYloKVjbDpzz1UdLoP+yvquESvAwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJRnV6eiBSb290MCAXDTI2MTIxNTE5MTMyNFoYDzIxMjYxMTIx
MTkxMzI0WjAUMRIwEAYDVQQDDAlGdXp6IFJvb3QwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAQE/s7R8nQHJzuo3KKyj9WgCg5dIzPbEdMH6wD/hOJ7bCffjhkx0QEk
/XEvPbVjDZMe5VbSGCUFpndNp/MTnZrQo2MwYTAdBgNVHQ4EFgQUXlCADL/UQyIx
3KaE3vX0Y+iyxdwwHwYDVR0jBBgwFoAUXlCADL/UQyIx3KaE3vX0Y+iyxdwwDwYD
VR0TAQH/BAUwAwEB/zAOBgNVHQ8BAf8EBAMCAQYwCgYIKoZIzj0EAwIDSAAwRQIh
AM5fHhzn92fmA1LdZQQLhjM54EaeYj4/nvmzVmmj2jCPAiAW6CYXrgymlKXBSDeO
FIwjJhQVnFAYVl+Bv5RmKsd2hw==
-----END CERTIFICATE-----
)";

X509_STORE* Store() {
    static X509_STORE* store = [] {
        X509_STORE* s = X509_STORE_new();
        BIO* bio = BIO_new_mem_buf(RootPem, -1);
        X509* root = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (!s || !root || !X509_STORE_add_cert(s, root)) std::abort();
        X509_free(root);
        BIO_free(bio);
        return s;
    }();
    return store;
}

// SHA-1 of the DER public key as upper-case hex pairs joined by ':'.
std::string Fingerprint(X509* cert) {
    unsigned char* der = nullptr;
    int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    if (n <= 0) return "";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(der, size_t(n), digest, &length, EVP_sha1(), nullptr);
    OPENSSL_free(der);
    std::string out;
    char pair[4];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, i + 1 < length ? "%02X:" : "%02X", digest[i]);
        out += pair;
    }
    return out;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

std::string_view AsView(const ASN1_STRING* s) {
    return std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                            size_t(ASN1_STRING_length(s)));
}

// Whether the certificate names the host or the address: the whole first common name (one
// with a 0x00 names nothing) equal to either, a "*." common name covering one label of the
// host, or an alternative name equal to the host or holding the address's bytes.
bool Names(X509* cert, const std::string* host, const std::string* ip) {
    X509_NAME* subject = X509_get_subject_name(cert);
    int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at >= 0) {
        std::string_view cn = AsView(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
        if (!cn.empty() && cn.find('\0') == std::string_view::npos) {
            if ((host && SameNoCase(cn, *host)) || (ip && SameNoCase(cn, *ip))) return true;
            size_t dot = host ? host->find('.') : std::string::npos;
            if (cn.size() > 2 && cn.substr(0, 2) == "*." && dot != std::string::npos &&
                std::string_view(*host).substr(dot) == cn.substr(1))
                return true;
        }
    }
    GENERAL_NAMES* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    bool found = false;
    unsigned char bytes[16];
    for (int i = 0; !found && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DNS && host) {
            std::string_view dns = AsView(name->d.dNSName);
            found = dns.find('\0') == std::string_view::npos && SameNoCase(dns, *host);
        } else if (name->type == GEN_IPADD && ip) {
            std::string_view raw = AsView(name->d.iPAddress);
            int family = raw.size() == 4 ? AF_INET : raw.size() == 16 ? AF_INET6 : 0;
            found = family && inet_pton(family, ip->c_str(), bytes) == 1 &&
                    !std::memcmp(bytes, raw.data(), raw.size());
        }
    }
    GENERAL_NAMES_free(names);
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // The CPU an input may take: inputs of the size fuzzed take under 0.1 s under the sanitizers,
    // and a busy machine adds up to 2 s to the CPU time of one.
    fuzz::Budget budget(10000);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in.rest.data());
    const unsigned char* end = p + in.rest.size();
    std::vector<X509*> certs;
    while (p < end && certs.size() < 8) {
        const unsigned char* at = p;
        X509* cert = d2i_X509(nullptr, &p, long(end - p));
        if (!cert) {
            p = at;
            break;
        }
        certs.push_back(cert);
    }
    ERR_clear_error();
    std::string_view rest(reinterpret_cast<const char*>(p), size_t(end - p));
    const std::string host(fuzz::Take(rest, std::string_view("\0", 1)));
    const std::string ip(rest.substr(0, rest.find('\0')));
    const std::string* hostArg = in.flags & 8 ? nullptr : &host;
    const std::string* ipArg = in.flags & 16 ? nullptr : &ip;
    Tunables::SetValue(DT_SSL, in.flags & 4 ? 3 : 0);

    StrBuf described;
    for (size_t i = 0; i < certs.size(); ++i) {
        NetSslCredentials::DescribeCertificate(certs[i], int(i), X509_V_ERR_CERT_HAS_EXPIRED,
                                               described);
        NetSslCredentials::DescribeCertificate(certs[i], int(i),
                                               X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, described);
    }

    if (!certs.empty()) {
        STACK_OF(X509)* chain = sk_X509_new_null();
        for (size_t i = 1; i < certs.size(); ++i) sk_X509_push(chain, certs[i]);
        NetSslCredentials credentials;
        Error e;
        credentials.SetPeerCertificate(certs[0], chain, in.flags & 1 ? Store() : nullptr, &e);
        sk_X509_free(chain);
        if (!e.Test()) {
            const std::string want = Fingerprint(certs[0]);
            FUZZ_CHECK(fuzz::Text(credentials.GetFingerprint()) == want, "fingerprint %s, want %s",
                       credentials.GetFingerprint().Text(), want.c_str());
            credentials.IsSelfSigned();
            for (int i = 0; credentials.GetChainCert(i); ++i) {
            }
            NetSslCredentials copy(credentials);
            Error ce;
            credentials.ValidateChain(in.flags & 2, &ce);
            StrBuf hostText(fuzz::View(host)), ipText(fuzz::View(ip));
            Error se;
            credentials.ValidateSubject(hostArg ? &hostText : nullptr, ipArg ? &ipText : nullptr,
                                        &se);
            if (!se.Test() && (hostArg || ipArg))
                FUZZ_CHECK(Names(certs[0], hostArg, ipArg),
                           "subject accepted for host '%s' address '%s' that it does not name",
                           host.c_str(), ip.c_str());
            StrBuf expires;
            Error xe;
            credentials.GetExpiration(expires, &xe);
        }
    }
    for (X509* c : certs) X509_free(c);
    ERR_clear_error();
    Tunables::SetValue(DT_SSL, 0);
    return 0;
}
