// FileIOCompress: moves file blocks of "filesys.bufsize" bytes through a GzipStream, using the
// caller's buffers as the stream-side windows so that no extra copy is made on that side.
#include "support/fileiocompress.h"

#include <algorithm>
#include <cstring>

#include "support/error.h"
#include "support/gzipstream.h"
#include "support/msgsupp.h"

FileIOCompress::FileIOCompress() = default;

FileIOCompress::~FileIOCompress() {
    Error e;
    FileIOCompress::Close(&e);
}

void FileIOCompress::FreeStream() {
    gzStream.reset();
    ioBuffer.reset();
    ioSize = 0;
}

void FileIOCompress::Open(FileOpenMode mode, Error* e) {
    int bits = fileType & FST_C_MASK;
    compressMode = bits == FST_C_GZIP     ? CompressDisk
                   : bits == FST_C_GUNZIP ? CompressStream
                                          : CompressNone;
    FreeStream();
    delivered = 0;
    sizeCache = -1;
    streamFailed = false;
    if (compressMode != CompressNone) {
        gzStream = std::make_unique<GzipStream>();
        ioSize = (size_t)BufferSize();
        ioBuffer = std::make_unique<char[]>(ioSize);
        // The input window starts empty (not null: null would finish a deflate).
        gzStream->inNext = gzStream->inEnd = ioBuffer.get();
        gzStream->outNext = ioBuffer.get();
        gzStream->outEnd = ioBuffer.get() + ioSize;
    }
    FileIOBinary::Open(mode, e);
    if (e->Test()) FreeStream();
}

int FileIOCompress::Read(char* buffer, int n, Error* e) {
    if (compressMode == CompressNone || !gzStream) return FileIOBinary::Read(buffer, n, e);
    if (streamFailed) return -1;  // reported by the read that failed
    if (n <= 0) return 0;
    GzipStream& gz = *gzStream;
    gz.outNext = buffer;
    gz.outEnd = buffer + n;
    while (gz.outNext < gz.outEnd && !gz.Finished()) {
        if (gz.inNext && gz.inNext == gz.inEnd) {
            int got = FileIOBinary::Read(ioBuffer.get(), (int)ioSize, e);
            if (got < 0) break;
            if (got == 0) {
                if (compressMode == CompressDisk) {
                    e->Set(MsgSupp::UnexpectedEof);
                    break;
                }
                gz.inNext = gz.inEnd = nullptr;  // no more input: finish the stream
            } else {
                gz.inNext = ioBuffer.get();
                gz.inEnd = ioBuffer.get() + got;
            }
        }
        int more = compressMode == CompressDisk ? gz.Inflate(e) : gz.Deflate(e);
        if (e->Test() || !more) break;
    }
    int count = (int)(gz.outNext - buffer);
    gz.outNext = gz.outEnd = nullptr;
    if (e->Test()) streamFailed = true;
    delivered += count;
    return count;
}

void FileIOCompress::DrainOutput(bool final, Error* e) {
    GzipStream& gz = *gzStream;
    size_t n = (size_t)(gz.outNext - ioBuffer.get());
    gz.outNext = ioBuffer.get();
    gz.outEnd = ioBuffer.get() + ioSize;
    if (compressMode == CompressStream)
        WriteDecompressed(ioBuffer.get(), n, final, e);
    else if (n)
        WriteBlock(ioBuffer.get(), (int)n, e);
}

void FileIOCompress::StreamWrite(const char* bytes, size_t n, Error* e) {
    GzipStream& gz = *gzStream;
    gz.inNext = bytes;
    gz.inEnd = bytes ? bytes + n : nullptr;
    for (;;) {
        if (gz.outNext == gz.outEnd) {
            DrainOutput(false, e);
            if (e->Test()) break;
        }
        if (gz.Finished()) break;  // anything after the end of the gzip data is ignored
        int more = compressMode == CompressDisk ? gz.Deflate(e) : gz.Inflate(e);
        if (e->Test()) break;
        if (!more || (bytes && gz.inNext == gz.inEnd)) break;
    }
    gz.inNext = gz.inEnd = ioBuffer.get();
}

void FileIOCompress::Write(const char* bytes, int n, Error* e) {
    if (compressMode == CompressNone || !gzStream) {
        FileIOBinary::Write(bytes, n, e);
        return;
    }
    if (n <= 0) return;
    StreamWrite(bytes, (size_t)n, e);
}

void FileIOCompress::WriteBlock(const char* bytes, int n, Error* e) {
    FileIOBinary::Write(bytes, n, e);
}

void FileIOCompress::WriteDecompressed(const char* bytes, size_t n, bool final, Error* e) {
    if (n) WriteBlock(bytes, (int)n, e);
}

void FileIOCompress::Close(Error* e) {
    if (gzStream && openMode != FOM_READ && IsOpen()) {
        // Every write mode finishes its stream: a gzip file without its end is unreadable.
        if (compressMode == CompressDisk && !e->Test()) StreamWrite(nullptr, 0, e);
        if (!e->Test()) DrainOutput(true, e);
        // Compressed data that stops before its end would leave a file cut short that looks
        // complete: refuse it.
        if (compressMode == CompressStream && !e->Test() && !gzStream->Finished())
            e->Set(MsgSupp::CompressedEndMissing) << pathText;
    }
    FreeStream();
    FileIOBinary::Close(e);
}

void FileIOCompress::Seek(int64_t offset, Error* e) {
    if (compressMode == CompressNone || !gzStream) {
        FileIOBinary::Seek(offset, e);
        return;
    }
    // The stream only moves forward: read and drop up to the offset.
    if (delivered >= offset) return;
    size_t size = ioSize;
    auto drop = std::make_unique<char[]>(size);
    while (delivered < offset) {
        int want = (int)std::min<int64_t>((int64_t)size, offset - delivered);
        int got = FileIOCompress::Read(drop.get(), want, e);
        if (got <= 0 || e->Test()) break;
    }
}

int64_t FileIOCompress::Tell() {
    if (compressMode == CompressNone) return FileIOBinary::Tell();
    return delivered;
}

int64_t FileIOCompress::GetUncompressedSize() {
    if (sizeCache >= 0) return sizeCache;
    int64_t size = GetSize();
    if (compressMode == CompressNone || size < 0) {
        sizeCache = size;
        return size;
    }
    // Run the whole file through a fresh stream in this object's direction, counting what
    // Read would deliver.
    FileIOBinary file;
    file.SetPath(pathText);
    Error e;
    file.Open(FOM_READ, &e);
    if (e.Test()) return -1;
    size_t bufSize = (size_t)BufferSize();
    auto in = std::make_unique<char[]>(bufSize);
    auto out = std::make_unique<char[]>(bufSize);
    GzipStream gz;
    gz.inNext = gz.inEnd = in.get();
    int64_t count = 0;
    while (!gz.Finished()) {
        if (gz.inNext && gz.inNext == gz.inEnd) {
            int got = file.Read(in.get(), (int)bufSize, &e);
            if (got < 0) break;
            if (got == 0) {
                if (compressMode == CompressDisk) break;
                gz.inNext = gz.inEnd = nullptr;
            } else {
                gz.inNext = in.get();
                gz.inEnd = in.get() + got;
            }
        }
        gz.outNext = out.get();
        gz.outEnd = out.get() + bufSize;
        int more = compressMode == CompressDisk ? gz.Inflate(&e) : gz.Deflate(&e);
        count += gz.outNext - out.get();
        if (e.Test() || !more) break;
    }
    Error ce;
    file.Close(&ce);
    sizeCache = count;
    return count;
}
