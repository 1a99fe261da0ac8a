// FileIOBuffer: line-ending translation over whole runs of bytes. Line ends are found with
// memchr, so each byte is moved once and a run without line ends is one copy.
#include "support/fileiobuffer.h"

#include <algorithm>
#include <cstring>

#include "support/error.h"
#include "support/md5digest.h"
#include "support/msgsupp.h"

// Local and LF line endings need no translation, CR and LFCRLF have their own modes, and any other
// value of the field is treated as CRLF.
LineType FileIOBuffer::LineModeOf(FileSysType type) {
    switch (type & FST_L_MASK) {
        case FST_L_LOCAL:  // the local line ending of this platform is "\n"
        case FST_L_LF:
            return LineRaw;
        case FST_L_CR:
            return LineCr;
        case FST_L_LFCRLF:
            return LineMixed;
        default:
            return LineCrLf;
    }
}

FileIOBuffer::FileIOBuffer(LineType mode) : lineMode(mode) {
    bufSize = (size_t)BufferSize();
    textBuffer = std::make_unique<char[]>(bufSize);
}

FileIOBuffer::~FileIOBuffer() {
    Error e;
    FileIOBuffer::Close(&e);
}

void FileIOBuffer::SetBufferSize(int size) {
    // The buffer is replaced only while the file is closed and only for a positive size.
    if (IsOpen() || size <= 0) return;
    bufSize = (size_t)size;
    textBuffer = std::make_unique<char[]>(bufSize);
}

// In gunzip mode the digest goes to inflateDigest, which WriteDecompressed updates; otherwise
// runningDigest holds it. The compression bits are returned either way.
int FileIOBuffer::SetDigest(Md5Digest* digest) {
    if (BothCompressionBits())
        inflateDigest = digest;
    else
        runningDigest = digest;
    return fileType & FST_C_MASK;
}

void FileIOBuffer::ResetBuffer() {
    cursor = avail = pendingBytes = 0;
    lastWasCr = owedLf = false;
}

void FileIOBuffer::Open(FileOpenMode mode, Error* e) {
    // A gzip stream handed out with line endings translated would be corrupt: refuse it.
    if (BothCompressionBits() && mode == FOM_READ) {
        e->Set(MsgSupp::CompressedTextRead) << pathText;
        return;
    }
    // With both compression bits set, writes go untranslated to the compression layer, and
    // translation is applied to the bytes arriving in WriteDecompressed.
    textSink = BothCompressionBits();
    ResetBuffer();
    FileIOCompress::Open(mode, e);
}

void FileIOBuffer::WriteOut(const char* bytes, size_t n, Error* e) {
    if (!n) return;
    if (compressMode == CompressDisk)
        FileIOCompress::Write(bytes, (int)n, e);
    else
        WriteBlock(bytes, (int)n, e);
}

void FileIOBuffer::FlushBuffer(Error* e) {
    // pendingBytes is cleared before the write, so a failed write drops these bytes rather than
    // keeping them.
    size_t n = pendingBytes;
    pendingBytes = 0;
    WriteOut(textBuffer.get(), n, e);
}

void FileIOBuffer::FillBuffer(Error* e) {
    cursor = 0;
    int got = FileIOCompress::Read(textBuffer.get(), (int)bufSize, e);
    avail = got > 0 ? (size_t)got : 0;
}

// In CRLF mode, "ab\ncd" copies "ab", stores "\r" for the "\n" and sets owedLf; the next pass
// stores "\n", then "cd". Deferring the "\n" lets a pair straddle a flush when the "\r" fills the
// buffer.
void FileIOBuffer::TranslateWrite(const char* bytes, size_t n, Error* e) {
    char* buf = textBuffer.get();
    // The loop also runs with no input left, so an owed "\n" is still stored.
    while (n || owedLf) {
        if (pendingBytes == bufSize) {
            FlushBuffer(e);
            if (e->Test()) return;
            if (pendingBytes == bufSize) return;  // a converter that made no room
        }
        if (owedLf) {
            buf[pendingBytes++] = '\n';
            owedLf = false;
            continue;
        }
        size_t k = std::min(n, bufSize - pendingBytes);
        // In CR and CRLF modes each copy stops at the first "\n"; other modes copy the run
        // unchanged.
        if (lineMode == LineCr || lineMode == LineCrLf) {
            if (const char* nl = (const char*)memchr(bytes, '\n', k)) {
                k = (size_t)(nl - bytes) + 1;
                memcpy(buf + pendingBytes, bytes, k - 1);
                buf[pendingBytes + k - 1] = '\r';
                owedLf = lineMode == LineCrLf;
            } else {
                memcpy(buf + pendingBytes, bytes, k);
            }
        } else {
            memcpy(buf + pendingBytes, bytes, k);
        }
        pendingBytes += k;
        bytes += k;
        n -= k;
    }
}

void FileIOBuffer::Write(const char* bytes, int n, Error* e) {
    if (n <= 0) return;
    if (textSink) {
        FileIOCompress::Write(bytes, n, e);
        return;
    }
    TranslateWrite(bytes, (size_t)n, e);
}

void FileIOBuffer::WriteDecompressed(const char* bytes, size_t n, bool final, Error* e) {
    if (!textSink) {
        FileIOCompress::WriteDecompressed(bytes, n, final, e);
        return;
    }
    // The digest sees the decompressed bytes before their line endings are changed.
    if (n && inflateDigest) inflateDigest->Update(StrPtr(bytes, (uint32_t)n));
    TranslateWrite(bytes, n, e);
    while (final && pendingBytes && !e->Test()) FlushBuffer(e);
}

// In CRLF mode with "a\r\nb" buffered, the copy stops after "a\r" and sets lastWasCr. The next
// pass takes the "\n" and overwrites the delivered "\r", giving "a\nb". A lone "\r" stays in CRLF
// mode; mixed mode already made it "\n", and CR mode turns every "\r" into "\n".
int FileIOBuffer::Read(char* buffer, int n, Error* e) {
    if (n <= 0) return 0;
    size_t want = (size_t)n;
    size_t done = 0;
    bool pairs = lineMode == LineCrLf || lineMode == LineMixed;
    char* buf = textBuffer.get();
    // The loop goes on past a full request while lastWasCr is set, refilling if needed, so a "\n"
    // right after the last delivered "\r" is still consumed.
    while (done < want || lastWasCr) {
        if (!avail) {
            FillBuffer(e);
            if (e->Test()) {
                lastWasCr = false;
                return -1;
            }
            if (!avail) break;
        }
        if (lastWasCr) {
            // "\r\n" across the copy step: the "\n" is taken and the pair delivered as "\n".
            lastWasCr = false;
            if (buf[cursor] == '\n') {
                ++cursor;
                --avail;
                buffer[done - 1] = '\n';
            }
            continue;
        }
        size_t k = std::min(avail, want - done);
        const char* src = buf + cursor;
        if (lineMode != LineRaw) {
            if (const char* cr = (const char*)memchr(src, '\r', k)) {
                k = (size_t)(cr - src) + 1;
                memcpy(buffer + done, src, k);
                if (lineMode != LineCrLf) buffer[done + k - 1] = '\n';
                lastWasCr = pairs;
            } else {
                memcpy(buffer + done, src, k);
            }
        } else {
            memcpy(buffer + done, src, k);
        }
        cursor += k;
        avail -= k;
        done += k;
    }
    lastWasCr = false;
    return (int)done;
}

// Returns 1 for a line without its terminator, and 0 when the file ends or fails before any byte
// of the line. It returns -1 for a partial line at end of file or error, and for a line longer
// than bufSize.
int FileIOBuffer::ReadLine(StrBuf* out, Error* e) {
    out->Clear();
    char* buf = textBuffer.get();
    for (;;) {
        if (!avail) {
            FillBuffer(e);
            if (e->Test() || !avail) return out->Length() ? -1 : 0;
        }
        // The line holds at most bufSize bytes; its line end may be the byte after them.
        size_t room = bufSize - out->Length();
        // Scanning one byte past the room finds the terminator of a line exactly bufSize long:
        // with bufSize 4, "abcd\n" scans 5 bytes.
        size_t scan = std::min(avail, room + 1);
        const char* src = buf + cursor;
        const char* end = (const char*)memchr(src, '\n', scan);
        if (lineMode == LineCr) {
            // In CR mode, a "\r" ends the line when it comes before any "\n".
            const char* cr = (const char*)memchr(src, '\r', end ? (size_t)(end - src) : scan);
            if (cr) end = cr;
        }
        if (!end) {
            // With no room left and no terminator in reach, the line is too long.
            if (!room) return -1;
            size_t k = std::min(avail, room);
            out->Append(src, (uint32_t)k);
            cursor += k;
            avail -= k;
            continue;
        }
        size_t len = (size_t)(end - src);
        out->Append(src, (uint32_t)len);
        cursor += len + 1;
        avail -= len + 1;
        // One "\r" before the "\n" goes with it, also when it came in the previous fill.
        if ((lineMode == LineCrLf || lineMode == LineMixed) && out->Length() &&
            (*out)[out->Length() - 1] == '\r')
            out->SetLength(out->Length() - 1);
        return 1;
    }
}

void FileIOBuffer::Close(Error* e) {
    if (IsOpen() && !textSink && openMode != FOM_READ) {
        while (pendingBytes && !e->Test()) FlushBuffer(e);
    }
    ResetBuffer();
    FileIOCompress::Close(e);
}

void FileIOBuffer::Seek(int64_t offset, Error* e) {
    // Pending output is written before moving and the buffer is emptied after, so no bytes from
    // the old position remain.
    if (openMode != FOM_READ && pendingBytes) {
        FlushBuffer(e);
        if (e->Test()) return;
    }
    FileIOCompress::Seek(offset, e);
    ResetBuffer();
}

// While reading, unread buffered bytes are subtracted; while writing, unflushed bytes are added.
// With 8192 bytes read ahead and 100 handed out, the result is the file position minus 8092.
int64_t FileIOBuffer::Tell() {
    int64_t at = FileIOCompress::Tell();
    return openMode == FOM_READ ? at - (int64_t)avail : at + (int64_t)pendingBytes;
}
