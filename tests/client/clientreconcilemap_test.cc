// The add walk's map, made from the server's "mapTable" lines: one too costly to resolve, or to
// translate the walk's paths through, is reported as the excessive-combinations error, not taken
// for a map that covers nothing or leaves files out.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
                                 "-" + place.ws + "/" + std::string(60, '(') + "/x" + n});
    }
    LoggingUi ui;
    RunIn(server->Port(), place.ws, ui, argv);
    EXPECT_TRUE(ui.log.Has("error Excessive combinations of wildcard ... in path and maps."))
        << ui.log.All();
    EXPECT_FALSE(ui.log.Has("new.txt - added")) << ui.log.All();
}

// A map that resolves at once (overlays carve nothing) but whose 1,000 overlays each meet a path
// of some 3,700 bytes at every position of their last nine wildcards before failing at the
// first: the walk's translations share a budget that this first one overruns, and the walk ends
// with the error instead of reporting the files it got to (or, as an own budget of every
// translation once did, the file through the include below the overlays).
TEST_F(ReconcileMapTest, AMapTooCostlyToTranslateThroughIsAnError) {
    std::string dir = place.ws;
    for (int i = 0; i < 14; ++i) {
        dir += "/" + std::string(250, 'x');
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    std::ofstream(dir + "/" + std::string(200, 'x') + "z") << "new\n";
    std::string overlay = "+" + place.ws + "/...Q";
    for (int i = 0; i < 8; ++i) overlay += "...x";
    overlay += "...z";
    for (const char* summary : {"", "--summary"}) {
        std::vector<std::string> argv = {"reconcile", "--no-match", "--map", place.ws + "/..."};
        if (*summary) argv.insert(argv.begin() + 1, summary);
        for (int i = 0; i < 1000; ++i) argv.insert(argv.end(), {"--map", overlay});
        LoggingUi ui;
        RunIn(server->Port(), place.ws, ui, argv);
        EXPECT_TRUE(ui.log.Has("error Excessive combinations of wildcard ... in path and maps."))
            << summary << ui.log.All();
        EXPECT_FALSE(ui.log.Has(" - added")) << summary << ui.log.All();
    }
}

}  // namespace
