// AppleSingle/AppleDouble files: a stream written in is split into the data file and the "%name"
// header file, the two read back as one stream; header errors, cut streams, missing files, the
// spill of large entries to a temporary file, and unlink and rename of both files.
#include "support/fileioapple.h"

#include <dirent.h>
#include <gmock/gmock.h>

#include "filefixture.h"
#include "scopedenv.h"

namespace {

using ::testing::HasSubstr;

// Inherits the temporary directory and the 4096-byte buffer setting from FileFixture.
class FileIOAppleTest : public FileFixture {};

// Big-endian bytes of v; for example, 0x00020000 becomes 00 02 00 00.
std::string Be32(uint32_t v) {
    return {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

uint32_t Get32(const std::string& s, size_t at) {
    // Each byte goes through unsigned char first, so bytes of 0x80 and above do not sign-extend
    // into the upper bits.
    return (uint32_t)(unsigned char)s[at] << 24 | (uint32_t)(unsigned char)s[at + 1] << 16 |
           (uint32_t)(unsigned char)s[at + 2] << 8 | (unsigned char)s[at + 3];
}

struct Entry {
    uint32_t id;
    std::string data;
};

// A stream with the entries in order; offsets filled in as a writer would.
std::string Stream(uint32_t magic, const std::vector<Entry>& entries,
                   uint32_t version = 0x00020000) {
    // Header layout: 4 bytes of magic, 4 of version, 16 zero bytes, then a 2-byte entry count, 26
    // bytes in all.
    std::string s = Be32(magic) + Be32(version) + std::string(16, '\0');
    // The count is written as 16 bits, high byte first; 1001 entries become 03 E9.
    s += (char)(entries.size() >> 8);
    s += (char)entries.size();
    // Each descriptor is 12 bytes (id, offset, length), so the first entry's data starts at 26 +
    // 12n. With one entry that is 38, which RoundTrip reads back at byte 30.
    uint32_t offset = 26 + 12 * (uint32_t)entries.size();
    for (const auto& e : entries) {
        s += Be32(e.id) + Be32(offset) + Be32((uint32_t)e.data.size());
        offset += (uint32_t)e.data.size();
    }
    for (const auto& e : entries) s += e.data;
    return s;
}

TEST_F(FileIOAppleTest, RoundTrip) {
    std::string finder(32, 'F');
    std::string data = "the data fork\n";
    std::string in = Stream(0x00051600, {{9, finder}, {1, data}});
    // Chunks of 1, 5 and 4096 bytes split the stream in the header, inside descriptors and inside
    // entries, or deliver it all in one write.
    for (size_t chunk : {1, 5, 4096}) {
        Error e;
        auto w = Make(0x202, P("name"));
        WriteAll(w.get(), in, chunk, &e);
        ASSERT_FALSE(e.Test()) << Text(e);
        // Only entry id 1's bytes reach the data file; the other entry goes to "%name".
        EXPECT_EQ(Get(P("name")), data);
        // The header file: AppleDouble, one descriptor (id 9, offset 38, length 32).
        EXPECT_EQ(Get(P("%name")), Stream(0x00051607, {{9, finder}}));
        // Byte 30 is the offset field of the first descriptor: 26 header bytes plus its 4-byte id.
        EXPECT_EQ(Get32(Get(P("%name")), 30), 38u);
    }

    // Read back: an AppleSingle stream, the header file's entry first and the data fork second.
    Error e;
    auto r = Make(0x202, P("name"));
    // ReadAll opens and closes on each pass, so one object can be read three times, each pass
    // starting from the beginning.
    for (size_t chunk : {1, 7, 100000}) {
        // The entries from the header file come first, then the data file as entry id 1, all under
        // the AppleSingle magic.
        EXPECT_EQ(ReadAll(r.get(), chunk, &e), Stream(0x00051600, {{9, finder}, {1, data}}));
        EXPECT_FALSE(e.Test()) << Text(e);
    }

    // A header file that carries the data fork itself is read as it is.
    Put(P("%whole"), Stream(0x00051600, {{1, "inside"}, {2, "rsrc"}}));
    // No "whole" data file exists; everything read here comes from "%whole".
    auto whole = Make(0x201, P("whole"));
    EXPECT_EQ(ReadAll(whole.get(), 100, &e), Stream(0x00051600, {{1, "inside"}, {2, "rsrc"}}));
    EXPECT_FALSE(e.Test()) << Text(e);

    EXPECT_EQ(r->Stat() & FSF_EXISTS, FSF_EXISTS);
    auto target = Make(FST_BINARY, P("renamed"));
    // Renaming to a binary target moves both files: the data to "renamed" and the header to
    // "%renamed".
    r->Rename(target.get(), &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(P("renamed")), data);
    EXPECT_EQ(Get(P("%renamed")), Stream(0x00051607, {{9, finder}}));
    auto moved = Make(0x202, P("renamed"));
    // Unlink through a new object on the new name removes both files. Afterwards Stat is 0 for it
    // and also for r, whose files were moved away.
    moved->Unlink(&e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(moved->Stat(), 0);
    EXPECT_EQ(r->Stat(), 0);
}

TEST_F(FileIOAppleTest, StreamErrors) {
    // 1001 empty entries fall just past the accepted count; the "1000 entries" case below is
    // written without error.
    std::vector<Entry> many(1001, Entry{2, ""});
    std::string good = Stream(0x00051600, {{9, "abcd"}, {1, "data"}});
    struct Case {
        const char* name;
        std::string stream;
        const char* error;
    } cases[] = {
        {"old version", Stream(0x00051600, {{1, "x"}}, 0x00010000),
         "Bad AppleSingle/Double header."},
        {"bad magic", Stream(0x00051601, {{1, "x"}}), "Bad AppleSingle/Double header."},
        {"1001 entries", Stream(0x00051607, many), "Bad AppleSingle/Double header."},
        {"cut in entry", good.substr(0, good.size() - 2),
         "Premature end of AppleSingle/Double data."},
        {"cut in header", good.substr(0, 20), "Premature end of AppleSingle/Double data."},
        {"bytes after the last entry", good + "zz", "AppleSingle/Double corrupted."},
        {"1000 entries", Stream(0x00051607, std::vector<Entry>(1000, Entry{2, ""})), nullptr},
    };
    for (const auto& c : cases) {
        Error e;
        auto w = Make(0x202, P("f"));
        // WriteAll stops writing after the first error but still calls Close, so an error may
        // surface at Open, Write or Close. Text then holds exactly one message.
        WriteAll(w.get(), c.stream, 3, &e);
        if (c.error)
            EXPECT_EQ(Text(e), c.error) << c.name;
        else
            EXPECT_FALSE(e.Test()) << c.name << ": " << Text(e);
    }

    Error e;
    auto r = Make(0x202, P("absent"));
    // Neither file exists, so the header read is the one that fails.
    ReadAll(r.get(), 100, &e);
    EXPECT_THAT(Text(e), HasSubstr("Unable to read AppleDouble Header."));
    // A header file with no data file fails on the data side, and the message carries the
    // underlying open failure.
    Put(P("%nodata"), Stream(0x00051607, {{9, "abcd"}}));
    Error de;
    auto nd = Make(0x202, P("nodata"));
    ReadAll(nd.get(), 100, &de);
    EXPECT_THAT(Text(de), HasSubstr("Unable to read AppleDouble Data."));
    EXPECT_THAT(Text(de), HasSubstr("open for read"));
}

TEST_F(FileIOAppleTest, LargeEntriesSpillToATemporaryFileThatIsRemoved) {
    std::string temp = P("temp");
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    ScopedEnv env;
    // Pointing TEMP at a new, empty directory makes the spill file countable.
    env.Set("TEMP", temp);
    auto count = [&] {
        int n = 0;
        DIR* d = opendir(temp.c_str());
        while (dirent* ent = readdir(d)) n += ent->d_name[0] != '.';
        closedir(d);
        return n;
    };
    std::string rsrc;
    // Comma-separated numbers up to just over 300000 bytes, so the content does not repeat in a
    // fixed pattern.
    for (int i = 0; rsrc.size() < 300000; ++i) rsrc += std::to_string(i) + ",";
    // The large resource entry comes first, so the first 200000-byte write ends inside it.
    std::string in = Stream(0x00051600, {{2, rsrc}, {9, "finder"}, {1, "data"}});
    {
        Error e;
        auto w = Make(0x202, P("big"));
        w->Open(FOM_WRITE, &e);
        w->Write(in.data(), 200000, &e);
        // Partway through the large entry, a spill file already exists to hold it while the rest
        // of the stream arrives.
        EXPECT_EQ(count(), 1);  // the spill file
        w->Write(in.data() + 200000, (int)(in.size() - 200000), &e);
        w->Close(&e);
        EXPECT_FALSE(e.Test()) << Text(e);
        // The header file keeps ids 2 and 9 in the order they arrived; only id 1 goes to "big".
        EXPECT_EQ(Get(P("%big")), Stream(0x00051607, {{2, rsrc}, {9, "finder"}}));
        EXPECT_EQ(Get(P("big")), "data");

        auto r = Make(0x202, P("big"));
        // Reading rebuilds the original stream byte for byte, because the header entries keep
        // their order and the data fork comes last.
        EXPECT_EQ(ReadAll(r.get(), 4096, &e), in);
        EXPECT_FALSE(e.Test()) << Text(e);
    }
    // Once the objects are destroyed at the end of the block, the spill file is gone.
    EXPECT_EQ(count(), 0);
}

}  // namespace
