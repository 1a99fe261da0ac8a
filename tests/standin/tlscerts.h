// TlsCerts: the TLS test certificates of tests/standin/standin/certs.py (make_set), made once
// in the build tree and shared by the test processes that need them. Include as
// "standin/tlscerts.h" from tests/<folder>/*_test.cc (needs Z8_SOURCE_DIR and Z8_BINARY_DIR).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "standin/standinprocess.h"

class TlsCerts {
public:
    // The directory of the set, made (or renewed) on first use; empty when it cannot be made.
    static const std::string& Dir() {
        static const std::string dir = Make();
        return dir;
    }
    // The path of a file of the set, e.g. Path("server.pem").
    static std::string Path(const std::string& name) { return Dir() + "/" + name; }
    // The key fingerprint of a certificate of the set, as the openssl command computed it.
    static std::string Fingerprint(const std::string& name) {
        std::ifstream in(Path(name + ".fp"));
        std::string line;
        std::getline(in, line);
        return line;
    }
    // Stand-in options serving TLS with a certificate of the set (its key beside it).
    static std::vector<std::string> ServerOptions(const std::string& name = "server") {
        return {"--tls-cert", Path(name + ".pem"), "--tls-key", Path(name + ".key")};
    }

private:
    static std::string Make() {
        const std::string dir = std::string(Z8_BINARY_DIR) + "/tests/tlscerts";
        const std::string command = std::string(StandinProcess::kPython) + " '" + Z8_SOURCE_DIR +
                                    "/tests/standin/makecerts.py' '" + dir + "'";
        const int rc = std::system(command.c_str());
        return rc == 0 ? dir : std::string();
    }
};
