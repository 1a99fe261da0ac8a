// Parses and formats a client form with a 10,000-line view through the module's parse_spec and
// format_spec (run by a Python child, when the module is built) and through SpecDef over a
// SpecDataTable, next to a plain Python line-splitting parser and formatter of the same text;
// and fills a StrBufTree next to a std::map. Each run's figure is the median of its iterations;
// runs go in pairs, the two sides first by turns; every output keeps the view's lines.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratioreporter.h"
#include "bench/scratch.h"
#include "spec/specbuiltins.h"
#include "spec/specdatatable.h"
#include "spec/specdef.h"
#include "support/error.h"
#include "support/strbuftree.h"

namespace {

constexpr int kViewLines = 10000;

const char* ClientDefinition() {
    for (size_t i = 0; i < SpecBuiltinCount; ++i)
        if (std::string(SpecBuiltins[i].type) == "client") return SpecBuiltins[i].definition;
    std::abort();
}

std::string MakeForm() {
    std::string t =
        "# A Quarlane Client Specification.\n#\n#  Client:      The client name.\n\n"
        "Client:\tbench-ws\n\nUpdate:\t2024/09/17 10:11:12\n\nAccess:\t2024/09/17 10:11:12\n\n"
        "Owner:\tbench\n\nHost:\tbuildhost\n\nDescription:\n\tCreated by bench.\n\tSecond line.\n\n"
        "Root:\t/home/bench/ws\n\n"
        "Options:\tnoallwrite noclobber nocompress unlocked nomodtime normdir noaltsync\n\n"
        "SubmitOptions:\tsubmitunchanged\n\nLineEnd:\tlocal\n\nView:\n";
    for (int i = 0; i < kViewLines; ++i)
        t += "\t//depot/project" + std::to_string(i % 97) + "/dir" + std::to_string(i) +
             "/... //bench-ws/dir" + std::to_string(i) + "/...\n";
    return t;
}

const std::string& Form() {
    static const std::string form = MakeForm();
    return form;
}

// Filling the dictionary alone, as a parse of the form does (one name per view line), next to a
// std::map of vectors filled with the same names and values.
std::vector<std::pair<std::string, std::string>> ViewPairs() {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < kViewLines; ++i)
        pairs.emplace_back("View" + std::to_string(i), "//depot/project" + std::to_string(i % 97) +
                                                           "/dir" + std::to_string(i) + "/...");
    return pairs;
}

constexpr int kIterations = 10;

// The median seconds of kIterations calls of work.
template <class Work>
bench::Timing MedianOf(Work work) {
    std::vector<double> times;
    for (int i = 0; i < kIterations; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return bench::Timing{bench::Median(times), -1};
}

// The view lines ("\t//...") of a form text.
int ViewLines(const char* text, size_t length) {
    int n = 0;
    for (size_t i = 0; i + 3 < length; ++i)
        if (text[i] == '\n' && text[i + 1] == '\t' && text[i + 2] == '/' && text[i + 3] == '/') n++;
    return n;
}

void CompareFill() {
    const auto pairs = ViewPairs();
    int ours = 0, theirs = 0;
    bench::PairedRuns runs("StrBufTree", "std::map");
    runs.Run(
        bench::PairsOr(5),
        [&] {
            return MedianOf([&] {
                StrBufTree d;
                for (const auto& [n, v] : pairs)
                    d.SetVar(StrPtr(n.data(), uint32_t(n.size())),
                             StrPtr(v.data(), uint32_t(v.size())));
                ours = d.GetVarCount();
            });
        },
        [&] {
            return MedianOf([&] {
                std::map<std::string, std::vector<std::string>> d;
                for (const auto& [n, v] : pairs) d[n].push_back(v);
                theirs = int(d.size());
            });
        });
    runs.Note("output: " + std::to_string(ours) + " and " + std::to_string(theirs) +
              " names; checked: " + (ours == theirs ? "as many" : "NOT as many"));
    runs.Print("spec, filling a dictionary with " + std::to_string(kViewLines) + " names");
}

// What a caller does per form: decode the definition, parse the text into a dictionary, write
// it again (into a buffer that stays warm, as the module's is).
bench::Timing SpecDefParseFormat(int* viewLines) {
    StrPtr text(Form().data(), uint32_t(Form().size()));
    StrBuf out;
    bool ok = true;
    bench::Timing t = MedianOf([&] {
        Error e;
        SpecDef def(ClientDefinition(), &e);
        StrBufTree d;
        SpecDataTable table(&d);
        def.Parse(text, &table, &e, false);
        def.Format(&table, &out);
        ok = ok && !e.Test();
    });
    *viewLines = ViewLines(out.Text(), out.Length());
    return ok ? t : bench::Timing{};
}

// A Python child timing kIterations parse-and-format rounds over the form (mode "plain" or
// "binding"; it checks its output keeps the view lines); the median of its times. skip says why
// the child did not time anything.
bench::Timing Python(const char* mode, std::string& skip) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/spec_bench_XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0 || write(fd, Form().data(), Form().size()) != ssize_t(Form().size())) {
        skip = "cannot write the form text";
        if (fd >= 0) close(fd);
        return {};
    }
    close(fd);
    const char* python = std::getenv("PYTHON");
    std::string cmd = std::string(python && *python ? python : "/usr/bin/python3") + " '" +
                      Z8_SOURCE_DIR "/bench/spec_bench_baseline.py' " + mode + " " + path + " " +
                      std::to_string(kIterations);
    FILE* child = popen(cmd.c_str(), "r");
    std::vector<double> times;
    char line[256];
    while (child && std::fgets(line, sizeof line, child)) {
        if (!std::strncmp(line, "skip ", 5))
            skip = line + 5;
        else
            times.push_back(std::strtod(line, nullptr));
    }
    const bool ok = child && pclose(child) == 0;
    unlink(path.c_str());
    if (!ok || times.size() != size_t(kIterations)) {
        if (skip.empty()) skip = "the Python side failed";
        return {};
    }
    return bench::Timing{bench::Median(times), -1};
}

void ComparePython() {
    std::string skip;
    int ours = 0;
    const int want = ViewLines(Form().data(), Form().size());
    bench::PairedRuns specdef("SpecDef", "plain Python parser");
    specdef.Run(
        bench::PairsOr(3), [&] { return SpecDefParseFormat(&ours); },
        [&] { return Python("plain", skip); });
    specdef.Note("checked: SpecDef's output keeps " + std::to_string(ours) + " of " +
                 std::to_string(want) + " view lines, the Python parser's all of them" +
                 (skip.empty() ? "" : "; " + skip));
    specdef.Print("spec, parsing and formatting a client form of " + std::to_string(kViewLines) +
                  " view lines (" + std::to_string(Form().size()) + " bytes)");

    std::string bindingSkip;
    bench::PairedRuns binding("parse_spec+format_spec", "plain Python parser");
    binding.Run(
        bench::PairsOr(3), [&] { return Python("binding", bindingSkip); },
        [&] { return Python("plain", skip); });
    binding.Note(bindingSkip.empty() ? "checked: each side's output keeps all the view lines"
                                     : "not measured: " + bindingSkip);
    binding.Print("spec, the same through the Python module against a plain Python parser");
}

}  // namespace

int main() {
    bench::UseScratch("spec_bench");
    bench::PrintMachine("spec_bench: forms against plain parsers");
    CompareFill();
    ComparePython();
    return 0;
}
