// Tests of parallel file transfer against the stand-in server: the token, arguments and
// protocol variables every worker connection sends, the files on disk, worker failures reaching
// the command's user interface, and Ctrl-C in the middle of a transfer.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/client.h"
#include "client/clientapi.h"
#include "client/clienttransfer.h"
#include "client/clientuser.h"
#include "client/threadedtransfer.h"
#include "standin/standinprocess.h"
#include "support/charsetapi.h"
#include "support/error.h"
#include "support/interrupthandlers.h"
#include "support/scopedenv.h"
#include "support/strarray.h"
#include "support/strbuf.h"
#include "support/strbufdict.h"
#include "support/tempdir.h"
#include "waitchild.h"
#include "workspacetest.h"

extern char** environ;

namespace {

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The content of depot file i of a test: distinct per file, a few pieces long.
std::string Content(int i) {
    return "file " + std::to_string(i) + "\n" +
           std::string(size_t(1000 + 37 * i), char('a' + i % 26));
}

// CPU time of the whole process, every thread's, in milliseconds.
long ProcessCpuMillis() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return long(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 +
           long(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

std::string FileName(int i) {
    char name[16];
    snprintf(name, sizeof name, "f%02d", i);
    return name;
}

// The command's user interface. Forwarded calls arrive one at a time; an info line containing
// throwOn throws (a broken front end), and the line that completes interruptAfterStalls
// "stalled" reports sends Ctrl-C to the process.
class TransferUi : public LoggingUi {
public:
    std::string throwOn;
    int interruptAfterStalls = 0;

    void OutputInfo(char level, const char* text) override {
        LoggingUi::OutputInfo(level, text);
        if (!throwOn.empty() && strstr(text, throwOn.c_str())) throw std::runtime_error("boom");
        if (interruptAfterStalls && strstr(text, " - stalled") && --interruptAfterStalls == 0)
            kill(getpid(), SIGINT);
    }
};

// A front end's own transfer: records what it was asked to do and fails as told.
class RecordingTransfer : public ClientTransfer {
public:
    explicit RecordingTransfer(int result) : result(result) {}
    int Transfer(ClientApi* parentApi, ClientUser* parentUi, const char* cmd, StrArray& a,
                 StrDict& v, int t, Error* e) override {
        calls++;
        command = cmd;
        threads = t;
        args.clear();
        for (int i = 0; i < a.Count(); i++) args.push_back(Str(*a.Get(i)));
        vars.clear();
        StrPtr name, value;
        for (int i = 0; v.GetVarAt(i, name, value); i++) vars[Str(name)] = Str(value);
        return result;
    }

    int result;
    int calls = 0;
    std::string command;
    int threads = -1;
    std::vector<std::string> args;
    std::map<std::string, std::string> vars;
};

// One worker connection as the stand-in recorded it.
struct WorkerConn {
    std::vector<std::string> args;                // of "user-transmit"
    std::map<std::string, std::string> protocol;  // the connection's "protocol" variables
    bool closed = false;
};

class ClientTransferTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string dir = std::string(Z8_SOURCE_DIR) + "/tests/client/";
        server = new StandinProcess({"--scenarios", dir + "clientservices_scen.py", "--scenarios",
                                     dir + "clienttransfer_scen.py"});
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(server->Ok());
        ASSERT_FALSE(tree.root.empty());
        // Names in the stand-in's depot, which every test of the suite shares, are the test's own.
        prefix = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(prefix.begin(), prefix.end(), '/', '_');
    }

    // Runs one command on a fresh connection with ui; returns the command's error count.
    int Run(LoggingUi& ui, const std::vector<std::string>& argv) {
        return RunIn(server->Port(), ws, ui, argv);
    }

    // Puts count files into the depot under the test's prefix; returns their depot names.
    std::vector<std::string> Store(int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; i++) {
            names.push_back(prefix + "/" + FileName(i));
            LoggingUi ui;
            Run(ui, {"store", "-w", names.back(), Content(i)});
        }
        return names;
    }

    // The worker connections of the transfer with this token, by connection number.
    std::map<int, WorkerConn> Workers(const std::string& token) {
        std::map<int, std::map<std::string, std::string>> protocols;
        std::map<int, WorkerConn> out;
        std::vector<int> closed;
        for (const std::string& line : server->RecordLines()) {
            nlohmann::json r = nlohmann::json::parse(line);
            int conn = r["conn"].get<int>();
            if (r.contains("event")) {
                if (r["event"] == "close") closed.push_back(conn);
                continue;
            }
            if (r["func"] == "protocol") {
                for (auto& [k, v] : r["vars"].items())
                    if (k != "func" && v.is_string()) protocols[conn][k] = v.get<std::string>();
            } else if (r["func"] == "user-transmit") {
                std::vector<std::string> args = r["args"].get<std::vector<std::string>>();
                if (!args.empty() && args[0] == "-t" + token) {
                    out[conn].args = args;
                    out[conn].protocol = protocols[conn];
                }
            }
        }
        for (int c : closed)
            if (out.count(c)) out[c].closed = true;
        return out;
    }

    // How many messages calling func the stand-in recorded.
    int Recorded(const std::string& func) {
        int n = 0;
        for (const std::string& line : server->RecordLines())
            if (line.find("\"func\": \"" + func + "\"") != std::string::npos) n++;
        return n;
    }

    size_t WaitClosed(const std::string& token);

    static inline StandinProcess* server = nullptr;
    TempWorkspace tree;
    const std::string& root = tree.root;
    const std::string& ws = tree.ws;
    std::string prefix;
};

class ParallelSyncTest : public ClientTransferTest, public ::testing::WithParamInterface<int> {};

TEST_P(ParallelSyncTest, EveryWorkerSendsTheTokenAndEveryFileArrives) {
    const int threads = GetParam();
    const int count = 20;
    const int answers = Recorded("dm-ReceiveFilesFailed");
    std::vector<std::string> names = Store(count);
    // An old read-only copy of one file: the transfer replaces it.
    mkdir((ws + "/" + prefix).c_str(), 0700);
    WriteFile(ws + "/" + names[3], "old\n");
    chmod((ws + "/" + names[3]).c_str(), 0444);

    const std::string token = "tok-" + std::to_string(threads);
    std::vector<std::string> argv = {
        "psync", "--threads",  std::to_string(threads), "--token", token, "--batch", "2", "--app",
        "tool",  "--proxyload"};
    argv.insert(argv.end(), names.begin(), names.end());
    LoggingUi ui;
    EXPECT_EQ(Run(ui, argv), 0) << ui.log.All();
    EXPECT_TRUE(ui.log.Has("info " + std::to_string(count) + " file(s) synced.")) << ui.log.All();
    // Each worker's output reached the command's user interface.
    EXPECT_EQ(ui.log.Count(" - transmitting "), count) << ui.log.All();
    EXPECT_FALSE(ui.log.Has("error ")) << ui.log.All();

    std::vector<std::string> want;
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(ReadFile(ws + "/" + names[size_t(i)]), Content(i)) << names[size_t(i)];
        want.push_back(FileName(i));
    }
    // Nothing else: no temporary file is left beside the files.
    EXPECT_EQ(Names(ws + "/" + prefix), want);
    struct stat sb;
    ASSERT_EQ(stat((ws + "/" + names[3]).c_str(), &sb), 0);
    EXPECT_TRUE(sb.st_mode & S_IWUSR);

    EXPECT_EQ(WaitClosed(token), size_t(threads));
    for (auto& [conn, w] : Workers(token)) {
        EXPECT_EQ(w.args, (std::vector<std::string>{"-t" + token, "-b2"})) << conn;
        std::map<std::string, std::string> vars = {
            {"api", "99999"}, {"enableStreams", ""}, {"enableGraph", ""}, {"expandAndmaps", ""},
            {"tag", ""},      {"proxyload", ""},     {"app", "tool"},
        };
        for (auto& [name, value] : vars) {
            ASSERT_TRUE(w.protocol.count(name)) << conn << " lacks " << name;
            EXPECT_EQ(w.protocol[name], value) << conn << " " << name;
        }
        EXPECT_FALSE(w.protocol.count("proxyverbose")) << conn;
    }
    EXPECT_EQ(Recorded("dm-ReceiveFilesFailed"), answers);
}

INSTANTIATE_TEST_SUITE_P(Workers, ParallelSyncTest, ::testing::Values(1, 4, 8),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return std::to_string(p.param);
                         });

// Waiting for the server costs the client no CPU, whether a command waits for its answer or a
// transfer worker for its file: the waits are in the kernel.
TEST_F(ClientTransferTest, WaitingForTheServerUsesNoCpu) {
    const std::vector<std::string> names = Store(1);
    struct Case {
        const char* what;
        std::vector<std::string> argv;
    } cases[] = {
        {"command", {"pause", "1.5"}},
        {"transfer worker", {"psync", "--threads", "1", "--delay", "1500", names[0]}},
    };
    for (const Case& c : cases) {
        LoggingUi ui;
        const auto start = std::chrono::steady_clock::now();
        const long cpu = ProcessCpuMillis();
        EXPECT_EQ(Run(ui, c.argv), 0) << c.what << ui.log.All();
        const long used = ProcessCpuMillis() - cpu;
        const long wall = long(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
        EXPECT_GE(wall, 1500) << c.what;
        EXPECT_LT(used, wall / 10) << c.what << ": " << used << " ms of CPU in " << wall << " ms";
    }
    EXPECT_EQ(ReadFile(ws + "/" + names[0]), Content(0));
}

// What the server asks for becomes the workers' arguments, variables and number, whatever
// transfer object carries it out; a failed transfer is counted and answered, a good one is not.
TEST_F(ClientTransferTest, TheServersRequestReachesTheFrontEndsTransfer) {
    struct Case {
        std::vector<std::string> command;
        int result;
        std::vector<std::string> args;
        std::map<std::string, std::string> vars;
        int threads;
    } cases[] = {
        {{"psync", "--threads", "3", "--token", "abc"}, 0, {"-tabc"}, {}, 3},
        {{"psync", "--threads", "3", "--token", "abc"}, 1, {"-tabc"}, {}, 3},
        {{"psync", "--peer", "1000", "--token", "t1", "--batch", "5", "--scan", "77", "--publish",
          "--app", "tool", "--proxyload", "--proxyverbose"},
         0,
         {"-tt1", "-b5", "-s77", "-p"},
         {{"proxyload", ""}, {"proxyverbose", ""}, {"app", "tool"}},
         ClientTransfer::MaxThreads},
        {{"psync", "--peer", "-4", "--token", "t2"}, 0, {"-tt2"}, {}, 0},
        {{"psync", "--peer", "many", "--token", "t3"}, 0, {"-tt3"}, {}, 0},
        {{"psubmit", "--threads", "2", "--token", "t4", "x"}, 0, {"-tt4", "-r"}, {}, 2},
    };
    // A file the transfers never deliver, so the stand-in always reports a failure of its own.
    const std::string name = Store(1)[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[3] + " " + c.command[4] + " result " + std::to_string(c.result));
        std::vector<std::string> command = c.command;
        if (command[0] == "psync") command.push_back(name);
        LoggingUi ui;
        auto owned = std::make_unique<RecordingTransfer>(c.result);
        RecordingTransfer* t = owned.get();
        ui.SetTransfer(std::move(owned));
        const int answeredBefore = Recorded("dm-ReceiveFilesFailed");
        int errors = Run(ui, command);
        EXPECT_EQ(t->calls, 1);
        EXPECT_EQ(t->command, "transmit");
        EXPECT_EQ(t->args, c.args);
        EXPECT_EQ(t->vars, c.vars);
        EXPECT_EQ(t->threads, c.threads);
        // The stand-in counts files it did not deliver as a failure of its own.
        EXPECT_TRUE(ui.log.Has("Sync failed.")) << ui.log.All();
        // The answer arrives before the command's end.
        EXPECT_EQ(Recorded("dm-ReceiveFilesFailed"), answeredBefore + c.result);
        // The transfer's failure, and the stand-in's message.
        EXPECT_EQ(errors, c.result + 1);
    }
    EXPECT_TRUE(Workers("abc").empty());
}

TEST_F(ClientTransferTest, NoWorkersNoAnswerAndMissingValuesAreReported) {
    std::vector<std::string> names = Store(2);
    const int answers = Recorded("dm-ReceiveFilesFailed");
    LoggingUi ui;
    Run(ui, {"psync", "--threads", "0", "--token", "none0", names[0], names[1]});
    EXPECT_TRUE(Workers("none0").empty());
    EXPECT_TRUE(Names(ws).empty());
    EXPECT_EQ(Recorded("dm-ReceiveFilesFailed"), answers);

    LoggingUi missing;
    EXPECT_EQ(Run(missing, {"call", "client-ReceiveFiles", "peer=2", "confirm=dm-Nope"}), 1);
    EXPECT_TRUE(missing.log.Has("error Required parameter 'token' not set!")) << missing.log.All();
    EXPECT_EQ(Recorded("dm-Nope"), 0);
}

// A worker's errors reach the command's user interface and fail the transfer: an error the
// server sends it, an exception out of the front end, a request for a transfer of its own.
TEST_F(ClientTransferTest, WorkerFailuresReachTheParent) {
    std::vector<std::string> names = Store(8);
    const int answers = Recorded("dm-ReceiveFilesFailed");
    std::vector<std::string> argv = {"psync",  "--threads", "4",     "--token",
                                     "fails1", "--fail",    names[5]};
    argv.insert(argv.end(), names.begin(), names.end());
    LoggingUi ui;
    EXPECT_EQ(Run(ui, argv), 2) << ui.log.All();  // the worker's failure, the stand-in's verdict
    EXPECT_TRUE(ui.log.Has("message " + names[5] + " - cannot be transmitted.")) << ui.log.All();
    EXPECT_TRUE(ui.log.Has("Sync failed."));
    EXPECT_EQ(Recorded("dm-ReceiveFilesFailed"), answers + 1);
    for (int i = 0; i < 8; i++) {
        if (i != 5) {
            EXPECT_EQ(ReadFile(ws + "/" + names[size_t(i)]), Content(i));
        }
    }
    EXPECT_EQ(access((ws + "/" + names[5]).c_str(), F_OK), -1);

    // An exception thrown by the front end inside a worker fails that worker only.
    TransferUi throwing;
    throwing.throwOn = names[2] + " - transmitting";
    argv = {"psync", "--threads", "4", "--token", "fails2"};
    argv.insert(argv.end(), names.begin(), names.end());
    EXPECT_EQ(Run(throwing, argv), 2) << throwing.log.All();
    EXPECT_EQ(throwing.log.Count("error Parallel file transfer worker failed: boom"), 1)
        << throwing.log.All();
    EXPECT_TRUE(throwing.log.Has("Sync failed."));
    EXPECT_EQ(WaitClosed("fails2"), 4u);
    EXPECT_EQ(Recorded("dm-ReceiveFilesFailed"), answers + 2);

    LoggingUi nested;
    EXPECT_EQ(Run(nested, {"pnested", "nest1"}), 2) << nested.log.All();
    EXPECT_TRUE(
        nested.log.Has("error A parallel file transfer connection cannot start parallel "
                       "file transfers itself."))
        << nested.log.All();
    EXPECT_TRUE(nested.log.Has("info nested answer dm-NestedFailed")) << nested.log.All();
    EXPECT_TRUE(Workers("inner").empty());
}

// A worker's own user interface is its own: it is bound to that worker's connection and
// settings, never to those of another worker that has already ended.
TEST_F(ClientTransferTest, LateWorkerOutputUsesItsOwnConnection) {
    ScopedEnv env;
    env.Set("Z8USEBROWSER", "no");
    LoggingUi ui;
    EXPECT_EQ(Run(ui, {"plate", "late1", "http://example.invalid/x"}), 0) << ui.log.All();
    EXPECT_TRUE(ui.log.Has("error Navigate to URL: http://example.invalid/x")) << ui.log.All();
    EXPECT_TRUE(ui.log.Has("info 1 file(s) synced.")) << ui.log.All();
}

// Workers that cannot reach the server report through the parent ui and count as failures;
// the interrupt handlers and the parent's extensions are as they were before.
TEST_F(ClientTransferTest, WorkersThatCannotConnectFail) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    close(fd);  // nothing listens on that port now
    const std::string port = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    for (bool disabledBefore : {false, true}) {
        ClientApi parent;
        parent.SetPort(port.c_str());
        parent.SetCwd(ws.c_str());
        Error e;
        parent.EnableExtensions(&e);
        ASSERT_FALSE(e.Test());
        if (disabledBefore) InterruptHandlers::Disable();

        LoggingUi ui;
        ThreadedTransfer transfer;
        StrArray args;
        args.Put()->Set("-tx");
        StrBufDict vars;
        EXPECT_EQ(transfer.Transfer(&parent, &ui, "transmit", args, vars, 3, &e), 3);
        EXPECT_FALSE(e.Test());
        EXPECT_EQ(ui.log.Count("error Connect to server failed; check $Z8PORT."), 3)
            << ui.log.All();
        EXPECT_EQ(InterruptHandlers::IsDisabled(), disabledBefore);
        EXPECT_EQ(parent.ExtensionsEnabled(), 1);
        InterruptHandlers::Enable();
    }
}

// Ctrl-C in the middle of a transfer: run in a child process (this test binary, spawned to run
// only ClientTransferChild.InterruptedTransfer), since Ctrl-C ends the process.
TEST_F(ClientTransferTest, InterruptEndsEveryWorkerAndLeavesNoPartialFile) {
    std::vector<std::string> names = Store(12);
    mkdir((ws + "/" + prefix).c_str(), 0700);
    WriteFile(ws + "/" + names[0], "old\n");

    // The first two files stall half written (one replaces an older copy, one is new).
    std::string list = names[0] + " " + names[1];
    for (const std::string& n : names) list += " " + n;
    std::vector<std::string> env = {
        "Z8_TRANSFER_CHILD_PORT=" + server->Port(), "Z8_TRANSFER_CHILD_WS=" + ws,
        "Z8_TRANSFER_CHILD_MARK=" + root + "/cleaned-up", "Z8_TRANSFER_CHILD_NAMES=" + list};
    std::vector<char*> envp;
    for (char** p = environ; *p; p++) envp.push_back(*p);
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=ClientTransferChild.InterruptedTransfer";
    std::vector<char*> argv = {self.data(), filter.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    // The process fails on its own, saying why, when Ctrl-C has not ended it within two minutes.
    ASSERT_TRUE(WaitForChild(pid, &status, "the interrupted transfer's process", 180));
    // The process ends as Ctrl-C ends it, once the workers have stopped, and the process's own
    // clean-up runs then.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(access((root + "/cleaned-up").c_str(), F_OK), 0);

    // The stalled files: the old copy stays, the new file is gone. Every other file is whole or
    // absent, and nothing else is left.
    EXPECT_EQ(ReadFile(ws + "/" + names[0]), "old\n");
    EXPECT_EQ(access((ws + "/" + names[1]).c_str(), F_OK), -1);
    for (const std::string& n : Names(ws + "/" + prefix)) {
        auto it = std::find(names.begin(), names.end(), prefix + "/" + n);
        ASSERT_NE(it, names.end()) << "left behind: " << n;
        if (it != names.begin()) {
            EXPECT_EQ(ReadFile(ws + "/" + *it), Content(int(it - names.begin()))) << n;
        }
    }
    // Every worker had started before Ctrl-C, and every worker connection ended.
    EXPECT_EQ(WaitClosed("intr"), 4u);
}

// Waits until the worker connections of the transfer with this token have all ended; returns
// how many there were. Connections still open after two minutes fail the test.
size_t ClientTransferTest::WaitClosed(const std::string& token) {
    // The client's side of each has ended by now; the server sees it end when it next looks.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        const std::map<int, WorkerConn> workers = Workers(token);
        const auto open =
            std::count_if(workers.begin(), workers.end(), [](auto& w) { return !w.second.closed; });
        if (!open) return workers.size();
        if (std::chrono::steady_clock::now() >= until) {
            ADD_FAILURE() << open << " of the " << workers.size() << " worker connections of "
                          << token << " did not close";
            return workers.size();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The child of the interrupt test (does nothing unless spawned by it): a transfer whose first
// two files stall half written; Ctrl-C comes once both have stalled. The process's clean-up,
// which runs when the transfer has ended, removes this process's home and leaves a mark.
TEST(ClientTransferChild, InterruptedTransfer) {
    const char* port = getenv("Z8_TRANSFER_CHILD_PORT");
    const char* workspace = getenv("Z8_TRANSFER_CHILD_WS");
    const char* names = getenv("Z8_TRANSFER_CHILD_NAMES");
    static std::string mark;
    if (!port || !workspace || !names || !getenv("Z8_TRANSFER_CHILD_MARK"))
        GTEST_SKIP() << "runs only as the child of the interrupt test";
    mark = getenv("Z8_TRANSFER_CHILD_MARK");
    InterruptHandlers::Add(
        [](void*) {
            std::string home = getenv("HOME");
            const char* tmp = getenv("TMPDIR");
            if (home.rfind(std::string(tmp && *tmp ? tmp : "/tmp") + "/z8home.", 0) == 0)
                TempDir::RemoveTree(home);
            WriteFile(mark, "");
        },
        &mark);

    std::istringstream in(names);
    std::string stall1, stall2, n;
    in >> stall1 >> stall2;
    std::vector<std::string> argv = {"psync", "--threads", "4",    "--token", "intr", "--delay",
                                     "20",    "--stall",   stall1, "--stall", stall2};
    while (in >> n) argv.push_back(n);

    TransferUi ui;
    ui.interruptAfterStalls = 2;
    RunIn(port, workspace, ui, argv);
    // Ctrl-C ends the process once the transfer is over; the command may return first. Had
    // both files not stalled, Ctrl-C was never pressed and nothing ends the process.
    if (ui.interruptAfterStalls) {
        ADD_FAILURE() << "not interrupted:\n" << ui.log.All();
        return;
    }
    std::this_thread::sleep_for(std::chrono::minutes(2));
    ADD_FAILURE() << "Ctrl-C did not end the process once the transfer was over";
}

}  // namespace

// A transfer connection is made like its parent's: the same ticket and trust files (so it
// authenticates and checks the server's key as the parent does) and the same translation.
TEST(TransferConnection, CopiesTheParentsCredentialFilesAndCharset) {
    const int utf8 = CharSetApi::Lookup("utf8");
    const int latin = CharSetApi::Lookup("iso8859-1");
    ClientApi parent;
    parent.SetPort("127.0.0.1:1");  // nothing listens: the connect fails, the settings stay
    parent.SetTicketFile("/nonexistent/tickets");
    parent.SetTrustFile("/nonexistent/trust");
    parent.SetTrans(utf8, latin, utf8, utf8);
    parent.SetCharset("iso8859-1");
    ClientApi api;
    StrBufDict vars;
    Error e;
    ThreadedTransfer::SetUpConnection(api, parent, vars, nullptr, &e);
    Client* c = api.GetClientObject();
    EXPECT_EQ(std::string(c->GetTicketFile().Text()), "/nonexistent/tickets");
    EXPECT_EQ(std::string(c->GetTrustFile().Text()), "/nonexistent/trust");
    EXPECT_EQ(std::string(api.GetCharset().Text()), "iso8859-1");
    EXPECT_EQ(api.GetTrans(), utf8);
    EXPECT_EQ(c->GetContentCharset(), latin);
    // File-name translation is process-wide: leave none behind.
    api.SetTrans(0, 0, 0, 0);
}
