// Compressed files and the gzip stream, checked against an outside gzip implementation (Python's
// gzip module): files written compressed, streams handed out compressed, gzip headers with
// optional fields, truncated and corrupt input, forward seeks and the uncompressed size.
#include "support/fileiocompress.h"

#include <gmock/gmock.h>

#include <zlib.h>

#include <random>

#include "filefixture.h"

namespace {

class FileIOCompressTest : public FileFixture {
protected:
    // Runs Python's gzip over `in` ("compress" or "decompress") and returns its output.
    std::string Python(const std::string& op, const std::string& in) {
        Put(P("py.in"), in);
        std::string cmd =
            "python3 -c \"import gzip,sys; sys.stdout.buffer.write(gzip." + op +
            "(open(sys.argv[1],'rb').read(), mtime=0) if '" + op +
            "' == 'compress' else gzip.decompress(open(sys.argv[1],'rb').read()))\" " + P("py.in") +
            " > " + P("py.out");
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        return Get(P("py.out"));
    }

    // Text that compresses, with random stretches that do not.
    static std::string Sample(size_t size) {
        std::mt19937 rng(11);
        std::string s;
        while (s.size() < size) {
            if (rng() % 3)
                s += "the quick brown fox jumps over the lazy dog\n";
            else
                for (int i = 0; i < 64; ++i) s += (char)rng();
        }
        s.resize(size);
        return s;
    }
};

uint32_t Le32(const std::string& s, size_t at) {
    return (uint32_t)(unsigned char)s[at] | (uint32_t)(unsigned char)s[at + 1] << 8 |
           (uint32_t)(unsigned char)s[at + 2] << 16 | (uint32_t)(unsigned char)s[at + 3] << 24;
}

TEST_F(FileIOCompressTest, DiskGzipIsStandardGzip) {
    Error e;
    auto f = Make(0x802, P("abc.gz"));
    WriteAll(f.get(), "abc", 3, &e);
    ASSERT_FALSE(e.Test()) << Text(e);
    std::string gz = Get(P("abc.gz"));
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(gz.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
    EXPECT_EQ(Le32(gz, 4), 0u);  // modification time
    EXPECT_EQ(gz[9], 3);         // operating system
    EXPECT_EQ(Python("decompress", gz), "abc");

    // Large content in odd pieces: decompressed by the outside reader, read back by ours.
    std::string big = Sample(300000);
    WriteAll(f.get(), big, 777, &e);
    EXPECT_EQ(Python("decompress", Get(P("abc.gz"))), big);
    for (size_t chunk : {1000, 65536}) {
        EXPECT_EQ(ReadAll(f.get(), chunk, &e), big);
        EXPECT_FALSE(e.Test()) << Text(e);
    }
    auto c = dynamic_cast<FileIOCompress*>(f.get());
    f->Open(FOM_READ, &e);
    EXPECT_EQ(c->GetUncompressedSize(), (int64_t)big.size());
    f->Close(&e);

    // An empty write still makes a whole gzip file.
    WriteAll(f.get(), "", 1, &e);
    EXPECT_EQ(Python("decompress", Get(P("abc.gz"))), "");
}

TEST_F(FileIOCompressTest, StreamGzipOfAPlainFile) {
    std::string plain = Sample(100000);
    Put(P("plain"), plain);
    Error e;
    auto f = Make(0xc02, P("plain"));
    std::string gz = ReadAll(f.get(), 4000, &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Python("decompress", gz), plain);
    ASSERT_GE(gz.size(), 8u);
    EXPECT_EQ(Le32(gz, gz.size() - 4), plain.size());
    EXPECT_EQ(Le32(gz, gz.size() - 8),
              (uint32_t)crc32(0, (const Bytef*)plain.data(), (uInt)plain.size()));
    f->Open(FOM_READ, &e);
    EXPECT_EQ(dynamic_cast<FileIOCompress*>(f.get())->GetUncompressedSize(), (int64_t)gz.size());
    f->Close(&e);

    // Written a gzip stream, the file receives the plain content.
    std::string in = Python("compress", plain);
    auto w = Make(0xc02, P("out"));
    WriteAll(w.get(), in, 333, &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(P("out")), plain);
}

TEST_F(FileIOCompressTest, HeaderFieldsAreSkipped) {
    std::string gz = Python("compress", "payload");
    // Insert an extra field, a file name, a comment and a header CRC after the fixed header.
    std::string fields = std::string(
                             "\x05\x00"
                             "EXTRA",
                             7) +
                         std::string("name.txt\0", 9) + std::string("a comment\0", 10) +
                         std::string("\x12\x34", 2);
    gz[3] = 4 | 8 | 16 | 2;
    gz.insert(10, fields);
    Put(P("hdr.gz"), gz);
    Error e;
    for (size_t chunk : {1, 100}) {
        auto f = Make(0x802, P("hdr.gz"));
        EXPECT_EQ(ReadAll(f.get(), chunk, &e), "payload");
        EXPECT_FALSE(e.Test()) << Text(e);
    }
    // Written through a stream object one byte at a time, too.
    auto w = Make(0xc02, P("hdr.out"));
    WriteAll(w.get(), gz, 1, &e);
    EXPECT_EQ(Get(P("hdr.out")), "payload");
}

TEST_F(FileIOCompressTest, TruncatedAndCorruptInput) {
    std::string plain = Sample(50000);
    std::string gz = Python("compress", plain);
    std::string corrupt = gz;
    for (size_t i = 20; i < 60; ++i) corrupt[i] = (char)0xff;
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // null: reads the whole content
    } cases[] = {
        {"not gzip", "PK\x03\x04 not a gzip file at all", "Gzip magic header wrong!"},
        {"cut in data", gz.substr(0, gz.size() / 2), "Unexpected end of file"},
        {"cut in header", gz.substr(0, 5), "Unexpected end of file"},
        {"cut in trailer", gz.substr(0, gz.size() - 3), nullptr},
        {"corrupt data", corrupt, "Inflate failed!"},
        {"empty", "", "Unexpected end of file"},
    };
    for (const auto& c : cases) {
        Put(P("in.gz"), c.bytes);
        Error e;
        auto f = Make(0x802, P("in.gz"));
        std::string got = ReadAll(f.get(), 4096, &e);
        if (c.error) {
            EXPECT_EQ(Text(e), c.error) << c.name;
        } else {
            EXPECT_FALSE(e.Test()) << c.name << ": " << Text(e);
            EXPECT_EQ(got, plain) << c.name;
        }
    }
    // A stream written in that ends early is an error at close (the file would look complete);
    // what was decompressed stays for the caller to discard.
    Error e;
    auto w = Make(0xc02, P("partial"));
    WriteAll(w.get(), gz.substr(0, gz.size() / 2), 1000, &e);
    EXPECT_EQ(Text(e), "Premature end of compressed data for " + P("partial") + ".");
    std::string partial = Get(P("partial"));
    EXPECT_GT(partial.size(), 0u);
    EXPECT_EQ(partial, plain.substr(0, partial.size()));
}

TEST_F(FileIOCompressTest, SeekMovesForwardToTheOffset) {
    std::string plain = Sample(20000);
    Error e;
    auto f = Make(0x802, P("s.gz"));
    WriteAll(f.get(), plain, 20000, &e);
    for (int type : {0x802, 0xc02}) {
        if (type == 0xc02) Put(P("s.gz"), plain);
        std::string stream = type == 0x802 ? plain : ReadAll(Make(type, P("s.gz")).get(), 5000, &e);
        auto r = Make(type, P("s.gz"));
        r->Open(FOM_READ, &e);
        r->Seek(5000, &e);
        EXPECT_FALSE(e.Test()) << Text(e);
        EXPECT_EQ(r->Tell(), 5000);
        r->Seek(50, &e);  // behind: nothing happens
        EXPECT_EQ(r->Tell(), 5000);
        char buf[10];
        ASSERT_EQ(r->Read(buf, 10, &e), 10);
        EXPECT_EQ(std::string(buf, 10), stream.substr(5000, 10)) << type;
        r->Close(&e);
        EXPECT_FALSE(e.Test()) << Text(e);
    }
}

}  // namespace
