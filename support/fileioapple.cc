// FileIOApple, its splitter and fork handlers. All stream numbers are big-endian; lengths and
// offsets are computed in 64 bits and checked against the format's 32-bit fields.
#include "support/fileioapple.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/error.h"
#include "support/hostfacts.h"
#include "support/msgsupp.h"

namespace {

// Header magic values and the version word checked at offsets 0 and 4 of a stream; the splitter
// accepts either magic, and the combiner writes one of them back.
constexpr uint32_t kMagicSingle = 0x00051600, kMagicDouble = 0x00051607, kVersion = 0x00020000;
// The header is 26 bytes, and its last two bytes hold the entry count; each descriptor is 12 bytes
// holding an id, an offset and a length of four bytes each.
constexpr size_t kHeaderSize = 26, kDescriptorSize = 12;

// Reads four bytes as a big-endian number through unsigned char, so bytes of 0x80 and above are
// not sign-extended; the bytes 00 00 01 02 give 258.
uint32_t Get32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t)u[0] << 24 | (uint32_t)u[1] << 16 | (uint32_t)u[2] << 8 | u[3];
}

// Stores v as four big-endian bytes, the inverse of Get32.
void Put32(char* p, uint32_t v) {
    p[0] = (char)(v >> 24);
    p[1] = (char)(v >> 16);
    p[2] = (char)(v >> 8);
    p[3] = (char)v;
}

}  // namespace

// ---- DataFork ----

void DataFork::BeginEntry(uint32_t id, Error* e) {
    // Each data-fork entry opens the data file for writing; the id is not used, since this handler
    // only accepts id 1.
    dataFile->Open(FOM_WRITE, e);
}

void DataFork::WriteEntryData(const char* bytes, size_t n, Error* e) {
    dataFile->Write(bytes, (int)n, e);
}

void DataFork::EndEntry(Error* e) {
    dataFile->Close(e);
}

// ---- AppleForkCombine ----

AppleForkCombine::AppleForkCombine() {
    // The header starts zeroed with the double magic and the version; Finalize settles the magic
    // and the count in bytes 24 and 25.
    char header[kHeaderSize] = {};
    Put32(header, kMagicDouble);
    Put32(header + 4, kVersion);
    headerBytes.Set(header, kHeaderSize);
}

AppleForkCombine::~AppleForkCombine() = default;

// Appends a descriptor with only its id set. EndEntry fills the length by writing the last four
// bytes of headerBytes, and Finalize fills the offset, so entries must be begun and ended one at a
// time.
void AppleForkCombine::BeginEntry(uint32_t id, Error* e) {
    char descriptor[kDescriptorSize] = {};
    Put32(descriptor, id);
    headerBytes.Append(descriptor, kDescriptorSize);
    if (id == 1) hasDataFork = 1;
    // entryLength restarts for each entry, while dataTotal keeps the sum of all entries for the
    // size check in Finalize.
    entryLength = 0;
}

void AppleForkCombine::WriteEntryData(const char* bytes, size_t n, Error* e) {
    if (!n) return;
    // Memory holds at most kMemoryLimit bytes, however large the pieces that come in.
    if (!spillFile && entryData.Length() + n > kMemoryLimit) {
        spillFile = FileSys::Create(FST_BINARY);
        spillFile->MakeTempInTempDir(HostFacts::TempDirectory());
        spillFile->SetDeleteOnClose();
        spillFile->Open(FOM_WRITE, e);
        if (e->Test()) return;
        spillFile->Write(entryData.Text(), (int)entryData.Length(), e);
        entryData.Clear();
        if (e->Test()) return;
    }
    if (spillFile)
        spillFile->Write(bytes, (int)n, e);
    else
        entryData.Append(bytes, (uint32_t)n);
    entryLength += n;
    dataTotal += n;
}

void AppleForkCombine::EndEntry(Error* e) {
    // The descriptor count is derived from headerBytes: after two entries it holds 26 + 24 bytes,
    // giving 2. With no entry begun there is no length field to fill.
    size_t count = (headerBytes.Length() - kHeaderSize) / kDescriptorSize;
    if (!count) return;
    // A length that does not fit its field is caught when the stream is rebuilt.
    Put32(headerBytes.Value() + headerBytes.Length() - 4,
          (uint32_t)std::min<uint64_t>(entryLength, UINT32_MAX));
    ++entryCount;
}

// Lays the entries' data out back to back after the descriptors and writes each offset. Two
// entries of 10 and 20 bytes get offsets 50 and 60, and the stream ends at 80, which must fit in
// 32 bits.
void AppleForkCombine::Finalize(Error* e) {
    size_t count = (headerBytes.Length() - kHeaderSize) / kDescriptorSize;
    uint64_t offset = kHeaderSize + kDescriptorSize * (uint64_t)count;
    if (offset + dataTotal > UINT32_MAX) {
        e->Set(MsgSupp::AppleTooLarge);
        return;
    }
    char* h = headerBytes.Value();
    for (size_t i = 0; i < count; ++i) {
        char* d = h + kHeaderSize + i * kDescriptorSize;
        Put32(d + 4, (uint32_t)offset);
        offset += Get32(d + 8);
    }
    // The entry count is stored big-endian in the last two header bytes.
    h[24] = (char)(count >> 8);
    h[25] = (char)count;
    // A stream holding entry 1 gets the single magic; any other stream gets the double magic.
    Put32(h, hasDataFork ? kMagicSingle : kMagicDouble);
    // The temporary file is reopened for reading so that Read can take the data from it.
    if (spillFile) {
        spillFile->Close(e);
        if (!e->Test()) spillFile->Open(FOM_READ, e);
    }
}

// The first call finalizes the header; after that, entryLength serves as the read position. It
// walks headerBytes in state 1, then the data in the temporary file or in entryData in state 2,
// until nothing is left in state 3.
int AppleForkCombine::Read(char* buffer, int n, Error* e) {
    if (n <= 0) return 0;
    if (readState == 0) {
        Finalize(e);
        if (e->Test()) return -1;
        readState = 1;
        entryLength = 0;
    }
    size_t done = 0;
    // Fills the caller's buffer across the header/data boundary within one call, so a short return
    // means the stream has ended.
    while (done < (size_t)n && readState != 3) {
        size_t room = (size_t)n - done;
        if (readState == 1) {
            size_t k = std::min<size_t>(room, headerBytes.Length() - entryLength);
            memcpy(buffer + done, headerBytes.Text() + entryLength, k);
            entryLength += k;
            done += k;
            if (entryLength == headerBytes.Length()) {
                readState = 2;
                entryLength = 0;
            }
        } else if (spillFile) {
            int got = spillFile->Read(buffer + done, (int)room, e);
            if (got < 0) return -1;
            if (got == 0) readState = 3;
            done += (size_t)got;
        } else {
            size_t k = std::min<size_t>(room, entryData.Length() - entryLength);
            memcpy(buffer + done, entryData.Text() + entryLength, k);
            entryLength += k;
            done += k;
            if (!k) readState = 3;
        }
    }
    return (int)done;
}

// ---- AppleSplit ----

void AppleSplit::AddHandler(AppleFork* fork) {
    // Handlers beyond kMaxHandlers are dropped without an error; handlers added earlier are tried
    // first in Write.
    if (handlerCount < kMaxHandlers) handlers[handlerCount++] = fork;
}

// Also drops the handlers, so Open adds them again after every reset.
void AppleSplit::Reset() {
    handlerCount = 0;
    collected.Clear();
    wanted = kHeaderSize;
    entryCount = index = 0;
    current = nullptr;
    state = 0;
}

// A state machine fed in arbitrary pieces. States 0 and 1 gather the 26-byte header and then 12
// bytes per descriptor into collected. State 2 picks the handler for the next descriptor, and
// state 3 passes exactly that entry's length to it, with wanted counting the bytes still due. Each
// entry's data is taken to follow the previous one in descriptor order; the offsets in the
// descriptors are not read.
void AppleSplit::Write(const char* bytes, size_t n, Error* e) {
    for (;;) {
        if (e->Test()) return;
        if (state == 2) {
            // After the last entry, any further byte makes the stream corrupt.
            if (index == entryCount) {
                if (n) e->Set(MsgSupp::AppleCorrupted);
                return;
            }
            const char* d = collected.Text() + index * kDescriptorSize;
            uint32_t id = Get32(d);
            wanted = Get32(d + 8);
            current = nullptr;
            // The first handler whose WantsEntry accepts the id gets the entry. In write mode,
            // DataFork is added before the combiner, so it takes entry 1 and the combiner takes
            // every other entry.
            for (int i = 0; i < handlerCount && !current; ++i)
                if (handlers[i]->WantsEntry(id)) current = handlers[i];
            if (!current) {
                e->Set(MsgSupp::AppleNoHandler);
                return;
            }
            current->BeginEntry(id, e);
            state = 3;
            // A zero-length entry is begun and ended at once, without waiting for more input.
            if (!wanted) {
                current->EndEntry(e);
                ++index;
                state = 2;
            }
            continue;
        }
        if (!n) return;
        // take never exceeds what the current state still needs, so bytes past a state's end are
        // left for the next pass of the loop.
        size_t take = (size_t)std::min<uint64_t>(wanted, n);
        if (state == 3) {
            current->WriteEntryData(bytes, take, e);
        } else {
            collected.Append(bytes, (uint32_t)take);
        }
        bytes += take;
        n -= take;
        wanted -= take;
        if (wanted) continue;
        if (state == 0) {
            const char* h = collected.Text();
            uint32_t magic = Get32(h);
            // Bytes 24 and 25 of 00 03 give three entries and 36 descriptor bytes to gather next.
            entryCount = (uint32_t)(unsigned char)h[24] << 8 | (unsigned char)h[25];
            if (Get32(h + 4) != kVersion || (magic != kMagicSingle && magic != kMagicDouble) ||
                entryCount > kMaxEntries) {
                e->Set(MsgSupp::AppleBadHeader);
                return;
            }
            collected.Clear();
            wanted = kDescriptorSize * entryCount;
            // A header with no entries skips the descriptor state.
            state = wanted ? 1 : 2;
            index = 0;
        } else if (state == 1) {
            // collected now holds all the descriptors, and index walks them from the first.
            index = 0;
            state = 2;
        } else {
            current->EndEntry(e);
            ++index;
            state = 2;
        }
    }
}

void AppleSplit::Finish(Error* e) {
    if (e->Test()) return;
    // A stream cut inside an entry still ends that entry at its handler, which closes the data
    // file for DataFork, before the error is set.
    if (state == 3) {
        current->EndEntry(e);
        e->Set(MsgSupp::ApplePremature);
        return;
    }
    // A stream that stopped inside its header or descriptors lost its entries: say so.
    bool cut = (state == 0 && collected.Length()) || state == 1;
    Reset();
    if (cut) e->Set(MsgSupp::ApplePremature);
}

// ---- FileIOApple ----

FileIOApple::FileIOApple()
    : splitter(std::make_unique<AppleSplit>()),
      combiner(std::make_unique<AppleForkCombine>()),
      dataFile(FileSys::Create(FST_BINARY)),
      headerFile(FileSys::Create(FST_BINARY)) {}

FileIOApple::~FileIOApple() {
    Cleanup();
}

void FileIOApple::SetFilePaths(const StrPtr& path) {
    if (fileType & FST_M_EXEC) {
        // Executable: the data file is made with owner execute at Close.
        dataFile = FileSys::Create(FST_BINARY | FST_M_EXEC);
        // The replacement file is a new object, so it needs the confinement set again.
        dataFile->SetConfinement(confinement);
    }
    dataFile->SetPath(path);
    // "%" and the last component, in the same directory.
    const char* slash = (const char*)memrchr(path.Text(), '/', path.Length());
    // Everything up to and including the last slash is kept. For "a/b/c", dirLength is 4 and the
    // header path is "a/b/%c"; a path without a slash gives "%c".
    uint32_t dirLength = slash ? (uint32_t)(slash - path.Text()) + 1 : 0;
    StrBuf header;
    header.Append(path.Text(), dirLength);
    header.Append("%");
    header.Append(path.Text() + dirLength, path.Length() - dirLength);
    headerFile->SetPath(header);
}

void FileIOApple::SetConfinement(std::shared_ptr<const PathConfinement> c) {
    // The two files are what the operations act on: each checks the roots where it acts.
    dataFile->SetConfinement(c);
    headerFile->SetConfinement(c);
    FileIO::SetConfinement(std::move(c));
}

void FileIOApple::SetPathChecked(const StrPtr& path, Error* e) {
    FileIO::SetPathChecked(path, e);
    SetFilePaths(path);
}

void FileIOApple::SetPath(const StrPtr& path) {
    FileIO::SetPath(path);
    SetFilePaths(path);
}

void FileIOApple::Open(FileOpenMode mode, Error* e) {
    openMode = mode;
    splitter->Reset();
    // A fresh combiner is made for each open, since it holds one-shot read state and any temporary
    // file from earlier use.
    combiner = std::make_unique<AppleForkCombine>();
    dataFork.reset();
    // Writing only arms the handlers. The data file is opened when entry 1 arrives, and the header
    // file only at Close.
    if (mode != FOM_READ) {
        for (FileSys* f : {dataFile.get(), headerFile.get()}) {
            f->perms = perms;
            f->modTime = modTime;
        }
        dataFork = std::make_unique<DataFork>(dataFile.get());
        splitter->AddHandler(dataFork.get());
        splitter->AddHandler(combiner.get());
        isOpen = true;
        return;
    }

    // Reading rebuilds a stream. The header file is split into the combiner alone, which keeps
    // every entry, and then the data file is added as entry 1 if the header had none.
    splitter->AddHandler(combiner.get());
    Error oe;
    headerFile->Open(FOM_READ, &oe);
    if (oe.Test()) {
        *e = oe;
        e->Set(MsgSupp::AppleReadHeader);
        return;
    }
    int size = BufferSize();
    auto buf = std::make_unique<char[]>((size_t)size);
    int n;
    while (!e->Test() && (n = headerFile->Read(buf.get(), size, e)) > 0)
        splitter->Write(buf.get(), (size_t)n, e);
    Error ce;
    // The header file's close error goes to its own Error and does not fail the open.
    headerFile->Close(&ce);
    splitter->Finish(e);
    if (e->Test()) return;
    if (!combiner->HasDataFork()) {
        dataFile->Open(FOM_READ, &oe);
        if (oe.Test()) {
            *e = oe;
            e->Set(MsgSupp::AppleReadData);
            return;
        }
        // Adding entry 1 here sets hasDataFork, so the rebuilt stream gets the single magic.
        combiner->BeginEntry(1, e);
        while (!e->Test() && (n = dataFile->Read(buf.get(), size, e)) > 0)
            combiner->WriteEntryData(buf.get(), (size_t)n, e);
        combiner->EndEntry(e);
        dataFile->Close(&ce);
        if (e->Test()) return;
    }
    isOpen = true;
}

void FileIOApple::Write(const char* bytes, int n, Error* e) {
    if (!isOpen || openMode == FOM_READ || n <= 0) return;
    splitter->Write(bytes, (size_t)n, e);
}

int FileIOApple::Read(char* buffer, int n, Error* e) {
    if (!isOpen || openMode != FOM_READ) return 0;
    return combiner->Read(buffer, n, e);
}

void FileIOApple::Close(Error* e) {
    if (!isOpen) return;
    isOpen = false;
    // openMode is reset before any work, so a failed close still leaves the object closed.
    int mode = openMode;
    openMode = FOM_READ;
    if (mode == FOM_READ) return;
    // The stream must be whole before its header file is written: a cut entry would leave a
    // header that describes bytes it does not hold.
    splitter->Finish(e);
    // On a failed stream, the data file is still closed with its error discarded, and no header
    // file is written.
    if (e->Test()) {
        Error ce;
        dataFile->Close(&ce);
        return;
    }
    Error oe;
    headerFile->Open(FOM_WRITE, &oe);
    if (oe.Test()) {
        *e = oe;
        e->Set(MsgSupp::AppleWriteHeader);
        return;
    }
    int size = BufferSize();
    auto buf = std::make_unique<char[]>((size_t)size);
    int n;
    // The header file receives the combiner's stream. In write mode that stream lacks entry 1,
    // which DataFork took, so it carries the double magic.
    while (!e->Test() && (n = combiner->Read(buf.get(), size, e)) > 0)
        headerFile->Write(buf.get(), n, e);
    Error ce;
    // A close error is reported only when the copy succeeded, so the first error is the one kept.
    headerFile->Close(e->Test() ? &ce : e);
}

int FileIOApple::Stat() {
    // The flags of both files are combined, so either file existing makes the pair exist.
    return dataFile->Stat() | headerFile->Stat();
}

int FileIOApple::StatErrno() const {
    // Nothing is there when neither part is; a part that could not be examined tells why.
    const int data = dataFile->StatErrno();
    const int header = headerFile->StatErrno();
    // Data ENOENT with header EACCES gives EACCES, both ENOENT gives ENOENT, and only one part
    // missing gives 0.
    if (data && data != ENOENT && data != ENOTDIR) return data;
    if (header && header != ENOENT && header != ENOTDIR) return header;
    return data && header ? data : 0;
}

int64_t FileIOApple::StatModeTime() {
    // The later of the two files' times stands for the pair.
    return std::max(dataFile->StatModeTime(), headerFile->StatModeTime());
}

FileTimeFine FileIOApple::StatModeTimeFine() {
    FileTimeFine a = dataFile->StatModeTimeFine();
    FileTimeFine b = headerFile->StatModeTimeFine();
    return (b.seconds > a.seconds || (b.seconds == a.seconds && b.nanoseconds > a.nanoseconds)) ? b
                                                                                                : a;
}

void FileIOApple::Chmod(int perm, Error* e) {
    // Both calls share e, so a header failure does not stop the data file from being changed.
    headerFile->Chmod(perm, e);
    dataFile->Chmod(perm, e);
}

void FileIOApple::ChmodTimeTo(int64_t seconds, Error* e) {
    static_cast<FileIO*>(headerFile.get())->ChmodTimeTo(seconds, e);
    static_cast<FileIO*>(dataFile.get())->ChmodTimeTo(seconds, e);
}

void FileIOApple::ChmodTimeFine(const FileTimeFine& t, Error* e) {
    headerFile->ChmodTimeFine(t, e);
    dataFile->ChmodTimeFine(t, e);
}

void FileIOApple::Truncate(Error* e) {
    headerFile->Truncate(e);
    dataFile->Truncate(e);
}

void FileIOApple::Unlink(Error* e) {
    // A data file without its header file is still removed, without a complaint about the header.
    if (headerFile->Stat() & (FSF_EXISTS | FSF_SYMLINK)) headerFile->Unlink(e);
    dataFile->Unlink(e);
}

bool FileIOApple::HasOnlyPermissions() {
    return headerFile->HasOnlyPermissions() && dataFile->HasOnlyPermissions();
}

void FileIOApple::Rename(FileSys* target, Error* e) {
    // A target of another class gets a temporary FileIOApple on its path, so both destination
    // names, "name" and "%name", are derived there.
    auto* apple = dynamic_cast<FileIOApple*>(target);
    std::unique_ptr<FileIOApple> temporary;
    if (!apple) {
        temporary = std::make_unique<FileIOApple>();
        temporary->SetPath(target->Path());
        apple = temporary.get();
    }
    // The header file moves first; if that move fails, the data file stays where it is.
    headerFile->Rename(apple->headerFile.get(), e);
    if (e->Test()) return;
    dataFile->Rename(apple->dataFile.get(), e);
    ClearDeleteOnClose();
}
