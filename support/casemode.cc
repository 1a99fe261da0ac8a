// Storage for the process-wide case-handling mode.
#include "support/casemode.h"

int CaseMode = CaseSensitive;
