// benchserver: a native versioning-server peer for the benchmarks. It answers each command from
// frames encoded once and sent with few large writes, so that a benchmark measures the client
// and not the server. Listens on 127.0.0.1 (port on the first line of standard output), one
// thread per connection, and exits when its standard input ends.
//
// Commands (the message "user-NAME" with positional arguments):
//   records COUNT [FIELDS]  COUNT tagged records (client-FstatInfo) of FIELDS fields (default 6)
//   small [split]           one tagged record of six fields and the "release" in one write;
//                           "split" turns TCP_NODELAY off on this connection and writes them
//                           with two send(2) calls, as a server that writes each frame on its
//                           own without TCP_NODELAY does
//   text COUNT SIZE         COUNT client-OutputText frames of SIZE bytes that are not UTF-8
//   binary COUNT SIZE       COUNT client-OutputBinary frames of SIZE bytes
//   bulk-sync COUNT SIZE    COUNT files of SIZE bytes written into the command's "cwd" (pieces
//                           of 64 KiB), then a client-Ack whose answer ends the command
//   bulk-psync COUNT SIZE THREADS DELAY_MS
//                           the same files over THREADS worker connections (client-ReceiveFiles:
//                           each runs "transmit -tTOKEN" and takes files from one shared queue),
//                           waiting DELAY_MS before each file; a fenced client-Ack ends it
//   anything else           nothing but the "release"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

void Record(std::string& body, const std::string& name, const std::string& value) {
    const uint32_t n = uint32_t(value.size());
    body += name;
    body += '\0';
    for (int shift = 0; shift < 32; shift += 8) body += char((n >> shift) & 0xFF);
    body += value;
    body += '\0';
}

// One frame: the variables in order, then the positional arguments, then "func".
std::string Frame(const std::string& func, const Vars& vars,
                  const std::vector<std::string>& args = {}) {
    std::string body;
    for (const auto& [name, value] : vars) Record(body, name, value);
    for (const std::string& a : args) Record(body, "", a);
    Record(body, "func", func);
    const uint32_t n = uint32_t(body.size());
    std::string frame(5, '\0');
    for (int i = 0; i < 4; i++) frame[size_t(1 + i)] = char((n >> (8 * i)) & 0xFF);
    frame[0] = char(frame[1] ^ frame[2] ^ frame[3] ^ frame[4]);
    return frame + body;
}

// The fields of tagged record i; the Python benchmark builds the same dicts for its baseline.
Vars BenchRecord(long i, int fields) {
    static const char* const names[] = {"depotFile", "clientFile", "headAction",  "headType",
                                        "headTime",  "headChange", "headModTime", "haveRev"};
    Vars v;
    char value[64];
    for (int f = 0; f < fields; f++) {
        const char* name = names[f % 8];
        std::string key = f < 8 ? name : std::string(name) + "x" + std::string(size_t(f / 8), 'x');
        switch (f % 8) {
            case 0:
                std::snprintf(value, sizeof value, "//depot/main/src/file%07ld.c", i);
                break;
            case 1:
                std::snprintf(value, sizeof value, "/ws/main/src/file%07ld.c", i);
                break;
            case 2:
                std::snprintf(value, sizeof value, "%s", i % 7 ? "edit" : "add");
                break;
            case 3:
                std::snprintf(value, sizeof value, "%s", i % 5 ? "text" : "binary+x");
                break;
            default:
                std::snprintf(value, sizeof value, "%ld", 1700000000L + i * 7 + f);
                break;
        }
        v.emplace_back(std::move(key), value);
    }
    return v;
}

// Bytes that are not valid UTF-8: Latin-1 text, an accented letter in every word.
std::string Latin1(size_t size) {
    static const char word[] = "caf\xe9 na\xefve r\xe9sum\xe9 ";
    std::string s;
    s.reserve(size);
    while (s.size() < size) s.append(word, std::min(sizeof word - 1, size - s.size()));
    return s;
}

const std::string& Piece() {
    static const std::string piece = [] {
        std::string p(64u << 10, '\0');
        for (size_t j = 0; j < p.size(); j++)
            p[j] = char(((uint32_t(j) * 2654435761u) >> 13) & 0xFF);
        return p;
    }();
    return piece;
}

// Encoded answers are kept between connections: the first run of a command pays for them.
std::mutex cacheLock;
std::map<std::string, std::shared_ptr<const std::string>> cache;

template <class Make>
std::shared_ptr<const std::string> Cached(const std::string& key, Make make) {
    std::lock_guard<std::mutex> hold(cacheLock);
    auto& slot = cache[key];
    if (!slot) slot = std::make_shared<const std::string>(make());
    return slot;
}

const std::string& Release() {
    static const std::string release = Frame("release", {});
    return release;
}

// A parallel transfer: the files its worker connections take, one at a time, by number.
struct Job {
    long count = 0;
    long size = 0;
    long delayMs = 0;
    std::string cwd;
    std::atomic<long> next{0};
};

std::mutex jobsLock;
std::map<std::string, std::shared_ptr<Job>> jobs;
long lastToken = 0;

class Connection {
public:
    explicit Connection(int fd) : fd(fd) {}
    ~Connection() { close(fd); }

    void Serve() {
        std::string body;
        while (!final && ReadFrame(body)) Handle(body);
    }

private:
    struct Message {
        std::string func;
        std::map<std::string, std::string> vars;
        std::vector<std::string> args;
    };

    bool SendAll(const char* p, size_t n) {
        while (n) {
            ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    }
    bool SendAll(const std::string& s) { return SendAll(s.data(), s.size()); }

    bool ReadFrame(std::string& body) {
        unsigned char h[5];
        if (!Fill(reinterpret_cast<char*>(h), 5)) return false;
        const uint32_t n =
            uint32_t(h[1]) | uint32_t(h[2]) << 8 | uint32_t(h[3]) << 16 | uint32_t(h[4]) << 24;
        if (h[0] != (h[1] ^ h[2] ^ h[3] ^ h[4]) || n > (64u << 20)) return false;
        body.resize(n);
        return Fill(body.data(), n);
    }

    bool Fill(char* out, size_t n) {
        while (n) {
            if (have == used) {
                ssize_t r = recv(fd, in, sizeof in, 0);
                if (r <= 0) return false;
                have = size_t(r);
                used = 0;
            }
            const size_t k = std::min(n, have - used);
            std::memcpy(out, in + used, k);
            used += k;
            out += k;
            n -= k;
        }
        return true;
    }

    static bool Parse(const std::string& body, Message& m) {
        size_t p = 0;
        while (p < body.size()) {
            const size_t nul = body.find('\0', p);
            if (nul == std::string::npos || nul + 5 > body.size()) return false;
            const unsigned char* l = reinterpret_cast<const unsigned char*>(body.data() + nul + 1);
            const size_t len =
                size_t(l[0]) | size_t(l[1]) << 8 | size_t(l[2]) << 16 | size_t(l[3]) << 24;
            if (nul + 5 + len + 1 > body.size()) return false;
            std::string name = body.substr(p, nul - p), value = body.substr(nul + 5, len);
            if (name.empty())
                m.args.push_back(std::move(value));
            else if (name == "func")
                m.func = std::move(value);
            else
                m.vars.emplace(std::move(name), std::move(value));
            p = nul + 5 + len + 1;
        }
        return true;
    }

    void Handle(const std::string& body) {
        Message m;
        if (!Parse(body, m)) {
            final = true;
            return;
        }
        if (m.func == "protocol") {
            // Answered with the next command's output, in the same write.
            if (!protocolSent)
                pending =
                    Frame("protocol", {{"server2", "51"}, {"xfiles", "7"}, {"security", "0"}});
            protocolSent = true;
        } else if (m.func == "flush1") {
            Vars back;
            for (const auto& [k, v] : m.vars) back.emplace_back(k, v);
            SendAll(Frame("flush2", back));
        } else if (m.func == "release2") {
            final = true;
        } else if (m.func.compare(0, 5, "user-") == 0) {
            Command(m.func.substr(5), m);
        }
    }

    long Arg(const Message& m, size_t i, long otherwise) const {
        return i < m.args.size() ? std::atol(m.args[i].c_str()) : otherwise;
    }

    // Sends what is pending, then the shared answer in pieces of at most 4 MiB.
    bool SendAnswer(const std::string& answer) {
        if (!pending.empty() && !SendAll(pending)) return false;
        pending.clear();
        for (size_t off = 0; off < answer.size(); off += 4u << 20)
            if (!SendAll(answer.data() + off, std::min<size_t>(4u << 20, answer.size() - off)))
                return false;
        return true;
    }

    void Command(const std::string& name, const Message& m) {
        if (name == "records") {
            const long count = Arg(m, 0, 200000), fields = Arg(m, 1, 6);
            auto answer =
                Cached("records " + std::to_string(count) + " " + std::to_string(fields), [&] {
                    std::string s;
                    for (long i = 0; i < count; i++)
                        s += Frame("client-FstatInfo", BenchRecord(i, int(fields)));
                    return s + Release();
                });
            SendAnswer(*answer);
        } else if (name == "small") {
            static const std::string record = Frame("client-FstatInfo", BenchRecord(1, 6));
            if (!m.args.empty() && m.args[0] == "split") {
                const int off = 0;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
                SendAnswer(record);
                SendAll(Release());
            } else {
                pending += record + Release();
                SendAnswer("");
            }
        } else if (name == "text" || name == "binary") {
            const long count = Arg(m, 0, 1), size = Arg(m, 1, 4096);
            auto answer =
                Cached(name + " " + std::to_string(count) + " " + std::to_string(size), [&] {
                    const bool text = name == "text";
                    const std::string frame = Frame(
                        text ? "client-OutputText" : "client-OutputBinary",
                        {{"data", text ? Latin1(size_t(size)) : std::string(size_t(size), 'b')}});
                    std::string s;
                    s.reserve(frame.size() * size_t(count) + Release().size());
                    for (long i = 0; i < count; i++) s += frame;
                    return s + Release();
                });
            SendAnswer(*answer);
        } else if (name == "bulk-sync") {
            BulkSync(m);
        } else if (name == "bulk-psync") {
            ParallelSync(m);
        } else if (name == "transmit") {
            Transmit(m);
        } else {
            pending += Release();
            SendAnswer("");
        }
    }

    // The frames of one file of size bytes after its client-OpenFile (content pieces of 64 KiB
    // and the committing client-CloseFile), encoded once per size.
    static std::shared_ptr<const std::string> FileFrames(long size) {
        const std::string& piece = Piece();
        return Cached("sync " + std::to_string(size), [&] {
            std::string s;
            for (long done = 0; done < size; done += long(piece.size())) {
                const size_t n = std::min<size_t>(piece.size(), size_t(size - done));
                s += Frame("client-WriteFile", {{"handle", "sync"}, {"data", piece.substr(0, n)}});
            }
            return s + Frame("client-CloseFile", {{"handle", "sync"}, {"commit", "1"}});
        });
    }

    static std::string OpenFrame(const std::string& cwd, long i, long size) {
        return Frame("client-OpenFile", {{"path", cwd + "/f" + std::to_string(i) + ".bin"},
                                         {"handle", "sync"},
                                         {"type", "1"},
                                         {"fileSize", std::to_string(size)}});
    }

    // Adds file i to batch, sending batch once it holds 256 KiB or more (large contents are sent
    // from the shared frames without a copy). False when the connection failed.
    bool AddFile(std::string& batch, const std::string& cwd, long i, long size,
                 const std::string& content) {
        batch += OpenFrame(cwd, i, size);
        if (content.size() < (256u << 10)) {
            batch += content;
        } else {
            if (!SendAll(batch) || !SendAnswer(content)) return false;
            batch.clear();
        }
        if (batch.size() >= (256u << 10)) {
            if (!SendAll(batch)) return false;
            batch.clear();
        }
        return true;
    }

    // Reads messages until one whose func starts with prefix; false when the connection ended.
    bool AwaitReply(const char* prefix) {
        std::string body;
        while (ReadFrame(body)) {
            Message reply;
            if (!Parse(body, reply)) return false;
            if (reply.func.compare(0, std::strlen(prefix), prefix) == 0) return true;
        }
        return false;
    }

    // Files f0.bin, f1.bin ... in the command's cwd: client-OpenFile, client-WriteFile pieces of
    // 64 KiB, client-CloseFile; a closing client-Ack makes the command end only once the client
    // has handled everything.
    void BulkSync(const Message& m) {
        const long count = Arg(m, 0, 0), size = Arg(m, 1, 0);
        auto cwd = m.vars.find("cwd");
        if (count < 0 || size < 0 || cwd == m.vars.end()) {
            final = true;
            return;
        }
        auto content = FileFrames(size);
        std::string batch = std::move(pending);
        pending.clear();
        for (long i = 0; i < count; i++)
            if (!AddFile(batch, cwd->second, i, size, *content)) return;
        batch +=
            Frame("client-Ack",
                  {{"handle", "sync"}, {"confirm", "dm-Synced"}, {"decline", "dm-SyncFailed"}});
        if (!SendAll(batch)) return;
        // The answer (dm-Synced or dm-SyncFailed) ends the command.
        if (AwaitReply("dm-")) SendAll(Release());
    }

    // The command of a parallel transfer: asks the client for THREADS worker connections, which
    // run "transmit" with the job's token, then waits for the fence that the client answers once
    // its workers are done (after a failure reply, if any).
    void ParallelSync(const Message& m) {
        auto job = std::make_shared<Job>();
        job->count = Arg(m, 0, 0);
        job->size = Arg(m, 1, 0);
        const long threads = Arg(m, 2, 1);
        job->delayMs = Arg(m, 3, 0);
        auto cwd = m.vars.find("cwd");
        if (job->count < 0 || job->size < 0 || threads < 1 || job->delayMs < 0 ||
            cwd == m.vars.end()) {
            final = true;
            return;
        }
        job->cwd = cwd->second;
        FileFrames(job->size);
        std::string token;
        {
            std::lock_guard<std::mutex> hold(jobsLock);
            token = "job" + std::to_string(++lastToken);
            jobs[token] = job;
        }
        std::string batch = std::move(pending);
        pending.clear();
        batch += Frame("client-ReceiveFiles", {{"token", token},
                                               {"peer", std::to_string(threads)},
                                               {"confirm", "dm-ReceiveFilesFailed"}});
        batch += Frame("client-Ack", {{"confirm", "dm-Fence"}});
        const bool fenced = SendAll(batch) && AwaitReply("dm-Fence");
        {
            std::lock_guard<std::mutex> hold(jobsLock);
            jobs.erase(token);
        }
        if (fenced) SendAll(Release());
    }

    // A worker connection of a parallel transfer: takes the job's next file until none is left.
    void Transmit(const Message& m) {
        std::shared_ptr<Job> job;
        for (const std::string& a : m.args)
            if (a.compare(0, 2, "-t") == 0) {
                std::lock_guard<std::mutex> hold(jobsLock);
                auto it = jobs.find(a.substr(2));
                if (it != jobs.end()) job = it->second;
            }
        if (!job) {
            final = true;
            return;
        }
        auto content = FileFrames(job->size);
        std::string batch = std::move(pending);
        pending.clear();
        for (long i; (i = job->next++) < job->count;) {
            if (job->delayMs) {
                // What was gathered goes before the wait, as a server does while it fetches the
                // next file.
                if (!batch.empty() && !SendAll(batch)) return;
                batch.clear();
                std::this_thread::sleep_for(std::chrono::milliseconds(job->delayMs));
            }
            if (!AddFile(batch, job->cwd, i, job->size, *content)) return;
        }
        SendAll(batch + Release());
    }

    int fd;
    char in[1 << 16];
    size_t have = 0, used = 0;
    std::string pending;
    bool protocolSent = false;
    bool final = false;
};

}  // namespace

int main() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // A client that connects and disconnects in a loop outruns the accepting thread whenever
    // the machine is busy: with a short queue of pending connections the kernel then drops a
    // SYN, and the client waits a second for its resend.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) ||
        listen(listener, 4096) || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len)) {
        std::perror("benchserver");
        return 1;
    }
    std::printf("%d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {listener, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        if (p[0].revents) {
            char c[256];
            if (read(0, c, sizeof c) <= 0) return 0;
        }
        if (p[1].revents & POLLIN) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // The server writes whole answers itself; Nagle's delay would only measure the timer.
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::thread([fd] { Connection(fd).Serve(); }).detach();
        }
    }
}
