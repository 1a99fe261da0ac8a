// MD5 of a 256 MiB buffer through Md5Digest against OpenSSL's EVP interface called directly, fed
// in the same 64 KiB pieces, in pairs of runs that go first by turns; the two digests are checked
// equal (aim: 0.95 or more).
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "bench/ratioreporter.h"
#include "bench/scratch.h"
#include "support/md5digest.h"
#include "support/strbuf.h"

namespace {

constexpr uint32_t kBufferSize = 256u << 20;
// Fed in pieces the size the file layer moves, as a transfer does.
constexpr uint32_t kPiece = 64u << 10;

const std::vector<char>& Buffer() {
    static const std::vector<char> data = [] {
        std::vector<char> v(kBufferSize);
        uint32_t x = 2463534242u;
        for (auto& c : v) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = (char)x;
        }
        return v;
    }();
    return data;
}

bench::Timing Md5DigestRun(std::string& hex) {
    const auto& data = Buffer();
    StrBuf out;
    bench::Stopwatch clock;
    Md5Digest md5;
    for (uint32_t off = 0; off < kBufferSize; off += kPiece) md5.Update(data.data() + off, kPiece);
    md5.FinalHex(&out);
    bench::Timing t = clock.Stop();
    hex = out.Text();
    return t;
}

bench::Timing EvpRun(std::string& hex) {
    const auto& data = Buffer();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    bench::Stopwatch clock;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    for (uint32_t off = 0; off < kBufferSize; off += kPiece)
        EVP_DigestUpdate(ctx, data.data() + off, kPiece);
    EVP_DigestFinal_ex(ctx, md, &n);
    EVP_MD_CTX_free(ctx);
    bench::Timing t = clock.Stop();
    static const char digits[] = "0123456789ABCDEF";
    hex.clear();
    for (unsigned int i = 0; i < n; i++) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return t;
}

}  // namespace

int main() {
    bench::UseScratch("digest_bench");
    bench::PrintMachine("digest_bench: Md5Digest against OpenSSL's EVP calls");
    Buffer();
    std::string ours, theirs;
    bench::PairedRuns runs("Md5Digest", "EVP direct");
    runs.Run(
        bench::PairsOr(7), [&] { return Md5DigestRun(ours); }, [&] { return EvpRun(theirs); });
    runs.Note("checked: the digests " + std::string(ours == theirs ? "equal" : "DIFFER") + " (" +
              ours + ")");
    runs.Print("digest, MD5 of 256 MiB in 64 KiB pieces", " (aim >= 0.95)");
    return 0;
}
