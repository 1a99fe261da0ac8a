// Writing and reading back 256 MiB through FileIOBinary and through a text file in LF mode, next
// to plain write(2)/read(2) of the same bytes in 64 KiB pieces, in pairs of runs that go first by
// turns; the bytes read back are checked against those written (aim for binary: 0.9 or more).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratioreporter.h"
#include "bench/scratch.h"
#include "support/error.h"
#include "support/filesys.h"

namespace {

constexpr size_t kTotal = 256u << 20;
constexpr size_t kPiece = 64u << 10;

// One 64 KiB piece, written 4,096 times to make the 256 MiB: lowercase letters, with a newline
// wherever x % 61 is 0 (about one byte in 61), so the text file has line ends to handle.
const std::vector<char>& Data() {
    static const std::vector<char> data = [] {
        std::vector<char> v(kPiece);
        uint32_t x = 2463534242u;
        for (auto& c : v) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = (char)('a' + x % 26);
            if (x % 61 == 0) c = '\n';
        }
        return v;
    }();
    return data;
}

// Uses TMPDIR when it is set and not empty, else /tmp; the process id in the name keeps runs of
// two processes from sharing a file.
std::string PathFor(const char* name) {
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/z8_fileio_bench_" + name + "_" +
           std::to_string(getpid());
}

// Whether a piece read back holds the bytes written.
bool Same(const std::vector<char>& in, size_t n) {
    // Every piece written is the same Data(), so each read must return a whole piece equal to it;
    // a short read counts as a difference.
    return n == kPiece && std::memcmp(in.data(), Data().data(), kPiece) == 0;
}

bench::Timing PlainWriteRead(bool& same) {
    const std::string path = PathFor("plain");
    std::vector<char> in(kPiece);
    bench::Stopwatch clock;
    bool ok = true;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (size_t done = 0; done < kTotal && ok; done += kPiece)
        ok = write(fd, Data().data(), kPiece) == (ssize_t)kPiece;
    // close is called before ok is tested, so it runs even after a failed write, and a failed
    // close spoils the run.
    ok = close(fd) == 0 && ok;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t got = 0;
    same = true;
    ssize_t n;
    // Reads until read returns 0 at the end of the file or -1 on an error.
    while ((n = read(fd, in.data(), kPiece)) > 0) {
        got += (size_t)n;
        same = same && Same(in, size_t(n));
    }
    close(fd);
    bench::Timing t = clock.Stop();
    // Removed after the clock stops, so the unlink is not timed.
    unlink(path.c_str());
    // A file that came back short fails the check even when every piece read matched.
    same = same && got == kTotal;
    return ok ? t : bench::Timing{};
}

bench::Timing FileWriteRead(FileSysType type, const char* name, bool& same) {
    const std::string path = PathFor(name);
    std::vector<char> in(kPiece);
    auto f = FileSys::Create(type);
    f->SetPath(StrBuf(path.c_str()));
    Error e;
    bench::Stopwatch clock;
    // The one Error gathers the open, the writes, the close and the read; the write loop stops at
    // the first error, and any error at the end gives a default Timing in place of the measured
    // one.
    f->Open(FOM_WRITE, &e);
    for (size_t done = 0; done < kTotal && !e.Test(); done += kPiece)
        f->Write(Data().data(), (int)kPiece, &e);
    f->Close(&e);
    f->Open(FOM_READ, &e);
    size_t got = 0;
    same = true;
    int n;
    while ((n = f->Read(in.data(), (int)kPiece, &e)) > 0) {
        got += (size_t)n;
        same = same && Same(in, size_t(n));
    }
    f->Close(&e);
    bench::Timing t = clock.Stop();
    f->Unlink(nullptr);
    same = same && got == kTotal;
    return e.Test() ? bench::Timing{} : t;
}

void Compare(const char* label, FileSysType type, const char* name, const char* aim) {
    // Each flag is left as the last run of its side set it.
    bool ours = false, theirs = false;
    bench::PairedRuns runs(name, "write(2)/read(2)");
    runs.Run(
        bench::PairsOr(7), [&] { return FileWriteRead(type, name, ours); },
        [&] { return PlainWriteRead(theirs); });
    runs.Note(std::string("checked: the bytes read back ") +
              (ours && theirs ? "equal those written on both sides" : "DIFFER"));
    runs.Print(label, aim);
}

}  // namespace

int main() {
    bench::UseScratch("fileio_bench");
    bench::PrintMachine("fileio_bench: the file classes against write(2)/read(2)");
    // Builds the piece before any run, so the first timing does not pay for it.
    Data();
    Compare("fileio, writing and reading back 256 MiB, binary file", FST_BINARY, "FileIOBinary",
            " (aim >= 0.9)");
    Compare("fileio, writing and reading back 256 MiB, text file with LF line ends",
            FST_TEXT | FST_L_LF, "text LF", "");
    return 0;
}
