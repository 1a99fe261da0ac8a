// EvpDigest: a running digest by one of OpenSSL's algorithms, with raw output and lower-case
// hexadecimal text; Sha1Digest and Sha256Digest are its two forms. Also the owner of an EVP
// digest context, which Md5Digest shares.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "support/strbuf.h"

// Frees an OpenSSL digest context.
struct EvpMdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;

// Starts a context for the digest named `name`; null when OpenSSL lacks the algorithm.
EvpMdCtxPtr NewEvpDigest(const char* name);

// Zeroes the size bytes at out and stores the digest of ctx in them (they stay zero without a
// context or when finishing fails).
void FinishEvpDigest(EVP_MD_CTX* ctx, unsigned char* out, int size);

template <const char* Algorithm, int DigestSize>
class EvpDigest {
public:
    static constexpr int Size = DigestSize;

    EvpDigest() : ctx(NewEvpDigest(Algorithm)) {}
    EvpDigest(const EvpDigest&) = delete;
    EvpDigest& operator=(const EvpDigest&) = delete;

    void Update(const StrPtr& bytes) {
        if (ctx && bytes.Length()) EVP_DigestUpdate(ctx.get(), bytes.Text(), bytes.Length());
    }

    // Zeroes `out` and stores the digest in it (left zero when the algorithm is unavailable).
    void Final(unsigned char out[Size]) { FinishEvpDigest(ctx.get(), out, Size); }

    // Empties `out` and writes the digest as lower-case hexadecimal digits, two per byte.
    static void Hex(const unsigned char digest[Size], StrBuf* out);

private:
    EvpMdCtxPtr ctx;
};

// Lower-case hexadecimal text of n bytes, replacing what `out` held.
void EvpDigestHex(const unsigned char* bytes, int n, StrBuf* out);

template <const char* Algorithm, int DigestSize>
void EvpDigest<Algorithm, DigestSize>::Hex(const unsigned char digest[Size], StrBuf* out) {
    EvpDigestHex(digest, Size, out);
}

inline constexpr char kSha1Algorithm[] = "SHA1";
inline constexpr char kSha256Algorithm[] = "SHA256";
using Sha1Digest = EvpDigest<kSha1Algorithm, 20>;
using Sha256Digest = EvpDigest<kSha256Algorithm, 32>;
