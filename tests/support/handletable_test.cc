// The handle table: registration limits, reuse of entries, deleted and unknown names, and the
// failure flags that deleted objects leave behind.
#include "support/handletable.h"

#include <gtest/gtest.h>

#include <memory>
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

// Registers a new Handle under the name: the Handle, or null when the table refused it.
Handle* Add(HandleTable& t, const StrPtr& name, Error* e, int* deaths = nullptr) {
    return static_cast<Handle*>(t.Register(name, std::make_unique<Handle>(deaths), e));
}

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
        objects[i] = Add(t, Name(i), &e);
        ASSERT_NE(objects[i], nullptr) << i;
        ASSERT_FALSE(e.Test()) << i;
    }
    // A refused object is deleted, not left to its maker.
    int refused = 0;
    Error e;
    EXPECT_EQ(Add(t, Name(10), &e, &refused), nullptr);
    EXPECT_TRUE(e.IsFatal());
    EXPECT_EQ(Text(e), "h10: too many handles!");
    EXPECT_EQ(refused, 1);

    // A deleted object's entry is free again once its failure flag has been taken.
    objects[3]->SetError();
    delete objects[3];
    Error e2;
    EXPECT_EQ(Add(t, Name(10), &e2), nullptr);
    EXPECT_TRUE(e2.IsFatal());  // the flag is still waiting
    EXPECT_EQ(t.TakeAnyError(Name(3)), 1);
    Error e3;
    Handle* extra = Add(t, Name(10), &e3);
    EXPECT_FALSE(e3.Test());
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(t.Get(Name(10), nullptr), extra);
    Error e4;
    EXPECT_EQ(t.Get(Name(3), &e4), nullptr);  // the name went with the reused entry
    EXPECT_EQ(Text(e4), "h3: no such handle!");
}

TEST(HandleTable, GetOfDeletedAndUnknownNames) {
    HandleTable t;
    Handle* h = Add(t, StrBuf("file"), nullptr);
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
        Handle* h = Add(t, StrBuf("merge"), nullptr);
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
    Add(t, StrBuf("f"), nullptr, &deaths)->SetError();
    Handle* second = Add(t, StrBuf("f"), nullptr, &deaths);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(t.Get(StrBuf("f"), nullptr), second);
    delete second;
    EXPECT_EQ(t.TakeAnyError(StrBuf("f")), 1);  // the first object's failure survived
}

TEST(HandleTable, DestructorDeletesRegisteredObjects) {
    int deaths = 0;
    {
        HandleTable t;
        for (int i = 0; i < 4; ++i) Add(t, Name(i), nullptr, &deaths);
        delete t.Get(Name(1), nullptr);
    }
    EXPECT_EQ(deaths, 4);
}

TEST(HandleTable, ClearDeletesObjectsAndForgetsNamesAndFlags) {
    int deaths = 0;
    HandleTable t;
    for (int i = 0; i < 10; ++i) Add(t, Name(i), nullptr, &deaths);
    auto failed = t.Get(Name(0), nullptr);
    failed->SetError();
    t.Clear();
    EXPECT_EQ(deaths, 10);
    EXPECT_EQ(t.Find(Name(0), nullptr), nullptr);
    EXPECT_EQ(t.TakeAnyError(Name(0)), 0);
    Error e;
    for (int i = 10; i < 20; ++i) Add(t, Name(i), &e, &deaths);  // all ten entries are free again
    EXPECT_FALSE(e.Test()) << Text(e);
}

}  // namespace
