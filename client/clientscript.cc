// ClientScript: the extension host without a script engine. Every Client owns one; the script
// layer replaces it with a host that finds and runs scripts.
#include "client/clientscript.h"
