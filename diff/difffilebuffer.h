// DiffFileBuffer: the block reader under a diff sequence. The file is read once in blocks of
// the file layer's buffer size while it is split into tokens, and read again (by seeking, inside
// the block when it can) only where two tokens' bytes must be compared or copied to the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "support/error.h"

class FileSys;

class DiffFileBuffer {
public:
    // Reads through an open file object; the object is borrowed and must outlive the buffer.
    explicit DiffFileBuffer(FileSys* file);
    DiffFileBuffer(const DiffFileBuffer&) = delete;
    DiffFileBuffer& operator=(const DiffFileBuffer&) = delete;

    // The bytes available at the cursor without reading, after reading a block when there are
    // none; 0 at the end of the input (or after a read failure).
    size_t Avail(const char** p) {
        if (cursor == dataEnd && !Fill()) return 0;
        *p = cursor;
        return size_t(dataEnd - cursor);
    }
    void Advance(size_t n) { cursor += n; }

    // The next byte, or -1 at the end of the input.
    int Get() {
        if (cursor == dataEnd && !Fill()) return -1;
        return static_cast<unsigned char>(*cursor++);
    }

    // Moves the cursor to a file offset: inside the block when the offset is in it, else the
    // file is positioned there and the block emptied.
    void Seek(int64_t offset);
    // The file offset of the cursor.
    int64_t Tell() const { return endOffset - (dataEnd - cursor); }

    // The size the file had when it was opened; after a read failure, where the input ended.
    int64_t FileSize() const { return fileSize; }
    // The first read or seek failure; it ends the input where it happened.
    const Error& ReadError() const { return readError; }

private:
    // Reads the next block at the cursor; false at the end of the input.
    bool Fill();

    std::unique_ptr<char[]> buffer;
    char* dataEnd = nullptr;
    char* cursor = nullptr;
    int64_t fileSize = 0;
    int64_t endOffset = 0;  // the file offset of dataEnd
    size_t bufferSize = 0;
    FileSys* file;
    Error readError;
};
