// Byte-range locks through two handles of one file, and the timed wait with its callback.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "savedtunables.h"
#include "support/filelock.h"
#include "support/tunables.h"
#include "tempdir.h"

namespace {

class FileLockTest : public testing::Test {
protected:
    void SetUp() override {
        // The writer is opened first because only it creates the file; the reader's open of a path
        // that does not exist yet would fail.
        writer = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_GE(reader, 0);
    }
    void TearDown() override {
        close(writer);
        close(reader);
    }
    // Declared before path, which is built from it during member initialisation.
    TempDir dir{"z8lock"};
    const std::string path = dir / "db.check";
    int writer = -1, reader = -1;
};

TEST_F(FileLockTest, TwoHandlesExcludeEachOther) {
    struct Step {
        // Points at the fixture's descriptors, which SetUp fills in only after the table's type is
        // known.
        int* fd;
        int kind;
        int want;
    } steps[] = {
        {&writer, FileLockExclusiveNoWait, 0},
        {&reader, FileLockSharedNoWait, -1},
        {&writer, FileUnlock, 0},
        {&reader, FileLockSharedNoWait, 0},
        {&writer, FileLockExclusiveNoWait, -1},
        {&writer, FileLockSharedNoWait, -1},  // a write-only handle cannot hold a shared lock
        {&reader, FileUnlock, 0},
        {&writer, FileLockExclusive, 0},
        {&writer, FileUnlock, 0},
    };
    int i = 0;
    for (const auto& s : steps) EXPECT_EQ(FileLock::Lock(*s.fd, s.kind), s.want) << "step " << i++;
    // 9 is no lock kind the call takes: it answers -1 with EINVAL.
    EXPECT_EQ(FileLock::Lock(writer, 9), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(FileLockTest, LockLeavesDataAlone) {
    int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // The lock keeps no other handle from writing or reading: only lock calls respect it.
    ASSERT_EQ(FileLock::Lock(writer, FileLockExclusive), 0);
    EXPECT_EQ(write(other, "data", 4), 4);
    char buf[8];
    EXPECT_EQ(pread(reader, buf, sizeof buf, 0), 4);
    close(other);
}

// Answers nonzero on the first call and zero on the second (1 < 2, then 2 < 2), so a wait that
// asks it goes on once and then gives up.
int CountAndStop(void* data) {
    int* calls = static_cast<int*>(data);
    return ++*calls < 2;
}

TEST_F(FileLockTest, TimedWaitGivesUpWhenTheCallbackSaysSo) {
    SavedTunables saved;
    Tunables::Set("filesys.locktimeout=50");
    ASSERT_EQ(FileLock::Lock(reader, FileLockSharedNoWait), 0);
    int calls = 0;
    EXPECT_EQ(FileLock::Lock(writer, FileLockExclusive, CountAndStop, &calls), -1);
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(FileLock::Lock(reader, FileUnlock), 0);
    calls = 0;
    // Nothing holds the file now, so the lock is taken without waiting and the callback is never
    // asked.
    EXPECT_EQ(FileLock::Lock(writer, FileLockExclusive, CountAndStop, &calls), 0);
    EXPECT_EQ(calls, 0);
}

}  // namespace
