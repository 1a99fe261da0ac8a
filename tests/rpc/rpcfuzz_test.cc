// Seeded random-mutation test of the frame reader and the record parser: valid frames from the
// corpus are mutated and fed through RpcTransport::ReceiveFrame and RpcRecvBuffer::Parse. Run under
// the sanitizers it finds reads past a body; here it also checks that every indexed value lies
// inside the body and is terminated. Z8_FUZZ_SEED and Z8_FUZZ_ITERATIONS override the defaults.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "memtransport.h"
#include "rpc/rpcrecvbuffer.h"
#include "rpc/rpctransport.h"
#include "rpcwire.h"
#include "seededrandom.h"
#include "support/error.h"
#include "support/savedtunables.h"
#include "support/tunables.h"

namespace {

std::vector<std::string> LoadCorpus() {
    std::string dir = std::string(Z8_SOURCE_DIR) + "/tests/rpc/corpus";
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() < 4 || name.substr(name.size() - 4) != ".bin") continue;
            std::ifstream in(dir + "/" + name, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            out.push_back(s.str());
        }
        closedir(d);
    }
    return out;
}

using seeded::EnvNumber;

class Mutator : public seeded::Random {
public:
    using Random::Random;

    void Mutate(std::string& s, const std::vector<std::string>& corpus) {
        static const uint32_t lengths[] = {
            0, 1, 10, 11, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x1FFFFFFE, 0x1FFFFFFF, 4096, 65536};
        for (size_t k = 1 + Below(6); k; k--) {
            size_t at = Below(s.size() + 1);
            switch (Below(7)) {
                case 0:  // flip a bit
                    if (!s.empty()) s[Below(s.size())] ^= char(1 << Below(8));
                    break;
                case 1:  // set a byte, often to a delimiter
                    if (!s.empty()) s[Below(s.size())] = Below(2) ? '\0' : char(Below(256));
                    break;
                case 2:  // cut the tail
                    s.resize(at);
                    break;
                case 3:  // drop a span
                    s.erase(at, Below(16));
                    break;
                case 4:  // insert random bytes
                    for (size_t i = Below(16); i; i--) s.insert(s.begin() + at, char(Below(256)));
                    break;
                case 5: {  // overwrite four bytes with an interesting length
                    std::string l = rpcwire::Le32(lengths[Below(std::size(lengths))]);
                    if (at + 4 <= s.size()) s.replace(at, 4, l);
                    break;
                }
                case 6:  // splice in part of another corpus entry
                    const std::string& other = corpus[Below(corpus.size())];
                    size_t from = Below(other.size());
                    s.insert(at, other.substr(from, Below(other.size() - from + 1)));
                    break;
            }
        }
    }
};

// Every indexed name and value lies inside the body; every value is followed by 0x00.
void CheckIndex(RpcRecvBuffer& recv) {
    const char* begin = recv.Body().Text();
    const char* end = begin + recv.Body().Length();
    auto inside = [&](const StrPtr& p) {
        return p.Text() >= begin && p.Text() + p.Length() < end && p.Text()[p.Length()] == 0;
    };
    StrPtr name, value;
    for (int i = 0; recv.Vars().VGetVarAt(i, name, value); i++) {
        ASSERT_TRUE(name.Text() >= begin && name.Text() + name.Length() < end);
        ASSERT_TRUE(inside(value));
    }
    for (int i = 0; i < recv.GetArgc(); i++) ASSERT_TRUE(inside(recv.GetArgv()[i]));
}

}  // namespace

TEST(RpcFuzz, MutatedFramesNeverReadPastTheBody) {
    // A small receive buffer so that large bodies take the direct-read path too.
    SavedTunables saved;
    Tunables::Set("net.rcvbufsize=4096,net.bufsize=4096");
    std::vector<std::string> corpus = LoadCorpus();
    ASSERT_GE(corpus.size(), 5u);

    uint64_t seed = EnvNumber("Z8_FUZZ_SEED", 0x5eed);
    uint64_t iterations = EnvNumber("Z8_FUZZ_ITERATIONS", 20000);
    Mutator m(seed);
    RpcRecvBuffer recv;
    for (uint64_t i = 0; i < iterations; i++) {
        std::string input = corpus[m.Below(corpus.size())];
        m.Mutate(input, corpus);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " iteration " << i);

        // The bytes as a body of their own.
        Error e;
        recv.Clear();
        recv.Body().Set(input.data(), uint32_t(input.size()));
        recv.Parse(&e);
        CheckIndex(recv);

        // The bytes as a stream of frames, delivered in random pieces.
        RpcTransport stream(std::make_unique<MemTransport>(input, 1 + m.Below(64)));
        Error re, se;
        for (int frames = 0; frames < 64; frames++) {
            recv.Clear();
            int got = stream.ReceiveFrame(recv.Body(), &re, &se);
            if (got <= 0) {
                ASSERT_TRUE(got == 0 || re.Test());
                break;
            }
            ASSERT_GE(recv.Body().Length(), RpcTransport::MinReceiveLength);
            Error pe;
            recv.Parse(&pe);
            CheckIndex(recv);
        }
        if (HasFatalFailure()) return;
    }
}
