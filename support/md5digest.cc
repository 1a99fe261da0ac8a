// Md5Digest over OpenSSL's EVP interface, and the context set-up the SHA digests share.
#include "support/md5digest.h"

#include "support/strutil.h"

EvpMdCtxPtr NewEvpDigest(const char* name) {
    const EVP_MD* md = EVP_get_digestbyname(name);
    if (!md) return nullptr;
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr)) return nullptr;
    return ctx;
}

Md5Digest::Md5Digest() : ctx(NewEvpDigest("MD5")) {}

uint32_t Md5Digest::Update(const StrPtr& bytes) {
    return Update(bytes.Text(), bytes.Length());
}

uint32_t Md5Digest::Update(const char* bytes, uint32_t n) {
    if (ctx && n) EVP_DigestUpdate(ctx.get(), bytes, n);
    count += n;
    return n;
}

const char* Md5Digest::FinalHex(StrBuf* out) {
    out->Clear();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (ctx && EVP_DigestFinal_ex(ctx.get(), md, &n))
        StrUtil::HexEncode(md, n, *out);
    else
        out->Terminate();
    return out->Text();
}
