// Fuzz target of ignore rules: an ignore file as a repository may hold it, and paths judged
// against it as files and as directories (the reconcile walk's checks). Each input has a time
// budget (fuzzbudget.h): a check still running when it is spent is a finding.
// Byte 0: bit 0 also names a configuration file, which is ignored wherever it is. Then the text
// of the ignore file up to the first 0x00, then paths below the file's directory, one per line.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "fuzzbudget.h"
#include "fuzzinput.h"
#include "map/ignore.h"
#include "support/strbuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    std::string_view rest = in.rest;
    std::string_view rules = fuzz::Take(rest, std::string_view("\0", 1));

    // The ignore object is new for each input, so it reads the file this input wrote.
    const std::string root = fuzz::ProcessDir() / "w";
    mkdir(root.c_str(), 0700);
    fuzz::PutFile(root + "/.z8ignore", rules);

    const StrBuf names(".z8ignore");
    const StrBuf config("z8config");
    const StrBuf* configName = in.flags & 1 ? &config : nullptr;
    fuzz::Budget budget;
    Ignore ignore;
    // The checks of one walk, as the reconcile walk makes them: a check that fails the walk
    // ends it.
    IgnoreWalk walk(&ignore);
    StrBuf why;
    while (!rest.empty() && !walk.error.Test()) {
        std::string path = root + "/" + std::string(fuzz::Take(rest, "\n"));
        StrBuf p(fuzz::View(path));
        budget.Enter("directory check");
        ignore.RejectDir(p, names, configName, &why);
        budget.Enter("file check");
        ignore.Reject(p, names, configName, &why);
    }
    return 0;
}
