// Debug trace output: printf-style lines on standard output, gated by the debug categories of
// the tunables (if (Tunables::Get(DT_RPC) > 2) DebugOut::Printf(...)), and the debug setter.
#pragma once

#include "support/strbuf.h"

class DebugOut {
public:
    // A text holding '=' is a tunables list ("rpc=3,net.tcpsize=1M"); any other text is a
    // number (0 when not one) that becomes the level of every debug category.
    static void SetDebug(const char* text);

    // Formatted print to standard output. The caller's errno survives, so a trace placed between
    // a failing system call and its report never changes the reported error.
    static void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // out = "<local time> pid <thread id>: ", the prefix of timed trace lines.
    static void MakePrefix(StrBuf& out);
    static void PrintPrefix();
};
