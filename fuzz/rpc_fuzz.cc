// Fuzz target of the receive path: a byte stream from the server read frame by frame, each body
// parsed and then read as the handlers read it (variables by name, positional arguments, the
// function, removals). Every answer is compared with a plain decoding of the same body.
// Byte 0: bits 0-5 the size of the pieces the stream hands out (0: all at once), whose lowest bit
// also makes the stream's buffer small (4 KiB) instead of 64 KiB, where bodies of 16 KiB or more
// are read in place; bit 6 switches the stream to compressed receiving after the first frame; bit
// 7 turns the rpc trace on.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzzbudget.h"
#include "fuzzinput.h"
#include "rpc/memtransport.h"
#include "rpc/rpcrecvbuffer.h"
#include "rpc/rpctransport.h"
#include "rpc/rpcwire.h"
#include "support/error.h"
#include "support/tunables.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

// Whether a view is the expected value, read in place inside the body and terminated there.
void CheckValue(const StrPtr* got, const std::string& want, const StrPtr& body, const char* what) {
    FUZZ_CHECK(got, "%s: missing", what);
    const char* begin = body.Text();
    const char* end = begin + body.Length();
    FUZZ_CHECK(got->Text() >= begin && got->Text() + got->Length() < end, "%s: outside the body",
               what);
    FUZZ_CHECK(got->Text()[got->Length()] == 0, "%s: not terminated", what);
    FUZZ_CHECK(fuzz::Text(*got) == want, "%s: wrong value", what);
}

// The named variables in order, as the dictionary lists them, against the model.
void CheckListing(RpcRecvBuffer& recv, const Records& named) {
    FUZZ_CHECK(recv.Vars().VGetVarCount() == int(named.size()), "variable count %d, want %zu",
               recv.Vars().VGetVarCount(), named.size());
    StrPtr name, value;
    for (size_t i = 0; i < named.size(); ++i) {
        FUZZ_CHECK(recv.Vars().VGetVarAt(int(i), name, value), "variable %zu missing", i);
        FUZZ_CHECK(fuzz::Text(name) == named[i].first, "variable %zu: wrong name", i);
        CheckValue(&value, named[i].second, recv.ParsedBody(), "listed value");
    }
    FUZZ_CHECK(!recv.Vars().VGetVarAt(int(named.size()), name, value), "variable past the end");
}

// A lookup against the model: the first record of the name, or none.
void CheckLookup(RpcRecvBuffer& recv, const Records& named, const std::string& name) {
    auto it =
        std::find_if(named.begin(), named.end(), [&](const auto& r) { return r.first == name; });
    StrPtr* got = recv.Vars().VGetVar(fuzz::View(name));
    if (it == named.end())
        FUZZ_CHECK(!got, "lookup of a name the message does not have found a value");
    else
        CheckValue(got, it->second, recv.ParsedBody(), "looked-up value");
}

void CheckFunc(RpcRecvBuffer& recv, const Records& named) {
    auto it =
        std::find_if(named.begin(), named.end(), [](const auto& r) { return r.first == "func"; });
    StrPtr* got = recv.ParsedFunc();
    if (it == named.end())
        FUZZ_CHECK(!got, "a function in a message without one");
    else
        CheckValue(got, it->second, recv.ParsedBody(), "function");
}

// Reads a well-formed message every way a handler can and removes its names one by one, checking
// each answer against the records decoded independently.
void Exercise(RpcRecvBuffer& recv) {
    std::vector<rpcwire::Msg> decoded =
        rpcwire::Decode(rpcwire::Frame(fuzz::Text(recv.ParsedBody())));
    FUZZ_CHECK(decoded.size() == 1 && decoded[0].Func() != "<malformed>",
               "parsed a body the plain decoding calls malformed");
    Records named, positional;
    for (auto& r : decoded[0].vars) (r.first.empty() ? positional : named).push_back(r);

    FUZZ_CHECK(recv.GetArgc() == int(positional.size()), "argument count %d, want %zu",
               recv.GetArgc(), positional.size());
    StrPtr* argv = recv.GetArgv();
    for (size_t i = 0; i < positional.size(); ++i)
        CheckValue(&argv[i], positional[i].second, recv.ParsedBody(), "argument");

    // Large messages are checked in full only now and then: a full check after each removal
    // costs the square of the count.
    const bool full = named.size() <= 96;
    if (full) CheckListing(recv, named);
    std::vector<std::string> names;
    for (const auto& r : named) names.push_back(r.first);
    names.push_back("func");
    names.push_back(std::string("fu\0c", 4));
    names.push_back("");
    if (!named.empty()) {
        names.push_back(named[0].first + std::string(1, '\0'));
        names.push_back(named.back().first.substr(0, named.back().first.size() / 2));
    }
    for (const std::string& n : names) CheckLookup(recv, named, n);
    CheckFunc(recv, named);

    // Removals from the last record back, of every other name, then of one name twice.
    for (size_t k = named.size(); k-- > 0;) {
        if (k % 2) continue;
        std::string name = named[k].first;
        recv.Vars().VRemoveVar(fuzz::View(name));
        auto it = std::find_if(named.begin(), named.end(),
                               [&](const auto& r) { return r.first == name; });
        named.erase(it);
        CheckLookup(recv, named, name);
        CheckFunc(recv, named);
        if (full || k % 64 == 0) CheckListing(recv, named);
    }
    if (!named.empty()) {
        std::string name = named[0].first;
        for (int twice = 0; twice < 2; ++twice) {
            recv.Vars().VRemoveVar(fuzz::View(name));
            auto it = std::find_if(named.begin(), named.end(),
                                   [&](const auto& r) { return r.first == name; });
            if (it != named.end()) named.erase(it);
            CheckLookup(recv, named, name);
        }
    }
    CheckListing(recv, named);
    CheckFunc(recv, named);
    for (const auto& r : named) CheckLookup(recv, named, r.first);
}

// After a failed parse the index holds what came before the bad record: all of it inside the body.
void CheckPartialIndex(RpcRecvBuffer& recv) {
    const char* begin = recv.ParsedBody().Text();
    const char* end = begin + recv.ParsedBody().Length();
    StrPtr name, value;
    for (int i = 0; recv.Vars().VGetVarAt(i, name, value); ++i) {
        FUZZ_CHECK(name.Text() >= begin && name.Text() + name.Length() < end, "name outside");
        CheckValue(&value, fuzz::Text(value), recv.ParsedBody(), "partly parsed value");
        recv.Vars().VGetVar(name);
    }
    StrPtr* argv = recv.GetArgv();
    for (int i = 0; i < recv.GetArgc(); ++i)
        CheckValue(&argv[i], fuzz::Text(argv[i]), recv.ParsedBody(), "partly parsed argument");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Small send buffers; the traces go nowhere.
    Tunables::Set("net.bufsize=4096");
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // The CPU an input may take: the costliest, a header that announces the largest body (held
    // whole before it arrives), takes up to 2.2 s under the sanitizers on a busy machine.
    fuzz::Budget budget(15000);
    const size_t chunk = in.flags & 63;
    const bool compress = in.flags & 64;
    Tunables::SetValue(DT_RPC, in.flags & 128 ? (chunk & 1 ? 9 : 3) : 0);
    // A small buffer sends large bodies down the direct-read path; a large one lends them.
    Tunables::SetValue(TN_NET_RCVBUFSIZE, chunk & 1 ? 4096 : 64 << 10);

    RpcTransport stream(std::make_unique<MemTransport>(std::string(in.rest), chunk));
    RpcRecvBuffer recv;
    Error re, se;
    for (int frames = 0; frames < 64; ++frames) {
        recv.Clear();
        int got = stream.ReceiveFrame(recv, &re, &se);
        if (got <= 0) {
            FUZZ_CHECK(got == 0 || re.Test(), "a bad frame without an error");
            break;
        }
        Error pe;
        recv.Parse(&pe);
        FUZZ_CHECK(recv.ParsedBody().Length() >= RpcTransport::MinReceiveLength,
                   "short body accepted");
        if (pe.Test())
            CheckPartialIndex(recv);
        else
            Exercise(recv);
        if (frames == 0 && compress) {
            Error ce;
            stream.StartReceiveCompression(&ce);
            if (ce.Test()) break;
        }
    }
    Tunables::SetValue(DT_RPC, 0);
    return 0;
}
