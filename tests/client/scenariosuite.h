// ScenarioSuite: the base of GoogleTest suites that share one stand-in server, started with the
// client tests' scenarios (tests/client/clientservices_scen.py) for all tests of the suite.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "standin/standinprocess.h"

class ScenarioSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new StandinProcess(
            {"--scenarios", std::string(Z8_SOURCE_DIR) + "/tests/client/clientservices_scen.py"});
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    static inline StandinProcess* server = nullptr;
};
