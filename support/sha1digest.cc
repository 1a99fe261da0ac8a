// Sha1Digest over OpenSSL's EVP interface.
#include "support/sha1digest.h"

#include <cstring>

#include "support/strutil.h"

Sha1Digest::Sha1Digest() : ctx(NewEvpDigest("SHA1")) {}

void Sha1Digest::Update(const StrPtr& bytes) {
    if (ctx && bytes.Length()) EVP_DigestUpdate(ctx.get(), bytes.Text(), bytes.Length());
}

void Sha1Digest::Final(unsigned char out[Size]) {
    // Zeroing first leaves `out` all zero when the context is null or finalization fails.
    std::memset(out, 0, Size);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Copies at most Size bytes of the n the digest reports, so `out` is never overrun.
    if (ctx && EVP_DigestFinal_ex(ctx.get(), md, &n)) std::memcpy(out, md, n < Size ? n : Size);
}

void Sha1Digest::Hex(const unsigned char digest[Size], StrBuf* out) {
    out->Clear();
    StrUtil::HexEncodeLower(digest, Size, *out);
}
