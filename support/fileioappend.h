// FileIOAppend: an append-only text file (logs, journals) shared between processes. Every write
// goes to the end of the file under an exclusive byte-range lock, so appends never interleave.
#pragma once

#include <memory>

#include "support/fileiobuffer.h"

class FileIOAppend : public FileIOBuffer {
public:
    explicit FileIOAppend(LineType mode) : FileIOBuffer(mode) {}
    ~FileIOAppend() override;

    void Open(FileOpenMode mode, Error* e) override;
    void Write(const char* bytes, int n, Error* e) override;
    void Close(Error* e) override;
    void Rename(FileSys* target, Error* e) override;
    int64_t GetSize() override;
    int64_t GetCurrentSize() override { return GetSize(); }

private:
    // Writes bytes, each "\n" stored as "\r\n" in the text forms of the open modes.
};
