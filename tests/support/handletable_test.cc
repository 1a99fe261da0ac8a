// The handle table: registration limits, reuse of entries, deleted and unknown names, and the
// failure flags that deleted objects leave behind.
#include "support/handletable.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error.h"

namespace {

struct Handle : LastChance {
    explicit Handle(int* deaths = nullptr) : deaths(deaths) {}
    ~Handle() override {
        if (deaths) ++*deaths;
    }
    int* deaths;
};

StrBuf Name(int i) {
    StrBuf s;
    s << "h" << i;
    return s;
}

std::string Text(const Error& e) {
    StrBuf s;
    e.Fmt(s);
    return s.Text();
}

TEST(HandleTable, TenNamesThenTooMany) {
    HandleTable t;
    Handle* objects[10];
    for (int i = 0; i < 10; ++i) {
        Error e;
        objects[i] = new Handle;
        t.Register(Name(i), objects[i], &e);
        ASSERT_FALSE(e.Test()) << i;
    }
    Error e;
    Handle* extra = new Handle;
    t.Register(Name(10), extra, &e);
    EXPECT_TRUE(e.IsFatal());
    EXPECT_EQ(Text(e), "h10: too many handles!");

    // A deleted object's entry is free again once its failure flag has been taken.
    objects[3]->SetError();
    delete objects[3];
    Error e2;
    t.Register(Name(10), extra, &e2);
    EXPECT_TRUE(e2.IsFatal());  // the flag is still waiting
    EXPECT_EQ(t.TakeAnyError(Name(3)), 1);
    Error e3;
    t.Register(Name(10), extra, &e3);
    EXPECT_FALSE(e3.Test());
    EXPECT_EQ(t.Get(Name(10), nullptr), extra);
    Error e4;
    EXPECT_EQ(t.Get(Name(3), &e4), nullptr);  // the name went with the reused entry
    EXPECT_EQ(Text(e4), "h3: no such handle!");
}

TEST(HandleTable, GetOfDeletedAndUnknownNames) {
    HandleTable t;
    Handle* h = new Handle;
    t.Register(StrBuf("file"), h, nullptr);
    EXPECT_EQ(t.Get(StrBuf("file"), nullptr), h);
    delete h;

    Error e;
    EXPECT_EQ(t.Get(StrBuf("file"), &e), nullptr);
    EXPECT_EQ(Text(e), "file: deleted handled!");
    EXPECT_TRUE(e.IsFatal());
    EXPECT_EQ(t.Find(StrBuf("file"), nullptr)->staleCount, 1);

    Error e2;
    EXPECT_EQ(t.Get(StrBuf("nosuch"), &e2), nullptr);
    EXPECT_EQ(Text(e2), "nosuch: no such handle!");
    EXPECT_EQ(t.Find(StrBuf("nosuch"), nullptr), nullptr);
    EXPECT_EQ(t.TakeAnyError(StrBuf("nosuch")), 0);
}

TEST(HandleTable, FailureFlagIsTakenOnce) {
    HandleTable t;
    struct Case {
        bool fail;
        int want;
    } cases[] = {{true, 1}, {false, 0}};
    for (const Case& c : cases) {
        Handle* h = new Handle;
        t.Register(StrBuf("merge"), h, nullptr);
        if (c.fail) h->SetError();
        EXPECT_EQ(t.TakeAnyError(StrBuf("merge")), 0);  // nothing deleted yet
        delete h;
        EXPECT_EQ(t.TakeAnyError(StrBuf("merge")), c.want);
        EXPECT_EQ(t.TakeAnyError(StrBuf("merge")), 0);
    }
}

TEST(HandleTable, RegisteringOverALiveObjectDeletesIt) {
    int deaths = 0;
    HandleTable t;
    Handle* first = new Handle(&deaths);
    first->SetError();
    t.Register(StrBuf("f"), first, nullptr);
    Handle* second = new Handle(&deaths);
    t.Register(StrBuf("f"), second, nullptr);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(t.Get(StrBuf("f"), nullptr), second);
    t.Register(StrBuf("f"), second, nullptr);  // the same object again: kept
    EXPECT_EQ(deaths, 1);
    delete second;
    EXPECT_EQ(t.TakeAnyError(StrBuf("f")), 1);  // the first object's failure survived
}

TEST(HandleTable, MovingAnObjectToAnotherNameLeavesTheOldEntry) {
    HandleTable t;
    Handle* h = new Handle;
    t.Register(StrBuf("a"), h, nullptr);
    t.Register(StrBuf("b"), h, nullptr);
    Error e;
    EXPECT_EQ(t.Get(StrBuf("a"), &e), nullptr);
    EXPECT_EQ(Text(e), "a: deleted handled!");
    EXPECT_EQ(t.Get(StrBuf("b"), nullptr), h);
}

TEST(HandleTable, DestructorDeletesRegisteredObjects) {
    int deaths = 0;
    {
        HandleTable t;
        for (int i = 0; i < 4; ++i) t.Register(Name(i), new Handle(&deaths), nullptr);
        delete t.Get(Name(1), nullptr);
    }
    EXPECT_EQ(deaths, 4);
}

TEST(HandleTable, ClearDeletesObjectsAndForgetsNamesAndFlags) {
    int deaths = 0;
    HandleTable t;
    for (int i = 0; i < 10; ++i) t.Register(Name(i), new Handle(&deaths), nullptr);
    auto failed = t.Get(Name(0), nullptr);
    failed->SetError();
    t.Clear();
    EXPECT_EQ(deaths, 10);
    EXPECT_EQ(t.Find(Name(0), nullptr), nullptr);
    EXPECT_EQ(t.TakeAnyError(Name(0)), 0);
    Error e;
    for (int i = 10; i < 20; ++i)
        t.Register(Name(i), new Handle(&deaths), &e);  // all ten entries are free again
    EXPECT_FALSE(e.Test()) << Text(e);
}

}  // namespace
