// The client's share of a three-way merge of 10 MB files with 1.5% of their lines changed (each
// change by one side): receiving the chunk stream the server computed (in pieces of up to 64 KiB)
// and writing base, theirs and the merged result beside the workspace file with their digests,
// next to a plain writer doing the same job: the same chunks written into three files with
// write(2) and digested with OpenSSL's EVP calls. Both run in this process, by turns. The
// outputs are checked equal file by file, and the merged result against `diff3 -m` of the same
// three files (the system's three-way merge, run once and not timed: it computes the merge,
// which the server does here).
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/childprocess.h"
#include "bench/ratioreporter.h"
#include "bench/scratch.h"
#include "client/clientmerge.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/filesys.h"

namespace {

constexpr size_t kSize = 10u << 20;
constexpr size_t kChunk = 64u << 10;

// The chunk bits: which files a chunk belongs to.
enum { kBase = 1, kTheirs = 2, kYours = 4, kMerged = 8 };

struct Chunk {
    int bits;
    std::string bitsText;
    std::string data;
};

struct Input {
    std::string base, theirs, yours;
    std::vector<Chunk> chunks;
};

std::string RandomLine(std::mt19937& rng) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz     ";
    std::string s(10 + rng() % 80, ' ');
    for (char& c : s) c = letters[rng() % (sizeof letters - 1)];
    return s + "\n";
}

// The three files and the chunk stream that merges them: common runs (all bits) in pieces of
// up to 64 KiB, their change (base and yours, then theirs and merged), your change (base and
// theirs, then yours and merged). A changed line is never next to another, so that the changes
// merge without conflict by any tool's rules.
Input MakeInput() {
    Input in;
    std::mt19937 rng(99);
    std::string common;
    bool changed = false;
    auto add = [&](int bits, const std::string& data) {
        if (!common.empty()) {
            in.chunks.push_back({kBase | kTheirs | kYours | kMerged, "15", common});
            common.clear();
        }
        in.chunks.push_back({bits, std::to_string(bits), data});
    };
    while (in.base.size() < kSize) {
        std::string line = RandomLine(rng);
        in.base += line;
        const unsigned r = changed ? 200 : rng() % 200;
        changed = r < 3;
        if (r == 0 || r == 1) {
            std::string t = RandomLine(rng);
            in.theirs += t;
            in.yours += line;
            add(kBase | kYours, line);
            add(kTheirs | kMerged, t);
        } else if (r == 2) {
            std::string y = RandomLine(rng);
            in.theirs += line;
            in.yours += y;
            add(kBase | kTheirs, line);
            add(kYours | kMerged, y);
        } else {
            in.theirs += line;
            in.yours += line;
            common += line;
            if (common.size() >= kChunk) {
                in.chunks.push_back({kBase | kTheirs | kYours | kMerged, "15", common});
                common.clear();
            }
        }
    }
    if (!common.empty()) in.chunks.push_back({kBase | kTheirs | kYours | kMerged, "15", common});
    return in;
}

// What a run leaves: the three files' contents and the merged result's digest.
struct Written {
    std::string base, theirs, result, mergedDigest;
};

// The client's merge of the chunks beside the workspace file yours; with out, what it wrote.
bench::Timing ClientMerge3(const Input& in, const std::string& yours, Written* out) {
    ClientUserNULL ui;
    bench::Stopwatch clock;
    auto m = ClientMerge::Create(&ui, FST_TEXT, FST_TEXT, FST_TEXT, FST_TEXT, 1);
    StrBuf b("base"), t("theirs"), y("yours");
    m->SetNames(&b, &t, &y);
    Error e;
    m->Open(StrBuf(yours.c_str()), &e, nullptr, 0);
    for (const Chunk& c : in.chunks) {
        StrPtr bits(c.bitsText.data(), uint32_t(c.bitsText.size()));
        m->Write(StrPtr(c.data.data(), uint32_t(c.data.size())), &bits, &e);
    }
    m->Close(&e);
    const bool merged = !e.Test() && m->AutoResolve(CMF_AUTO) == CMS_MERGED;
    bench::Timing time = clock.Stop();
    if (!merged) return {};
    if (out) {
        out->base = bench::ReadAll(m->GetBaseFile()->Path().Text());
        out->theirs = bench::ReadAll(m->GetTheirFile()->Path().Text());
        out->result = bench::ReadAll(m->GetResultFile()->Path().Text());
        out->mergedDigest = m->GetMergeDigest() ? m->GetMergeDigest()->Text() : "";
    }
    return time;
}

// The plain writer: the same chunks into three files with write(2), gathered in 64 KiB buffers
// kept from run to run, with the digests the client makes (theirs, yours and merged) through
// EVP.
bench::Timing PlainWriter(const Input& in, const std::string& dir, Written* out) {
    const std::string names[3] = {dir + "_plain_base", dir + "_plain_theirs",
                                  dir + "_plain_result"};
    static std::string buffers[3];
    bench::Stopwatch clock;
    int fds[3];
    for (int i = 0; i < 3; i++) {
        fds[i] = open(names[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        buffers[i].reserve(2 * kChunk);
        buffers[i].clear();
    }
    EVP_MD_CTX* md[3];
    for (EVP_MD_CTX*& c : md) {
        c = EVP_MD_CTX_new();
        EVP_DigestInit_ex(c, EVP_md5(), nullptr);
    }
    bool ok = fds[0] >= 0 && fds[1] >= 0 && fds[2] >= 0;
    auto flush = [&ok, &fds](int i) {
        const std::string& b = buffers[i];
        ok = ok && write(fds[i], b.data(), b.size()) == ssize_t(b.size());
        buffers[i].clear();
    };
    auto put = [&flush](int i, const std::string& data) {
        buffers[i] += data;
        if (buffers[i].size() >= kChunk) flush(i);
    };
    for (const Chunk& c : in.chunks) {
        if (c.bits & kBase) put(0, c.data);
        if (c.bits & kTheirs) {
            put(1, c.data);
            EVP_DigestUpdate(md[0], c.data.data(), c.data.size());
        }
        if (c.bits & kYours) EVP_DigestUpdate(md[1], c.data.data(), c.data.size());
        if (c.bits & kMerged) {
            put(2, c.data);
            EVP_DigestUpdate(md[2], c.data.data(), c.data.size());
        }
    }
    unsigned char digest[3][EVP_MAX_MD_SIZE];
    unsigned int length[3] = {};
    for (int i = 0; i < 3; i++) {
        EVP_DigestFinal_ex(md[i], digest[i], &length[i]);
        EVP_MD_CTX_free(md[i]);
        if (!buffers[i].empty()) flush(i);
        if (fds[i] >= 0 && close(fds[i]) != 0) ok = false;
    }
    bench::Timing time = clock.Stop();
    if (out) {
        out->base = bench::ReadAll(names[0]);
        out->theirs = bench::ReadAll(names[1]);
        out->result = bench::ReadAll(names[2]);
        static const char hex[] = "0123456789ABCDEF";
        for (unsigned int i = 0; i < length[2]; i++) {
            out->mergedDigest += hex[digest[2][i] >> 4];
            out->mergedDigest += hex[digest[2][i] & 15];
        }
    }
    for (const std::string& n : names) unlink(n.c_str());
    return ok ? time : bench::Timing{};
}

std::string Same(const std::string& a, const std::string& b) {
    return a == b ? "equal" : "DIFFER";
}

}  // namespace

int main() {
    bench::UseScratch("merge_bench");
    bench::PrintMachine("merge_bench: the client's writing of a merge against a plain writer");
    const Input in = MakeInput();
    const std::string stem = bench::TempPath("merge_bench", "");
    const std::string yours = stem + "yours", base = stem + "base", theirs = stem + "theirs";
    bench::WriteAll(yours, in.yours);
    bench::WriteAll(base, in.base);
    bench::WriteAll(theirs, in.theirs);

    Written client, plain;
    const bool wrote = ClientMerge3(in, yours, &client).Ok() && PlainWriter(in, stem, &plain).Ok();
    const std::string merged = stem + "diff3";
    const bool diff3 = bench::RunChild({"/usr/bin/diff3", "-m", yours, base, theirs}, merged).Ok();
    const std::string expected = bench::ReadAll(merged);

    bench::PairedRuns runs("client merge", "plain writer");
    runs.Run(
        bench::PairsOr(7), [&] { return ClientMerge3(in, yours, nullptr); },
        [&] { return PlainWriter(in, stem, nullptr); });
    runs.Note("input: " + std::to_string(in.base.size()) + " bytes of base, " +
              std::to_string(in.chunks.size()) + " chunks; output of each side: base " +
              std::to_string(client.base.size()) + ", theirs " +
              std::to_string(client.theirs.size()) + ", result " +
              std::to_string(client.result.size()) + " bytes");
    if (!wrote)
        runs.Note("checked: a side failed, nothing compared");
    else
        runs.Note("checked: base " + Same(client.base, plain.base) + ", theirs " +
                  Same(client.theirs, plain.theirs) + ", result " +
                  Same(client.result, plain.result) + ", merged digest " +
                  Same(client.mergedDigest, plain.mergedDigest) + "; result against diff3 -m: " +
                  (diff3 ? Same(client.result, expected) : "diff3 -m failed or found conflicts"));
    runs.Print("merge, writing a 3-way merge of 10 MB files from the server's chunks");
    for (const std::string& p : {yours, base, theirs, merged}) unlink(p.c_str());
    return 0;
}
