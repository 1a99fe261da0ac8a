// A temporary directory for file-object tests, with "filesys.bufsize" at its minimum (4096) so
// that short contents already cross buffer boundaries, and helpers to put and get raw bytes.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "support/error.h"
#include "support/filesys.h"
#include "support/tunables.h"
#include "tempdir.h"

class FileFixture : public ::testing::Test {
protected:
    static constexpr int kBufSize = 4096;

    void SetUp() override {
        savedBufSize = Tunables::Get(TN_FILESYS_BUFSIZE);
        Tunables::SetValue(TN_FILESYS_BUFSIZE, kBufSize);
    }
    void TearDown() override { Tunables::SetValue(TN_FILESYS_BUFSIZE, savedBufSize); }

    std::string P(const std::string& name) const { return dir + "/" + name; }

    static void Put(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static std::unique_ptr<FileSys> Make(FileSysType type, const std::string& path) {
        auto f = FileSys::Create(type);
        if (f) f->SetPath(StrBuf(path.c_str()));
        return f;
    }
    static std::string Text(const Error& e) {
        StrBuf out;
        e.Fmt(out, 0);
        return out.Text();
    }

    // Writes content through a file object in pieces of `chunk` bytes.
    static void WriteAll(FileSys* f, const std::string& content, size_t chunk, Error* e,
                         FileOpenMode mode = FOM_WRITE) {
        f->Open(mode, e);
        if (e->Test()) return;
        for (size_t at = 0; at < content.size() && !e->Test(); at += chunk) {
            size_t n = std::min(chunk, content.size() - at);
            f->Write(content.data() + at, (int)n, e);
        }
        f->Close(e);
    }
    // Reads everything through a file object in pieces of `chunk` bytes.
    static std::string ReadAll(FileSys* f, size_t chunk, Error* e) {
        std::string out;
        f->Open(FOM_READ, e);
        if (e->Test()) return out;
        std::string buf(chunk, '\0');
        int n;
        while ((n = f->Read(buf.data(), (int)chunk, e)) > 0) out.append(buf.data(), (size_t)n);
        Error ce;
        f->Close(&ce);
        return out;
    }

    TempDir temp{"z8ft."};
    const std::string dir = temp.Path();
    int savedBufSize = 0;
};
