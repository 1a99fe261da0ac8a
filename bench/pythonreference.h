// Runs a Python reference script of a benchmark: the script reads its input from standard input
// and writes its CPU seconds on the first line, then one answer per line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/commandrunner.h"
#include "support/error.h"
#include "support/strbuf.h"

// The output lines of /usr/bin/python3 `script` fed with input; false (and a line saying why)
// when it failed or did not write `answers` answers after its time.
inline bool RunPythonReference(const char* script, const std::string& input, size_t answers,
                               std::vector<std::string>& lines) {
    CommandArgs args;
    args.AddArg("/usr/bin/python3");
    args.AddArg(script);
    CommandRunnerIO runner;
    StrBuf output;
    Error e;
    int code = runner.Run(args, StrPtr(input.data(), uint32_t(input.size())), &output, &e);
    if (e.Test() || code != 0) {
        std::printf("Python reference %s failed (exit %d): %s\n", script, code, output.Text());
        return false;
    }
    lines.clear();
    std::string all(output.Text(), output.Length());
    all += '\n';  // the runner drops the output's last newline
    for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(all.substr(at, nl - at));
    if (lines.size() != answers + 1) {
        std::printf("Python reference %s gave %zu lines for %zu answers\n", script, lines.size(),
                    answers);
        return false;
    }
    return true;
}
