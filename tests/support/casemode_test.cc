// The case mode starts case-sensitive on this platform.
#include "support/casemode.h"

#include <gtest/gtest.h>

TEST(CaseMode, StartsCaseSensitive) {
    EXPECT_EQ(CaseMode, CaseSensitive);
}
