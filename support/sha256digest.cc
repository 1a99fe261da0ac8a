// Sha256Digest over OpenSSL's EVP interface.
#include "support/sha256digest.h"

#include <cstring>

#include "support/strutil.h"

Sha256Digest::Sha256Digest() : ctx(NewEvpDigest("SHA256")) {}

void Sha256Digest::Update(const StrPtr& bytes) {
    // A null context, such as when the algorithm is unavailable, or empty input makes this a
    // no-op.
    if (ctx && bytes.Length()) EVP_DigestUpdate(ctx.get(), bytes.Text(), bytes.Length());
}

void Sha256Digest::Final(unsigned char out[Size]) {
    std::memset(out, 0, Size);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Copies min(n, Size) bytes; on a null context or failed finalization `out` stays all zero
    // from the memset.
    if (ctx && EVP_DigestFinal_ex(ctx.get(), md, &n)) std::memcpy(out, md, n < Size ? n : Size);
}

void Sha256Digest::Hex(const unsigned char digest[Size], StrBuf* out) {
    out->Clear();
    StrUtil::HexEncodeLower(digest, Size, *out);
}
