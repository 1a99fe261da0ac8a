// Tests of the console defaults of ClientUser: output on the standard streams, prompts from a
// pipe and a terminal with echo off, and the editor, diff, merge, pager and URL programs (the
// fakes in tests/fakes record their arguments).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "client/clientuser.h"
#include "support/error.h"
#include "support/fileio.h"
#include "support/filesys.h"
#include "support/msgclient.h"
#include "support/msgdm.h"
#include "support/scopedenv.h"
#include "support/strbufdict.h"
#include "support/tempdir.h"
#include "waitchild.h"

namespace {

// Directory of the fake programs that the tests name in the editor, diff, merge and pager settings
// and in PATH. The expectations below assume recordargs writes its name, each argument in brackets
// and a closing "--" line to the file named by FAKE_RECORD, then prints "out of recordargs".
const std::string kFakes = std::string(Z8_SOURCE_DIR) + "/tests/fakes";

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string, which the
// tests use to check that no program was run.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Captured {
    std::string out;
    std::string err;
};

// Runs body in a child process whose standard input is `input` (through a pipe) and whose
// standard output and error are captured, so the parent's streams stay untouched.
Captured InChild(const std::string& input, const std::function<void()>& body) {
    // mkstemp rewrites the XXXXXX in place, so the templates must be writable arrays, not string
    // literals.
    char outName[] = "/tmp/cuoutXXXXXX";
    char errName[] = "/tmp/cuerrXXXXXX";
    int outFd = mkstemp(outName);
    int errFd = mkstemp(errName);
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    // Flushing before fork keeps buffered output of the parent from being written a second time by
    // the child.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // The child closes both pipe ends after dup2. Its standard input then reaches end of file
        // as soon as the parent closes its write end.
        dup2(in[0], 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        close(in[0]);
        close(in[1]);
        body();
        fflush(stdout);
        fflush(stderr);
        // _exit skips exit handlers and stdio flushing, which is why both streams are flushed just
        // before it.
        _exit(0);
    }
    close(in[0]);
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    int status = 0;
    EXPECT_TRUE(WaitForChild(pid, &status, "the child running the client user"));
    // A crash or a nonzero exit of the child fails the test here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Both files are read only after the child has ended, so they hold all of its output.
    Captured c{ReadFile(outName), ReadFile(errName)};
    close(outFd);
    close(errFd);
    unlink(outName);
    unlink(errName);
    return c;
}

// Flags 0 give the message text without a trailing newline, as the expectations below compare it.
std::string Fmt(const Error& e) {
    StrBuf t;
    e.Fmt(t, 0);
    return std::string(t.Text(), t.Length());
}

// A plain file object that reports the given type (for kinds the factory does not make yet).
class TypedFile : public FileIOBinary {
public:
    // fileType is set directly, because this object is not made by the factory that would set it.
    explicit TypedFile(FileSysType type) { fileType = type; }
};

// Builds a file object of the given type for the path. The factory's object is used when it makes
// one; otherwise a TypedFile stands in for that type.
std::unique_ptr<FileSys> MakeFile(FileSysType type, const std::string& path) {
    std::unique_ptr<FileSys> f = FileSys::Create(type);
    if (!f) f = std::make_unique<TypedFile>(type);
    StrBuf p;
    p.Set(path.c_str());
    f->SetPath(p);
    return f;
}

TEST(ClientUserConsole, OutputGoesToTheStandardStreams) {
    Captured c = InChild("", [] {
        ClientUser ui;
        ui.OutputInfo('0', "plain");
        ui.OutputInfo('1', "one");
        ui.OutputInfo('2', "two");
        StrBufDict record;
        record.SetVar("func", "fstat");
        record.SetVar("depotFile", "//a/b");
        record.SetVar("otherOpen0", "x");
        record.SetVar("specFormatted", "");
        // The expectation shows func and specFormatted are not printed, otherOpen0 gets one more
        // "... " level, and each record ends with an empty line. A record with only func therefore
        // gives just "\n".
        ui.OutputStat(&record);
        StrBufDict onlyFunc;
        onlyFunc.SetVar("func", "x");
        ui.OutputStat(&onlyFunc);
        ui.OutputText("tx", 2);
        // The literal holds an embedded NUL, and the length 3 includes it; the expected output
        // below is a std::string literal ("s") so that NUL is compared too.
        ui.OutputBinary("b\0y", 3);
        ui.OutputBinary("", 0);
        const char* help[] = {"h1", "h2", nullptr};
        ui.Help(help);
        Error e;
        e.Set(MsgClient::EofReadingTerminal);
        e.Set(MsgClient::NoMergeProgram);
        ui.HandleError(&e);
        Error info;
        info.Set(MsgClient::NavigateToUrl) << "u";
        ui.Message(&info);
        // After SetQuiet the info line "hidden" must not appear in the output.
        ui.SetQuiet();
        ui.OutputInfo('0', "hidden");
    });
    using namespace std::string_literals;
    // The level character of OutputInfo gives one "... " per level. Text and binary output get no
    // newline, the empty binary output adds nothing, and the info message goes to standard output
    // while errors go to standard error.
    EXPECT_EQ(c.out,
              "plain\n... one\n... ... two\n... depotFile //a/b\n"
              "... ... otherOpen0 x\n\n\ntxb\0yh1\nh2\nNavigate to URL: u\n"s);
    // Newest message first.
    EXPECT_EQ(c.err,
              "No merge program specified with $Z8MERGE or $MERGE.\nEOF reading terminal.\n");
}

TEST(ClientUserConsole, PromptReadsLinesFromAPipe) {
    // With a 3000-character line the replies below show a limit per read. The first reply has 2047
    // characters and the rest, 953, comes back as the next reply (2047 + 953 = 3000).
    std::string longLine(3000, 'x');
    // "\r\n" is expected to be stripped to "yes". The empty line gives an empty reply, and "last"
    // counts although no newline follows it. The sixth prompt meets end of input.
    Captured c = InChild("yes\r\n\n" + longLine + "\nlast", [] {
        ClientUser ui;
        StrBuf prompt;
        prompt.Set("Q? ");
        for (int i = 0; i < 6; i++) {
            StrBuf reply;
            // The reply is preset so the test shows that Prompt replaces it, even with an empty
            // answer or at end of input.
            reply.Set("stale");
            Error e;
            ui.Prompt(prompt, reply, 0, &e);
            fprintf(stderr, "[%u:%.10s:%s]", reply.Length(), reply.Text(),
                    e.Test() ? Fmt(e).c_str() : "");
        }
    });
    EXPECT_EQ(c.out, "Q? Q? Q? Q? Q? Q? ");
    EXPECT_EQ(c.err,
              "[3:yes:][0::][2047:xxxxxxxxxx:][953:xxxxxxxxxx:][4:last:]"
              "[0::EOF reading terminal.]");
}

TEST(ClientUserConsole, InputDataReadsToTheEnd) {
    std::string big(100000, 'q');
    Captured c = InChild(big + "end", [] {
        ClientUser ui;
        StrBuf data;
        Error e;
        ui.InputData(&data, &e);
        // Prints the length and the last three bytes. The expectation shows the whole input, more
        // than a pipe buffer, was read.
        printf("%u %s", data.Length(), data.Text() + data.Length() - 3);
    });
    EXPECT_EQ(c.out, "100003 end");
}

// A prompt with echo off on a real terminal: what is typed does not come back.
TEST(ClientUserConsole, NoEchoPromptOnATerminal) {
    // A pseudo-terminal pair: the parent keeps the master end and the child uses the slave end as
    // its terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slaveName = ptsname(master);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // A new session with no controlling terminal makes the slave, opened below without
        // O_NOCTTY, the child's controlling terminal.
        setsid();
        int slave = open(slaveName.c_str(), O_RDWR);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        ClientUser ui;
        StrBuf prompt, reply;
        prompt.Set("Password: ");
        Error e;
        // The third argument 1 asks for the reply without echo, as the test's heading says.
        ui.Prompt(prompt, reply, 1, &e);
        printf("[%s]", reply.Text());
        fflush(stdout);
        _exit(0);
    }
    std::string seen;
    bool sent = false;
    // Until the child has printed what it read, or ended; a child that does neither within two
    // minutes fails the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        if (std::chrono::steady_clock::now() >= until) {
            ADD_FAILURE() << "the child printed no answer to the prompt; it printed: " << seen;
            break;
        }
        pollfd p = {master, POLLIN, 0};
        // The short 10 ms timeout lets the loop check the deadline and the terminal mode often,
        // even when nothing arrives.
        if (poll(&p, 1, 10) > 0) {
            char buf[256];
            ssize_t n = read(master, buf, sizeof(buf));
            // A read of zero or an error means the child has closed the slave end, so nothing more
            // can arrive.
            if (n <= 0) break;
            seen.append(buf, size_t(n));
        }
        // The child switches echo off after printing the prompt, dropping what was typed
        // before: type once the terminal (whose settings the master end reads) has it off.
        termios mode{};
        if (!sent && seen.find("Password: ") != std::string::npos &&
            tcgetattr(master, &mode) == 0 && !(mode.c_lflag & ECHO)) {
            ASSERT_EQ(write(master, "hunter2\n", 8), 8);
            sent = true;
        }
        // The closing bracket of "[reply]" means the child has printed what it read.
        if (seen.find(']') != std::string::npos) break;
    }
    int status = 0;
    EXPECT_TRUE(WaitForChild(pid, &status, "the child prompting on a terminal"));
    close(master);
    EXPECT_NE(seen.find("[hunter2]"), std::string::npos) << seen;
    // The first "hunter2" in the output must be the one inside the brackets. Any echo of the typed
    // text would have come earlier.
    EXPECT_EQ(seen.find("hunter2"), seen.find("[hunter2]") + 1) << seen;
}

class ClientUserPrograms : public ::testing::Test {
protected:
    // The fakes record into this test's file. The program variables are cleared so that settings
    // from the running environment cannot change which program runs.
    void SetUp() override {
        env.Set("FAKE_RECORD", record);
        for (const char* v :
             {"Z8EDITOR", "EDITOR", "Z8DIFF", "DIFF", "Z8PAGER", "PAGER", "Z8DIFFUNICODE",
              "Z8MERGE", "MERGE", "Z8MERGEUNICODE", "Z8USEBROWSER", "FAKE_EXIT"})
            env.Unset(v);
    }

    // A file in the test's directory with the given content; its path.
    std::string File(const std::string& name, const std::string& content) const {
        std::string path = dir / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // dir is declared before record, so it is constructed first; record's initializer uses it.
    TempDir dir{"cutest"};
    const std::string record = dir / "record";
    ScopedEnv env;
};

TEST_F(ClientUserPrograms, EditRunsTheEditorWithTheFile) {
    std::string path = File("spec.txt", "form\n");
    // The setting is split into a program and its arguments, so "--wait" comes before the file
    // name.
    env.Set("Z8EDITOR", kFakes + "/recordargs --wait");
    Captured c = InChild("", [&] {
        ClientUser ui;
        auto f = MakeFile(FST_TEXT, path);
        Error e;
        ui.Edit(f.get(), &e);
        printf("%s", Fmt(e).c_str());
    });
    EXPECT_EQ(ReadFile(record), "recordargs\n[--wait]\n[" + path + "]\n--\n");
    // The editor inherits the child's standard output, so its output is captured here. The error e
    // is expected to be empty.
    EXPECT_EQ(c.out, "out of recordargs\n");

    // A relative file name (a workspace file the server named) reaches the editor as an
    // absolute path, so it reads neither as an option nor as an editor command.
    for (const char* name : {"-n", "+!touch x"}) {
        unlink(record.c_str());
        File(name, "x\n");
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        // The parent changes directory before forking so the child inherits it. The directory is
        // restored after each run so later paths stay valid.
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        InChild("", [&] {
            ClientUser ui;
            auto f = MakeFile(FST_TEXT, name);
            Error e;
            ui.Edit(f.get(), &e);
        });
        ASSERT_EQ(chdir(cwd), 0);
        EXPECT_EQ(ReadFile(record),
                  "recordargs\n[--wait]\n[" + dir.Path() + "/" + name + "]\n--\n");
    }

    // This runs in the test process itself: for a binary file Edit only sets the error and starts
    // no program.
    ClientUser ui;
    auto bin = MakeFile(FST_BINARY, path);
    Error e;
    ui.Edit(bin.get(), &e);
    EXPECT_EQ(Fmt(e), path + " - can't edit this type of file!");
}

// The edited file survives a server's "not corrected" report and goes after other outcomes.
TEST_F(ClientUserPrograms, EditedFileIsKeptOrRemovedByTheNextMessage) {
    env.Set("Z8EDITOR", kFakes + "/recordargs");
    struct Case {
        const ErrorId* id;
        bool kept;
    };
    // With these four ids, the edited file stays after SpecNotCorrected and NoMergeProgram and is
    // removed after SpecError and NavigateToUrl. The "kept due to errors" note on standard error
    // appears only when it stays.
    for (Case c :
         {Case{&MsgDm::SpecNotCorrected, true}, Case{&MsgDm::SpecError, false},
          Case{&MsgClient::NavigateToUrl, false}, Case{&MsgClient::NoMergeProgram, true}}) {
        std::string path = File("edit.txt", "x");
        Captured out = InChild("", [&] {
            ClientUser ui;
            auto f = MakeFile(FST_TEXT, path);
            Error e;
            ui.Edit(f.get(), &e);
            Error m;
            m.Set(*c.id) << "arg";
            ui.Message(&m);
        });
        EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.kept) << c.id->fmt;
        EXPECT_EQ(out.err.find("Edited File " + path + " kept due to errors.") != std::string::npos,
                  c.kept)
            << out.err;
        unlink(path.c_str());
    }

    std::string path = File("pause.txt", "x");
    // The "\n" input answers the pause's prompt. Without it the read ends at end of input.
    Captured out = InChild("\n", [&] {
        ClientUser ui;
        auto f = MakeFile(FST_TEXT, path);
        Error e;
        ui.Edit(f.get(), &e);
        ui.ErrorPause("stop here\n", &e);
    });
    EXPECT_EQ(out.err, "stop here\n");
    EXPECT_NE(out.out.find("Hit return to continue..."), std::string::npos);
    // After the pause the edited file is gone.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(ClientUserPrograms, DiffRunsTheProgramAndPagerAsTwoProcesses) {
    std::string a = File("a", "1\n"), b = File("b", "2\n");
    env.Set("Z8DIFF", kFakes + "/recordargs");
    // With paging on, the flag "u3" reaches the program as "-u3". The program's output goes into
    // the pager's standard input, and recordpager records it between "<<" and ">>".
    env.Set("Z8PAGER", kFakes + "/recordpager -R");
    std::string pagerRecord = dir / "pager";
    InChild("", [&] {
        // Set only in the child, so the test process's own environment is left unchanged.
        setenv("FAKE_PAGER_RECORD", pagerRecord.c_str(), 1);
        ClientUser ui;
        auto fa = MakeFile(FST_TEXT, a), fb = MakeFile(FST_TEXT, b);
        Error e;
        ui.Diff(fa.get(), fb.get(), 1, "u3", &e);
    });
    EXPECT_EQ(ReadFile(record), "recordargs\n[-u3]\n[" + a + "]\n[" + b + "]\n--\n");
    EXPECT_EQ(ReadFile(pagerRecord), "recordpager\n[-R]\n<<\nout of recordargs\n>>\n");

    // Without paging and flags: the program alone, its output on ours.
    unlink(record.c_str());
    Captured c = InChild("", [&] {
        ClientUser ui;
        auto fa = MakeFile(FST_TEXT, a), fb = MakeFile(FST_TEXT, b);
        Error e;
        ui.Diff(fa.get(), fb.get(), 0, "", &e);
    });
    EXPECT_EQ(ReadFile(record), "recordargs\n[" + a + "]\n[" + b + "]\n--\n");
    EXPECT_EQ(c.out, "out of recordargs\n");

    // Flags that are not diff option letters never reach the program; relative paths reach it
    // as absolute ones, so no file name can read as an option.
    unlink(record.c_str());
    // The renamed file's name starts with "-", so passed as given it would read as an option.
    std::string relative = "-" + std::string(basename(a.c_str()));
    rename(a.c_str(), (dir / relative).c_str());
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    c = InChild("", [&] {
        ClientUser ui;
        auto fa = MakeFile(FST_TEXT, relative), fb = MakeFile(FST_TEXT, b);
        // The first two flag strings are refused with an error and run nothing. Only "c" runs the
        // program, as "-c".
        for (const char* flags : {"c!cmd", "u --to-file=/etc/passwd", "c"}) {
            Error e;
            ui.Diff(fa.get(), fb.get(), 0, flags, &e);
            printf("[%s]\n", Fmt(e).c_str());
        }
    });
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(c.out,
              "[Diff flags 'c!cmd' are not diff option letters; the diff program was not run.]\n"
              "[Diff flags 'u --to-file=/etc/passwd' are not diff option letters; the diff "
              "program was not run.]\n"
              "out of recordargs\n[]\n");
    EXPECT_EQ(ReadFile(record), "recordargs\n[-c]\n[" + dir / relative + "]\n[" + b + "]\n--\n");
    rename((dir / relative).c_str(), a.c_str());

    // No program: the built-in diff, on standard output or through the pager.
    env.Unset("Z8DIFF");
    c = InChild("", [&] {
        ClientUser ui;
        auto fa = MakeFile(FST_TEXT, a), fb = MakeFile(FST_TEXT, b);
        Error e;
        ui.Diff(fa.get(), fb.get(), 0, "", &e);
        ui.Diff(fa.get(), fb.get(), 0, "u", &e);
        printf("[%s]", Fmt(e).c_str());
    });
    EXPECT_EQ(c.out, "1c1\n< 1\n---\n> 2\n@@ -1,1 +1,1 @@\n-1\n+2\n[]");
    c = InChild("", [&] {
        // cat as the pager passes the built-in diff through unchanged, so the output matches the
        // normal format above.
        setenv("Z8PAGER", "cat", 1);
        ClientUser ui;
        auto fa = MakeFile(FST_TEXT, a), fb = MakeFile(FST_TEXT, b);
        Error e;
        ui.Diff(fa.get(), fb.get(), 1, "", &e);
        printf("[%s]", Fmt(e).c_str());
    });
    EXPECT_EQ(c.out, "1c1\n< 1\n---\n> 2\n[]");
}

TEST_F(ClientUserPrograms, DiffOfBinaryFilesOnlySaysTheyDiffer) {
    std::string a = File("a.bin", "\x01\x02"), b = File("b.bin", "\x01\x03"),
                c2 = File("c.bin", "\x01\x02");
    env.Set("Z8DIFF", kFakes + "/recordargs");
    Captured c = InChild("", [&] {
        ClientUser ui;
        auto fa = MakeFile(FST_BINARY, a), fb = MakeFile(FST_BINARY, b),
             fc = MakeFile(FST_BINARY, c2);
        Error e;
        // a and b differ, so one "(... files differ ...)" line is printed. a and c are equal and
        // print nothing. The record stays empty: the diff program is not run for binary files.
        ui.Diff(fa.get(), fb.get(), 0, "", &e);
        ui.Diff(fa.get(), fc.get(), 0, "", &e);
    });
    EXPECT_EQ(c.out, "(... files differ ...)\n");
    EXPECT_EQ(ReadFile(record), "");

    std::string outPath = dir / "diff.out";
    ClientUser ui;
    auto fa = MakeFile(FST_BINARY, a), fb = MakeFile(FST_BINARY, b),
         out = MakeFile(FST_TEXT, outPath);
    Error e;
    // The overload with an output file writes the same line into that file instead of standard
    // output.
    ui.Diff(fa.get(), fb.get(), out.get(), 0, "", &e);
    EXPECT_FALSE(e.Test()) << Fmt(e);
    EXPECT_EQ(ReadFile(outPath), "(... files differ ...)\n");
}

TEST_F(ClientUserPrograms, MergeRunsTheMergeProgram) {
    std::string base = File("base", ""), theirs = File("theirs", ""), yours = File("yours", ""),
                result = File("result", "");
    auto fb = MakeFile(FST_TEXT, base), ft = MakeFile(FST_TEXT, theirs),
         fy = MakeFile(FST_TEXT, yours), fr = MakeFile(FST_TEXT, result);
    {
        ClientUser ui;
        Error e;
        // No merge program is set, so Merge only sets the error. It can run in the test process.
        ui.Merge(fb.get(), ft.get(), fy.get(), fr.get(), &e);
        EXPECT_EQ(Fmt(e), "No merge program specified with $Z8MERGE or $MERGE.");
    }
    // The quoted words reach the program as one argument, before the four file paths.
    env.Set("MERGE", kFakes + "/recordargs \"two words\"");
    env.Set("FAKE_EXIT", "1");  // conflicts left: not an error of ours
    Captured c = InChild("", [&] {
        ClientUser ui;
        Error e;
        ui.Merge(fb.get(), ft.get(), fy.get(), fr.get(), &e);
        printf("[%s]", Fmt(e).c_str());
    });
    env.Unset("FAKE_EXIT");
    env.Unset("MERGE");
    EXPECT_EQ(ReadFile(record), "recordargs\n[two words]\n[" + base + "]\n[" + theirs + "]\n[" +
                                    yours + "]\n[" + result + "]\n--\n");
    EXPECT_EQ(c.out, "out of recordargs\n[]");
}

TEST_F(ClientUserPrograms, OpenUrlReportsAndOpensUnlessBrowsingIsOff) {
    // With browsing set to "No", OpenUrl only reports the URL on standard error and starts
    // nothing, so the record stays empty.
    env.Set("Z8USEBROWSER", "No");
    Captured c = InChild("", [] {
        ClientUser ui;
        StrBuf url;
        url.Set("https://example.invalid/x");
        ui.OpenUrl(url);
    });
    EXPECT_EQ(c.err, "Navigate to URL: https://example.invalid/x\n");
    EXPECT_EQ(ReadFile(record), "");

    env.Unset("Z8USEBROWSER");
    // The fakes directory comes first in PATH, so the fake xdg-open is found before any real one.
    std::string path = kFakes + ":" + getenv("PATH");
    Captured d = InChild("", [&] {
        setenv("PATH", path.c_str(), 1);
        ClientUser ui;
        StrBuf url;
        // The ";" stays inside the one argument the opener gets, as the expected record shows.
        url.Set("https://example.invalid/x;y");
        ui.OpenUrl(url);
    });
    EXPECT_EQ(d.err, "Navigate to URL: https://example.invalid/x;y\n");
    std::string want = "xdg-open\n[https://example.invalid/x;y]\n--\n";
    // The browser runs on its own: wait until it has recorded the whole of its call.
    while (ReadFile(record).find("--\n") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ReadFile(record), want);
}

// Counts calls of the one-argument CreateProgress. The using declaration keeps the base's other
// overloads visible, since declaring one override hides them.
class CountingUi : public ClientUser {
public:
    int asked = 0;
    using ClientUser::CreateProgress;
    std::unique_ptr<ClientProgress> CreateProgress(int type) override {
        asked++;
        return ClientUser::CreateProgress(type);
    }
};

TEST(ClientUserDefaults, SmallOperationsGetNoProgressAndNullUiKeepsErrors) {
    CountingUi ui;
    // A size of 1023 gets no progress and never asks CreateProgress(type). From 1024 it asks, and
    // the default answer is null.
    EXPECT_EQ(ui.CreateProgress(1, 1023), nullptr);
    EXPECT_EQ(ui.asked, 0);
    EXPECT_EQ(ui.CreateProgress(1, 1024), nullptr);
    EXPECT_EQ(ui.asked, 1);
    EXPECT_EQ(ui.GetApiLevel(), 94);
    EXPECT_EQ(ClientUser(1, 70).GetApiLevel(), 70);

    Error target;
    // Errors handled by ClientUserNULL are expected to be stored in target.
    ClientUserNULL silent(&target);
    Error e;
    e.Set(MsgClient::NavigateToUrl) << "kept";
    silent.HandleError(&e);
    // Clearing e after the call shows that target keeps the message on its own.
    e.Clear();
    EXPECT_EQ(Fmt(target), "Navigate to URL: kept");
}

TEST(ClientUserDefaults, TextProgressDrawsInPlace) {
    Captured c = InChild("", [] {
        ClientUser ui;
        auto p = ui.CreateTextProgress(1);
        // While p is in use, a second text progress is refused (null), so nothing is printed.
        printf("%s", ui.CreateTextProgress(1) ? "second!" : "");
        StrBuf d;
        d.Set("Files");
        p->Description(d, 1);
        p->Total(200);
        p->Update(50);
        p->Update(100);
        p->Done(1);
        // An update after Done prints nothing.
        p->Update(150);
        auto q = ui.CreateTextProgress(2);
        q->Description(d, 1);
        q->Update(7);
        q->Done(2);
        printf("|%s", ui.CreateTextProgress(1) ? "free" : "busy");
    });
    // 50 of 200 shows "25%" and 100 shows "50%". The five backspaces erase "25% |" and the spinner
    // moves from "|" to "/". Done(1) erases the spinner and prints "finishing"; Done(2) prints
    // "failed!". Without a total the count 7 is shown as it is. After Done a new text progress can
    // be made, hence "free".
    EXPECT_EQ(c.out, "Files 25% |\b\b\b\b\b50% /\bfinishing\nFiles 7 |\bfailed!\n|free");
}

}  // namespace
