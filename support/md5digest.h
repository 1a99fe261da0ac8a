// Md5Digest: a running MD5 over bytes as they move, written out as upper-case hexadecimal.
// File transfers feed it while copying; merges and password replies hash whole texts.
#pragma once

#include <cstdint>

#include "support/evpdigest.h"
#include "support/strbuf.h"

class Md5Digest {
public:
    Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    // Feeds the bytes and returns their length.
    uint32_t Update(const StrPtr& bytes);
    uint32_t Update(const char* bytes, uint32_t n);

    // Empties `out`, finishes the digest and writes it as 32 upper-case hexadecimal digits;
    // `out` stays empty when the algorithm is unavailable. Returns out's text.
    const char* FinalHex(StrBuf* out);

    // Bytes fed so far.
    uint64_t ByteCount() const { return count; }

private:
    EvpMdCtxPtr ctx;
    uint64_t count = 0;
};
