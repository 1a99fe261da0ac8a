// GzipStream: an incremental gzip (RFC 1952) compressor and decompressor over zlib's raw deflate
// and inflate, working between caller-supplied input and output windows. One stream serves one
// gzip member in one direction; the compressed file classes drive it.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

class Error;

class GzipStream {
public:
    GzipStream();
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // Compresses from the input window into the output window. A null inNext means that no
    // more input comes and the stream is to be finished. Returns 1 while the caller should go on
    // (input consumed or output full), 0 when the stream is finished or on error (set in e).
    int Deflate(Error* e);
    // Decompresses from the input window into the output window. Returns 1 while the caller
    // should go on, 0 at the end of the compressed data or on error. The trailer is not read.
    int Inflate(Error* e);

    // True once the compressed data has ended (inflating) or the trailer is out (deflating).
    bool Finished() const { return (step == kDone && pendNext == pendEnd) || step == kInflateEnd; }

    // The windows: bytes [inNext, inEnd) wait to be taken, [outNext, outEnd) is free room.
    const char* inNext = nullptr;
    const char* inEnd = nullptr;
    char* outNext = nullptr;
    char* outEnd = nullptr;

private:
    enum Step {
        kStart = 0,
        kDeflateData,
        kDeflateFinish,
        kDeflateTrailer,
        kDone,
        kInflateHeader,
        kInflateExtraLength,
        kInflateExtra,
        kInflateName,
        kInflateComment,
        kInflateHeaderCrc,
        kInflateData,
        kInflateEnd,
    };

    // Copies pending header or trailer bytes to the output window.
    void CopyPending();
    // Collects wanted header bytes from the input window; true when all are in.
    bool CollectPending();
    // Skips skipLeft input bytes; true when all are skipped.
    bool SkipInput();
    // Skips input up to and including a zero byte; true when it was met.
    bool SkipToZero();
    // The next optional header field after `from`, by the header flags.
    Step NextHeaderStep(Step from) const;

    z_stream zs{};
    int inflateStarted = 0;
    int deflateStarted = 0;
    int step = kStart;
    const unsigned char* pendNext = nullptr;  // compressing: bytes to copy out
    const unsigned char* pendEnd = nullptr;
    unsigned char* collectNext = nullptr;  // decompressing: where wanted header bytes go
    unsigned char* collectEnd = nullptr;
    uint32_t runningCrc = 0;
    uint64_t totalIn = 0;
    unsigned char scratch[10] = {};
    int headerFlags = 0;
    uint32_t skipLeft = 0;
};
