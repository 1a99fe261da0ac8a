// The process-wide case-handling mode that every case-aware name comparison reads.
// A plain global: it is set before commands run (by the Python binding or the reconcile services).
#pragma once

enum CaseModeValue {
    CaseSensitive = 0,
    CaseInsensitive = 1,
    CaseHybrid = 2,  // any other non-zero value behaves like this one
};

// Starts case-sensitive on this platform, as its file systems are.
extern int CaseMode;
