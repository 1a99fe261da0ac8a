// The add walk's map, made from the server's "mapTable" lines: one too costly to resolve is
// reported as the excessive-combinations error, not taken for a map that covers nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "scenariosuite.h"
#include "workspacetest.h"

namespace {

class ReconcileMapTest : public ScenarioSuite {
protected:
    void SetUp() override { ASSERT_TRUE(server->Ok()); }

    TempWorkspace place;
};

// Each wildcard line meets each newer exclusion of a long run of '(' in millions of ways, all
// failing: resolving such a table once took seconds for two dozen lines, and tens of seconds
// (and a gigabyte and a half) for a table of some 40 KB.
TEST_F(ReconcileMapTest, AMapTooCostlyToResolveIsAnError) {
    std::ofstream(place.ws + "/new.txt") << "new\n";
    std::vector<std::string> argv = {"reconcile", "--no-match", "--map", place.ws + "/..."};
    for (int k = 0; k < 12; ++k) {
        std::string n = std::to_string(k);
        argv.insert(argv.end(), {"--map", place.ws + "/*%%1*%%2*!*/x" + n, "--map",
                                 "-" + place.ws + "/" + std::string(38, '(') + "/x" + n});
    }
    LoggingUi ui;
    RunIn(server->Port(), place.ws, ui, argv);
    EXPECT_TRUE(ui.log.Has("error Excessive combinations of wildcard ... in path and maps."))
        << ui.log.All();
    EXPECT_FALSE(ui.log.Has("new.txt - added")) << ui.log.All();
}

}  // namespace
