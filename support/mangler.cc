// The password scrambler: AES-128 on single 16-byte blocks through OpenSSL's EVP interface, with
// hexadecimal text on the outside.
#include "support/mangler.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <new>

#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strutil.h"

namespace {

// 16 bytes is both the AES block size and the AES-128 key length, so one constant sizes input, key
// and output alike.
constexpr uint32_t BlockSize = 16;

// Key material and plain text are wiped from the stack when the block goes out of scope.
struct SecretBlock {
    // Zero-initialised, so a short input or key is zero-padded to a whole block.
    uint8_t bytes[BlockSize] = {};
    // OPENSSL_cleanse is used because a plain memset of a dying object may be optimised away.
    ~SecretBlock() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

void BadParameters(Error* e) {
    e->Set(MsgSupp::BadMangleParams);
}

}  // namespace

void Mangler::CtxFree::operator()(evp_cipher_ctx_st* c) const {
    EVP_CIPHER_CTX_free(c);
}

// Throwing here guarantees that every constructed Mangler holds a cipher context.
Mangler::Mangler() : ctx(EVP_CIPHER_CTX_new()) {
    if (!ctx) throw std::bad_alloc();
}

Mangler::~Mangler() = default;

void Mangler::ScrambleBlock(const StrPtr& input, const StrPtr& key, StrBuf& out, int direction,
                            bool inputIsHex, Error* e) {
    SecretBlock in, k, result;
    if (direction == Scramble) {
        if (inputIsHex) {
            if (!input.IsHex32()) return BadParameters(e);
            StrUtil::HexDecode(input.Text(), in.bytes, BlockSize);
        } else {
            // A raw input longer than one block is refused, not truncated; a 5-byte input fills
            // bytes 0 to 4 and leaves 11 zero bytes.
            if (input.Length() > BlockSize) return BadParameters(e);
            if (input.Length()) std::memcpy(in.bytes, input.Text(), input.Length());
        }
    } else if (direction == Unscramble) {
        // An empty input clears out and returns without touching e.
        if (input.Length() == 0) {
            out.Clear();
            return;
        }
        if (!input.IsHex32()) return BadParameters(e);
        StrUtil::HexDecode(input.Text(), in.bytes, BlockSize);
    } else {
        return BadParameters(e);
    }

    // A longer key is cut to its first 16 bytes, and a shorter one is zero-padded.
    uint32_t keyLength = key.Length() < BlockSize ? key.Length() : BlockSize;
    if (keyLength) std::memcpy(k.bytes, key.Text(), keyLength);

    int n = 0;
    int tail = 0;
    uint8_t scratch[BlockSize];
    // The chain stops at the first failing step; with padding off, the update must give exactly 16
    // bytes and the final step none.
    bool ok = EVP_CIPHER_CTX_reset(ctx.get()) == 1 &&
              EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, k.bytes, nullptr,
                                direction == Scramble ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
              EVP_CipherUpdate(ctx.get(), result.bytes, &n, in.bytes, BlockSize) == 1 &&
              n == (int)BlockSize && EVP_CipherFinal_ex(ctx.get(), scratch, &tail) == 1 &&
              tail == 0;
    // Runs on success and failure alike, before the early return.
    EVP_CIPHER_CTX_reset(ctx.get());  // drops the key schedule
    if (!ok) return BadParameters(e);

    out.Clear();
    if (direction == Scramble) {
        StrUtil::HexEncode(result.bytes, BlockSize, out);
    } else {
        // The scrambled text was zero-padded to a whole block.
        uint32_t length = BlockSize;
        while (length > 0 && result.bytes[length - 1] == 0) --length;
        out.Append(reinterpret_cast<const char*>(result.bytes), length);
    }
}

void Mangler::ScrambleBuffer(const StrPtr& input, const StrPtr& key, StrBuf& out, Error* e) {
    out.Clear();
    StrBuf block;
    // A 40-byte input is split into pieces of 16, 16 and 8 bytes, giving 96 hex digits; an empty
    // input gives an empty result and no error.
    for (uint32_t at = 0; at < input.Length(); at += BlockSize) {
        uint32_t n = input.Length() - at < BlockSize ? input.Length() - at : BlockSize;
        ScrambleBlock(StrPtr(input.Text() + at, n), key, block, Scramble, false, e);
        // Stops at the first failing piece; out keeps the hex of the pieces before it.
        if (e->Test()) return;
        out.Append(block);
    }
}

void Mangler::XorHex(StrBuf& a, const StrPtr& b, Error* e) {
    // Both operands are checked before a is changed, so on error a keeps its old text.
    if (!a.IsHex32() || !b.IsHex32()) return BadParameters(e);
    SecretBlock x, y;
    StrUtil::HexDecode(a.Text(), x.bytes, BlockSize);
    StrUtil::HexDecode(b.Text(), y.bytes, BlockSize);
    for (uint32_t i = 0; i < BlockSize; ++i) x.bytes[i] ^= y.bytes[i];
    a.Clear();
    StrUtil::HexEncode(x.bytes, BlockSize, a);
}
