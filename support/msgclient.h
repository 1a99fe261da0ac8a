// MsgClient: the message catalogue of client messages (subsystem 8).
// Each record is defined in msgclient.cc with Z8_MESSAGE, which registers it for the catalogue
// checks.
#pragma once

#include "support/error.h"

// Declares the client message records as static constant ErrorId members of a class with no other
// state, so code names a message as MsgClient::ConnectFailed and the like. Subsystem and Name
// identify the catalogue as a whole, while each member's sub-code, severity and text come from its
// definition and not from this declaration. The comments group the members by the part of the
// client that reports them, and the order of declarations sets no numbers.
class MsgClient {
public:
    // A compile-time constant, usable in constant expressions; the other catalogues use 0, 1, 3,
    // 4, 6, 7, 17 and 19, so 8 sets these records apart from theirs.
    static constexpr int Subsystem = 8;
    // Declared without a bound, so the definition supplies both the text and its length, as
    // msgdb.cc does with "MsgDb".
    static const char Name[];

    // Client connection and command cycle
    static const ErrorId ProgrammingError;
    static const ErrorId ConnectFailed;
    static const ErrorId UnknownCharset;
    static const ErrorId ExtensionsNotBuilt;
    // TrustNotSsl is declared with the connection messages, not with the trust group below it.
    static const ErrorId TrustNotSsl;
    // Trust, passwords and single sign-on
    static const ErrorId TrustUsage;
    static const ErrorId TrustHelp;
    static const ErrorId TrustSelfSignedByName;
    static const ErrorId ShowTicket;
    static const ErrorId SsoServerOption;

    // Workspace files (sub-codes 600-649).
    static const ErrorId BadFileType;
    static const ErrorId BadUncompressFlag;
    static const ErrorId BadLineEndFlag;
    static const ErrorId NotUnderClientPath;
    static const ErrorId CantClobber;
    static const ErrorId ModifiedFile;
    static const ErrorId DigestMisMatch;
    static const ErrorId ErrorOpeningFile;
    static const ErrorId CantMakeDir;
    static const ErrorId DirNotEmpty;
    static const ErrorId FileMissing;
    static const ErrorId CantOverwrite;
    static const ErrorId AssumingModified;
    static const ErrorId Assuming;
    static const ErrorId UsingInstead;
    static const ErrorId CantAdd;
    static const ErrorId SymlinkAt;
    static const ErrorId CantRevertMoved;
    // Any member that code uses needs its out-of-class definition; a declaration alone leaves an
    // undefined symbol at link time.
    static const ErrorId TranslationFailed;

    // Client user interface and client services for output, messages and prompts
    static const ErrorId EofReadingTerminal;
    static const ErrorId CantEdit;
    static const ErrorId NoMergeProgram;
    static const ErrorId EditedFileKept;
    static const ErrorId NavigateToUrl;
    static const ErrorId UrlBadProtocol;
    static const ErrorId AltSyncNoPassthrough;
    static const ErrorId FatalClientError;
    static const ErrorId AltSyncPassRefused;

    // Parallel file transfer
    static const ErrorId TransferWorkerFailed;
    static const ErrorId TransferNested;

    // Merges and resolves (sub-codes 660-689).
    static const ErrorId MergeChunks;
    static const ErrorId MergeChunksNoBase;
    static const ErrorId NonTextChunks;
    static const ErrorId MustResolveManually;
    static const ErrorId NonTextFileMerge;
    static const ErrorId MergePrompt;
    static const ErrorId MergePrompt2Edit;
    static const ErrorId MergePrompt2;
    static const ErrorId MergeConfirmMarkers;
    static const ErrorId MergeConfirmEdit;
    static const ErrorId MergeConfirmTheirs;
    static const ErrorId MergeBadFlag;
    static const ErrorId DiffFlagsRefused;
    static const ErrorId ServerValueRefused;

    // The personal server helper (sub-codes 44-69).
    static const ErrorId ServerLockCheck;
    static const ErrorId ServerChdirFailed;
    static const ErrorId ServerExists;
    static const ErrorId ServerOutput;
    static const ErrorId ServerInitFailed;
    static const ErrorId ServerNoFetch;
    static const ErrorId ServerCloning;
    static const ErrorId ServerNotLoggedIn;
    static const ErrorId ServerRunLogin;
    static const ErrorId ServerMapNoStream;
    static const ErrorId ServerBadCloneSpec;
    static const ErrorId ServerMultipleDepots;
    static const ErrorId ServerNoRemoteSpec;
    static const ErrorId ServerPathUnmapped;
    static const ErrorId ServerPathTooWide;
    static const ErrorId ServerPathWildcard;
    static const ErrorId ServerPathIllegal;
    static const ErrorId ServerRemoteCached;
    static const ErrorId ServerNoRemote;
    static const ErrorId ServerBadCaseFlag;
    static const ErrorId ServerBadUnicode;
    static const ErrorId ServerFetched;
    static const ErrorId ServerApiIsLocal;
    static const ErrorId ServerApiIsRemote;
    static const ErrorId ServerBadName;
    static const ErrorId ServerBadDirectory;

    // The alternate-sync agent (sub-codes 700-719).
    static const ErrorId AltSyncInvalidJson;
    static const ErrorId AltSyncMissingResult;
    static const ErrorId AltSyncInvalidResult;
    static const ErrorId AltSyncError;
    static const ErrorId AltSyncStartFailed;
};
