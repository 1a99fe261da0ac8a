// Sha1Digest: a running SHA-1 with raw 20-byte output and lower-case hexadecimal text.
#pragma once

#include <cstdint>

#include "support/md5digest.h"
#include "support/strbuf.h"

class Sha1Digest {
public:
    static constexpr int Size = 20;

    Sha1Digest();
    Sha1Digest(const Sha1Digest&) = delete;
    Sha1Digest& operator=(const Sha1Digest&) = delete;

    void Update(const StrPtr& bytes);

    // Zeroes `out` and stores the digest in it (left zero when the algorithm is unavailable).
    void Final(unsigned char out[Size]);

    // Empties `out` and writes the 20 bytes as 40 lower-case hexadecimal digits.
    static void Hex(const unsigned char digest[Size], StrBuf* out);

private:
    EvpMdCtxPtr ctx;
};
