// MsgClient: the records of the client messages catalogue (subsystem 8).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgclient.h"

// The catalogue's name, spelled like the class.
const char MsgClient::Name[] = "MsgClient";

// Client connection and command cycle (sub-codes 90 to 99 are this area's)
Z8_MESSAGE(MsgClient, ProgrammingError, 90, E_FATAL, 33, "Programming error:  %err%");
// Names the Z8PORT variable in its text and takes no parameter.
Z8_MESSAGE(MsgClient, ConnectFailed, 91, E_FAILED, 38, "Connect to server failed; check $Z8PORT.");
// The caller supplies %charset%, the value that was not recognised.
Z8_MESSAGE(MsgClient, UnknownCharset, 92, E_FATAL, 33, "Unknown Z8CHARSET %charset%.");
Z8_MESSAGE(MsgClient, ExtensionsNotBuilt, 93, E_FATAL, 33,
           "Script/Extension support not present in this build.");
Z8_MESSAGE(MsgClient, TrustNotSsl, 94, E_INFO, 0, "Only SSL connections require trust");
// Trust, passwords and single sign-on (ours: 95 to 99)
Z8_MESSAGE(
    MsgClient, TrustUsage, 95, E_FAILED, 1,
    "z8 [ -p port ] trust [ -y -n -d -l -f -r -i <fingerprint> ]\n\tOnly one of -y -n -d -l -i "
    "is allowed.\n\tUse z8 trust -h for detailed help.\n");
// Help for the trust command, each line indented by a tab; the flags it describes are the same set
// as TrustUsage's, so a change to the trust flags needs both texts updated.
Z8_MESSAGE(MsgClient, TrustHelp, 96, E_INFO, 0,
           "    trust -- Establish trust of an SSL connection\n"
           "\n"
           "    z8 trust [ -l -y -n -d -f -r -i <fingerprint> ]\n"
           "\n"
           "\tThe trust command keeps the trust file: the fingerprints of the keys\n"
           "\tthat servers present on SSL connections, one for each server address.\n"
           "\tWhen a server presents a key whose fingerprint differs from the one\n"
           "\ttrusted for its address, the connection may have been intercepted, and\n"
           "\tthe client refuses to send commands until the key is trusted again.\n"
           "\n"
           "\tOnly -r and -f may be combined with the other options.\n"
           "\n"
           "\tThe -l flag lists the fingerprints kept in the trust file.\n"
           "\n"
           "\tWithout options, the server's fingerprint is shown when it is not yet\n"
           "\ttrusted, and you are asked whether to trust it.\n"
           "\n"
           "\tThe -y flag trusts the server's key without asking.\n"
           "\n"
           "\tThe -n flag shows the server's fingerprint and trusts nothing.\n"
           "\n"
           "\tThe -d flag removes the trust of the server's key.\n"
           "\n"
           "\tThe -f flag trusts a key that no longer matches the fingerprint\n"
           "\ttrusted before.\n"
           "\n"
           "\tThe -i flag trusts the fingerprint given with it instead of the one\n"
           "\tthe server presents.\n"
           "\n"
           "\tThe -r flag works on the replacement fingerprint: a fingerprint kept\n"
           "\tfor an expected key change, which replaces the primary one when the\n"
           "\tprimary no longer matches and the replacement does.  The -r flag\n"
           "\tcombines with -l, -i or -d.\n");
Z8_MESSAGE(MsgClient, TrustSelfSignedByName, 97, E_FATAL, 33,
           "Cannot trust self-signed certificate by hostname!");
// The whole text is the single %ticket% parameter, so the caller's value is shown unchanged.
Z8_MESSAGE(MsgClient, ShowTicket, 98, E_INFO, 0, "%ticket%");
// Sub-code 99 is the last of the trust, password and single sign-on range, which starts at 95.
Z8_MESSAGE(MsgClient, SsoServerOption, 99, E_FAILED, 33,
           "Z8LOGINSSO argument '%arg%' refused: the server's value would make it start with '-' "
           "or hold a NUL byte.");
// Workspace files (sub-codes 600-649).
Z8_MESSAGE(MsgClient, BadFileType, 600, E_FATAL, 0, "Bad filetype code: %type%");
// Takes both the bad %flag% and the whole filetype code as %type%, so the user sees the flag in
// its context.
Z8_MESSAGE(MsgClient, BadUncompressFlag, 601, E_FATAL, 0,
           "Bad uncompress flag (%flag%) in filetype code: %type%");
Z8_MESSAGE(MsgClient, BadLineEndFlag, 602, E_FATAL, 0,
           "Bad line ending flag (%flag%) in filetype code: %type%");
// Takes two parameters: the file that was refused and the path it had to lie inside.
Z8_MESSAGE(MsgClient, NotUnderClientPath, 603, E_FAILED, 0,
           "File %clientFile% is not inside permitted filesystem path %clientPath%");
Z8_MESSAGE(MsgClient, CantClobber, 604, E_FAILED, 0, "Can't clobber writable file %file%");
Z8_MESSAGE(MsgClient, ModifiedFile, 605, E_FAILED, 0, "Can't %action% modified file %file%");
// Needs three parameters: the file and both digests, printed side by side.
Z8_MESSAGE(MsgClient, DigestMisMatch, 606, E_FAILED, 0,
           "%clientFile% corrupted during transfer (or bad on the server) %clientDigest% vs "
           "%serverDigest%");
Z8_MESSAGE(MsgClient, ErrorOpeningFile, 607, E_FAILED, 0, "Error opening file.");
Z8_MESSAGE(MsgClient, CantMakeDir, 608, E_FAILED, 0, "can't create directory for %file%");
Z8_MESSAGE(MsgClient, DirNotEmpty, 609, E_FAILED, 0, "Directory %directory% is not empty.");
Z8_MESSAGE(MsgClient, FileMissing, 610, E_FAILED, 0, "%file% - file does not exist.");
Z8_MESSAGE(MsgClient, CantOverwrite, 611, E_FAILED, 0, "%file% - can't overwrite existing file.");
// Same as Assuming below but with the extra %modified% parameter in parentheses.
Z8_MESSAGE(MsgClient, AssumingModified, 612, E_INFO, 0,
           "%file% - %type%, assuming %type2% (%modified%).");
Z8_MESSAGE(MsgClient, Assuming, 613, E_INFO, 0, "%file% - %type%, assuming %type2%.");
Z8_MESSAGE(MsgClient, UsingInstead, 614, E_INFO, 0, "%file% - using %type% instead of %type2%");
Z8_MESSAGE(MsgClient, CantAdd, 615, E_FAILED, 0, "%file% - %type% file can't be added.");
Z8_MESSAGE(MsgClient, SymlinkAt, 616, E_FAILED, 0,
           "%file% - symlink at '%dir%', file can't be added.");
// The embedded newlines split the text over four lines, and %directory% appears twice, both filled
// from the one parameter.
Z8_MESSAGE(
    MsgClient, CantRevertMoved, 617, E_FAILED, 0,
    "Can't revert moved file %file%\nsince the original file %directory%\nis now a directory which "
    "contains more than just the moved file.\nRemove all files from %directory% and try again.");
// The one warning-level message in this part of the catalogue.
Z8_MESSAGE(
    MsgClient, TranslationFailed, 618, E_WARN, 0,
    "Translation of %path% from %charset1% to %charset2% failed -- correct before proceeding.");
// Client user interface and client services for output, messages and prompts (sub-codes 100 to
// 119 are this area's)
Z8_MESSAGE(MsgClient, EofReadingTerminal, 100, E_FAILED, 33, "EOF reading terminal.");
// %type% here is the file type that cannot be edited, not a file name.
Z8_MESSAGE(MsgClient, CantEdit, 101, E_FAILED, 33, "%type% - can't edit this type of file!");
Z8_MESSAGE(MsgClient, NoMergeProgram, 102, E_FAILED, 33,
           "No merge program specified with $Z8MERGE or $MERGE.");
Z8_MESSAGE(MsgClient, EditedFileKept, 103, E_INFO, 0, "Edited File %file% kept due to errors.");
Z8_MESSAGE(MsgClient, NavigateToUrl, 104, E_INFO, 0, "Navigate to URL: %url%");
Z8_MESSAGE(MsgClient, UrlBadProtocol, 105, E_FAILED, 33,
           "Can't navigate to URL: protocol must either be http or https!");
Z8_MESSAGE(MsgClient, AltSyncNoPassthrough, 106, E_FAILED, 33,
           "AltSync Error: Cannot passthrough AltSync command: %cmd%");
Z8_MESSAGE(MsgClient, FatalClientError, 107, E_FATAL, 33, "Fatal client error; disconnecting!");
// Sub-code 110 follows 107 in this file, leaving 108 and 109 unused within the 100 to 119 range.
Z8_MESSAGE(MsgClient, AltSyncPassRefused, 110, E_FATAL, 33,
           "AltSync Error: Cannot pass AltSync command to '%function%'.");
// Parallel file transfer (sub-codes 650 to 659 are this area's)
Z8_MESSAGE(MsgClient, TransferWorkerFailed, 650, E_FAILED, 38,
           "Parallel file transfer worker failed: %error%");
// Refused when a connection that is itself a parallel transfer worker asks for more parallel
// transfers.
Z8_MESSAGE(MsgClient, TransferNested, 651, E_FAILED, 33,
           "A parallel file transfer connection cannot start parallel file transfers itself.");
// Merges and resolves (sub-codes 660 to 689 are this area's)
Z8_MESSAGE(MsgClient, MergeChunks, 660, E_INFO, 34,
           "Diff chunks: %yours% yours + %theirs% theirs + %both% both + %conflicting% "
           "conflicting");
Z8_MESSAGE(MsgClient, MergeChunksNoBase, 661, E_INFO, 34,
           "Diff chunks: %chunks% between yours and theirs (no common base)");
Z8_MESSAGE(MsgClient, NonTextChunks, 662, E_INFO, 34,
           "Non-text diff: %yours% yours + %theirs% theirs + %both% both + %conflicting% "
           "conflicting");
Z8_MESSAGE(MsgClient, MustResolveManually, 663, E_INFO, 34, "Must resolve manually.");
Z8_MESSAGE(MsgClient, NonTextFileMerge, 664, E_INFO, 34, "Non-text file merge.");
// Prompts end in ": " with no newline, so the answer is typed on the same line; %mergeDefault%
// shows the default choice.
Z8_MESSAGE(MsgClient, MergePrompt, 665, E_INFO, 34,
           "Accept(a) Edit(e) Diff(d) Merge (m) Skip(s) Help(?) %'['%%mergeDefault%%']'%: ");
// This variant and the next offer the two-letter accept and edit choices; this one also offers
// edit.
Z8_MESSAGE(MsgClient, MergePrompt2Edit, 666, E_INFO, 34,
           "Accept (at/ay) Edit (et/ey) Skip (s) Help (?) %'['%%mergeDefault%%']'%: ");
Z8_MESSAGE(MsgClient, MergePrompt2, 667, E_INFO, 34,
           "Accept (at/ay) Skip (s) Help (?) %'['%%mergeDefault%%']'%: ");
// The confirmation prompts end in "(y/n)? " and, like the merge prompts, have no trailing newline.
Z8_MESSAGE(MsgClient, MergeConfirmMarkers, 668, E_INFO, 34,
           "There are still change markers: confirm accept (y/n)? ");
Z8_MESSAGE(MsgClient, MergeConfirmEdit, 669, E_INFO, 34,
           "Use 'ae' to indicate original edits: confirm accept merge (y/n)? ");
Z8_MESSAGE(MsgClient, MergeConfirmTheirs, 670, E_INFO, 34,
           "This overrides your changes: confirm accept (y/n)? ");
Z8_MESSAGE(MsgClient, MergeBadFlag, 671, E_FAILED, 1, "Unknown flag.  Try ? for help.");
// %flags% is the refused text; the message states that the diff program was not run.
Z8_MESSAGE(MsgClient, DiffFlagsRefused, 672, E_FAILED, 33,
           "Diff flags '%flags%' are not diff option letters; the diff program was not run.");
// %command% names the command that was not run because a server value would have become its
// program or an option.
Z8_MESSAGE(MsgClient, ServerValueRefused, 673, E_FAILED, 33,
           "A server value would become the program or an option of '%command%'; it was not "
           "run.");

// The personal server helper (sub-codes 44 to 69 are this area's)
Z8_MESSAGE(MsgClient, ServerLockCheck, 44, E_FAILED, 34,
           "File locking check failed, Quarlane server can not run.");
Z8_MESSAGE(MsgClient, ServerChdirFailed, 45, E_FAILED, 34,
           "Failed to change to direcitory '%dir%'.");
// Reports an existing tree at %dir% as nothing to do.
Z8_MESSAGE(MsgClient, ServerExists, 46, E_FAILED, 34,
           "Nothing to do - existing dvcs tree at %dir%");
Z8_MESSAGE(MsgClient, ServerOutput, 47, E_INFO, 34, "%output%");
// Begins with a newline, so it starts on a line of its own after any earlier output.
Z8_MESSAGE(MsgClient, ServerInitFailed, 48, E_FAILED, 34,
           "\nz8d server failed to initialize.  A 2015.1 or later z8d server\nmust be in your path "
           "and runable.");
Z8_MESSAGE(MsgClient, ServerNoFetch, 49, E_FAILED, 34,
           "Remote server '%port%' not configured to clone (server.allowfetch).");
// Sub-code 50, between 49 and 51, is taken by ServerBadDirectory further down, so a new sub-code
// must be checked against the whole file and not just its neighbours.
Z8_MESSAGE(MsgClient, ServerCloning, 51, E_INFO, 34, "Cloning from '%port%'...");
Z8_MESSAGE(MsgClient, ServerNotLoggedIn, 52, E_FAILED, 34,
           "'%user%' is not currently logged in to '%port%'");
Z8_MESSAGE(MsgClient, ServerRunLogin, 53, E_FAILED, 34,
           "run 'z8 -u %user% -p %port% login' to authenticate");
// Spans three lines and ends in a newline; the caller supplies %path%, the map entry that was
// refused.
Z8_MESSAGE(MsgClient, ServerMapNoStream, 54, E_FAILED, 34,
           "Remote map entry '%path%' cannot be allocated a stream name:\nClone requires at least "
           "//<depotname>/<streamname>/ on the left hand side of the map\n");
Z8_MESSAGE(MsgClient, ServerBadCloneSpec, 55, E_FAILED, 34, "Remote clone spec invalid!");
Z8_MESSAGE(MsgClient, ServerMultipleDepots, 56, E_FAILED, 34,
           "Remote spec references multiple depots on the left hand side of map : %depots%");
Z8_MESSAGE(MsgClient, ServerNoRemoteSpec, 57, E_FAILED, 34,
           "Remote server '%port%' does not have a remote spec '%remote%'");
Z8_MESSAGE(MsgClient, ServerPathUnmapped, 58, E_FAILED, 34, "Filepath '%path%' cannot be mapped");
Z8_MESSAGE(MsgClient, ServerPathTooWide, 59, E_FAILED, 34, "Filepath '%path%' is too wide open");
Z8_MESSAGE(MsgClient, ServerPathWildcard, 60, E_FAILED, 34,
           "Filepath '%path%' contains embedded wildcard");
Z8_MESSAGE(MsgClient, ServerPathIllegal, 61, E_FAILED, 34,
           "Filepath '%path%' contains illegal characters [@%%#*]");
Z8_MESSAGE(MsgClient, ServerRemoteCached, 62, E_FAILED, 34, "Remote '%remote%' is already cached");
Z8_MESSAGE(MsgClient, ServerNoRemote, 63, E_FAILED, 34, "No remote in cache");
Z8_MESSAGE(MsgClient, ServerBadCaseFlag, 64, E_FAILED, 34, "CaseFlag must be set to -C0 or -C1");
Z8_MESSAGE(MsgClient, ServerBadUnicode, 65, E_FAILED, 34, "Unicode must be set to 0 or 1");
// Takes two counts, %changes% and %revs%.
Z8_MESSAGE(MsgClient, ServerFetched, 66, E_INFO, 34,
           "%changes% change(s) containing a total of %revs% file revision(s) were successfully "
           "fetched.");
// Paired with ServerApiIsRemote below: one refuses when the helper already refers to a local
// server, the other when it refers to a remote one.
Z8_MESSAGE(MsgClient, ServerApiIsLocal, 67, E_FAILED, 34,
           "ServerHelperApi already refers to a local Quarlane Server.");
Z8_MESSAGE(MsgClient, ServerApiIsRemote, 68, E_FAILED, 34,
           "ServerHelperApi already refers to a remote Quarlane Server.");
// The names go into the server's settings file and its forms line by line.
Z8_MESSAGE(MsgClient, ServerBadName, 69, E_FAILED, 34,
           "The %kind% name of a personal server may not hold control characters.");
// The directory is written, quoted, into the command that starts the server.
Z8_MESSAGE(MsgClient, ServerBadDirectory, 50, E_FAILED, 34,
           "A personal server directory may not hold a double quote: %dir%");

// The alternate-sync agent (sub-codes 700 to 719 are this area's)
Z8_MESSAGE(MsgClient, AltSyncInvalidJson, 700, E_FAILED, 33,
           "AltSync Error: Invalid JSON response: %blob%");
// These AltSync messages each take %blob%, the response text that was refused.
Z8_MESSAGE(MsgClient, AltSyncMissingResult, 701, E_FAILED, 33,
           "AltSync Error: JSON response missing 'result' key: %blob%");
Z8_MESSAGE(MsgClient, AltSyncInvalidResult, 702, E_FAILED, 33,
           "AltSync Error: JSON response contains invalid 'result' value: %blob%");
// The general AltSync failure, whose whole detail is the caller's %err%.
Z8_MESSAGE(MsgClient, AltSyncError, 703, E_FAILED, 33, "AltSync Error: %err%");
// Takes no parameter.
Z8_MESSAGE(MsgClient, AltSyncStartFailed, 704, E_FAILED, 33,
           "AltSync Error: Failed to start AltSync agent.");
