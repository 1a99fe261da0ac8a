// FileIOCompress: the binary file whose content is gzip on one side. Mode 1 (type 0x800) keeps
// the file gzip-compressed on disk and reads and writes plain bytes; mode 2 (type 0xc00) keeps
// a plain file on disk and hands out and takes in a gzip stream.
#pragma once

#include <memory>

#include "support/fileio.h"

class GzipStream;

class FileIOCompress : public FileIOBinary {
public:
    FileIOCompress();
    ~FileIOCompress() override;

    void Open(FileOpenMode mode, Error* e) override;
    void Write(const char* bytes, int n, Error* e) override;
    int Read(char* buffer, int n, Error* e) override;
    void Close(Error* e) override;
    void Seek(int64_t offset, Error* e) override;
    int64_t Tell() override;

    // The number of bytes that Read delivers over the whole file; -1 when it cannot be told.
    virtual int64_t GetUncompressedSize();
    // Writes bytes to the file as they are, with no compression.
    virtual void WriteBlock(const char* bytes, int n, Error* e);

    enum { CompressNone = 0, CompressDisk = 1, CompressStream = 2 };
    int CompressMode() const { return compressMode; }

protected:
    // Where mode 2 delivers the decompressed bytes of a write: the file, unless a text class
    // routes them through its line-ending translation (textSink). `final` marks the last piece.
    virtual void WriteDecompressed(const char* bytes, size_t n, bool final, Error* e);
    // Mode 1 or 2 write of a piece; null bytes finish the stream.
    void StreamWrite(const char* bytes, size_t n, Error* e);
    // Writes the filled part of ioBuffer to the file side and empties it.
    void DrainOutput(bool final, Error* e);
    void FreeStream();

    int compressMode = CompressNone;
    std::unique_ptr<GzipStream> gzStream;
    std::unique_ptr<char[]> ioBuffer;
    size_t ioSize = 0;
    int64_t delivered = 0;
    int64_t sizeCache = -1;
    bool textSink = false;
    bool streamFailed = false;
};
