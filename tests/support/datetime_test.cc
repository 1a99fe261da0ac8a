// Time values: the text form in a given time zone, ordering, and the banner of the module.
#include "support/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <openssl/opensslv.h>

#include "support/ident.h"

namespace {

// Sets TZ for the test and restores it afterwards.
class ZoneGuard {
public:
    // Records whether TZ was set at all, because restoring an absent variable means unsetting it,
    // not setting it empty. The value is copied because the pointer getenv returns may not survive
    // the setenv below. tzset makes the C library re-read TZ for the conversions that follow.
    explicit ZoneGuard(const char* zone) {
        const char* old = std::getenv("TZ");
        had = old != nullptr;
        if (had) saved = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts TZ back as it was found and calls tzset again, so a later test converts with the
    // original zone.
    ~ZoneGuard() {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had;
    std::string saved;
};

// POSIX TZ offsets count west of UTC. "UTC-1" is one hour ahead, so second 0 prints as 01:00:00.
// "UTC+5" is five hours behind, so 22:13:20 becomes 17:13:20. Nanoseconds print as nine
// zero-padded digits, so 5 gives 000000005.
TEST(DateTimeNs, FormatInLocalTime) {
    struct Case {
        const char* zone;
        int64_t seconds;
        int nanos;
        const char* want;
    } cases[] = {
        {"UTC-1", 0, 5, "1970/01/01 01:00:00 000000005"},
        {"UTC", 0, 0, "1970/01/01 00:00:00 000000000"},
        {"UTC", 1700000000, 123000000, "2023/11/14 22:13:20 123000000"},
        {"UTC+5", 1700000000, 999999999, "2023/11/14 17:13:20 999999999"},
    };
    for (const Case& c : cases) {
        // Constructed inside the loop so each case's zone is undone before the next case sets its
        // own.
        ZoneGuard zone(c.zone);
        StrBuf out;
        DateTimeNs(c.seconds, c.nanos).Format(out);
        EXPECT_STREQ(out.Text(), c.want) << c.zone << " " << c.seconds;
    }
}

TEST(DateTimeNs, NowAndOrder) {
    DateTimeNs now = DateTimeNs::Now();
    // Now carries whole milliseconds in its nanosecond field.
    EXPECT_EQ(now.nanos % 1000000, 0);
    // Two seconds of slack lets the two clock reads fall on either side of a second boundary.
    EXPECT_LE(std::abs(now.seconds - DateTime::Now()), 2);
    // Order compares seconds first and looks at nanoseconds only on a tie, so (6, 0) is later than
    // (5, 999999999).
    EXPECT_TRUE(DateTimeNs(5, 1) > DateTimeNs(5, 0));
    EXPECT_TRUE(DateTimeNs(6, 0) > DateTimeNs(5, 999999999));
    EXPECT_FALSE(DateTimeNs(5, 0) > DateTimeNs(5, 0));
    DateTimeNs copy;
    copy = now;
    EXPECT_EQ(copy, now);
    // With no offset applied here, the local and stored values are the same number.
    EXPECT_EQ(DateTime::ToLocal(1234), 1234);
    EXPECT_EQ(DateTime::FromLocal(1234), 1234);
}

TEST(Ident, Banner) {
    std::string head =
        "Z8API - Quarlane client API for Python.\n"
        "Copyright (c) the Quarlane developers. All rights reserved.\n"
        "This product includes software developed by the OpenSSL Project\n"
        "for use in the OpenSSL Toolkit (http://www.openssl.org/)\n"
        "Version of OpenSSL Libraries: " OPENSSL_VERSION_TEXT
        "\n"
        "See 'z8 help [ -l ] legal' for additional license information on\n"
        "these licenses and others.\n";
    // The banner is the fixed head, then notes chosen by the mode, then this revision line; mode 1
    // adds no notes.
    std::string rev = "Rev. D8ERUREV/LINUXX64/2023.1/2509188 (2023.1/2468153 API) (2023/10/25).\n";
    struct Case {
        int mode;
        std::string notes;
    } cases[] = {
        {0, "Extensions/scripting support built-in.\nParallel sync threading built-in.\n"},
        {1, ""},
        {2, "Using no memory manager.\n"},
    };
    for (const Case& c : cases) {
        StrBuf out;
        // Filled first so the check shows that GetBanner replaces the buffer's text instead of
        // appending to it.
        out.Set("stale");
        Z8ApiIdent.GetBanner(out, c.mode);
        EXPECT_EQ(std::string(out.Text()), head + c.notes + rev) << c.mode;
    }
}

}  // namespace
