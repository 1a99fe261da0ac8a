// HostFacts: where the process runs and for whom: working directory, host and user names, thread
// and process ids, and the default paths of the ticket and trust files. No state: each lookup of
// a setting goes through the caller's EnvironmentStore, or a temporary one when given none.
#pragma once

#include <cstdint>

#include "support/strbuf.h"

class EnvironmentStore;

class HostFacts {
public:
    // The operating system's current directory, of any length; empty when it cannot be read.
    static void GetOsCwd(StrBuf& out, int charset);
    // PWD when it names the same directory (device and inode) as the operating system's current
    // directory, else that directory. A stale PWD (left by a parent before a chdir) is ignored.
    static void GetCwd(StrBuf& out, EnvironmentStore* store);
    static void GetCwdSimple(StrBuf& out, int charset) { GetOsCwd(out, charset); }

    // The variable's value when set; else home + "/" + defaultName + ".txt". False when empty.
    static bool GetConfigFilePath(const char* defaultName, StrBuf& out, EnvironmentStore* store,
                                  const char* variable);
    // Z8TICKETS, else home + "/z8tickets.txt".
    static bool GetTicketFile(StrBuf& out, EnvironmentStore* store);
    // Z8TRUST, else home + "/z8trust.txt".
    static bool GetTrustFile(StrBuf& out, EnvironmentStore* store);

    // The directory for temporary files: TEMP, TMP, TMPDIR (through the store, so that the
    // settings and registry files may name it too), else /tmp. A temporary store reads names in
    // the file character set.
    static void GetTempDirectory(StrBuf& out, EnvironmentStore* store);
    // The same directory as the process environment names it.
    static StrBuf TempDirectory();

    // The host name (gethostname, else uname); false when there is none.
    static bool GetHost(StrBuf& out);
    // USERNAME, else USER (both through the store), else the password database entry of the real
    // user id; false when there is none.
    static bool GetUser(StrBuf& out, EnvironmentStore* store);

    static int64_t GetThreadId();
    static int64_t GetProcessId();
};
