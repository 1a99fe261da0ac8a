// The tick timer across a wrap of the 32-bit tick count, and the progress rate limit, both on a
// fake clock.
#include "support/ticktimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>
#include <vector>

#include "support/progressreport.h"

namespace {

uint32_t fakeTicks;
uint32_t FakeClock() {
    return fakeTicks;
}

TEST(TickTimer, ElapsedAcrossTheWrap) {
    struct Case {
        uint32_t start;
        uint32_t now;
        int64_t want;
    } cases[] = {
        {1000, 1000, 0},
        {1999, 2000, 1},
        {123456, 223457, 100001},
        {0xFFFFFFFFu, 0, 1},
        {0xFFFFFFFFu - 1500, 2500, 4001},
        {0xFFFFF000u, 0x00000FFFu, 0x1FFF},
    };
    for (const Case& c : cases) {
        fakeTicks = c.start;
        TickTimer t(FakeClock);
        t.Start();
        fakeTicks = c.now;
        EXPECT_EQ(t.ElapsedMs(), c.want) << c.start << " -> " << c.now;
    }
}

TEST(TickTimer, RestartMovesTheStartToTheLastSample) {
    fakeTicks = 0xFFFFFF00u;
    TickTimer t(FakeClock);
    t.Start();
    fakeTicks = 0x100;  // wrapped
    EXPECT_EQ(t.ElapsedMs(), 0x200);
    t.Restart();
    fakeTicks = 0x400;
    EXPECT_EQ(t.ElapsedMs(), 0x300);
}

// The system ticks are the monotonic clock in milliseconds (modulo 2^32), so a timer over them
// counts at least the time slept.
TEST(TickTimer, SystemTicksFollowTheMonotonicClock) {
    auto monotonicMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
    };
    const uint64_t before = monotonicMs();
    const uint32_t ticks = TickTimer::SystemTicks();
    const uint64_t after = monotonicMs();
    EXPECT_LE(uint32_t(ticks - uint32_t(before)), uint32_t(after - before));

    TickTimer t;
    t.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GE(t.ElapsedMs(), 30);
}

class CountingReport : public ProgressReport {
public:
    CountingReport() : ProgressReport(FakeClock) {}
    void DoReport(int final) override {
        reports.push_back({fakeTicks, position, changes, final});
        changes = 0;
    }
    struct Report {
        uint32_t at;
        int position;
        int changes;
        int final;
    };
    std::vector<Report> reports;
};

TEST(ProgressReport, ReportsAtMostEveryHalfSecond) {
    fakeTicks = 10000;
    CountingReport r;
    r.SetDescription(StrPtr("copy", 4));
    r.SetUnits(3);
    r.SetTotal(5000);
    EXPECT_TRUE(r.reports.empty());  // the setters never report

    for (int ms = 1; ms <= 1600; ++ms) {
        fakeTicks = 10000 + ms;
        r.SetPosition(ms);
    }
    ASSERT_EQ(r.reports.size(), 3u);
    EXPECT_EQ(r.reports[0].at, 10500u);
    EXPECT_EQ(r.reports[0].changes, 16 | 1 | 2 | 4 | 8);
    EXPECT_EQ(r.reports[1].at, 11000u);
    EXPECT_EQ(r.reports[1].changes, 8);
    EXPECT_EQ(r.reports[2].at, 11500u);

    // A final report goes out at once; an unchanged position sets no change bit.
    r.SetPosition(1600, 1);
    ASSERT_EQ(r.reports.size(), 4u);
    EXPECT_EQ(r.reports[3].final, 1);
    EXPECT_EQ(r.reports[3].changes, 8);  // 1501..1600 since the last report
    r.SetPosition(1600, 1);
    EXPECT_EQ(r.reports[4].changes, 0);

    r.Increment(0, 1);
    EXPECT_EQ(r.reports[5].changes, 0);
    r.Increment(5, 1);
    EXPECT_EQ(r.reports[6].position, 1605);
    EXPECT_EQ(r.reports[6].changes, 8);
}

TEST(ProgressReport, IncrementSaturates) {
    fakeTicks = 0;
    CountingReport r;
    r.SetPosition(2147483600);
    r.Increment(1000, 1);
    EXPECT_EQ(r.reports.back().position, 2147483647);
}

}  // namespace
