// A test fixture for the environment and ticket tests: a temporary directory holding a fresh
// HOME and the machine registry file, the store's variables cleared (and put back afterwards,
// with the process-wide service name), and file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "scopedenv.h"
#include "support/environmentstore.h"
#include "tempdir.h"

class TempEnv : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home);
        env.Set("HOME", home);
        EnvironmentStore::SetMachineKeyPathForTest(machineKey.c_str());
        for (const char* name :
             {"Z8ENVIRO", "Z8CONFIG", "Z8USER", "Z8CLIENT", "Z8PORT", "Z8PASSWD", "Z8TICKETS",
              "Z8TRUST", "PWD", "USERNAME", "MYVAR", "Z8USERR", "TEMP", "TMP", "TMPDIR"})
            env.Unset(name);
    }
    void TearDown() override { EnvironmentStore::ClearServiceNameForTest(); }

    static void Write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    static int Mode(const std::string& path) {
        struct stat sb;
        return stat(path.c_str(), &sb) == 0 ? int(sb.st_mode & 07777) : -1;
    }
    // The user's registry file under the temporary HOME.
    std::string UserKey() const { return home + "/.config/quarlane/environment"; }

    TempDir temp{"z8envtest"};
    const std::string root = temp.Path();
    const std::string home = root + "/home";
    const std::string machineKey = root + "/etc/quarlane/environment";
    // Every variable the fixture or its tests change, put back when the test ends.
    ScopedEnv env;
};
