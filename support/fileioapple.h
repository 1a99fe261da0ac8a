// FileIOApple: a file with Macintosh forks, exchanged as one AppleSingle/AppleDouble stream but
// stored as two plain files: the data fork in "name" and every other entry in an AppleDouble
// header file "%name" beside it. With the stream splitter and the fork handlers it drives.
#pragma once

#include <cstdint>
#include <memory>

#include "support/fileio.h"

// A receiver of the entries of a stream being split.
class AppleFork {
public:
    virtual ~AppleFork() = default;
    virtual bool WantsEntry(uint32_t id) = 0;
    virtual void BeginEntry(uint32_t id, Error* e) = 0;
    virtual void WriteEntryData(const char* bytes, size_t n, Error* e) = 0;
    virtual void EndEntry(Error* e) = 0;
};

// Writes the data fork (entry 1) into the data file.
class DataFork : public AppleFork {
public:
    explicit DataFork(FileSys* file) : dataFile(file) {}
    bool WantsEntry(uint32_t id) override { return id == 1; }
    void BeginEntry(uint32_t id, Error* e) override;
    void WriteEntryData(const char* bytes, size_t n, Error* e) override;
    void EndEntry(Error* e) override;

private:
    FileSys* dataFile;
};

// Collects every entry and rebuilds one stream from them. Entry data stays in memory up to
// 102400 bytes and moves to a temporary file beyond that.
class AppleForkCombine : public AppleFork {
public:
    AppleForkCombine();
    ~AppleForkCombine() override;

    bool WantsEntry(uint32_t id) override { return true; }
    void BeginEntry(uint32_t id, Error* e) override;
    void WriteEntryData(const char* bytes, size_t n, Error* e) override;
    void EndEntry(Error* e) override;

    // Hands out the rebuilt stream; 0 at its end, -1 on error.
    int Read(char* buffer, int n, Error* e);
    bool HasDataFork() const { return hasDataFork != 0; }
    // The temporary file's path while one exists (for tests and diagnostics).
    const FileSys* SpillFile() const { return spillFile.get(); }

    static constexpr size_t kMemoryLimit = 102400;

private:
    void Finalize(Error* e);

    StrBuf headerBytes;
    StrBuf entryData;
    int entryCount = 0;
    uint64_t entryLength = 0;  // bytes of the current entry, then the read position
    uint64_t dataTotal = 0;
    int hasDataFork = 0;
    std::unique_ptr<FileSys> spillFile;
    int readState = 0;  // 0 not started, 1 header, 2 data, 3 done
};

// Takes an AppleSingle/AppleDouble stream apart and hands each entry to the first handler that
// wants it.
class AppleSplit {
public:
    static constexpr int kMaxHandlers = 5;
    static constexpr uint32_t kMaxEntries = 1000;

    void AddHandler(AppleFork* fork);
    void Write(const char* bytes, size_t n, Error* e);
    // Ends the stream: an entry cut short is an error. Then the splitter is reset.
    void Finish(Error* e);
    void Reset();

private:
    AppleFork* handlers[kMaxHandlers] = {};
    int handlerCount = 0;
    StrBuf collected;
    uint64_t wanted = 26;
    uint32_t entryCount = 0;
    uint32_t index = 0;
    AppleFork* current = nullptr;
    int state = 0;  // 0 header, 1 descriptors, 2 between entries, 3 inside an entry
};

class FileIOApple : public FileIO {
public:
    FileIOApple();
    ~FileIOApple() override;

    void SetPathChecked(const StrPtr& path, Error* e) override;
    void SetPath(const StrPtr& path) override;
    void SetConfinement(std::shared_ptr<const PathConfinement> c) override;

    void Open(FileOpenMode mode, Error* e) override;
    void Write(const char* bytes, int n, Error* e) override;
    int Read(char* buffer, int n, Error* e) override;
    void Close(Error* e) override;

    int Stat() override;
    int StatErrno() const override;
    bool StatIsOfPath() const override { return false; }
    int64_t StatModeTime() override;
    FileTimeFine StatModeTimeFine() override;
    void Chmod(int perm, Error* e) override;
    void ChmodTimeTo(int64_t seconds, Error* e) override;
    void ChmodTimeFine(const FileTimeFine& t, Error* e) override;
    void Truncate(int64_t length, Error* e) override {}
    void Truncate(Error* e) override;
    void Unlink(Error* e) override;
    void Rename(FileSys* target, Error* e) override;
    bool HasOnlyPermissions() override;

    const StrPtr& HeaderPath() const { return headerFile->Path(); }

private:
    void SetFilePaths(const StrPtr& path);

    std::unique_ptr<AppleSplit> splitter;
    std::unique_ptr<AppleForkCombine> combiner;
    std::unique_ptr<DataFork> dataFork;
    std::unique_ptr<FileSys> dataFile;
    std::unique_ptr<FileSys> headerFile;
    bool isOpen = false;
};
