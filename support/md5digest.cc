// Md5Digest over OpenSSL's EVP interface.
#include "support/md5digest.h"

#include "support/strutil.h"

Md5Digest::Md5Digest() : ctx(NewEvpDigest("MD5")) {}

uint32_t Md5Digest::Update(const StrPtr& bytes) {
    return Update(bytes.Text(), bytes.Length());
}

uint32_t Md5Digest::Update(const char* bytes, uint32_t n) {
    // Without a context, the bytes are not hashed but are still counted in ByteCount.
    if (ctx && n) EVP_DigestUpdate(ctx.get(), bytes, n);
    count += n;
    return n;
}

const char* Md5Digest::FinalHex(StrBuf* out) {
    out->Clear();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // MD5 gives 16 bytes, so 32 hex digits; on failure out is terminated and left empty.
    if (ctx && EVP_DigestFinal_ex(ctx.get(), md, &n))
        StrUtil::HexEncode(md, n, *out);
    else
        out->Terminate();
    return out->Text();
}
