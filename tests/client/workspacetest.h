// Helpers of the client tests that run commands in a temporary workspace: a directory tree made
// for the test and removed after it, files read and listed, a connection working there, and a
// user interface that logs what reached it.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/clientuser.h"
#include "support/error.h"
#include "support/strbuf.h"
#include "support/tempdir.h"

inline std::string Str(const StrPtr& s) {
    return std::string(s.Text(), s.Length());
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names in a directory, sorted.
inline std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A temporary root with an empty workspace "ws" below it, removed with everything in it
// (read-only files too) when the test ends.
class TempWorkspace {
public:
    TempWorkspace() { mkdir(ws.c_str(), 0700); }

    TempDir dir{"z8ws"};
    const std::string root = dir.Path();
    const std::string ws = root + "/ws";
};

// Connects client to port with the workspace as its directory and no charset translation.
inline void ConnectIn(Client& client, const std::string& port, const std::string& ws) {
    StrBuf text;
    text.Set(port.c_str());
    client.SetPort(text);
    text.Set("none");
    client.SetCharset(text);
    text.Set(ws.c_str());
    client.SetCwd(text);
    Error e;
    client.Init(&e);
    EXPECT_FALSE(e.Test());
}

// Runs one command (argv[0], its arguments after it) on a fresh connection to port whose
// directory is the workspace, with ui; returns the command's error count.
inline int RunIn(const std::string& port, const std::string& ws, ClientUser& ui,
                 const std::vector<std::string>& argv) {
    Client client;
    ConnectIn(client, port, ws);
    std::vector<const char*> args;
    for (size_t i = 1; i < argv.size(); i++) args.push_back(argv[i].c_str());
    client.SetArgv(int(args.size()), args.data());
    client.Run(argv[0].c_str(), &ui);
    int errors = client.GetErrors();
    Error e;
    client.Final(&e);
    return errors;
}

// What reached a user interface: one line per message ("message ..."), error ("error ...") or
// info line ("info ...").
struct Log {
    std::vector<std::string> lines;

    int Count(const std::string& piece) const {
        return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(piece) != std::string::npos;
        }));
    }
    bool Has(const std::string& piece) const { return Count(piece) > 0; }
    std::string First() const { return lines.empty() ? "" : lines[0]; }
    std::string All() const {
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out;
    }
};

class LoggingUi : public ClientUser {
public:
    Log log;
    void Message(Error* err) override { Add("message", err); }
    void HandleError(Error* err) override { Add("error", err); }
    void OutputInfo(char, const char* text) override {
        log.lines.push_back(std::string("info ") + text);
    }

private:
    void Add(const char* kind, Error* err) {
        StrBuf t;
        err->Fmt(t, 0);
        log.lines.push_back(std::string(kind) + " " + Str(t));
    }
};
