// A test fixture for the environment and ticket tests: a temporary directory holding a fresh
// HOME and the machine registry file, the store's variables cleared, and file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/environmentstore.h"

class TempEnv : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/z8envtestXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        home = root + "/home";
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        machineKey = root + "/etc/quarlane/environment";
        EnvironmentStore::SetMachineKeyPathForTest(machineKey.c_str());
        for (const char* name : {"Z8ENVIRO", "Z8CONFIG", "Z8USER", "Z8CLIENT", "Z8PORT", "Z8PASSWD",
                                 "Z8TICKETS", "Z8TRUST", "PWD", "USERNAME", "MYVAR", "Z8USERR"})
            unsetenv(name);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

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

    std::string root;
    std::string home;
    std::string machineKey;
};
