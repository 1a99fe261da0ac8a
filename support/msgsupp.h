// MsgSupp: the message catalogue of support-library messages (subsystem 1).
// Each record is defined in msgsupp.cc with Z8_MESSAGE, which registers it for the catalogue
// checks.
#pragma once

#include "support/error.h"

// Holds only static ErrorId records plus the subsystem's number and name. OptionSet::Parse refers
// to these records by reference, and the long-option table refers to them by address.
class MsgSupp {
public:
    static constexpr int Subsystem = 1;
    static const char Name[];

    // Dictionaries
    static const ErrorId NoTrans;
    static const ErrorId Required;

    // Compressed network stream
    static const ErrorId Deflate;
    static const ErrorId DeflateInit;
    static const ErrorId Inflate;
    static const ErrorId InflateInit;

    // Command-line options
    static const ErrorId TooManyOptions;
    // Parse follows it with the bad option. For a long option that is "-" plus the name, so it
    // reads "--name"; for a letter it is the rest of the cluster from the unknown letter on. In
    // explain mode it also follows a letter that no accepted long option spells.
    static const ErrorId BadOption;
    static const ErrorId NeedsArgument;
    // Raised for "=value" given to a long flag, and for a refused operand count when the command's
    // operand flags include NoOperands.
    static const ErrorId UnexpectedArguments;
    // Raised for an operand count that the command's flags do not accept, when NoOperands is not
    // among them.
    static const ErrorId WrongArgumentCount;
    // Raised for a '+' letter with no sub-letter after it, e.g. "-O" alone when the flags hold
    // "O+".
    static const ErrorId NeedsFlagAndArgument;
    // Checked on the value of a '#' letter and of a Number long option.
    static const ErrorId NeedsNonNegativeNumber;
    // The Help records are the texts that LongOption::Table rows point to for --explain. Rows are
    // not tied to records by name: the "force" row points to HelpTrustForce and the second
    // "delete" row to HelpDeleteItems.
    static const ErrorId HelpChange;
    static const ErrorId HelpPort;
    static const ErrorId HelpUser;
    static const ErrorId HelpClient;
    static const ErrorId HelpPreview;
    static const ErrorId HelpMax;
    static const ErrorId HelpProgress;
    static const ErrorId HelpInputFile;
    static const ErrorId HelpTab;
    static const ErrorId HelpInstall;
    static const ErrorId HelpPidFile;
    static const ErrorId HelpOneline;
    static const ErrorId HelpScriptMaxMem;
    static const ErrorId HelpScriptMaxTime;
    static const ErrorId HelpRun;
    static const ErrorId HelpDeleteItems;
    static const ErrorId HelpUseStreamChange;
    static const ErrorId HelpControlTweaks;
    static const ErrorId HelpTrustValue;
    static const ErrorId HelpTrustDelete;
    static const ErrorId HelpTrustStatus;
    static const ErrorId HelpTrustYes;
    static const ErrorId HelpTrustNo;
    static const ErrorId HelpTrustForce;
    static const ErrorId HelpTrustReplacement;

    // Password scrambler
    static const ErrorId BadMangleParams;

    // Regular expressions
    static const ErrorId RegexError;

    // File objects
    static const ErrorId PathTooLong;
    static const ErrorId LockTooManyTries;
    static const ErrorId LockUnrecoverable;
    static const ErrorId RenameTempFailed;
    static const ErrorId RenameMkdirFailed;
    static const ErrorId RenameDirSearch;
    static const ErrorId RenameDirNotEmpty;
    static const ErrorId RenameDirRemove;

    // Text, unicode, compressed and Apple files
    static const ErrorId TranslationFailed;
    static const ErrorId PartialChar;
    static const ErrorId DeflateEnd;
    static const ErrorId GzipMagic;
    static const ErrorId UnexpectedEof;
    static const ErrorId CompressedTextRead;
    static const ErrorId AppleReadHeader;
    static const ErrorId AppleReadData;
    static const ErrorId AppleWriteHeader;
    static const ErrorId AppleBadHeader;
    static const ErrorId AppleCorrupted;
    static const ErrorId ApplePremature;
    static const ErrorId AppleNoHandler;
    static const ErrorId AppleTooLarge;
    static const ErrorId CompressedEndMissing;

    // Reading and writing files
    static const ErrorId NotRegularFile;
    static const ErrorId ReadInterrupted;
    static const ErrorId ChangedWhileRead;
    static const ErrorId WriteInterrupted;

    // Environment store and ticket files
    static const ErrorId EnvHidesRegistry;
    static const ErrorId EnvUnknownName;
    static const ErrorId EnvBadSetting;
    static const ErrorId TicketBadEntry;

    // Command lines split by the shell's quoting rules
    static const ErrorId UnmatchedQuote;
};
