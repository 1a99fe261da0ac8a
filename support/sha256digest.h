// Sha256Digest: a running SHA-256 with raw 32-byte output and lower-case hexadecimal text.
#pragma once

#include <cstdint>

#include "support/md5digest.h"
#include "support/strbuf.h"

class Sha256Digest {
public:
    static constexpr int Size = 32;

    Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    void Update(const StrPtr& bytes);

    // Zeroes `out` and stores the digest in it (left zero when the algorithm is unavailable).
    void Final(unsigned char out[Size]);

    // Empties `out` and writes the 32 bytes as 64 lower-case hexadecimal digits.
    static void Hex(const unsigned char digest[Size], StrBuf* out);

private:
    EvpMdCtxPtr ctx;
};
