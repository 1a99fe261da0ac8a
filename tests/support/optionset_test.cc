// Option parsing: flag clusters, values, numbers, sub-letters, long options, --explain, the
// 256-option limit and the operand checks, with every error text followed by the usage message;
// and the rows of the long-option table against the values and the order the table is given in.
#include "support/optionset.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/error.h"

namespace {

// Parse gets this id and appends its text after every problem; UsageText repeats the same text to
// build expected strings, so the two must stay equal.
const ErrorId Usage = {ErrorId::MakeCode(1, 1000, E_FAILED, 1, 0),
                       "Usage: trust [ -y -n -d -l -f -r -i <fingerprint> ]"};
const char UsageText[] = "Usage: trust [ -y -n -d -l -f -r -i <fingerprint> ]";

// The long options the trust command accepts, ended by 0; --explain lists their helps in this
// order, which is why TrustHelps follows it.
const int TrustLongOpts[] = {Opt::Value, Opt::Delete, Opt::Status,      Opt::Yes,
                             Opt::No,    Opt::Force,  Opt::Replacement, 0};
// The letter i takes a value (':'); h is accepted as a letter but has no long option here, so
// --explain -h reports it as invalid.
const char TrustFlags[] = "hyndflri:";

const char TrustHelps[] =
    "--value (-i) <fingerprint>: trusts the given fingerprint.\n"
    "--delete (-d): removes the trust of the server.\n"
    "--status (-l): lists the trusted fingerprints.\n"
    "--yes (-y): trusts the server's key without asking.\n"
    "--no (-n): shows the server's fingerprint without trusting it.\n"
    "--force (-f): trusts a key that no longer matches the trusted one.\n"
    "--replacement (-r): works on the replacement fingerprint.";

std::string Render(const Error& e) {
    StrBuf out;
    e.Fmt(out);
    return std::string(out.Text(), out.Length());
}

// Parses args and describes the outcome: the options recorded as "code[sub]=value" (letters
// shown as letters), then "|" and the operands left, then "|" and the rendered Error.
struct Outcome {
    std::string options;
    std::string operands;
    std::string error;
    int severity = E_EMPTY;
};

// Parse consumes the options and moves argc and argv on to the operands left; those are then read
// back from the same variables.
Outcome ParseArgs(std::vector<const char*> args, const char* flags = TrustFlags,
                  const int* longOpts = TrustLongOpts, int operands = OptionSet::NoOperands) {
    OptionSet opts;
    Error e;
    int argc = (int)args.size();
    const char* const* argv = args.data();
    opts.Parse(argc, argv, flags, longOpts, operands, Usage, &e);

    Outcome out;
    // Walk every code that can be recorded and list its values in order.
    std::vector<int> codes;
    // Codes below 256 are the letters themselves, and long options without a letter record under
    // their table code of 256 or more, so both ranges are walked. Because codes are walked in
    // order, options come out sorted by code, not by their order on the command line: -yf gives
    // f=true y=true.
    for (int c = 1; c < 256; ++c) codes.push_back(c);
    for (const LongOption* row = LongOption::Table; row->name; ++row)
        if (row->code >= 256) codes.push_back(row->code);
    for (int code : codes) {
        // Sub 0 means no sub-letter; n counts repeats of the same option until GetValue returns
        // null.
        for (int sub = 0; sub < 256; ++sub) {
            for (int n = 0;; ++n) {
                const StrPtr* v = opts.GetValue(code, sub, n);
                if (!v) break;
                if (!out.options.empty()) out.options += " ";
                // For example 'y' prints as y=true, code 2060 with value 20 as 2060=20, and
                // sub-letter a of z as z[a]=b.
                out.options += code < 256 ? std::string(1, (char)code) : std::to_string(code);
                if (sub) out.options += "[" + std::string(1, (char)sub) + "]";
                out.options += "=" + std::string(v->Text(), v->Length());
            }
        }
    }
    for (int i = 0; i < argc && argv; ++i) {
        if (i) out.operands += " ";
        out.operands += argv[i];
    }
    // With the 0x20 operand bit and no operand, Parse leaves argc at 1 and argv null; the test
    // shows this as (default).
    if (argc == 1 && !argv) out.operands = "(default)";
    out.error = Render(e);
    out.severity = e.GetSeverity();
    return out;
}

std::string WithUsage(const std::string& problem) {
    return problem + "\n" + UsageText;
}

// A lone - ends the options and stays as an operand; the first operand stops parsing, so a later
// -y is left alone; # keeps number text as given (+7, 010); $ takes its value and leaves every
// later argument as an operand; . takes the rest of its own argument, which may be empty, and
// never the next one.
TEST(OptionSet, LettersAndValues) {
    struct Case {
        std::vector<const char*> args;
        const char* flags;
        const char* options;
        const char* operands;
    } cases[] = {
        {{"-yf"}, TrustFlags, "f=true y=true", ""},
        {{"-ifp"}, TrustFlags, "i=fp", ""},
        {{"-i", "fp"}, TrustFlags, "i=fp", ""},
        {{"-yifp"}, TrustFlags, "i=fp y=true", ""},
        {{"-yyy"}, TrustFlags, "y=true y=true y=true", ""},
        {{"-ivalue", "operand"}, TrustFlags, "i=value", "operand"},
        {{"-y", "-", "-f"}, TrustFlags, "y=true", "- -f"},
        {{"op", "-y"}, TrustFlags, "", "op -y"},
        // '#' number, '$' last, '+' sub-letter, '.' rest of the argument
        {{"-m10", "-m", "0", "-m", "+7", "-m", "010"}, "m#", "m=10 m=0 m=+7 m=010", ""},
        {{"-s", "cmd", "-y", "x"}, "s$y", "s=cmd", "-y x"},
        {{"-yscmd", "-y"}, "s$y", "s=cmd y=true", "-y"},
        {{"-zab", "-zc", "val", "-zdx"}, "z+", "z[a]=b z[c]=val z[d]=x", ""},
        {{"-q", "next"}, "q.", "q=", "next"},
        {{"-qabc"}, "q.y", "q=abc", ""},
    };
    for (const auto& c : cases) {
        // 0x1f allows any operand count from none to four or more, so no case fails on its
        // operands.
        Outcome o = ParseArgs(c.args, c.flags, TrustLongOpts, 0x1f);
        EXPECT_EQ(o.options, c.options) << c.args[0];
        EXPECT_EQ(o.operands, c.operands) << c.args[0];
        EXPECT_EQ(o.error, "") << c.args[0];
    }
}

// Long options record under their letter when they have one (--value as i, --progress as I) and
// otherwise under their code (--script-MaxMem as 2060). A value comes after = or as the next
// argument; --progress may have none and then records an empty value; --run, like $, leaves every
// later argument as an operand.
TEST(OptionSet, LongOptions) {
    const int longOpts[] = {Opt::Value, Opt::Yes,     Opt::Progress, Opt::Max,    Opt::ScriptMaxMem,
                            Opt::Run,   Opt::PidFile, Opt::Client,   Opt::Change, 0};
    struct Case {
        std::vector<const char*> args;
        const char* options;
        const char* operands;
    } cases[] = {
        {{"--value=abc"}, "i=abc", ""},
        {{"--value", "abc", "rest"}, "i=abc", "rest"},
        {{"--value="}, "i=", ""},
        {{"--yes", "--yes"}, "y=true y=true", ""},
        {{"--progress"}, "I=", ""},
        {{"--progress=5", "x"}, "I=5", "x"},
        {{"--max=12"}, "m=12", ""},
        {{"--script-MaxMem", "20"}, "2060=20", ""},
        {{"--pid-file=/run/x.pid"}, "2007=/run/x.pid", ""},
        {{"--run", "cmd", "-y", "--yes"}, "2069=cmd", "-y --yes"},
        // two rows share the letter c: each records its letter
        {{"--client=ws", "--change=7"}, "c=ws c=7", ""},
    };
    for (const auto& c : cases) {
        Outcome o = ParseArgs(c.args, "yi:c:m#I", longOpts, 0x1f);
        EXPECT_EQ(o.options, c.options) << c.args[0];
        EXPECT_EQ(o.operands, c.operands) << c.args[0];
        EXPECT_EQ(o.error, "") << c.args[0];
    }
}

// Each case also checks what was recorded before the failure and where parsing stopped: a bad
// letter leaves its whole cluster, -yxz, and the message names the cluster from that letter on,
// -xz; a bad number leaves the option and its value.
TEST(OptionSet, ErrorsAreFollowedByUsage) {
    const int numbered[] = {Opt::Max, Opt::Yes, 0};
    struct Case {
        std::vector<const char*> args;
        const char* flags;
        const int* longOpts;
        int operands;
        std::string error;
        int severity;
        const char* options;  // recorded before the failure
        const char* left;     // where parsing stopped
    } cases[] = {
        {{"-i"},
         TrustFlags,
         TrustLongOpts,
         0x10,
         WithUsage("Option: -i needs argument."),
         E_FAILED,
         "",
         "-i"},
        {{"-y", "-x"},
         TrustFlags,
         TrustLongOpts,
         0x10,
         WithUsage("Invalid option: -x."),
         E_FAILED,
         "y=true",
         "-x"},
        {{"-yxz"},
         TrustFlags,
         TrustLongOpts,
         0x10,
         WithUsage("Invalid option: -xz."),
         E_FAILED,
         "y=true",
         "-yxz"},
        {{"-m", "-5"},
         "m#",
         nullptr,
         0x10,
         WithUsage("Option: -m needs a non-negative integer argument."),
         E_FAILED,
         "",
         "-m -5"},
        {{"-m", "1x"},
         "m#",
         nullptr,
         0x10,
         WithUsage("Option: -m needs a non-negative integer argument."),
         E_FAILED,
         "",
         "-m 1x"},
        {{"-m0x10"},
         "m#",
         nullptr,
         0x10,
         WithUsage("Option: -m needs a non-negative integer argument."),
         E_FAILED,
         "",
         "-m0x10"},
        {{"-m", "99999999999999999999"},
         "m#",
         nullptr,
         0x10,
         WithUsage("Option: -m needs a non-negative integer argument."),
         E_FAILED,
         "",
         "-m 99999999999999999999"},
        {{"-z"},
         "z+",
         nullptr,
         0x10,
         WithUsage("Option: -z needs a flag and an argument."),
         E_FAILED,
         "",
         "-z"},
        {{"-za"},
         "z+",
         nullptr,
         0x10,
         WithUsage("Option: -z needs argument."),
         E_FAILED,
         "",
         "-za"},
        {{"--bogus"},
         TrustFlags,
         TrustLongOpts,
         0x10,
         WithUsage("Invalid option: --bogus."),
         E_FAILED,
         "",
         "--bogus"},
        {{"--bogus=1"},
         TrustFlags,
         TrustLongOpts,
         0x10,
         WithUsage("Invalid option: --bogus."),
         E_FAILED,
         "",
         "--bogus=1"},
        {{"--yes"},
         TrustFlags,
         nullptr,
         0x10,
         WithUsage("Invalid option: --yes."),
         E_FAILED,
         "",
         "--yes"},
        {{"--max"},
         "m#",
         numbered,
         0x10,
         WithUsage("Option: --max needs argument."),
         E_FAILED,
         "",
         "--max"},
        {{"--max=-1"},
         "m#",
         numbered,
         0x10,
         WithUsage("Option: --max needs a non-negative integer argument."),
         E_FAILED,
         "",
         "--max=-1"},
        {{"--yes=1"},
         "m#",
         numbered,
         0x10,
         WithUsage("Unexpected arguments."),
         E_FAILED,
         "",
         "--yes=1"},
        {{"-y", "operand"},
         TrustFlags,
         TrustLongOpts,
         0x10,
         WithUsage("Unexpected arguments."),
         E_FAILED,
         "y=true",
         "operand"},
        {{"-y"},
         TrustFlags,
         TrustLongOpts,
         0x01,
         WithUsage("Missing/wrong number of arguments."),
         E_FAILED,
         "y=true",
         ""},
        {{"a", "b"},
         TrustFlags,
         TrustLongOpts,
         0x01 | 0x04,
         WithUsage("Missing/wrong number of arguments."),
         E_FAILED,
         "",
         "a b"},
        {{"a", "b", "c", "d"},
         TrustFlags,
         TrustLongOpts,
         0x04 | 0x10,
         WithUsage("Unexpected arguments."),
         E_FAILED,
         "",
         "a b c d"},
    };
    // Numbers must be plain decimal within range: -5, 1x, 0x10 and a 20-digit value are refused
    // alike. --bogus=1 is named without its value, and a value given to a long option that takes
    // none, --yes=1, counts as unexpected arguments. In these cases more operands than the largest
    // allowed count give Unexpected arguments, while too few or an in-between count give
    // Missing/wrong number.
    for (const auto& c : cases) {
        Outcome o = ParseArgs(c.args, c.flags, c.longOpts, c.operands);
        EXPECT_EQ(o.error, c.error) << c.args[0];
        EXPECT_EQ(o.severity, c.severity) << c.args[0];
        EXPECT_EQ(o.options, c.options) << c.args[0];
        EXPECT_EQ(o.operands, c.left) << c.args[0];
    }
}

// Each bit allows one operand count: 0x10 none, 0x01 one, 0x02 two, 0x04 three and 0x08 four or
// more; bits combine as alternatives, so 0x01 | 0x04 refuses two, and 0x11 takes none or one but
// refuses two.
TEST(OptionSet, OperandCounts) {
    struct Case {
        int given;
        int flags;
        bool ok;
    } cases[] = {
        {0, 0x10, true},  {1, 0x01, true},         {2, 0x02, true},         {3, 0x04, true},
        {4, 0x08, true},  {9, 0x08, true},         {2, 0x01 | 0x04, false}, {0, 0x01, false},
        {3, 0x08, false}, {1, 0x10 | 0x02, false}, {2, 0x11, false},
    };
    const char* all[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    for (const auto& c : cases) {
        // The first given entries of all serve as operands, with no options before them.
        std::vector<const char*> args(all, all + c.given);
        Outcome o = ParseArgs(args, TrustFlags, TrustLongOpts, c.flags);
        EXPECT_EQ(o.error.empty(), c.ok) << c.given << " with " << c.flags;
    }

    // An absent operand may stand for the command's default.
    Outcome o = ParseArgs({"-y"}, TrustFlags, TrustLongOpts, 0x01 | 0x20);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.operands, "(default)");
    o = ParseArgs({"-y", "x"}, TrustFlags, TrustLongOpts, 0x01 | 0x20);
    EXPECT_EQ(o.operands, "x");
}

TEST(OptionSet, TooManyOptions) {
    // 256 separate -y arguments exactly reach the limit and parse without error.
    std::vector<const char*> args(256, "-y");
    Outcome o = ParseArgs(args);
    EXPECT_EQ(o.error, "");

    // The 257th option, -f, fails with fatal severity while the 256 already recorded stay, and
    // argc and argv are left on the unparsed -f.
    args.push_back("-f");
    OptionSet opts;
    Error e;
    int argc = (int)args.size();
    const char* const* argv = args.data();
    opts.Parse(argc, argv, TrustFlags, TrustLongOpts, 0x10, Usage, &e);
    EXPECT_EQ(Render(e), WithUsage("Too many options on command!"));
    EXPECT_EQ(e.GetSeverity(), E_FATAL);
    EXPECT_EQ(opts.Count(), 256);
    EXPECT_EQ(argc, 1);
    EXPECT_STREQ(argv[0], "-f");
    // Index 255 is the 256th -y, so every one before the failure was kept.
    EXPECT_NE(opts.GetValue('y', 0, 255), nullptr);

    // The same limit for long options and within one cluster.
    std::vector<const char*> longArgs(256, "-y");
    longArgs.push_back("--yes");
    EXPECT_EQ(ParseArgs(longArgs).error, WithUsage("Too many options on command!"));
    std::string cluster = "-" + std::string(257, 'y');
    EXPECT_EQ(ParseArgs({cluster.c_str()}).error, WithUsage("Too many options on command!"));
}

// --explain anywhere turns parsing into help: with no option named the result is the usage and
// every help in TrustLongOpts order; with one, only that option's help, found by its long name or
// its letter, and only the first option after --explain counts (-l -y shows -l). Severity is
// E_FAILED either way.
TEST(OptionSet, Explain) {
    struct Case {
        std::vector<const char*> args;
        std::string error;
    } cases[] = {
        // how to use the command, then every long option it accepts
        {{"--explain"}, std::string(UsageText) + "\n" + TrustHelps},
        {{"-y", "--explain", "operand"}, std::string(UsageText) + "\n" + TrustHelps},
        // one option named: how to use the command, then that option
        {{"--explain", "--yes"},
         std::string(UsageText) + "\n--yes (-y): trusts the server's key without asking."},
        {{"--explain", "-l", "-y"},
         std::string(UsageText) + "\n--status (-l): lists the trusted fingerprints."},
        {{"--explain", "-h"}, std::string(UsageText) + "\nInvalid option: -h."},
        // a problem in explain mode: the problem, the usage, every long option
        {{"--explain", "--bogus"},
         "Invalid option: --bogus.\n" + std::string(UsageText) + "\n" + TrustHelps},
        {{"--explain", "-x"}, "Invalid option: -x.\n" + std::string(UsageText) + "\n" + TrustHelps},
        // "explain" counts only once
        {{"--explain", "--explain"},
         "Invalid option: --explain.\n" + std::string(UsageText) + "\n" + TrustHelps},
    };
    for (const auto& c : cases) {
        Outcome o = ParseArgs(c.args);
        // The second argument is shown too, since several cases share their first.
        EXPECT_EQ(o.error, c.error) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(o.severity, E_FAILED);
    }

    // Without long options the letter's explanation is the usage alone.
    Outcome o = ParseArgs({"--explain", "-y"}, TrustFlags, nullptr);
    EXPECT_EQ(o.error, UsageText);
}

// The names of every row of the full long-option table, in its order, separated by blanks.
const char AllRowNames[] =
    "change port user client preview delete force added input output max quiet short long all "
    "filetype stream shelf diff-flags tags filter parent inherited shelved show-time brief "
    "status client host password charset command-charset variable help version batchsize "
    "blocksize message-type xargs exclusive progress compress downgrade directory retries "
    "no-ignore central-only replica-only branch reverse full-branch status type update original "
    "new-user template switch temporary owner administrator global type virtual client label "
    "summary global human human-1000 omit-lazy leave-keywords leave-keywords file input-file "
    "archive unload unload-limit exists content omit-promoted omit-moved keep-client "
    "file-charset virtual generate configure usage job expression no-case-expression increment "
    "fix-status replace shelve-options submit-options shelf reopen description date "
    "tamper-check backgroundXfer stream erase unchanged depot keep-head purge force-text "
    "binary-as-text bypass-flow show-change follow-branch follow-integ source-file output-flags "
    "resolve-flags accept-flags integ-flags delete-flags restrict-flags sort-flags force-flag "
    "use-list publish safe group user owner verbose line-number invert-match files-with-matches "
    "files-without-match no-messages fixed-strings basic-regexp extended-regexp perl-regexp "
    "regexp after-context before-context context ignore-case journal-prefix repeat backoff "
    "archive-data status status local-journal journal-position serverid exclude-tables file "
    "revision append sequence counter host print start encoded log compress-ckp spec max-access "
    "group show-files name value propagating add edit delete type modtime local output-base "
    "system service histogram table-not-unlocked table all-clients size transfer update verify "
    "no-archive serverid unified preview-noncontent estimates locked unload-all keep-have yes "
    "no value replacement rebuild equal attribute-pattern diff-list-flag arguments environment "
    "status all-users promote test active groups users create create-strict update delete "
    "create list mainline movechanges replication-status depot-type global users tab "
    "force-delete rename retry type user owner repo depot reference permission yes quiesce-wait "
    "force ignore-master require-master yes serverid quiesce-wait verification install start "
    "target interval wait missing-interval missing-wait missing-count local autoreload "
    "interval-ms no-rejournal from to parallel parallel pid-file noretransfer forcenoretransfer "
    "durable-only non-acknowledging bypass-exclusive-lock retain-lbr-revisions java batch "
    "enable-dvcs-triggers convert-z8admin-comments remote me aliases field atomic client-type "
    "color show-files discard-archives remote-user ignore-changeview mirror daemonsafe trigger "
    "ignore-have graph-only no-graph min-size max-size name-only no-ff ff-only exists repo "
    "target squash allow-empty create-index drop-index first-parent index graph one-parent "
    "oneline no-abbrev merges sample undo parent-number package script script-MaxMem "
    "script-MaxTime path no-sync no-script script-lang script-lang-version into-only "
    "script-api-version run show-mem-info repair delete sign cert comment allow-unsigned "
    "inherit noinherit source-comments parentview allow-unrelated only show-realtime "
    "purged-only viewmatch obliterate offset size compressed pre-failback post-failback "
    "streamviews use-stream-change stream nostream preserve-change-numbers limit type result "
    "jnum jfield control-tweaks";

// Each listed row's name, letter, kind and help presence is checked by code, then rules that hold
// for every row, then the order of the table's rows against AllRowNames.
TEST(OptionSet, TableRowsKeepTheirCodesLettersKindsAndOrder) {
    // Name, code, letter and kind of the rows whose values the option table fixes; "help" is
    // false only for "script". A kind of -1: the table gives the code and letter only.
    struct Row {
        const char* name;
        int code;
        int letter;
        int kind;
        bool help;
    };
    const Row rows[] = {
        {"change", 99, 'c', ':', true},
        {"port", 112, 'p', ':', true},
        {"user", 117, 'u', ':', true},
        {"client", 1002, 'c', ':', true},
        {"preview", 110, 'n', 0, true},
        {"max", 109, 'm', '#', true},
        {"progress", 1018, 'I', '?', true},
        {"tab", 1198, 'T', '?', true},
        {"pid-file", 2007, 0, '?', true},
        {"oneline", 2051, 0, '?', true},
        {"use-stream-change", 2093, 0, '?', true},
        {"script", 2059, 0, '$', false},
        {"script-MaxMem", 2060, 0, '#', true},
        {"script-MaxTime", 2061, 0, '#', true},
        {"run", 2069, 0, '$', true},
        {"control-tweaks", 2102, 0, ':', true},
        {"install", 1218, 0, -1, true},
        {"input-file", 2006, 'i', -1, true},
        {"delete", 2072, 'd', -1, true},
    };
    for (const Row& want : rows) {
        // Find looks a row up by code; a null result stops the test at once because the next lines
        // read the row.
        const LongOption* row = LongOption::Find(want.code);
        ASSERT_NE(row, nullptr) << want.name;
        EXPECT_STREQ(row->name, want.name) << want.code;
        EXPECT_EQ(row->letter, want.letter) << want.name;
        if (want.kind >= 0) {
            EXPECT_EQ(row->kind, want.kind) << want.name;
        }
        EXPECT_EQ(row->help != nullptr, want.help) << want.name;
    }

    // Every row: a unique code; below 1000 the code is its letter's, from 1000 to 1999 it has a
    // letter ("install" aside), from 2000 none ("input-file" and "delete" aside); its help is
    // an information message of the support subsystem.
    for (const LongOption* row = LongOption::Table; row->name; ++row) {
        // Find must return this row itself, so a second row with the same code would fail
        // whichever of the two Find does not return.
        EXPECT_EQ(LongOption::Find(row->code), row) << row->name;
        if (row->code < 1000) {
            EXPECT_EQ(row->code, row->letter) << row->name;
        } else if (row->code < 2000) {
            // 1218 is install, the only row in this range without a letter.
            EXPECT_EQ(row->letter == 0, row->code == 1218) << row->name;
        } else {
            // 2006 and 2072 are input-file and delete, the rows from 2000 up that keep a letter.
            EXPECT_EQ(row->letter != 0, row->code == 2006 || row->code == 2072) << row->name;
        }
        // Rows without help, such as script, are skipped here.
        if (row->help) {
            EXPECT_EQ(row->help->Severity(), E_INFO) << row->name;
            EXPECT_EQ(row->help->SubSystem(), 1) << row->name;
        }
    }

    // The rows held keep the full table's order: each name is found after the previous one's.
    std::vector<std::string> all;
    std::istringstream words(AllRowNames);
    for (std::string name; words >> name;) all.push_back(name);
    // 357 pins the word count, so a name dropped from or added to the list is noticed here.
    ASSERT_EQ(all.size(), 357u);
    size_t at = 0;
    // at moves only forward and the loop step moves it past each match, so each row must be found
    // strictly after the previous one; repeated names such as status still match, because a later
    // copy serves once an earlier one has been passed, and names with no row held are simply
    // skipped.
    for (const LongOption* row = LongOption::Table; row->name; ++row, ++at) {
        while (at < all.size() && all[at] != row->name) ++at;
        ASSERT_LT(at, all.size()) << row->name << " is not in the table's order";
    }
}

}  // namespace
