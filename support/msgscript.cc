// MsgScript: the records of the scripting messages catalogue (subsystem 17).
// Sub-codes are unique within the subsystem; the catalogue test checks every registered record.
#include "support/msgscript.h"

const char MsgScript::Name[] = "MsgScript";

// Script runtime and its restricted operating-system functions
Z8_MESSAGE(MsgScript, LangRuntimeError, 1, E_FATAL, 33, "%lang% runtime error:  %error%.");
Z8_MESSAGE(MsgScript, ScriptLimit, 2, E_FATAL, 33,
           "Script ran over %type% limit of %limit%[ %suffix%|].");
Z8_MESSAGE(MsgScript, ErrorAlreadySet, 3, E_FATAL, 33,
           "Error object passed to scripting already set with an error.");
Z8_MESSAGE(MsgScript, OsExitCalled, 21, E_FATAL, 0, "The Lua os.execute() function was called.");
Z8_MESSAGE(MsgScript, ScriptError, 24, E_FATAL, 33, "Script error:  %err%.");

// Client extensions and their host
Z8_MESSAGE(MsgScript, ExtensionCodingError, 8, E_FATAL, 33,
           "Extension '%name%:%rev%' has a coding error:  %err%");
Z8_MESSAGE(MsgScript, ProgrammingError, 9, E_FATAL, 33, "Programming error:  %err%");
Z8_MESSAGE(MsgScript, ExtensionMessage, 10, E_INFO, 0,
           "Client Extension message (%extName%): %message%");
Z8_MESSAGE(MsgScript, ExtensionError, 11, E_FATAL, 0,
           "Client Extension message (%extName%): %message%");
Z8_MESSAGE(MsgScript, ExtensionPrompt, 12, E_INFO, 0,
           "Client Extension prompt (%extName%): %question%");
Z8_MESSAGE(MsgScript, ExtensionRejected, 13, E_FATAL, 0,
           "Command rejected in '%callback%' by client Extension (%extName%).");
Z8_MESSAGE(MsgScript, ExtensionFailed, 14, E_FATAL, 0,
           "Client Extension (%extName%) failed:  %error%");
