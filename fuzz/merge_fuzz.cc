// Fuzz target of the merge writers: a merge as the server streams it (file type, marker names,
// then chunks with their bits) written beside a workspace file, closed, decided and selected. For
// plain text without conversion the files written are compared with what the chunks say: base,
// theirs and the result with its markers, and the chunk counts.
// Byte 0: bits 0-1 the kind (two-way, three-way, no base, three-way); bit 2 shows all; bits 3-5
// the content character set (none, or a converter from UTF-8 to one of seven); bit 6 the mode
// of the automatic decision (auto or force). Then one line with the file type code, one line
// with the base, theirs and yours names (or the base digest of a two-way merge) separated by
// tabs, then the chunks: bits, 0x00, data, 0x00, and again.
#include <memory>
#include <string>
#include <string_view>

#include "client/clientfile.h"
#include "client/clientmerge.h"
#include "client/clientuser.h"
#include "fuzzbudget.h"
#include "fuzzinput.h"
#include "support/charsetapi.h"
#include "support/charsetcvt.h"
#include "support/error.h"
#include "support/filesys.h"
#include "support/strutil.h"
#include "support/tunables.h"

namespace {

class QuietUser : public ClientUser {
public:
    void Message(Error*) override {}
    void HandleError(Error*) override {}
};

// What the chunks put into base, theirs and the result of a three-way merge, and its counts,
// worked out here again: markers where the bits change, data by its bits.
struct Expected {
    std::string base, theirs, result;
    int yours = 0, theirsCount = 0, both = 0, conflicts = 0;

    void Add(std::string_view bitsText, std::string_view data, bool showAll,
             const std::string (&markers)[5]) {
        int bits = 0;
        int64_t v = 0;
        if (StrUtil::ParseInt64Strict(std::string(bitsText).c_str(), v) && v >= 0 && v <= 0xffff)
            bits = int(v);
        if (previous && previous != bits) {
            int marker = 0;  // original
            switch (bits) {
                case 10:
                    ++theirsCount, marker = 1;
                    break;
                case 26:
                    marker = 1;
                    break;
                case 12:
                    ++yours, marker = 2;
                    break;
                case 28:
                    marker = 2;
                    break;
                case 14:
                    ++both, marker = 3;
                    break;
                case 15:
                    marker = 4;
                    break;
                case 17:
                    ++conflicts;
                    break;
            }
            if (showAll || (bits & 16) || (bits == 15 && (previous & 16))) {
                if (lacksNewline) result += '\n';
                result += markers[marker] + "\n";
                ++markersWritten;
            }
        }
        previous = bits;
        if (data.empty()) return;
        if (bits & 1) base += data;
        if (bits & 2) theirs += data;
        if ((bits & 8) || showAll || bits == 17) result += data;
        lacksNewline = data.back() != '\n';
    }

    int previous = 0;
    int markersWritten = 0;
    bool lacksNewline = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The smallest file buffer: short inputs then cross buffer boundaries too.
    Tunables::SetValue(TN_FILESYS_BUFSIZE, 4096);
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    // The CPU an input may take: inputs of the size fuzzed take under 0.1 s under the sanitizers,
    // and a busy machine adds up to 2 s to the CPU time of one.
    fuzz::Budget budget(10000);
    std::string_view rest = in.rest;
    const StrBuf typeText(fuzz::View(fuzz::Take(rest, "\n")));
    std::string_view namesLine = fuzz::Take(rest, "\n");
    const int kind = in.flags & 3 ? (in.flags & 3) == 2 ? 2 : 1 : 0;
    const bool showAll = in.flags & 4;
    static const char* const charsets[] = {nullptr,    "iso8859-1", "shiftjis", "utf16",
                                           "utf8-bom", "utf32",     "cp936",    "eucjp"};
    const char* charsetName = charsets[(in.flags >> 3) & 7];
    const int mode = in.flags & 64 ? CMF_FORCE : CMF_AUTO;

    // The type as the merge services read it: a bad code still gives a type (older servers).
    Error te;
    const FileSysType type = ParseFileType(&typeText, &te);
    std::unique_ptr<CharSetCvt> cvt;
    int charset = 0;
    if (charsetName) {
        charset = CharSetApi::Lookup(charsetName);
        cvt = CharSetCvt::Create(CharSetApi::Lookup("utf8"), charset);
    }

    const std::string workspace = fuzz::ProcessDir() / "ws";
    fuzz::PutFile(workspace, "my version\n");
    QuietUser ui;
    std::unique_ptr<ClientMerge> merge = ClientMerge::Create(&ui, type, type, type, type, kind);
    FUZZ_CHECK(merge, "no merge object");
    std::string names[3];
    for (std::string& n : names) n = fuzz::Take(namesLine, "\t");
    if (kind == 0 && !names[0].empty()) merge->SetDigest(fuzz::View(names[0]));
    const StrBuf base(fuzz::View(names[0])), theirs(fuzz::View(names[1])),
        yours(fuzz::View(names[2]));
    merge->SetNames(&base, &theirs, &yours);
    if (showAll) merge->SetShowAll();

    Error e;
    merge->Open(StrBuf(workspace.c_str()), &e, cvt.get(), charset);
    const bool checked = kind != 0 && !e.Test() && type == FST_TEXT && !cvt;
    const std::string markers[5] = {">>>> ORIGINAL " + names[0], "==== THEIRS " + names[1],
                                    "==== YOURS " + names[2],
                                    "==== BOTH " + names[1] + " " + names[2], "<<<<"};
    Expected want;
    while (!e.Test() && !rest.empty()) {
        std::string_view bits = fuzz::Take(rest, std::string_view("\0", 1));
        std::string_view chunk = fuzz::Take(rest, std::string_view("\0", 1));
        const StrBuf bitsText(fuzz::View(bits));
        merge->Write(fuzz::View(chunk), bits.empty() ? nullptr : &bitsText, &e);
        want.Add(bits, chunk, showAll, markers);
    }
    Error ce;
    merge->Close(&ce);

    if (checked && !ce.Test()) {
        FUZZ_CHECK(fuzz::GetFile(merge->GetBaseFile()->Path().Text()) == want.base,
                   "base file differs");
        FUZZ_CHECK(fuzz::GetFile(merge->GetTheirFile()->Path().Text()) == want.theirs,
                   "theirs file differs");
        FUZZ_CHECK(fuzz::GetFile(merge->GetResultFile()->Path().Text()) == want.result,
                   "result file differs");
        FUZZ_CHECK(
            merge->GetYourChunks() == want.yours && merge->GetTheirChunks() == want.theirsCount &&
                merge->GetBothChunks() == want.both && merge->GetConflictChunks() == want.conflicts,
            "chunk counts differ");
        FUZZ_CHECK(!merge->GetMergeDigest() == (want.conflicts || want.markersWritten),
                   "a merge digest where conflicts or markers are");
    }
    if (!e.Test() && !ce.Test()) {
        MergeStatus status = merge->AutoResolve(mode);
        merge->IsAcceptable();
        merge->DetectResolve();
        Error se;
        merge->Select(status, &se);
    }
    return 0;
}
