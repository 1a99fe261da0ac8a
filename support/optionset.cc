// The option parser shared by the commands and the long-option table they draw from.
#include "support/optionset.h"

#include <cstring>

#include "support/error.h"
#include "support/msgsupp.h"
#include "support/strutil.h"

// Each row gives name, code, letter, kind and help, and a row with a null name ends the table for
// Find. Parse searches through the command's list of codes in its order, so where two accepted
// rows share a name or a letter (two "delete" rows, 'n' for preview and no), the one listed first
// wins.
const LongOption LongOption::Table[] = {
    {"change", Opt::Change, 'c', Value, &MsgSupp::HelpChange},
    {"port", Opt::Port, 'p', Value, &MsgSupp::HelpPort},
    {"user", Opt::User, 'u', Value, &MsgSupp::HelpUser},
    {"client", Opt::Client, 'c', Value, &MsgSupp::HelpClient},
    {"preview", Opt::Preview, 'n', Flag, &MsgSupp::HelpPreview},
    {"delete", Opt::Delete, 'd', Flag, &MsgSupp::HelpTrustDelete},
    {"force", Opt::Force, 'f', Flag, &MsgSupp::HelpTrustForce},
    {"max", Opt::Max, 'm', Number, &MsgSupp::HelpMax},
    {"progress", Opt::Progress, 'I', Optional, &MsgSupp::HelpProgress},
    {"input-file", Opt::InputFile, 'i', Value, &MsgSupp::HelpInputFile},
    {"yes", Opt::Yes, 'y', Flag, &MsgSupp::HelpTrustYes},
    {"no", Opt::No, 'n', Flag, &MsgSupp::HelpTrustNo},
    {"value", Opt::Value, 'i', Value, &MsgSupp::HelpTrustValue},
    {"replacement", Opt::Replacement, 'r', Flag, &MsgSupp::HelpTrustReplacement},
    {"status", Opt::Status, 'l', Flag, &MsgSupp::HelpTrustStatus},
    {"tab", Opt::Tab, 'T', Optional, &MsgSupp::HelpTab},
    {"install", Opt::Install, 0, Flag, &MsgSupp::HelpInstall},
    {"pid-file", Opt::PidFile, 0, Optional, &MsgSupp::HelpPidFile},
    {"oneline", Opt::Oneline, 0, Optional, &MsgSupp::HelpOneline},
    {"script", Opt::Script, 0, Last, nullptr},
    {"script-MaxMem", Opt::ScriptMaxMem, 0, Number, &MsgSupp::HelpScriptMaxMem},
    {"script-MaxTime", Opt::ScriptMaxTime, 0, Number, &MsgSupp::HelpScriptMaxTime},
    {"run", Opt::Run, 0, Last, &MsgSupp::HelpRun},
    {"delete", Opt::DeleteItems, 'd', Flag, &MsgSupp::HelpDeleteItems},
    {"use-stream-change", Opt::UseStreamChange, 0, Optional, &MsgSupp::HelpUseStreamChange},
    {"control-tweaks", Opt::ControlTweaks, 0, Value, &MsgSupp::HelpControlTweaks},
    {nullptr, 0, 0, 0, nullptr},
};

// A linear scan up to the sentinel: the first row with that code, null when none matches.
const LongOption* LongOption::Find(int code) {
    for (const LongOption* row = Table; row->name; ++row)
        if (row->code == code) return row;
    return nullptr;
}

namespace {

const char TrueText[] = "true";
const char EmptyText[] = "";

// The kind marks a flag letter can carry in `flags`. '?' is not among them, so optional values
// exist only for long options.
bool IsKindChar(char c) {
    return c == ':' || c == '#' || c == '$' || c == '+' || c == '.';
}

// The accepted row of that name, searched in the command's order.
const LongOption* FindName(const int* longOpts, const StrPtr& name) {
    // A null longOpts ends the loop at once and gives no row.
    for (const int* c = longOpts; c && *c; ++c) {
        const LongOption* row = LongOption::Find(*c);
        if (row && name == row->name) return row;
    }
    return nullptr;
}

// The accepted row spelling that flag letter.
const LongOption* FindLetter(const int* longOpts, int letter) {
    for (const int* c = longOpts; c && *c; ++c) {
        const LongOption* row = LongOption::Find(*c);
        if (row && row->letter == letter) return row;
    }
    return nullptr;
}

// Requires the numeric form, a strict 64-bit parse and then the sign, so "-3" is refused whichever
// check catches it.
bool IsNonNegative(const char* value) {
    StrPtr text(value, (uint32_t)std::strlen(value));
    int64_t n = 0;
    return text.IsNumeric() && StrUtil::ParseInt64Strict(value, n) && n >= 0;
}

// Reports a parse problem so that the Error renders as the problem, the usage message and, in
// explain mode, the help of every accepted long option. Error::Fmt shows the newest message
// first, so the messages are set in the reverse order.
class Report {
public:
    // Built afresh at each step, and it keeps a reference to usage, which must outlive it.
    Report(Error* e, const ErrorId& usage, const int* longOpts, bool explain)
        : e(e), usage(usage), longOpts(longOpts), explain(explain) {}

    void Problem(const ErrorId& id) {
        // The helps and the usage go in first so that the problem, set last, is shown first:
        // problem, usage, then the helps in the command's order.
        Tail(1);
        e->Set(id);
    }
    void Problem(const ErrorId& id, const StrPtr& option) {
        Problem(id);
        *e << option;
    }
    // "-" and a long option's name, so that the message reads "--name".
    void LongProblem(const ErrorId& id, const StrPtr& name) {
        StrBuf option("-");
        option.Append(name);
        Problem(id, option);
    }
    void LetterProblem(const ErrorId& id, char letter) { Problem(id, StrPtr(&letter, 1)); }

    // The usage and the helps alone (a request for help, not a problem).
    void Explain() { Tail(0); }

private:
    // Sets the helps (newest last shown first) and the usage, leaving `reserved` ids free.
    void Tail(int reserved) {
        if (explain) {
            const ErrorId* helps[Error::MaxIds];
            int n = 0;
            // One id stays free for the usage and `reserved` more for the problem. Helps beyond
            // that room are dropped, so with a problem pending at most MaxIds - 2 helps are shown.
            int room = Error::MaxIds - 1 - reserved;
            for (const int* c = longOpts; c && *c && n < room; ++c) {
                const LongOption* row = LongOption::Find(*c);
                if (row && row->help) helps[n++] = row->help;
            }
            while (n > 0) e->Set(*helps[--n]);
        }
        e->Set(usage);
    }

    Error* e;
    const ErrorId& usage;
    const int* longOpts;
    bool explain;
};

}  // namespace

void OptionSet::Parse(int& argc, char**& argv, const char* flags, const int* longOpts,
                      int operandFlags, const ErrorId& usage, Error* e) {
    // Forwards to the const overload and writes the advanced pointer back; the cast only undoes
    // the conversion made on the line above.
    const char* const* args = argv;
    Parse(argc, args, flags, longOpts, operandFlags, usage, e);
    argv = const_cast<char**>(args);
}

void OptionSet::Parse(int& argc, const char* const*& argv, const char* flags, const int* longOpts,
                      int operandFlags, const ErrorId& usage, Error* e) {
    // The kind of each accepted flag letter: -1 when not accepted, 0 for a plain flag.
    int kinds[256];
    for (int& k : kinds) k = -1;
    // For flags "fb:n#" this gives f 0, b ':' and n '#'. The byte cast keeps letters above 127
    // from indexing below the table.
    for (const char* f = flags; f && *f;) {
        uint8_t letter = (uint8_t)*f++;
        int kind = 0;
        if (IsKindChar(*f)) kind = *f++;
        kinds[letter] = kind;
    }

    bool explain = false;
    bool last = false;  // a '$' option ends option parsing
    while (argc > 0 && !last) {
        const char* arg = argv[0];
        // Options end at the first null, non-dash or lone "-" argument, which stays as the first
        // operand.
        if (!arg || arg[0] != '-' || arg[1] == '\0') break;

        if (arg[1] == '-') {
            // --name or --name=value
            const char* name = arg + 2;
            const char* eq = std::strchr(name, '=');
            StrPtr nameView(name, (uint32_t)(eq ? eq - name : std::strlen(name)));
            // Only the first --explain switches modes and is consumed; a later one is looked up as
            // an ordinary long option.
            if (!explain && nameView == "explain") {
                explain = true;
                ++argv;
                --argc;
                continue;
            }

            Report report(e, usage, longOpts, explain);
            const LongOption* row = FindName(longOpts, nameView);
            if (!row) return report.LongProblem(MsgSupp::BadOption, nameView);
            // In explain mode the first named long option ends parsing, showing the usage followed
            // by that option's help.
            if (explain) {
                if (row->help) e->Set(*row->help);
                e->Set(usage);
                return;
            }
            // Each problem returns with argc and argv left at the argument that failed.
            if (count >= MaxOptions) return report.Problem(MsgSupp::TooManyOptions);

            // A row that spells a letter is recorded under that letter, so "--client x" is found
            // by GetValue('c'), not by 1002.
            int code = row->letter ? row->letter : row->code;
            const char* value = nullptr;
            int used = 1;  // arguments consumed
            switch (row->kind) {
                case LongOption::Flag:
                    if (eq) return report.Problem(MsgSupp::UnexpectedArguments);
                    value = TrueText;
                    break;
                case LongOption::Optional:
                    // An optional value comes only from "=value": "--tab" records an empty value
                    // and leaves the next argument alone.
                    value = eq ? eq + 1 : EmptyText;
                    break;
                default:
                    if (eq) {
                        value = eq + 1;
                    } else if (argc > 1 && argv[1]) {
                        value = argv[1];
                        used = 2;
                    } else {
                        return report.LongProblem(MsgSupp::NeedsArgument, nameView);
                    }
                    if (row->kind == LongOption::Number && !IsNonNegative(value))
                        return report.LongProblem(MsgSupp::NeedsNonNegativeNumber, nameView);
                    // After a Last option the loop stops, so the arguments that follow are
                    // operands even when they start with '-'.
                    if (row->kind == LongOption::Last) last = true;
                    break;
            }
            Record(code, 0, value, (uint32_t)std::strlen(value));
            argv += used;
            argc -= used;
            continue;
        }

        // A cluster of flag letters: -xyz
        int used = 1;
        // Letters are read until one takes a value: with flags "fc:", "-fc5" records f as "true"
        // and c as "5".
        for (const char* p = arg + 1; *p;) {
            Report report(e, usage, longOpts, explain);
            char letter = *p;
            int kind = kinds[(uint8_t)letter];
            // The reported text is the rest of the cluster from the unknown letter on, e.g. "xq"
            // for "-fxq".
            if (kind < 0)
                return report.Problem(MsgSupp::BadOption, StrPtr(p, (uint32_t)std::strlen(p)));
            if (explain) {
                const LongOption* row = FindLetter(longOpts, (uint8_t)letter);
                if (row) {
                    if (row->help) e->Set(*row->help);
                } else if (longOpts && *longOpts) {
                    e->Set(MsgSupp::BadOption) << StrPtr(&letter, 1);
                }
                e->Set(usage);
                return;
            }
            if (count >= MaxOptions) return report.Problem(MsgSupp::TooManyOptions);
            ++p;

            if (kind == 0) {
                Record((uint8_t)letter, 0, TrueText, 4);
                continue;
            }
            if (kind == '.') {
                // The rest of the argument, possibly empty; never the next argument.
                Record((uint8_t)letter, 0, p, (uint32_t)std::strlen(p));
                break;
            }
            char sub = 0;
            // A '+' letter takes the next character as its sub-letter. With "O+", "-Okv" records
            // sub-letter k with value "v", which GetValue('O', 'k') finds.
            if (kind == '+') {
                if (!*p) return report.LetterProblem(MsgSupp::NeedsFlagAndArgument, letter);
                sub = *p++;
            }
            const char* value = p;
            // When nothing follows the letter, the next argument is the value, even an empty one,
            // and used becomes 2.
            if (!*p) {
                if (argc < 2 || !argv[1])
                    return report.LetterProblem(MsgSupp::NeedsArgument, letter);
                value = argv[1];
                used = 2;
            }
            if (kind == '#' && !IsNonNegative(value))
                return report.LetterProblem(MsgSupp::NeedsNonNegativeNumber, letter);
            if (kind == '$') last = true;
            Record((uint8_t)letter, sub, value, (uint32_t)std::strlen(value));
            break;  // a letter with a value ends the argument
        }
        // A letter that takes the next argument always ends the cluster, so used is 2 only for
        // that last letter.
        argv += used;
        argc -= used;
    }

    // Reached only when --explain named no option, either letter or long.
    if (explain) {
        // --explain without an option: how to use the command and every long option.
        Report(e, usage, longOpts, true).Explain();
        return;
    }

    int n = argc;
    // Checked before the other operand flags, so with no operands none of them is consulted.
    if (n == 0 && (operandFlags & DefaultOperand)) {
        argc = 1;
        argv = nullptr;
        return;
    }
    // Each count needs its own bit: 2 operands pass with OneOperand|TwoOperands, while 4 or more
    // pass only with MoreOperands.
    bool accepted =
        (n == 0 && (operandFlags & NoOperands)) || (n == 1 && (operandFlags & OneOperand)) ||
        (n == 2 && (operandFlags & TwoOperands)) || (n == 3 && (operandFlags & ThreeOperands)) ||
        (n > 3 && (operandFlags & MoreOperands));
    if (!accepted) {
        Report report(e, usage, longOpts, false);
        // NoOperands among the flags selects UnexpectedArguments for any refused count.
        report.Problem((operandFlags & NoOperands) ? MsgSupp::UnexpectedArguments
                                                   : MsgSupp::WrongArgumentCount);
    }
}

void OptionSet::Record(int code, int subLetter, const char* value, uint32_t length) {
    // The arrays are written at count without a bound, so callers check count against MaxOptions
    // first.
    codes[count] = code;
    subLetters[count] = (char)subLetter;
    values[count].Set(value, length);
    ++count;
}

const StrPtr* OptionSet::GetValue(int code, int subLetter, int n) const {
    // Entries are scanned in recording order, and n counts down at each matching entry. So n = 2
    // returns the third match, and a code given fewer times yields null.
    for (int i = 0; i < count; ++i) {
        if (codes[i] != code || subLetters[i] != (char)subLetter) continue;
        if (n-- == 0) return &values[i];
    }
    return nullptr;
}
