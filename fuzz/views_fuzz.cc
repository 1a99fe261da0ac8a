// Fuzz target of views of real size: a few template lines, each repeated with an index, make one
// view of up to 60,000 lines and 32 MB; it is inserted into one map in order and resolved, joined
// with itself both ways, a few paths are translated through it, one at a time and as the
// translations of one walk, and it is reversed, resolved again and translated through. Whatever it
// holds, each operation must end, with its result or with the map error, within 10 s of CPU, and
// the input must add less than 1.5 GB of resident memory: an input over either ceiling is a
// finding, reported with the operation it was in. This target links a map library built with the
// bounds as shipped (not the reduced ones the other targets' build gives it), so that what it
// measures is what a user's process does.
//
// Byte 0: bit 0 compares names without case. Then groups of template lines: a line "=COUNT"
// starts a group, and the lines up to the next such line are its templates (lines before the
// first one make a group of count 1). For each index i from 0 to COUNT - 1, every template of the
// group is inserted in turn, with "{i}" replaced by i and "{Nc}" (N a decimal number, c one
// byte) by N copies of c: "=2000" then "//depot/{2000f}/p{i}/... //ws/{2000f}/p{i}/..." is 2,000
// lines of 4 KB. A line "=?" ends the view: each line after it (up to 8) is a path to translate,
// expanded as a template with index 0 ("//depot/{4000a}" is a path of 4 KB). Besides those, the
// two halves of the first template that has a wildcard (the first template when none has), with
// index 0 and every wildcard replaced by a long run, are translated from their own side: the path
// that makes a view's lines do the most matching.
#ifdef Z8_MAP_BUDGET_STEPS
#error "views_fuzz must be built against the map allowances as shipped"
#endif

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzbudget.h"
#include "fuzzinput.h"
#include "map/mapapi.h"
#include "map/maplinetext.h"
#include "support/casemode.h"
#include "support/error.h"
#include "support/strarray.h"

namespace {

// What one input may make: real views reach tens of thousands of lines of a few KB.
constexpr long kMaxLines = 60000;
constexpr size_t kMaxBytes = size_t(32) << 20;
constexpr size_t kMaxLineBytes = size_t(16) << 10;
// The paths an input may give, and the runs a wildcard of a template becomes in the path made of
// it.
constexpr size_t kMaxPaths = 8;
constexpr size_t kDotsRun = 2048;
constexpr size_t kStarRun = 512;

// The ceilings of one operation (the CPU) and of one input (the memory). Z8_FUZZ_VIEWS_CPU_MS
// overrides the CPU one (a slower machine).
constexpr long long kMemoryCeiling = 1536LL << 20;
long CpuCeilingMs() {
    static const long ms = [] {
        const char* v = std::getenv("Z8_FUZZ_VIEWS_CPU_MS");
        long n = v && *v ? std::strtol(v, nullptr, 10) : 0;
        return n > 0 ? n : 10000L;
    }();
    return ms;
}
// A backstop for an input that waits rather than works (it should never need it), far enough
// above the CPU ceiling that a busy machine, which stretches the CPU of an input over several
// times as much wall time, never reaches it.
constexpr long kWallCeilingMs = 240000;

// The process's resident memory: now, and the most since the last Reset. Reset first hands what
// the last input freed back to the system, so that an input which uses it again is seen to grow,
// then resets the peak the kernel keeps; where that is refused, the watchdog's looks keep it.
class Memory {
public:
    static long long Now() { return Read("VmRSS:"); }
    static long long Peak() { return std::max(Read("VmHWM:"), Now()); }
    static void Reset() {
        malloc_trim(0);
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
    }

private:
    // A "Vm...:" line of /proc/self/status, in bytes (0 when it is missing).
    static long long Read(const char* field) {
        long long kb = 0;
        if (FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[256];
            const size_t n = std::strlen(field);
            while (std::fgets(line, sizeof line, f))
                if (std::strncmp(line, field, n) == 0) {
                    kb = std::atoll(line + n);
                    break;
                }
            std::fclose(f);
        }
        return kb << 10;
    }
};

// Watches the input from a thread of its own: the CPU time the thread that runs the input has
// spent in the current operation, and the memory the input added. An input over a ceiling is
// reported while it runs, with the operation it is in, so that one that would run for a minute or
// take gigabytes ends at once.
class Ceilings {
public:
    Ceilings() {
        Memory::Reset();
        memoryStart = Memory::Now();
        memoryPeak = memoryStart;
        wallStart = Clock::now();
        fuzz::Watchdog::Get().Start([this] { Look(); });
    }
    ~Ceilings() { fuzz::Watchdog::Get().Stop(); }
    Ceilings(const Ceilings&) = delete;
    Ceilings& operator=(const Ceilings&) = delete;

    // Starts an operation (a literal, for the report): its CPU is counted from here. The start
    // is set before the name, so that a look in between sees the new start (and misses nothing
    // but a few milliseconds of the old operation).
    void Enter(const char* operation) {
        operationStart = cpuTime.Milliseconds();
        fuzz::Watchdog::Get().operation = operation;
    }
    // The checks once more at the input's end, for what the last look missed.
    void Check() const { fuzz::Watchdog::Get().CheckNow(); }

private:
    using Clock = std::chrono::steady_clock;

    // Runs on the watchdog's thread, under its lock.
    void Look() {
        const char* operation = fuzz::Watchdog::Get().operation.load();
        const long long cpu = cpuTime.Milliseconds() - operationStart.load();
        memoryPeak = std::max(memoryPeak, Memory::Peak());
        const long long memory = memoryPeak - memoryStart;
        const long long wall =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - wallStart).count();
        if (cpu > CpuCeilingMs())
            fuzz::Fail("%s took over its %ld ms of CPU (%lld MB of memory added)", operation,
                       CpuCeilingMs(), memory >> 20);
        if (memory > kMemoryCeiling)
            fuzz::Fail("%s took the input over its %lld MB of memory (%lld ms of CPU)", operation,
                       kMemoryCeiling >> 20, cpu);
        if (wall > kWallCeilingMs)
            fuzz::Fail("%s left the input running for %lld ms (%lld ms of CPU)", operation, wall,
                       cpu);
    }

    fuzz::ThreadCpu cpuTime;
    std::atomic<long long> operationStart{0};  // cpuTime at the start of the operation
    long long memoryStart = 0;
    long long memoryPeak = 0;
    Clock::time_point wallStart;
};

// One template expanded for index i into out, within the line's and the input's bytes; false
// when the input's bytes are spent.
bool Expand(std::string_view tmpl, long i, size_t& bytesLeft, std::string& out) {
    out.clear();
    const std::string index = std::to_string(i);
    const size_t cap = std::min(kMaxLineBytes, bytesLeft);
    for (size_t at = 0; at < tmpl.size() && out.size() < cap;) {
        if (tmpl.compare(at, 3, "{i}") == 0) {
            out += index;
            at += 3;
            continue;
        }
        if (tmpl[at] == '{') {
            size_t d = at + 1;
            size_t n = 0;
            while (d < tmpl.size() && tmpl[d] >= '0' && tmpl[d] <= '9')
                n = std::min(n * 10 + size_t(tmpl[d++] - '0'), kMaxLineBytes);
            if (d > at + 1 && d + 2 <= tmpl.size() && tmpl[d + 1] == '}') {
                out.append(std::min(n, cap - out.size()), tmpl[d]);
                at = d + 2;
                continue;
            }
        }
        out += tmpl[at++];
    }
    if (out.size() > cap) out.resize(cap);
    if (out.size() + 1 > bytesLeft) return false;
    bytesLeft -= out.size() + 1;
    return true;
}

struct Group {
    long count = 1;
    std::vector<std::string_view> templates;
};

// The input taken apart: the view's groups of templates, and the paths after "=?".
struct Parsed {
    std::vector<Group> groups = std::vector<Group>(1);
    std::vector<std::string_view> paths;
};

Parsed Parse(std::string_view text) {
    Parsed p;
    while (!text.empty()) {
        std::string_view line = fuzz::Take(text, "\n");
        if (line == "=?") {
            while (!text.empty() && p.paths.size() < kMaxPaths)
                p.paths.push_back(fuzz::Take(text, "\n"));
            break;
        }
        if (line.size() > 1 && line[0] == '=' &&
            line.find_first_not_of("0123456789", 1) == std::string_view::npos) {
            Group g;
            g.count = 0;
            for (size_t k = 1; k < line.size() && g.count <= kMaxLines; ++k)
                g.count = g.count * 10 + (line[k] - '0');
            p.groups.push_back(g);
        } else {
            p.groups.back().templates.push_back(line);
        }
    }
    return p;
}

// A half with each wildcard replaced by a long run ("..." by directories, '*' and "%%N" by a
// name), within a line's bytes.
std::string Widened(std::string_view half) {
    std::string out;
    for (size_t at = 0; at < half.size() && out.size() < kMaxLineBytes;) {
        if (half.compare(at, 3, "...") == 0) {
            for (size_t n = 0; n < kDotsRun; n += 2) out += "d/";
            at += 3;
        } else if (half[at] == '*') {
            out.append(kStarRun, 'a');
            ++at;
        } else if (half.compare(at, 2, "%%") == 0 && at + 2 < half.size() &&
                   std::isdigit(static_cast<unsigned char>(half[at + 2]))) {
            out.append(kStarRun, 'a');
            at += 3;
        } else {
            out += half[at++];
        }
    }
    if (out.size() > kMaxLineBytes) out.resize(kMaxLineBytes);
    return out;
}

// The paths to translate: those the input gives, from either side, and the halves of its first
// template with a wildcard, widened, from their own side.
struct Path {
    std::string text;
    bool fromLeft;
    bool fromRight;
};

std::vector<Path> Paths(const Parsed& p) {
    std::vector<Path> paths;
    std::string text;
    for (std::string_view given : p.paths) {
        size_t bytes = kMaxLineBytes + 1;
        if (Expand(given, 0, bytes, text)) paths.push_back({text, true, true});
    }
    std::string_view first;
    bool found = false;
    for (const Group& g : p.groups)
        for (std::string_view t : g.templates) {
            if (found) break;
            if (first.empty()) first = t;
            if (t.find_first_of("*.%") != std::string_view::npos) {
                first = t;
                found = true;
            }
        }
    size_t bytes = kMaxLineBytes + 1;
    if (!first.empty() && Expand(first, 0, bytes, text)) {
        StrBuf left, right;
        MapLineText::SplitMapping(fuzz::View(text), left, right);
        // Without the line's type (a one-sided line is both halves, type included).
        const auto half = [](const StrBuf& b) {
            std::string_view h(b.Text(), b.Length());
            if (!h.empty() && (h[0] == '-' || h[0] == '+' || h[0] == '&')) h.remove_prefix(1);
            return h;
        };
        paths.push_back({Widened(half(left)), true, false});
        paths.push_back({Widened(half(right)), false, true});
    }
    return paths;
}

// Translates each path from the sides it is for: each translation an operation of its own, or,
// when walk is given, all of them the translations of that walk. A translation gives its result
// or the map error, never both.
void TranslateAll(Ceilings& ceilings, MapApi& map, const std::vector<Path>& paths,
                  MapBudget* walk) {
    StrBuf out;
    StrArray all;
    for (const Path& p : paths)
        for (MapDirection dir : {MapDirection::LeftToRight, MapDirection::RightToLeft}) {
            if (!(dir == MapDirection::LeftToRight ? p.fromLeft : p.fromRight)) continue;
            if (!walk)
                ceilings.Enter(dir == MapDirection::LeftToRight ? "translate left to right"
                                                                : "translate right to left");
            Error e;
            const int found = walk ? map.TranslateArray(fuzz::View(p.text), all, dir, &e, walk)
                                   : map.Translate(fuzz::View(p.text), out, dir, &e);
            FUZZ_CHECK(!(found && e.Test()), "a translation gave a result and the map error");
            FUZZ_CHECK(!walk || found || all.Count() == 0,
                       "a translation that found nothing gave %d results", all.Count());
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const Parsed parsed = Parse(in.rest);
    const std::vector<Group>& groups = parsed.groups;
    const std::vector<Path> paths = Paths(parsed);
    const int savedCase = CaseMode;
    CaseMode = in.flags & 1 ? CaseInsensitive : CaseSensitive;
    {
        Ceilings ceilings;
        {
            MapApi map;
            ceilings.Enter("insert");
            long linesLeft = kMaxLines;
            size_t bytesLeft = kMaxBytes;
            std::string line;
            auto insertAll = [&] {
                for (const Group& g : groups)
                    for (long i = 0; i < g.count; ++i)
                        for (std::string_view t : g.templates) {
                            if (linesLeft-- <= 0 || !Expand(t, i, bytesLeft, line)) return;
                            MapLineText::InsertLine(map, fuzz::View(line));
                        }
            };
            insertAll();
            ceilings.Enter("resolve");
            const int count = map.Count();
            FUZZ_CHECK(!map.Failure() || count == 0, "a view that failed to resolve holds %d lines",
                       count);
            ceilings.Check();

            // The view joined with itself through each side: left to left through the right
            // side, and right to right through the left. Each result is released before the next.
            for (MapDirection dir : {MapDirection::LeftToRight, MapDirection::RightToLeft}) {
                const bool leftToRight = dir == MapDirection::LeftToRight;
                ceilings.Enter(leftToRight ? "join through the right side"
                                           : "join through the left side");
                const MapDirection other =
                    leftToRight ? MapDirection::RightToLeft : MapDirection::LeftToRight;
                std::unique_ptr<MapApi> joined = map.Join(dir, map, other);
                const int joinedCount = joined->Count();
                FUZZ_CHECK(!joined->Failure() || joinedCount == 0,
                           "a join that its bounds ended holds %d lines", joinedCount);
                FUZZ_CHECK(!map.Failure() || joinedCount == 0,
                           "a join of a failed view holds %d lines", joinedCount);
                ceilings.Check();
                ceilings.Enter(leftToRight ? "release the join through the right side"
                                           : "release the join through the left side");
                joined.reset();
                ceilings.Check();
            }

            TranslateAll(ceilings, map, paths, nullptr);
            ceilings.Check();
            ceilings.Enter("translate in a walk");
            MapBudget walk = MapBudget::Walk();
            TranslateAll(ceilings, map, paths, &walk);
            ceilings.Check();

            // The view reversed as the bindings reverse a map (the inserted lines with their
            // halves swapped, in order), resolved and translated: its search structures are
            // built again, over lines that copy and carve one another anew.
            {
                ceilings.Enter("reverse");
                std::unique_ptr<MapApi> reversed = map.Reverse();
                const int reversedCount = reversed->Count();
                FUZZ_CHECK(!reversed->Failure() || reversedCount == 0,
                           "a reversed view that failed to resolve holds %d lines", reversedCount);
                ceilings.Check();
                TranslateAll(ceilings, *reversed, paths, nullptr);
                ceilings.Check();
                ceilings.Enter("release the reversed view");
            }
            ceilings.Check();
            ceilings.Enter("release");
        }
        ceilings.Check();
    }
    CaseMode = savedCase;
    return 0;
}
