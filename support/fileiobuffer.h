// FileIOBuffer: the buffered text file. Reads and writes go through one block of
// "filesys.bufsize" bytes that translates line endings between the file's form (raw, CR, CRLF
// or mixed) and the "\n" form the rest of the system uses.
#pragma once

#include <memory>

#include "support/fileiocompress.h"

class FileIOBuffer : public FileIOCompress {
public:
    explicit FileIOBuffer(LineType mode);
    ~FileIOBuffer() override;

    // The line-ending mode of a file-type code: its 0xf000 field.
    static LineType LineModeOf(FileSysType type);

    void SetBufferSize(int size) override;
    int SetDigest(Md5Digest* digest) override;
    void Open(FileOpenMode mode, Error* e) override;
    void Write(const char* bytes, int n, Error* e) override;
    int Read(char* buffer, int n, Error* e) override;
    void Close(Error* e) override;
    void Seek(int64_t offset, Error* e) override;
    int64_t Tell() override;
    int ReadLine(StrBuf* out, Error* e) override;

    // Writes the pending bytes to the file.
    virtual void FlushBuffer(Error* e);
    // Refills textBuffer and sets avail (0 at end of file).
    virtual void FillBuffer(Error* e);

    LineType GetLineMode() const { return lineMode; }

protected:
    void WriteDecompressed(const char* bytes, size_t n, bool final, Error* e) override;
    // The translating writer: "\n" into the file's line ending, through textBuffer.
    void TranslateWrite(const char* bytes, size_t n, Error* e);
    // Writes file-side bytes: compressed in mode 1, plain otherwise.
    void WriteOut(const char* bytes, size_t n, Error* e);
    void ResetBuffer();
    bool BothCompressionBits() const { return (fileType & FST_C_MASK) == FST_C_GUNZIP; }

    LineType lineMode;
    std::unique_ptr<char[]> textBuffer;
    size_t bufSize = 0;
    size_t cursor = 0;        // offset of the next unread byte
    size_t avail = 0;         // bytes not yet handed to the reader
    size_t pendingBytes = 0;  // bytes not yet written to the file
    bool lastWasCr = false;   // the last byte handed to the reader was a carriage return
    bool owedLf = false;      // CRLF writing: the "\n" of a pair is still to be stored
    Md5Digest* inflateDigest = nullptr;
};
