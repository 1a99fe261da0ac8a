// OptionSet: parses the option part of a command's argument list (flag clusters, flags with
// values, numbers, sub-letters, long options from one shared table, --explain), checks the number
// of operands and reports every problem followed by the command's usage message.
#pragma once

#include <cstdint>

#include "support/strbuf.h"

class Error;
struct ErrorId;

// One row of the long-option table shared by all commands.
struct LongOption {
    enum Kind : int {
        Flag = 0,
        Value = ':',     // needs a value: "=value" or the next argument
        Number = '#',    // like Value, and a non-negative decimal integer
        Optional = '?',  // an optional value, given only as "=value"
        Last = '$',      // like Value, and no options are parsed after it
    };

    const char* name;
    int code;             // below 1000 the letter's character code; long-only from 2000
    int letter;           // the flag letter it spells, 0 when none
    int kind;             // a Kind
    const ErrorId* help;  // the help text shown by --explain, null when none

    // The row with that code, or null.
    static const LongOption* Find(int code);
    // All rows, ended by a row with a null name.
    static const LongOption Table[];
};

// Codes of the long options; a command lists the codes it accepts, ended by 0.
namespace Opt {
enum Code : int {
    Change = 'c',
    Delete = 'd',
    Force = 'f',
    Max = 'm',
    Preview = 'n',
    Port = 'p',
    User = 'u',
    Client = 1002,
    Progress = 1018,
    Yes = 1169,
    No = 1170,
    Value = 1171,
    Replacement = 1172,
    Status = 1179,
    Tab = 1198,
    Install = 1218,
    InputFile = 2006,
    PidFile = 2007,
    Oneline = 2051,
    Script = 2059,
    ScriptMaxMem = 2060,
    ScriptMaxTime = 2061,
    Run = 2069,
    DeleteItems = 2072,
    UseStreamChange = 2093,
    ControlTweaks = 2102,
};
}  // namespace Opt

class OptionSet {
public:
    static constexpr int MaxOptions = 256;

    // Operand flags of Parse: any set bit that matches the operand count accepts it.
    enum Operands : int {
        OneOperand = 0x01,
        TwoOperands = 0x02,
        ThreeOperands = 0x04,
        MoreOperands = 0x08,  // more than three
        NoOperands = 0x10,
        DefaultOperand = 0x20,  // no operand counts as one absent operand (argv becomes null)
    };

    OptionSet() = default;
    OptionSet(const OptionSet&) = delete;
    OptionSet& operator=(const OptionSet&) = delete;

    // Parses options from the front of the argument list and advances argc/argv to the first
    // operand (or to where parsing stopped on an error). `flags` is the string of option letters:
    // each letter followed by at most one of ':', '#', '$', '+', '.'. `longOpts` lists the accepted
    // long-option codes, ended by 0 (null for none). Recorded values point into the arguments,
    // which must outlive this object.
    void Parse(int& argc, const char* const*& argv, const char* flags, const int* longOpts,
               int operandFlags, const ErrorId& usage, Error* e);
    void Parse(int& argc, char**& argv, const char* flags, const int* longOpts, int operandFlags,
               const ErrorId& usage, Error* e);

    // The n-th (0-based) value recorded for the code and sub-letter, or null. A flag given three
    // times has values 0, 1 and 2.
    const StrPtr* GetValue(int code, int subLetter = 0, int n = 0) const;

    int Count() const { return count; }

private:
    void Record(int code, int subLetter, const char* value, uint32_t length);

    int count = 0;
    int codes[MaxOptions] = {};
    char subLetters[MaxOptions] = {};
    StrPtr values[MaxOptions];
};
