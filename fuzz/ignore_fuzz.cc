// Fuzz target of ignore rules: an ignore file as a repository may hold it, and paths judged
// against it as files and as directories (the reconcile walk's checks). Each input has a time
// budget (fuzzbudget.h): a check still running when it is spent is a finding. The answers are
// compared with those of another object that tests every line one by one (no plain-name lookup)
// and makes the checks in the other order: answers, or deciding lines, that differ are a
// finding.
// Byte 0: bit 0 also names a configuration file, which is ignored wherever it is. Then the text
// of the ignore file up to the first 0x00, then paths below the file's directory, one per line.
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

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
    struct Check {
        std::string path;
        bool directory;
        int answer;
        std::string why;
    };
    std::vector<Check> checks;
    {
        Ignore ignore;
        // The checks of one walk, as the reconcile walk makes them: a check that fails the walk
        // ends it (and is not compared).
        IgnoreWalk walk(&ignore);
        StrBuf why;
        while (!rest.empty() && !walk.error.Test()) {
            std::string path = root + "/" + std::string(fuzz::Take(rest, "\n"));
            StrBuf p(fuzz::View(path));
            for (const bool directory : {true, false}) {
                budget.Enter(directory ? "directory check" : "file check");
                why.Clear();
                const int answer = directory ? ignore.RejectDir(p, names, configName, &why)
                                             : ignore.Reject(p, names, configName, &why);
                if (walk.error.Test()) break;
                checks.push_back(Check{path, directory, answer, fuzz::Text(why)});
            }
        }
    }
    // The same checks by another object that tests every line one by one, in the other order
    // (so that the rules it holds from one check to the next differ): what the plain-name
    // lookup and the rules made from a folder's parent's change must not change an answer.
    Ignore::lookUpNames = false;
    Ignore lineByLine;
    IgnoreWalk walk(&lineByLine);
    StrBuf why;
    for (auto c = checks.rbegin(); c != checks.rend(); ++c) {
        budget.Enter(c->directory ? "directory check, line by line" : "file check, line by line");
        why.Clear();
        StrBuf p(fuzz::View(c->path));
        const int answer = c->directory ? lineByLine.RejectDir(p, names, configName, &why)
                                        : lineByLine.Reject(p, names, configName, &why);
        if (walk.error.Test()) break;
        FUZZ_CHECK(answer == c->answer && fuzz::Text(why) == c->why,
                   "%s %s: %d (%s), line by line %d (%s)", c->directory ? "directory" : "file",
                   c->path.c_str(), c->answer, c->why.c_str(), answer, why.Text());
    }
    Ignore::lookUpNames = true;
    return 0;
}
