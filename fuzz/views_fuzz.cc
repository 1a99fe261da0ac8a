// Fuzz target of views of real size: a few template lines, each repeated with an index, make one
// view of up to 50,000 lines and 32 MB; it is inserted into one map in order and resolved. Whatever
// it holds, it must end, resolved or with the map error, within 10 s of CPU and with less than
// 1.5 GB of resident memory added: an input over either ceiling is a finding. This target links a
// map library built with the allowances as shipped (not the reduced ones the other targets' build
// gives it), so that what it measures is what a user's process does.
//
// Byte 0: bit 0 compares names without case. Then groups of template lines: a line "=COUNT"
// starts a group, and the lines up to the next such line are its templates (lines before the
// first one make a group of count 1). For each index i from 0 to COUNT - 1, every template of the
// group is inserted in turn, with "{i}" replaced by i and "{Nc}" (N a decimal number, c one
// byte) by N copies of c: "=2000" then "//depot/{2000f}/p{i}/... //ws/{2000f}/p{i}/..." is 2,000
// lines of 4 KB.
#ifdef Z8_MAP_BUDGET_STEPS
#error "views_fuzz must be built against the map allowances as shipped"
#endif

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzbudget.h"
#include "fuzzinput.h"
#include "map/mapapi.h"
#include "map/maplinetext.h"
#include "support/casemode.h"

namespace {

// What one input may make: real views reach tens of thousands of lines of a few KB.
constexpr long kMaxLines = 50000;
constexpr size_t kMaxBytes = size_t(32) << 20;
constexpr size_t kMaxLineBytes = size_t(16) << 10;

// The ceilings of one input. Z8_FUZZ_VIEWS_CPU_MS overrides the CPU one (a slower machine).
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

// Watches the input from a thread of its own: the CPU time of the thread that runs the input and
// the memory it added. An input over a ceiling is reported while it runs, with the operation it is
// in, so that one that would run for a minute or take gigabytes ends at once.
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

    void Enter(const char* operation) const { fuzz::Watchdog::Get().operation = operation; }
    // The checks once more at the input's end, for what the last look missed.
    void Check() const { fuzz::Watchdog::Get().CheckNow(); }

private:
    using Clock = std::chrono::steady_clock;

    // Runs on the watchdog's thread, under its lock.
    void Look() {
        const char* operation = fuzz::Watchdog::Get().operation.load();
        const long long cpu = cpuTime.Milliseconds();
        memoryPeak = std::max(memoryPeak, Memory::Peak());
        const long long memory = memoryPeak - memoryStart;
        const long long wall =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - wallStart).count();
        if (cpu > CpuCeilingMs())
            fuzz::Fail("%s took the input over its %ld ms of CPU (%lld MB of memory added)",
                       operation, CpuCeilingMs(), memory >> 20);
        if (memory > kMemoryCeiling)
            fuzz::Fail("%s took the input over its %lld MB of memory (%lld ms of CPU)", operation,
                       kMemoryCeiling >> 20, cpu);
        if (wall > kWallCeilingMs)
            fuzz::Fail("%s left the input running for %lld ms (%lld ms of CPU)", operation, wall,
                       cpu);
    }

    fuzz::ThreadCpu cpuTime;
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

std::vector<Group> Groups(std::string_view text) {
    std::vector<Group> groups(1);
    while (!text.empty()) {
        std::string_view line = fuzz::Take(text, "\n");
        if (line.size() > 1 && line[0] == '=' &&
            line.find_first_not_of("0123456789", 1) == std::string_view::npos) {
            Group g;
            g.count = 0;
            for (size_t k = 1; k < line.size() && g.count <= kMaxLines; ++k)
                g.count = g.count * 10 + (line[k] - '0');
            groups.push_back(g);
        } else {
            groups.back().templates.push_back(line);
        }
    }
    return groups;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const std::vector<Group> groups = Groups(in.rest);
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
            ceilings.Enter("release");
        }
        ceilings.Check();
    }
    CaseMode = savedCase;
    return 0;
}
