// Mangler: the password scrambler that hides a password or password digest sent to the server.
// One 16-byte block is AES-128 (ECB, a single block, no padding) under a 16-byte key and is
// written as 32 upper-case hexadecimal digits; the server applies the same transform.
#pragma once

#include <memory>

#include "support/strbuf.h"

class Error;
struct evp_cipher_ctx_st;

class Mangler {
public:
    enum Direction : int { Scramble = 0, Unscramble = 1 };

    Mangler();
    ~Mangler();
    Mangler(const Mangler&) = delete;
    Mangler& operator=(const Mangler&) = delete;

    // Transforms one block. Scrambling takes at most 16 raw bytes (zero-padded), or with
    // inputIsHex exactly 32 hex digits, and writes 32 upper-case hex digits. Unscrambling takes
    // exactly 32 hex digits (an empty input gives an empty result) and writes the raw bytes
    // without their zero padding. The key's first 16 bytes (zero-padded) are the AES key.
    void ScrambleBlock(const StrPtr& input, const StrPtr& key, StrBuf& out, int direction,
                       bool inputIsHex, Error* e);

    // Scrambles the input in raw pieces of 16 bytes (the last may be shorter) and concatenates
    // their hex results.
    void ScrambleBuffer(const StrPtr& input, const StrPtr& key, StrBuf& out, Error* e);

    // a becomes the upper-case hex of the 16 bytes of a XOR b; both must be 32 hex digits.
    static void XorHex(StrBuf& a, const StrPtr& b, Error* e);

private:
    struct CtxFree {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, CtxFree> ctx;
};
