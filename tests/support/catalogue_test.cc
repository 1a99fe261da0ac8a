// Checks every registered catalogue record: (subsystem, sub-code) pairs are unique across all
// catalogues, each record sits in the catalogue of its subsystem, and severities are valid.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/msgclient.h"
#include "support/msgdb.h"
#include "support/msgdm.h"
#include "support/msgos.h"
#include "support/msgrpc.h"
#include "support/msgscript.h"
#include "support/msgserver.h"
#include "support/msgspec.h"
#include "support/msgsupp.h"

namespace {

TEST(Catalogues, UniqueCodesInTheirSubsystem) {
    // Naming each catalogue links its records into the test.
    const std::map<std::string, int> subsystems = {
        {MsgOs::Name, MsgOs::Subsystem},         {MsgSupp::Name, MsgSupp::Subsystem},
        {MsgRpc::Name, MsgRpc::Subsystem},       {MsgDb::Name, MsgDb::Subsystem},
        {MsgDm::Name, MsgDm::Subsystem},         {MsgServer::Name, MsgServer::Subsystem},
        {MsgClient::Name, MsgClient::Subsystem}, {MsgScript::Name, MsgScript::Subsystem},
        {MsgSpec::Name, MsgSpec::Subsystem},
    };
    std::map<int, std::string> seen;
    int records = 0;
    for (const ErrorCatalogueEntry* e = ErrorCatalogueEntry::First(); e; e = e->Next()) {
        ++records;
        std::string name = std::string(e->catalogue) + "::" + e->name;
        auto cat = subsystems.find(e->catalogue);
        ASSERT_NE(cat, subsystems.end()) << name;
        EXPECT_EQ(e->id->SubSystem(), cat->second) << name;
        EXPECT_GE(e->id->Severity(), E_INFO) << name;
        EXPECT_LE(e->id->Severity(), E_FATAL) << name;
        EXPECT_EQ(e->id->ArgCount(), ErrorId::CountArgs(e->id->fmt)) << name;
        auto [it, fresh] = seen.emplace(e->id->UniqueCode(), name);
        EXPECT_TRUE(fresh) << name << " has the code of " << it->second;
    }
    EXPECT_GE(records, 10);
}

}  // namespace
