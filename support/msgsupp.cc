// MsgSupp: the records of the support-library messages catalogue (subsystem 1).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgsupp.h"

// Defines the catalogue name and the records of MsgSupp: parameter dictionaries, command-line
// options and their long-option help, compression, file locking and renaming, file translation and
// AppleSingle/Double data, the environment store and shell-style quoting. Sub-codes are set per
// record and follow neither file order nor group; for example, DeflateEnd (212) sits with the
// text-file records, while its siblings use 16 to 20. The E_INFO records here are help lines and a
// translation note.
const char MsgSupp::Name[] = "MsgSupp";

// Dictionaries
Z8_MESSAGE(MsgSupp, NoTrans, 1, E_WARN, 4, "No Translation for parameter '%arg%' value '%value%'!");
// Required is E_FATAL while NoTrans above is only E_WARN, so a missing required parameter and an
// untranslated value are reported at different severities.
Z8_MESSAGE(MsgSupp, Required, 9, E_FATAL, 33, "Required parameter '%arg%' not set!");

// Command-line options
Z8_MESSAGE(MsgSupp, TooManyOptions, 3, E_FATAL, 33, "Too many options on command!");
// The text adds the dash, so %option% takes the bare option name: with "x" the message reads
// "Invalid option: -x."
Z8_MESSAGE(MsgSupp, BadOption, 4, E_FAILED, 1, "Invalid option: -%option%.");
Z8_MESSAGE(MsgSupp, NeedsArgument, 5, E_FAILED, 1, "Option: -%option% needs argument.");
Z8_MESSAGE(MsgSupp, UnexpectedArguments, 6, E_FAILED, 1, "Unexpected arguments.");
Z8_MESSAGE(MsgSupp, WrongArgumentCount, 7, E_FAILED, 1, "Missing/wrong number of arguments.");
Z8_MESSAGE(MsgSupp, NeedsFlagAndArgument, 23, E_FAILED, 1,
           "Option: -%option% needs a flag and an argument.");
// NeedsNonNegativeNumber has sub-code 33, after 23 above, so the option records do not form one
// contiguous run.
Z8_MESSAGE(MsgSupp, NeedsNonNegativeNumber, 33, E_FAILED, 1,
           "Option: -%option% needs a non-negative integer argument.");
// Help texts of the long options, shown by --explain.
Z8_MESSAGE(MsgSupp, HelpChange, 35, E_INFO, 0,
           "--change (-c) <change>: the changelist to work on.");
// The help records take consecutive sub-codes 35 to 59 in file order, one for each long option;
// each text starts with the option, then its short form in parentheses where it has one, then its
// argument.
Z8_MESSAGE(MsgSupp, HelpPort, 36, E_INFO, 0,
           "--port (-p) <port>: the server address to connect to.");
Z8_MESSAGE(MsgSupp, HelpUser, 37, E_INFO, 0, "--user (-u) <user>: the user name to run as.");
Z8_MESSAGE(MsgSupp, HelpClient, 38, E_INFO, 0,
           "--client (-c) <client>: the client workspace to work on.");
Z8_MESSAGE(MsgSupp, HelpPreview, 39, E_INFO, 0,
           "--preview (-n): shows what would be done without doing it.");
Z8_MESSAGE(MsgSupp, HelpMax, 40, E_INFO, 0, "--max (-m) <n>: shows at most n items.");
Z8_MESSAGE(MsgSupp, HelpProgress, 41, E_INFO, 0,
           "--progress (-I): reports progress while the command runs.");
Z8_MESSAGE(MsgSupp, HelpInputFile, 42, E_INFO, 0,
           "--input-file (-i) <file>: reads the input from file.");
Z8_MESSAGE(MsgSupp, HelpTab, 43, E_INFO, 0,
           "--tab (-T)[=fields]: writes the output as tab-separated fields.");
Z8_MESSAGE(MsgSupp, HelpInstall, 44, E_INFO, 0, "--install: installs the named item.");
Z8_MESSAGE(MsgSupp, HelpPidFile, 45, E_INFO, 0,
           "--pid-file[=file]: writes the process id to file.");
Z8_MESSAGE(MsgSupp, HelpOneline, 46, E_INFO, 0, "--oneline[=n]: shows each item on one line.");
Z8_MESSAGE(MsgSupp, HelpScriptMaxMem, 47, E_INFO, 0,
           "--script-MaxMem <n>: the memory limit of the script, in megabytes.");
Z8_MESSAGE(MsgSupp, HelpScriptMaxTime, 48, E_INFO, 0,
           "--script-MaxTime <n>: the time limit of the script, in seconds.");
Z8_MESSAGE(MsgSupp, HelpRun, 49, E_INFO, 0,
           "--run <command>: runs the command; the arguments after it are its own.");
Z8_MESSAGE(MsgSupp, HelpDeleteItems, 50, E_INFO, 0, "--delete (-d): deletes the named items.");
Z8_MESSAGE(MsgSupp, HelpUseStreamChange, 51, E_INFO, 0,
           "--use-stream-change[=change]: works on the stream's pending change.");
Z8_MESSAGE(MsgSupp, HelpControlTweaks, 52, E_INFO, 0,
           "--control-tweaks <list>: sets the listed control values.");
// HelpTrustValue through HelpTrustReplacement describe trust options, which reuse short letters
// that the general options above also use, such as -i, -d and -n.
Z8_MESSAGE(MsgSupp, HelpTrustValue, 53, E_INFO, 0,
           "--value (-i) <fingerprint>: trusts the given fingerprint.");
Z8_MESSAGE(MsgSupp, HelpTrustDelete, 54, E_INFO, 0,
           "--delete (-d): removes the trust of the server.");
Z8_MESSAGE(MsgSupp, HelpTrustStatus, 55, E_INFO, 0,
           "--status (-l): lists the trusted fingerprints.");
Z8_MESSAGE(MsgSupp, HelpTrustYes, 56, E_INFO, 0,
           "--yes (-y): trusts the server's key without asking.");
Z8_MESSAGE(MsgSupp, HelpTrustNo, 57, E_INFO, 0,
           "--no (-n): shows the server's fingerprint without trusting it.");
Z8_MESSAGE(MsgSupp, HelpTrustForce, 58, E_INFO, 0,
           "--force (-f): trusts a key that no longer matches the trusted one.");
Z8_MESSAGE(MsgSupp, HelpTrustReplacement, 59, E_INFO, 0,
           "--replacement (-r): works on the replacement fingerprint.");

// Password scrambler
Z8_MESSAGE(MsgSupp, BadMangleParams, 22, E_FATAL, 33, "Bad parameters passed to mangler!");

// Regular expressions
Z8_MESSAGE(MsgSupp, RegexError, 30, E_FAILED, 1, "Regular expression error: %text%");

// Compressed network stream
Z8_MESSAGE(MsgSupp, Deflate, 16, E_FATAL, 33, "Deflate failed!");
// The compressed-stream records use 16 and 18 to 20, and 17 is not used in this file; DeflateEnd
// is numbered 212 in the file group below.
Z8_MESSAGE(MsgSupp, DeflateInit, 18, E_FATAL, 33, "DeflateInit failed!");
Z8_MESSAGE(MsgSupp, Inflate, 19, E_FATAL, 33, "Inflate failed!");
Z8_MESSAGE(MsgSupp, InflateInit, 20, E_FATAL, 33, "InflateInit failed!");

// File objects
Z8_MESSAGE(MsgSupp, PathTooLong, 200, E_FAILED, 0,
           "Filename '%filename%' is length %actual% which exceeds the internal length limit of "
           "%maxlen%.");
// %file% names the lock; this record is E_FATAL, while LockUnrecoverable below is E_FAILED and
// adds %errmsg%.
Z8_MESSAGE(MsgSupp, LockTooManyTries, 201, E_FATAL, 0, "Too many trys to get lock %file%.");
Z8_MESSAGE(MsgSupp, LockUnrecoverable, 202, E_FAILED, 0,
           "Unrecoverable lock error '%file%' (%errmsg%).");
// Sub-codes 203 to 207 cover the rename records, and %file% or %dir% names the path that each one
// reports.
Z8_MESSAGE(MsgSupp, RenameTempFailed, 203, E_FAILED, 0,
           "Rename of %file% to temporary name failed.");
Z8_MESSAGE(MsgSupp, RenameMkdirFailed, 204, E_FAILED, 0,
           "Rename directory creation for %file% failed.");
Z8_MESSAGE(MsgSupp, RenameDirSearch, 205, E_FAILED, 0, "Rename directory search for %dir% failed.");
Z8_MESSAGE(MsgSupp, RenameDirNotEmpty, 206, E_FAILED, 0,
           "Rename failed, directory %dir% not empty.");
Z8_MESSAGE(MsgSupp, RenameDirRemove, 207, E_FAILED, 0,
           "Rename directory removal for %file% failed.");

// Text, unicode, compressed and Apple files
Z8_MESSAGE(MsgSupp, TranslationFailed, 210, E_WARN, 0,
           "Translation of file content failed near line %arg%[ file %name%]");
// PartialChar is E_INFO and takes no parameters, unlike TranslationFailed above, which takes %arg%
// and %name%.
Z8_MESSAGE(MsgSupp, PartialChar, 211, E_INFO, 0, "Partial character in translation");
Z8_MESSAGE(MsgSupp, DeflateEnd, 212, E_FATAL, 33, "DeflateEnd failed!");
Z8_MESSAGE(MsgSupp, GzipMagic, 213, E_FATAL, 33, "Gzip magic header wrong!");
Z8_MESSAGE(MsgSupp, UnexpectedEof, 214, E_FAILED, 0, "Unexpected end of file");
Z8_MESSAGE(MsgSupp, CompressedTextRead, 215, E_FAILED, 0,
           "Text file '%file%' cannot be read as a compressed stream.");
Z8_MESSAGE(MsgSupp, AppleReadHeader, 216, E_FAILED, 0, "Unable to read AppleDouble Header.");
Z8_MESSAGE(MsgSupp, AppleReadData, 217, E_FAILED, 0, "Unable to read AppleDouble Data.");
Z8_MESSAGE(MsgSupp, AppleWriteHeader, 218, E_FAILED, 0, "Unable to write AppleDouble Header.");
Z8_MESSAGE(MsgSupp, AppleBadHeader, 219, E_FAILED, 0, "Bad AppleSingle/Double header.");
Z8_MESSAGE(MsgSupp, AppleCorrupted, 220, E_FAILED, 0, "AppleSingle/Double corrupted.");
Z8_MESSAGE(MsgSupp, ApplePremature, 221, E_FAILED, 0, "Premature end of AppleSingle/Double data.");
Z8_MESSAGE(MsgSupp, AppleNoHandler, 222, E_FATAL, 0, "Missing AppleSingle/Double handler.");
// The 4 GB bound comes from the format itself, because AppleSingle/Double entry offsets and
// lengths are 32-bit fields.
Z8_MESSAGE(MsgSupp, AppleTooLarge, 223, E_FAILED, 0,
           "AppleSingle/Double entries exceed the 4 GB limit of the format.");
Z8_MESSAGE(MsgSupp, CompressedEndMissing, 224, E_FAILED, 0,
           "Premature end of compressed data for %file%.");

// Reading and writing files
Z8_MESSAGE(MsgSupp, NotRegularFile, 225, E_FAILED, 0, "%file% is not a regular file.");
Z8_MESSAGE(MsgSupp, ReadInterrupted, 226, E_FAILED, 0, "Reading %file% was interrupted.");
// ChangedWhileRead reports a change to the file during the read, not a stop of the read as
// ReadInterrupted does.
Z8_MESSAGE(MsgSupp, ChangedWhileRead, 227, E_FAILED, 0, "%file% changed while it was read.");
Z8_MESSAGE(MsgSupp, WriteInterrupted, 228, E_FAILED, 0, "Writing %file% was interrupted.");

// Environment store and ticket files
Z8_MESSAGE(MsgSupp, EnvHidesRegistry, 11, E_WARN, 0,
           "Warning: environment variable hides registry definition of %name%.");
// A line whose first column is not '#' is read as a setting, so an indented comment shows up as an
// unknown %varName%.
Z8_MESSAGE(MsgSupp, EnvUnknownName, 34, E_WARN, 0,
           "Unrecognized variable name %varName%. Comment lines should contain '#' in column 1.");
// The text states the rules for a setting: the name must be non-empty and free of '=', and neither
// the name nor the value may hold a line break; for example, a name "A=B" is reported with this
// record and is not stored.
Z8_MESSAGE(MsgSupp, EnvBadSetting, 60, E_FAILED, 0,
           "Setting %name% not stored: a name may not be empty or hold '=', and neither name nor "
           "value may hold a line break.");
// TicketBadEntry applies the same kind of rule to ticket entries and names the %port% whose entry
// was not stored.
Z8_MESSAGE(MsgSupp, TicketBadEntry, 61, E_FAILED, 0,
           "Entry for %port% not stored: the server address may not hold '=', and no field may "
           "hold a line break.");

// Command lines split by the shell's quoting rules
Z8_MESSAGE(MsgSupp, UnmatchedQuote, 240, E_FAILED, 0,
           "Command line '%line%' ends inside a quoted part.");
