// Text files: line-ending translation on read and write in the four modes (with "\r" and "\n"
// placed on buffer edges), line reading, the unicode, UTF-16 and UTF-8 files with their
// byte-order marks, append files, text over gzip, content detection of unicode text, and the
// factory's choice of class and line-ending mode.
#include "support/fileiobuffer.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <random>

#include "filefixture.h"
#include "support/charsetcvt.h"
#include "support/fileioappend.h"
#include "support/fileioapple.h"
#include "support/fileiounicode.h"
#include "support/md5digest.h"

using ::testing::HasSubstr;

namespace {

class FileIOBufferTest : public FileFixture {};

// What reading a file in a mode must give, one byte at a time.
std::string ReadForm(LineType mode, const std::string& in) {
    // Reference model for reads. LineRaw keeps every byte. LineCr turns each "\r" into "\n".
    // LineCrLf turns only a "\r\n" pair into "\n" and leaves a lone "\r". LineMixed does both. For
    // example, "a\r\nb\rc" gives "a\n\nb\nc" in LineCr and "a\nb\rc" in LineCrLf.
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        // The pair is detected before c is changed, so the checks below still see the original
        // "\r".
        bool pair = c == '\r' && i + 1 < in.size() && in[i + 1] == '\n';
        if (mode == LineCr && c == '\r') c = '\n';
        // ++i skips the pair's "\n", so the two bytes produce a single "\n".
        if ((mode == LineCrLf || mode == LineMixed) && pair) ++i, c = '\n';
        if (mode == LineMixed && c == '\r') c = '\n';
        out += c;
    }
    return out;
}

// What writing a text in a mode must store.
std::string WriteForm(LineType mode, const std::string& in) {
    // Reference model for writes. LineCr stores "\r" in place of "\n", LineCrLf stores "\r\n", and
    // LineRaw and LineMixed store "\n" as it is.
    std::string out;
    for (char c : in) {
        if (c == '\n' && mode == LineCr) c = '\r';
        if (c == '\n' && mode == LineCrLf) out += '\r';
        out += c;
    }
    return out;
}

// Text whose line ends fall everywhere, including on every edge of 4096-byte buffers.
std::string Mixed(size_t size) {
    // The fixed seed gives the same text on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < size) {
        // Of six outcomes, one is a lone "\r", one a lone "\n", one a pair and three a letter.
        switch (rng() % 6) {
            case 0:
                s += '\r';
                break;
            case 1:
                s += '\n';
                break;
            case 2:
                s += "\r\n";
                break;
            default:
                s += (char)('a' + rng() % 26);
        }
    }
    // Overwrites bytes 4095/4096, 8191/8192 and so on, so a "\r\n" pair straddles every 4096-byte
    // edge. The edge + 1 < size test keeps both writes inside the string.
    for (size_t edge = 4096; edge + 1 < s.size(); edge += 4096) {
        s[edge - 1] = '\r';  // a pair split by the edge
        s[edge] = '\n';
    }
    return s;
}

// Links each type code to the line mode the factory gives it; FactoryMatrix checks the same pairs.
const struct ModeCase {
    int type;
    LineType mode;
} kModes[] = {{0x1001, LineRaw}, {0x2001, LineCr}, {0x3001, LineCrLf}, {0x4001, LineMixed}};

TEST_F(FileIOBufferTest, ReadTranslatesLineEndings) {
    struct Case {
        LineType mode;
        const char* want;
    } cases[] = {{LineRaw, "a\r\nb\rc"},
                 {LineCr, "a\n\nb\nc"},
                 {LineCrLf, "a\nb\rc"},
                 {LineMixed, "a\nb\nc"}};
    Put(P("t"), "a\r\nb\rc");
    for (const auto& c : cases) {
        Error e;
        // The same code-to-mode mapping as kModes, applied to one mode.
        int type = c.mode == LineRaw    ? 0x1001
                   : c.mode == LineCr   ? 0x2001
                   : c.mode == LineCrLf ? 0x3001
                                        : 0x4001;
        auto f = Make(type, P("t"));
        EXPECT_EQ(ReadAll(f.get(), 100, &e), c.want) << c.mode;
        EXPECT_FALSE(e.Test());
    }

    // Pairs split by buffer fills and by the caller's pieces read as one line end.
    std::string content = Mixed(5 * kBufSize + 123);
    Put(P("big"), content);
    for (const auto& m : kModes)
        for (size_t chunk : {1, 7, 4095, 4096, 100000}) {
            Error e;
            auto f = Make(m.type, P("big"));
            EXPECT_EQ(ReadAll(f.get(), chunk, &e), ReadForm(m.mode, content))
                << m.type << " " << chunk;
            EXPECT_FALSE(e.Test());
        }
}

TEST_F(FileIOBufferTest, WriteTranslatesLineEndings) {
    struct Case {
        int type;
        const char* want;
    } cases[] = {{0x1001, "a\nb\n"}, {0x2001, "a\rb\r"}, {0x3001, "a\r\nb\r\n"},
                 {0x0001, "a\nb\n"}, {0x4001, "a\nb\n"}, {0x5001, "a\r\nb\r\n"}};
    for (const auto& c : cases) {
        Error e;
        auto f = Make(c.type, P("w"));
        // Pieces of 3 bytes split the text as "a\nb" and "\n", so the last line end arrives in a
        // separate write.
        WriteAll(f.get(), "a\nb\n", 3, &e);
        EXPECT_FALSE(e.Test());
        EXPECT_EQ(Get(P("w")), c.want) << c.type;
    }

    // A "\n" on the last byte of the buffer: its "\r" ends one block and the "\n" opens the next.
    std::string text =
        std::string(kBufSize - 1, 'x') + "\n" + std::string(kBufSize - 2, 'y') + "\n\nz";
    for (const auto& m : kModes)
        for (size_t chunk : {1, 13, 4096, 100000}) {
            Error e;
            auto f = Make(m.type, P("w"));
            WriteAll(f.get(), text, chunk, &e);
            EXPECT_FALSE(e.Test());
            EXPECT_EQ(Get(P("w")), WriteForm(m.mode, text)) << m.type << " " << chunk;
        }
}

// ReadLine returns 1 for a line ended by a line end, which is stripped. It returns -1 for text
// with no line end at end of file, or when the line fills the buffer, and 0 when nothing is left.
// Raw mode ends lines only at "\n", so it gives "a\r". In 0x2001, "c\r\n" yields "c" and then an
// empty line.
TEST_F(FileIOBufferTest, ReadLine) {
    struct Case {
        int type;
        std::string content;
        std::vector<std::pair<int, std::string>> want;
    } cases[] = {
        {0x1001, "x", {{-1, "x"}, {0, ""}}},
        {0x1001, "a\r\nb\n", {{1, "a\r"}, {1, "b"}, {0, ""}}},
        {0x3001, "a\r\nb\rc\n\nd", {{1, "a"}, {1, "b\rc"}, {1, ""}, {-1, "d"}, {0, ""}}},
        {0x4001, "a\r\nb\n", {{1, "a"}, {1, "b"}, {0, ""}}},
        {0x2001, "a\rb\nc\r\n", {{1, "a"}, {1, "b"}, {1, "c"}, {1, ""}, {0, ""}}},
        // The "\r" of a pair is the last byte of the first fill.
        {0x3001,
         std::string(kBufSize - 1, 'p') + "\r\nq\n",
         {{1, std::string(kBufSize - 1, 'p')}, {1, "q"}, {0, ""}}},
        // A line as long as the buffer comes back in pieces.
        {0x3001,
         std::string(kBufSize + 5, 'L') + "\n",
         {{-1, std::string(kBufSize, 'L')}, {1, "LLLLL"}, {0, ""}}},
    };
    for (const auto& c : cases) {
        Put(P("l"), c.content);
        auto f = Make(c.type, P("l"));
        Error e;
        f->Open(FOM_READ, &e);
        StrBuf line;
        for (const auto& [rc, text] : c.want) {
            EXPECT_EQ(f->ReadLine(&line, &e), rc) << c.type << " " << text.substr(0, 10);
            // Each expected text is the whole content of line, so every call replaces what line
            // held before.
            EXPECT_EQ(std::string(line.Text(), line.Length()), text);
        }
        f->Close(&e);
        EXPECT_FALSE(e.Test());
    }
}

TEST_F(FileIOBufferTest, SeekTellAndDestructorFlush) {
    {
        Error e;
        auto f = Make(0x3001, P("s"));
        f->Open(FOM_WRITE, &e);
        f->Write("ab\ncd", 5, &e);
        // Tell counts the stored bytes: five bytes written become six after translation.
        EXPECT_EQ(f->Tell(), 6);  // "ab\r\ncd" pending
        // Deleted without Close: the pending bytes still reach the file.
    }
    // Deleting the object without Close still writes the pending bytes to the file.
    EXPECT_EQ(Get(P("s")), "ab\r\ncd");
    Error e;
    auto f = Make(0x3001, P("s"));
    f->Open(FOM_READ, &e);
    char buf[8];
    EXPECT_EQ(f->Read(buf, 2, &e), 2);
    EXPECT_EQ(f->Tell(), 2);
    // Seek takes an offset in file bytes; offset 4 is past "ab\r\n".
    f->Seek(4, &e);
    // Only "cd" remains after offset 4, so asking for 8 bytes returns 2.
    EXPECT_EQ(f->Read(buf, 8, &e), 2);
    EXPECT_EQ(std::string(buf, 2), "cd");
    f->Close(&e);
    EXPECT_FALSE(e.Test());
}

TEST_F(FileIOBufferTest, FactoryMatrix) {
    struct Case {
        int type;
        const char* cls;
        int mode;  // -1: not a text class
    } cases[] = {
        {0x0001, "buffer", LineRaw},  {0x1001, "buffer", LineRaw},   {0x2001, "buffer", LineCr},
        {0x3001, "buffer", LineCrLf}, {0x4001, "buffer", LineMixed}, {0x5001, "buffer", LineCrLf},
        {0xf001, "buffer", LineCrLf}, {0x300c, "unicode", LineCrLf}, {0x100c, "unicode", LineRaw},
        {0x000e, "utf16", LineRaw},   {0x400e, "utf16", LineMixed},  {0x000f, "utf8", LineRaw},
        {0x200f, "utf8", LineCr},     {0x3011, "append", LineCrLf},  {0x1011, "append", LineRaw},
        {0x0802, "compress", -1},     {0x0c02, "compress", -1},      {0x0402, "compress", -1},
        {0x0201, "apple", -1},        {0x0202, "apple", -1},         {0x0302, "apple", -1},
        {0x0002, "binary", -1},
    };
    for (const auto& c : cases) {
        auto f = FileSys::Create(c.type);
        ASSERT_NE(f, nullptr) << c.type;
        EXPECT_EQ(f->GetType(), c.type);
        FileSys* p = f.get();
        // The casts run from the most specific name down, so a class that converts to several of
        // them is reported by the first match. The line mode is checked through FileIOBuffer only
        // where that cast succeeds.
        std::string cls = dynamic_cast<FileIOAppend*>(p)     ? "append"
                          : dynamic_cast<FileIOUTF8*>(p)     ? "utf8"
                          : dynamic_cast<FileIOUTF16*>(p)    ? "utf16"
                          : dynamic_cast<FileIOUnicode*>(p)  ? "unicode"
                          : dynamic_cast<FileIOBuffer*>(p)   ? "buffer"
                          : dynamic_cast<FileIOCompress*>(p) ? "compress"
                          : dynamic_cast<FileIOApple*>(p)    ? "apple"
                          : dynamic_cast<FileIOBinary*>(p)   ? "binary"
                                                             : "?";
        EXPECT_EQ(cls, c.cls) << std::hex << c.type;
        if (auto* b = dynamic_cast<FileIOBuffer*>(p)) {
            EXPECT_EQ(b->GetLineMode(), c.mode) << std::hex << c.type;
        }
    }
    // These codes have no class, and Create returns null for them.
    for (int code : {0x203, 0x20c, 0x211, 0x205}) EXPECT_EQ(FileSys::Create(code), nullptr) << code;
}

TEST_F(FileIOBufferTest, UTF16ByteOrderMarks) {
    Error e;
    auto w = Make(0x300e, P("u16"));
    // Pieces of 3 bytes split the multi-byte UTF-8 sequences between writes.
    WriteAll(w.get(), "a\n\xc3\xa9\xf0\x9f\x98\x80", 3, &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    // The file holds the FF FE mark and then six little-endian units (a, \r, \n, the two-byte
    // character and the two units the four-byte sequence becomes), 14 bytes in all.
    EXPECT_EQ(Get(P("u16")), std::string("\xff\xfe"
                                         "a\0\r\0\n\0\xe9\0\x3d\xd8\x00\xde",
                                         14));

    struct Case {
        std::string bytes;
        std::string want;
    } cases[] = {
        {std::string("\xff\xfe"
                     "a\0\r\0\n\0b\0",
                     10),
         "a\nb"},
        {std::string("\xfe\xff\0a\0\r\0\n\0b", 10), "a\nb"},  // big-endian by its mark
        {std::string("a\0b\0", 4), "ab"},                     // no mark: little-endian
        {std::string("\xff\xfe", 2), ""},
    };
    for (const auto& c : cases) {
        Put(P("r16"), c.bytes);
        Error re;
        auto f = Make(0x300e, P("r16"));
        // A file that holds only the mark reads as empty, with no error.
        EXPECT_EQ(ReadAll(f.get(), 5, &re), c.want);
        EXPECT_FALSE(re.Test()) << Text(re);
    }

    // A file cut inside a character reports the line it was on.
    Put(P("cut"), std::string("\xff\xfe"
                              "a\0\n\0b",
                              7));
    Error ce;
    auto f = Make(0x100e, P("cut"));
    ReadAll(f.get(), 100, &ce);
    EXPECT_EQ(Text(ce), "Translation of file content failed near line 2 file " + P("cut"));
}

TEST_F(FileIOBufferTest, UTF16RoundTripAcrossBufferEdges) {
    // Two-, three- and four-byte characters split everywhere by 4096-byte blocks.
    std::string text;
    // Each round adds 1 + 2 + 3 + 4 = 10 bytes, and every 17th round adds a "\n", so the 4096-byte
    // edges fall inside characters of every length.
    for (int i = 0; text.size() < 6 * kBufSize; ++i) {
        text += "x\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
        if (i % 17 == 0) text += "\n";
    }
    // Each of these types writes in 1000-byte pieces, then one reader object reads the text back
    // in three chunk sizes.
    for (int type : {0x100e, 0x300e, 0x100f}) {
        Error e;
        auto w = Make(type, P("rt"));
        WriteAll(w.get(), text, 1000, &e);
        EXPECT_FALSE(e.Test()) << Text(e);
        auto r = Make(type, P("rt"));
        for (size_t chunk : {1, 4096, 9999}) {
            EXPECT_EQ(ReadAll(r.get(), chunk, &e), text) << type << " " << chunk;
            EXPECT_FALSE(e.Test()) << Text(e);
        }
    }
}

TEST_F(FileIOBufferTest, UTF8ByteOrderMarkAndValidation) {
    int saved = Tunables::Get(TN_FILESYS_UTF8BOM);
    for (int bom : {0, 1}) {
        Tunables::SetValue(TN_FILESYS_UTF8BOM, bom);
        Error e;
        auto f = Make(0x100f, P("u8"));
        // The tunable is read when the object is created: contentCharset is 18 with the mark
        // switched on and 1 with it off.
        EXPECT_EQ(f->contentCharset, bom ? 18 : 1);
        WriteAll(f.get(), "\xc3\xa9t\xc3\xa9\n", 2, &e);
        // The three mark bytes are written only when the tunable is on.
        EXPECT_EQ(Get(P("u8")), std::string(bom ? "\xef\xbb\xbf" : "") + "\xc3\xa9t\xc3\xa9\n");
    }
    Tunables::SetValue(TN_FILESYS_UTF8BOM, saved);

    // Reading never delivers the mark, also when the caller reads one byte at a time.
    Put(P("bom"), "\xef\xbb\xbfhi\r\nthere");
    for (size_t chunk : {1, 100}) {
        Error e;
        auto f = Make(0x300f, P("bom"));
        // 0x300f also turns the stored "\r\n" into "\n".
        EXPECT_EQ(ReadAll(f.get(), chunk, &e), "hi\nthere");
        EXPECT_FALSE(e.Test());
    }

    // An invalid byte on line 3.
    Put(P("bad"), "one\ntwo\nth\xffree\n");
    Error e;
    auto f = Make(0x100f, P("bad"));
    ReadAll(f.get(), 100, &e);
    // Two "\n" come before the invalid byte, so the line count, which starts at 1, reaches 3.
    EXPECT_EQ(Text(e), "Translation of file content failed near line 3 file " + P("bad"));
}

TEST_F(FileIOBufferTest, UnicodeWithCallerConverter) {
    auto toFile = CharSetCvt::Create(1, 2);  // UTF-8 to ISO 8859-1
    auto fromFile = CharSetCvt::Create(2, 1);
    ASSERT_TRUE(toFile && fromFile);
    Error e;
    auto w = Make(0x300c, P("latin"));
    w->SetConverter(toFile.get());
    WriteAll(w.get(), "caf\xc3\xa9\n", 100, &e);
    // The file gets the one-byte ISO 8859-1 form and a "\r\n" line end.
    EXPECT_EQ(Get(P("latin")), "caf\xe9\r\n");

    auto r = Make(0x300c, P("latin"));
    r->SetConverter(fromFile.get());
    // The reader's converter turns the single byte back into its two-byte UTF-8 form.
    EXPECT_EQ(ReadAll(r.get(), 100, &e), "caf\xc3\xa9\n");
    // Close forgets the converter: the next read gives the file's bytes.
    EXPECT_EQ(ReadAll(r.get(), 100, &e), "caf\xe9\n");
    EXPECT_FALSE(e.Test());

    // A character with no mapping.
    auto w2 = Make(0x300c, P("latin2"));
    w2->SetConverter(toFile.get());
    WriteAll(w2.get(), "a\nb\n\xe2\x82\xac", 100, &e);
    EXPECT_EQ(Text(e), "Translation of file content failed near line 3 file " + P("latin2"));
}

TEST_F(FileIOBufferTest, AppendFiles) {
    struct Case {
        FileOpenMode mode;
        const char* want;
    } cases[] = {{FOM_WRITE, "old\na\nb\n"}, {FOM_RW, "old\na\nb\n"}, {FOM_UWRITE, "old\na\nb\n"}};
    for (const auto& c : cases) {
        Put(P("log"), "old\n");
        // A mode of 0640 is set so that the check below shows Close leaves the permissions as they
        // were, even with perms set to FPM_RO.
        chmod(P("log").c_str(), 0640);
        Error e;
        auto f = Make(0x1011, P("log"));
        f->perms = FPM_RO;
        f->Open(c.mode, &e);
        f->Write("a\n", 2, &e);
        f->Write("b\n", 2, &e);
        // In every open mode the old content is kept. Both sizes already count the pending bytes
        // before Close: 4 old plus 4 new is 8.
        EXPECT_EQ(f->GetSize(), (int64_t)strlen(c.want));
        EXPECT_EQ(f->GetCurrentSize(), (int64_t)strlen(c.want));
        f->Close(&e);
        EXPECT_FALSE(e.Test()) << Text(e);
        EXPECT_EQ(Get(P("log")), c.want);
        struct stat sb;
        stat(P("log").c_str(), &sb);
        EXPECT_EQ(sb.st_mode & 0777, 0640u);  // never chmodded at Close
    }

    // Appends store bytes unchanged, however long the run.
    Error e;
    auto big = Make(0x1011, P("big"));
    // One write of 12288 newlines, larger than the buffer, through raw mode 0x1011.
    WriteAll(big.get(), std::string(3 * kBufSize, '\n'), 3 * kBufSize, &e);
    EXPECT_EQ(Get(P("big")), std::string(3 * kBufSize, '\n'));

    // Rename copies the content away read-only and empties the source in place.
    Put(P("log"), "x\ny\n");
    auto src = Make(0x1011, P("log"));
    auto dst = Make(FST_BINARY, P("moved"));
    src->Rename(dst.get(), &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(P("moved")), "x\ny\n");
    EXPECT_EQ(Get(P("log")), "");
    // The renamed copy is not writeable.
    EXPECT_FALSE(dst->Stat() & FSF_WRITEABLE);
}

TEST_F(FileIOBufferTest, TextOverGzip) {
    // 0x800: the file on disk is gzip of the translated text.
    Error e;
    // 0x3801 combines the CrLf line mode with a gzip file on disk; here the text is written one
    // byte at a time.
    auto w = Make(0x3801, P("gz"));
    WriteAll(w.get(), "a\nb\n", 1, &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    std::string cmd =
        "python3 -c \"import gzip,sys; "
        "sys.stdout.buffer.write(gzip.decompress(open(sys.argv[1],'rb').read()))\" " +
        P("gz") + " > " + P("plain");
    ASSERT_EQ(system(cmd.c_str()), 0);
    // After decompression outside the program, the file holds the translated text with "\r\n".
    EXPECT_EQ(Get(P("plain")), "a\r\nb\r\n");
    auto r = Make(0x3801, P("gz"));
    // Reading decompresses the file and translates the line ends back to "\n".
    EXPECT_EQ(ReadAll(r.get(), 3, &e), "a\nb\n");

    // 0xc00: a gzip stream written in is stored as translated plain text, and the digest
    // sees the content as it arrived.
    cmd =
        "printf 'x\\ny\\n' | python3 -c \"import gzip,sys; "
        "sys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read()))\" > " +
        P("in.gz");
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string gz = Get(P("in.gz"));
    Md5Digest md5;
    auto c = Make(0x3c01, P("text"));
    EXPECT_EQ(c->SetDigest(&md5), 0xc00);
    // Pieces of 5 bytes split the gzip header and body between writes.
    WriteAll(c.get(), gz, 5, &e);
    EXPECT_FALSE(e.Test()) << Text(e);
    EXPECT_EQ(Get(P("text")), "x\r\ny\r\n");
    StrBuf hex;
    md5.FinalHex(&hex);
    EXPECT_STREQ(hex.Text(), "1B5BB282B8F8792875E3C4203CFA9C57");  // MD5 of "x\ny\n"

    // Reading it back as a gzip stream would corrupt the stream: refused.
    Error re;
    // A file stored as plain text cannot be handed back as a gzip stream, so Open fails with this
    // message.
    c->Open(FOM_READ, &re);
    EXPECT_EQ(Text(re), "Text file '" + P("text") + "' cannot be read as a compressed stream.");
}

TEST_F(FileIOBufferTest, TemporaryFilesAreRemovedAtDelete) {
    // For each type, a temporary file marked for delete-on-close is written and then dropped
    // without Close. The file exists while the object lives and is gone once it is destroyed.
    for (int type : {0x1001, 0x300e, 0x100f, 0x0802, 0x0c02, 0x0011}) {
        std::string path;
        {
            Error e;
            auto f = FileSys::Create(type);
            f->MakeTempInTempDir(StrBuf(dir.c_str()));
            f->SetDeleteOnClose();
            path = f->Path().Text();
            f->Open(FOM_WRITE, &e);
            f->Write("x\n", 2, &e);
            EXPECT_FALSE(e.Test()) << type << ": " << Text(e);
            EXPECT_EQ(access(path.c_str(), F_OK), 0) << type;
        }
        EXPECT_NE(access(path.c_str(), F_OK), 0) << type;
    }
}

TEST_F(FileIOBufferTest, DetectTypeOfUnicodeText) {
    // The detection tunable is changed per case and restored at the end.
    int saved = Tunables::Get(TN_FILESYS_DETECTUTF8);
    std::string words;
    // 20 copies of "word " make 100 characters with 20 spaces, well above the one-in-forty limit.
    for (int i = 0; i < 20; ++i) words += "word ";
    std::string noSpace(200, 'a');
    auto utf16 = [](const std::string& ascii, bool big) {
        std::string s = big ? "\xfe\xff" : "\xff\xfe";
        // Each ASCII character becomes two bytes in the order the mark announces.
        for (char c : ascii) s += big ? std::string{'\0', c} : std::string{c, '\0'};
        return s;
    };
    struct Case {
        std::string content;
        int charset;
        int detect;
        int want;
    } cases[] = {
        {"\xef\xbb\xbf"
         "caf\xc3\xa9\n",
         0, 2, FST_UTF8},
        {"\xef\xbb\xbf"
         "caf\xc3\xa9\n",
         0, 1, FST_UTF8},
        {"\xef\xbb\xbf"
         "caf\xc3\xa9\n",
         0, 0, FST_TEXT},
        {"caf\xc3\xa9\n", 0, 2, FST_TEXT},
        {"caf\xc3\xa9\n", 1, 2, FST_UNICODE},
        {"caf\xc3\xa9\n", 1, 1, FST_UTF8},
        {"\xef\xbb\xbf"
         "bad\xff\n",
         0, 2, FST_TEXT},
        {utf16(words, false), 0, 2, FST_UTF16},
        {utf16(words, true), 0, 2, FST_UTF16},
        {utf16(noSpace, false), 0, 2, FST_BINARY},  // fewer than one space in 40 characters
    };
    for (const auto& c : cases) {
        Put(P("d"), c.content);
        Tunables::SetValue(TN_FILESYS_DETECTUTF8, c.detect);
        auto f = Make(FST_BINARY, P("d"));
        // contentCharset is set per case, because the cases expect different types for the same
        // bytes depending on it (FST_TEXT with 0, FST_UNICODE or FST_UTF8 with 1).
        f->contentCharset = c.charset;
        EXPECT_EQ(f->DetectType(), c.want)
            << c.content.substr(0, 12) << " " << c.charset << " " << c.detect;
    }
    Tunables::SetValue(TN_FILESYS_DETECTUTF8, saved);
}

}  // namespace
