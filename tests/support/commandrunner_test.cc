// Argument lists and command lines, and real child processes: exit codes, a missing program,
// line reading, large input and output moving together, broken pipes, sessions and termination.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scopedenv.h"
#include "support/commandrunner.h"
#include "support/error.h"
#include "tempdir.h"

namespace {

StrPtr View(const std::string& s) {
    return StrPtr(s.data(), (uint32_t)s.size());
}

// Each argument is copied with its explicit length, so the comparisons cover every byte.
std::vector<std::string> Args(const CommandArgs& a) {
    std::vector<std::string> out;
    for (int i = 0; i < a.Count(); ++i) out.emplace_back(a.Get(i)->Text(), a.Get(i)->Length());
    return out;
}

std::string Text(const StrPtr& s) {
    return std::string(s.Text(), s.Length());
}

std::string Message(const Error& e) {
    StrBuf out;
    e.Fmt(out);
    return Text(out);
}

using Strings = std::vector<std::string>;

TEST(CommandArgsTest, SplitJoinAndQuote) {
    struct Case {
        std::string text;
        Strings split;
        std::string quoted;  // AppendQuotedSplit into an empty buffer
    } cases[] = {
        {"C:\\Program Files\\ed.exe -n +5 file",
         {"C:\\Program Files\\ed.exe", "-n", "+5", "file"},
         "\"C:\\Program Files\\ed.exe\" \"-n\" \"+5\" \"file\""},
        {"notepad file", {"notepad file"}, "\"notepad file\""},
        {"vi /tmp/x  -c  set", {"vi", "/tmp/x", "-c", "set"}, "\"vi\" \"/tmp/x\" \"-c\" \"set\""},
        {"\"quoted already\" -x", {"\"quoted already\"", "-x"}, "\"quoted already\" \"-x\""},
    };
    // The cases show that a space does not always split. The first two rows keep a space inside
    // one argument, while the third splits at every run of spaces. Quoting wraps each argument in
    // double quotes, and an argument that is already quoted is left as it is.
    for (const auto& c : cases) {
        CommandArgs a;
        a.AddArgsSplit(View(c.text));
        EXPECT_EQ(Args(a), c.split) << c.text;
        StrBuf q;
        AppendQuotedSplit(q, View(c.text));
        EXPECT_EQ(Text(q), c.quoted) << c.text;
    }

    CommandArgs join;
    join.AddArg("a b");
    join.AddArg("c");
    // Join quotes only the argument that holds a space, and leaves "c" bare.
    EXPECT_EQ(Text(join.Join()), "\"a b\" c");

    StrBuf line("prog");
    AppendQuotedArg(line, StrPtr("x", 1));
    // A space goes between the existing text and the new quoted argument.
    EXPECT_EQ(Text(line), "prog \"x\"");
}

TEST(CommandArgsTest, CommandLineRules) {
    struct Case {
        std::string line;
        Strings want;
    } cases[] = {
        {"prog a  b\tc", {"prog", "a", "b", "c"}},
        {"\"C:\\Program Files\\ed.exe\" -n", {"C:\\Program Files\\ed.exe", "-n"}},
        {"sh -c \"echo 'a b'; exit 3\"", {"sh", "-c", "echo 'a b'; exit 3"}},
        {"a\\\\b \\\"q\\\" \"x\\\\\" y", {"a\\\\b", "\"q\"", "x\\", "y"}},
        {"p \"\" \"say \"\"hi\"\"\"", {"p", "", "say \"hi\""}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"  ", {}},
        {"p $(id) `x` ; |", {"p", "$(id)", "`x`", ";", "|"}},
    };
    // A backslash is literal unless it comes before a quote. Pairs of backslashes before a quote
    // become one each, and the quote then closes. So "x\\" gives x\, and \"q\" gives "q". Inside
    // quotes, "" gives one quote. Quoted parts join the text next to them, and $( ), backticks, ;
    // and | stay plain text.
    for (const auto& c : cases) {
        CommandArgs a;
        a.AddCommandLine(View(c.line));
        EXPECT_EQ(Args(a), c.want) << c.line;
    }
}

// The arguments that run a script with sh (as the test's child program).
struct Sh : CommandArgs {
    // The script goes in as one argument, so sh -c receives it whole.
    explicit Sh(const std::string& script) {
        AddArg("sh");
        AddArg("-c");
        AddArg(View(script));
    }
};

TEST(CommandRunnerTest, ExitCodesAndOutput) {
    struct Case {
        std::string script;
        int code;
        std::string output;
    } cases[] = {
        {"echo hello", 0, "hello"},
        {"printf 'two\\r\\n\\n'", 0, "two\r\n"},  // one "\n" then one "\r" dropped
        {"printf 'x\\r\\n'", 0, "x"},
        {"exit 3", 3, "no error message"},
        {"echo failed; exit 2", 2, "failed"},
        {"echo out; echo err >&2", 0, "out\nerr"},  // standard error shares the output pipe
        {"kill -TERM $$", 128 + SIGTERM, "no error message"},
    };
    // Run gives back the exit code, and 128 plus the signal number for a child killed by a signal.
    // Empty output becomes "no error message". Neither a nonzero exit nor a signal sets the Error.
    for (const auto& c : cases) {
        CommandRunnerIO runner;
        Error e;
        // The "stale" text shows that Run replaces the buffer's contents rather than adding to
        // them.
        StrBuf out("stale");
        EXPECT_EQ(runner.Run(Sh(c.script), StrPtr(), &out, &e), c.code) << c.script;
        EXPECT_EQ(Text(out), c.output) << c.script;
        EXPECT_FALSE(e.Test()) << Message(e);
    }
}

TEST(CommandRunnerTest, CommandLineRunsWithoutAShell) {
    CommandRunnerIO runner;
    Error e;
    StrBuf out;
    // The line is split by the rules above and never passes through a shell. So $HOME and the
    // backticks reach printf as they are, and the single quotes are ordinary characters. printf
    // then joins "a b;$HOME" and "'`id`'".
    EXPECT_EQ(runner.Run(View("printf %s \"a b;$HOME\" '`id`'"), StrPtr(), &out, &e), 0);
    EXPECT_EQ(Text(out), "a b;$HOME'`id`'");
}

TEST(CommandRunnerTest, MissingProgram) {
    CommandRunnerIO runner;
    Error e;
    StrBuf out;
    // A program that cannot be run gives -1 and "Execution Failed: <command line>: <system error
    // text>", and both pipe ends read back as -1.
    EXPECT_EQ(runner.Run(View("z8-no-such-program -x"), StrPtr(), &out, &e), -1);
    EXPECT_EQ(Message(e), "Execution Failed: z8-no-such-program -x: No such file or directory");
    EXPECT_EQ(runner.ReadFd(), -1);
    EXPECT_EQ(runner.WriteFd(), -1);

    CommandRunner plain;
    Error e2;
    EXPECT_EQ(plain.RunInteractive(View("/nonexistent/prog"), &e2), -1);
    EXPECT_EQ(Message(e2), "Execution Failed: /nonexistent/prog: No such file or directory");

    // An Error that already failed stops WriteAndCollect at once.
    EXPECT_EQ(runner.WriteAndCollect(StrPtr("x", 1), &out, &e), -1);
}

TEST(CommandRunnerTest, ReadLineCompletesTheLastLine) {
    CommandRunnerIO runner;
    Error e;
    int fds[2];
    // Start fills fds with the pipe ends, and fds[0] is the same read end the runner keeps.
    runner.Start(Sh("printf 'one\\n\\nlast'"), CommandRunnerIO::StartHidden, fds, &e);
    ASSERT_FALSE(e.Test()) << Message(e);
    EXPECT_EQ(fds[0], runner.ReadFd());
    StrBuf line, pending;
    Strings lines;
    while (runner.ReadLine(&line, &pending, &e) > 0) lines.push_back(Text(line));
    // Each line keeps its newline, a blank line comes through as "\n", and a last line without a
    // newline gets one added.
    EXPECT_EQ(lines, (Strings{"one\n", "\n", "last\n"}));
    // When output ends, ReadLine returns 0 or less with an empty line and no error.
    EXPECT_EQ(Text(line), "");
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(runner.WaitForExit(), 0);
}

// The i / 4093 term shifts the 26-letter cycle once every 4093 bytes. Chunks at different offsets
// therefore differ, so a dropped or repeated chunk changes the result.
std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 4093) % 26);
    return s;
}

TEST(CommandRunnerTest, LargeInputAndOutputMoveTogether) {
    // cat echoes while it reads; the second child writes a megabyte before reading anything.
    // Writing all input before reading would block against either of them.
    std::string input = Pattern(8u << 20);
    {
        CommandRunnerIO runner;
        Error e;
        StrBuf out;
        // 8 MiB goes through cat, so writing and reading must take turns.
        EXPECT_EQ(runner.Run(Sh("cat"), View(input), &out, &e), 0);
        EXPECT_TRUE(Text(out) == input) << out.Length();
    }
    {
        CommandRunnerIO runner;
        Error e;
        StrBuf out;
        EXPECT_EQ(runner.Run(Sh("head -c 1048576 /dev/zero; wc -c"), View(input), &out, &e), 0);
        // The output is 1 MiB of zeros followed by wc's count of 8388608. That count has 7 digits,
        // and its newline is trimmed, so the length is 2^20 + 7.
        ASSERT_EQ(out.Length(), (1u << 20) + 7);
        EXPECT_EQ(Text(out).substr(1u << 20), std::to_string(input.size()));
    }
}

TEST(CommandRunnerTest, ChildThatStopsReadingGivesAWriteErrorNotASignal) {
    std::string input = Pattern(4u << 20);
    CommandRunnerIO runner;
    Error e;
    StrBuf out;
    // The child reads 3 bytes and exits. Run puts the broken-pipe text into the output ahead of
    // the child's own output, leaves the Error unset and returns the child's exit code 4.
    EXPECT_EQ(runner.Run(Sh("head -c 3 >/dev/null; echo done; exit 4"), View(input), &out, &e), 4);
    EXPECT_FALSE(e.Test());
    EXPECT_EQ(Text(out), "write: command: Broken pipe\ndone");

    // Write after the child is gone: an error, and this process is still here.
    CommandRunnerIO gone;
    int fds[2];
    gone.Start(Sh("exit 0"), CommandRunnerIO::StartHidden, fds, &e);
    ASSERT_FALSE(e.Test());
    // Here the child is already gone, so Write fails with the broken pipe in the Error instead of
    // stopping this process.
    EXPECT_TRUE(gone.HasExited(60000));
    gone.Write(View(input), &e);
    EXPECT_EQ(Message(e), "write: command: Broken pipe");
    EXPECT_EQ(gone.WaitForExit(), 0);
}

TEST(CommandRunnerTest, StartFlagsChooseStreamsAndSession) {
    struct Case {
        int flags;
        std::string script;
        std::string output;
    } cases[] = {
        {CommandRunnerIO::StartHidden, "echo out; echo err >&2", "out\nerr\n"},
        {CommandRunnerIO::StartHidden | CommandRunnerIO::StartOwnStderr, "echo out; echo err >&2",
         "out\n"},
        // With StartHidden the child stays in our session (field 6 of its stat line).
        {CommandRunnerIO::StartHidden, "cut -d' ' -f6 /proc/self/stat",
         std::to_string(getsid(0)) + "\n"},
    };
    // With StartHidden, standard error shares the read pipe. Adding StartOwnStderr keeps it out of
    // the pipe. ReadLine keeps the final newline here.
    for (const auto& c : cases) {
        CommandRunnerIO runner;
        Error e;
        int fds[2];
        runner.Start(Sh(c.script), c.flags, fds, &e);
        ASSERT_FALSE(e.Test());
        StrBuf line, pending;
        std::string all;
        while (runner.ReadLine(&line, &pending, &e) > 0) all += Text(line);
        EXPECT_EQ(all, c.output) << c.script;
        EXPECT_EQ(runner.WaitForExit(), 0);
    }

    // Without it the child runs in a session of its own, without a terminal.
    CommandRunnerIO detached;
    Error e;
    int fds[2];
    detached.Start(Sh("cut -d' ' -f6 /proc/self/stat"), 0, fds, &e);
    StrBuf line, pending;
    detached.ReadLine(&line, &pending, &e);
    EXPECT_NE(Text(line), std::to_string(getsid(0)) + "\n");
    // A nonempty line is required, so the comparison above cannot pass just because nothing was
    // read.
    EXPECT_NE(Text(line), "");

    CommandRunnerIO own;
    own.Start(Sh("exit 0"), CommandRunnerIO::StartOwnOutput, fds, &e);
    // StartOwnOutput gives no read end, but the write end is still returned.
    EXPECT_EQ(fds[0], -1);
    EXPECT_GE(fds[1], 0);
    EXPECT_EQ(own.WaitForExit(), 0);
}

TEST(CommandRunnerTest, HasExitedAndTerminate) {
    CommandRunner runner;
    Error e;
    // With no child at all, HasExited is true and WaitForExit gives 0.
    EXPECT_TRUE(runner.HasExited(0));  // no child
    EXPECT_EQ(runner.WaitForExit(), 0);
    ASSERT_TRUE(
        runner.CreateChild(Sh("exec sleep 30"), CommandRunner::WindowHidden, -1, -1, -1, &e));
    EXPECT_FALSE(runner.HasExited(100));
    runner.Terminate();
    EXPECT_TRUE(runner.HasExited(60000));
    EXPECT_EQ(runner.WaitForExit(), 1);

    ASSERT_TRUE(runner.CreateChild(Sh("exit 7"), CommandRunner::WindowHidden, -1, -1, -1, &e));
    EXPECT_TRUE(runner.HasExited(60000));
    EXPECT_EQ(runner.WaitForExit(), 7);
    // RunInteractive takes a plain command line and returns the child's exit code.
    EXPECT_EQ(runner.RunInteractive(View("sh -c \"exit 5\""), &e), 5);
}

TEST(CommandRunnerTest, OpenWithShellUsesTheDesktopOpener) {
    TempDir dir("z8open");
    std::string opener = dir / "xdg-open", seen = dir / "seen";
    FILE* f = fopen(opener.c_str(), "w");
    // The script written here becomes a fake xdg-open that saves its first argument to the file
    // "seen". The %% in fprintf writes a literal %s for the script's printf.
    fprintf(f, "#!/bin/sh\nprintf '%%s' \"$1\" > '%s'\n", seen.c_str());
    fclose(f);
    chmod(opener.c_str(), 0700);
    Error e;
    {
        // ScopedEnv sets PATH so that only the temporary directory is searched, and it restores
        // PATH when the scope ends.
        ScopedEnv env;
        env.Set("PATH", dir.Path());
        CommandRunner::OpenWithShell(View("https://example.invalid/a b;$(x)"), &e);
    }
    EXPECT_FALSE(e.Test());
    std::string got;
    // The opener may still be running after OpenWithShell returns, so the file is checked every 10
    // ms, up to 6000 times.
    for (int i = 0; i < 6000 && got.empty(); ++i) {  // a minute
        usleep(10000);
        if (FILE* r = fopen(seen.c_str(), "r")) {
            char buf[256] = {};
            got = std::string(buf, fread(buf, 1, sizeof buf, r));
            fclose(r);
        }
    }
    // The space, the semicolon and $(x) all arrive inside one unchanged argument.
    EXPECT_EQ(got, "https://example.invalid/a b;$(x)");

    {
        ScopedEnv env;
        env.Set("PATH", "/nonexistent");
        CommandRunner::OpenWithShell(View("file.txt"), &e);
    }
    // With no opener on PATH, the Error reads "start: <target>: No such file or directory".
    EXPECT_EQ(Message(e), "start: file.txt: No such file or directory");
}

}  // namespace
