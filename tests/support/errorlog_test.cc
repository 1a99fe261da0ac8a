// The error log: what each report type and flag writes where, the log file, the hook and abort.
#include "support/errorlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/error.h"
#include "tempdir.h"

namespace {

// The three ids differ only in code number and severity; the tests compare their message texts
// exactly, and Broken and Careful also fix the header word ("error", "warning").
constexpr ErrorId Careful = {ErrorId::MakeCode(1, 1000, E_WARN, 0, 0), "careful now"};
constexpr ErrorId Noted = {ErrorId::MakeCode(1, 1001, E_INFO, 0, 0), "noted"};
constexpr ErrorId Broken = {ErrorId::MakeCode(1, 1002, E_FAILED, 0, 0), "broken"};

struct Output {
    std::string out;
    std::string err;
};

// Captures standard output and standard error around f, so a test can assert that a call wrote to
// neither; the returned strings hold everything written while f ran.
template <typename F>
Output Capture(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

// The table fixes the routing: type 1 writes to standard output, type 2 to standard error, and
// type 3 to neither. Flag 4 adds standard error, so type 1 with flags 4 writes the message to both
// streams. Flag 1 puts a "<tag> warning:" line before the tab-indented message; without it only
// the message is written.
TEST(ErrorLog, ReportByTypeAndFlags) {
    struct Case {
        const char* tag;
        int type;
        int flags;
        std::string out;
        std::string err;
    } cases[] = {
        {"Error", 2, 1, "", "Error warning:\n\tcareful now\n"},
        {"Error", 2, 0, "", "careful now\n"},
        {"trust", 2, 1, "", "trust warning:\n\tcareful now\n"},
        {"Error", 1, 0, "careful now\n", ""},
        {"Error", 1, 4, "careful now\n", "careful now\n"},
        {"Error", 2, 4, "", "careful now\n"},
        {"Error", 3, 0, "", ""},
        {"Error", 3, 4, "", "careful now\n"},
        // An empty tag brings back the defaults: "Error" on standard error.
        {"", 1, 1, "", "Error warning:\n\tcareful now\n"},
    };
    // A fresh ErrorLog per case keeps one case's tag and type from carrying into the next.
    for (const Case& c : cases) {
        ErrorLog log;
        log.SetTag(c.tag);
        log.SetType(c.type);
        Error e;
        e.Set(Careful);
        Output o = Capture([&] { log.Report(&e, c.flags); });
        // The tag, type and flags in the failure message identify which case broke.
        EXPECT_EQ(o.out, c.out) << c.tag << " " << c.type << " " << c.flags;
        EXPECT_EQ(o.err, c.err) << c.tag << " " << c.type << " " << c.flags;
    }
}

TEST(ErrorLog, EmptyErrorWritesNothing) {
    ErrorLog log;
    Error e;
    // Flags 7 sets bits 1, 2 and 4 together, and an Error with nothing set still produces no
    // output.
    Output o = Capture([&] { log.Report(&e, 7); });
    EXPECT_EQ(o.out + o.err, "");
}

// Adds the severity instead of 1, so the total shows both how many calls reached the hook and that
// each call saw the Error that was reported.
void CountHook(void* data, Error* e) {
    *(int*)data += e->GetSeverity();
}

TEST(ErrorLog, HookOnlyWithItsFlag) {
    ErrorLog log;
    int calls = 0;
    log.SetHook(CountHook, &calls);
    Error e;
    e.Set(Broken);
    // Of flags 1, 2 and 3, only 2 and 3 carry bit 2, so the hook runs twice. With Broken at
    // E_FAILED, the sum is 2 * E_FAILED. Capture hides whatever Report also prints.
    Capture([&] {
        log.Report(&e, 1);
        log.Report(&e, 2);
        log.Report(&e, 3);
    });
    EXPECT_EQ(calls, 2 * E_FAILED);
}

TEST(ErrorLog, LogFileAppendsAndFallsBackToSyslog) {
    TempDir dir("z8errlog");
    std::string path = dir / "log";

    ErrorLog log;
    log.SetLogFile(path.c_str());
    Error e;
    e.Set(Broken);
    Output o = Capture([&] {
        log.Report(&e, 1);
        log.Report(&e, 0);
    });
    // With a log file set, flags 1 and 0 write only to the file and nothing to the standard
    // streams.
    EXPECT_EQ(o.out + o.err, "");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The second report is appended after the first: the flag-1 text with its header, then the
    // bare message from flags 0.
    EXPECT_EQ(text.str(), "Error error:\n\tbroken\nbroken\n");

    // With the standard stream asked for too, the text goes to both.
    o = Capture([&] { log.Report(&e, 4); });
    EXPECT_EQ(o.err, "broken\n");

    // An unwritable log file goes to the system log instead; nothing on the standard streams.
    log.SetLogFile((dir / "missing/log").c_str());
    o = Capture([&] { log.Report(&e, 0); });
    EXPECT_EQ(o.out + o.err, "");
}

TEST(ErrorLog, AbortOnlyForWarningsAndWorse) {
    ErrorLog log;
    Error info;
    info.Set(Noted);
    // An E_INFO error makes Abort return without writing anything.
    Output o = Capture([&] { log.Abort(&info); });
    EXPECT_EQ(o.out + o.err, "");

    // With the "threadsafe" style, gtest re-executes the test binary for the death test instead of
    // forking the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Error warn;
    warn.Set(Careful);
    // EXPECT_EXIT matches this pattern against the child's standard error; the "\n" and "\t" here
    // are the actual characters, not regex escapes.
    EXPECT_EXIT(log.Abort(&warn), testing::ExitedWithCode(255), "Error warning:\n\tcareful now\n");
}

}  // namespace
