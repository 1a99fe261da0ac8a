// The parts of the EVP digests that do not depend on the algorithm.
#include "support/evpdigest.h"

#include <cstring>

#include "support/strutil.h"

EvpMdCtxPtr NewEvpDigest(const char* name) {
    const EVP_MD* md = EVP_get_digestbyname(name);
    // An unknown name and a failed init both return null; the context made so far is freed by its
    // deleter.
    if (!md) return nullptr;
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr)) return nullptr;
    return ctx;
}

void FinishEvpDigest(EVP_MD_CTX* ctx, unsigned char* out, int size) {
    std::memset(out, 0, size_t(size));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // A longer digest is cut to size: SHA-256's 32 bytes into size 20 keep the first 20. A shorter
    // one leaves the rest zero.
    if (ctx && EVP_DigestFinal_ex(ctx, md, &n))
        std::memcpy(out, md, n < unsigned(size) ? n : unsigned(size));
}

void EvpDigestHex(const unsigned char* bytes, int n, StrBuf* out) {
    out->Clear();
    StrUtil::HexEncodeLower(bytes, uint32_t(n), *out);
}
