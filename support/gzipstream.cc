// GzipStream: gzip framing (header, CRC-32 and size trailer) around zlib's raw deflate and
// inflate, driven one window at a time so that files of any size stream through fixed buffers.
#include "support/gzipstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/error.h"
#include "support/msgsupp.h"

namespace {

// Header flag bits.
constexpr int kFlagHeaderCrc = 2, kFlagExtra = 4, kFlagName = 8, kFlagComment = 16;

voidpf ZAlloc(voidpf, uInt items, uInt size) {
    return calloc(items, size);
}
void ZFree(voidpf, voidpf p) {
    free(p);
}

// Writes v least significant byte first, the byte order of the trailer fields, so 0x01020304
// becomes 04 03 02 01.
void PutLe32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

// zlib counts in uInt: hand it at most this much per call.
constexpr size_t kMaxWindow = 1u << 30;

// Bytes between the two pointers, capped so the count fits uInt: a 3 GiB window is offered 1 GiB
// per call, and the rest on later calls.
uInt Window(const void* next, const void* end) {
    size_t n = (size_t)((const char*)end - (const char*)next);
    return (uInt)std::min(n, kMaxWindow);
}

}  // namespace

// Only the allocator hooks are set here. zlib's state is set up by the first Deflate or Inflate
// call, which fixes the direction.
GzipStream::GzipStream() {
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    zs.opaque = nullptr;
}

// Each flag is set only while zlib holds state for that direction, so each end call runs at most
// once.
GzipStream::~GzipStream() {
    if (deflateStarted) deflateEnd(&zs);
    if (inflateStarted) inflateEnd(&zs);
}

// Copies as much as both windows allow: 10 header bytes into 4 free bytes copies 4 and leaves 6
// pending for the next call.
void GzipStream::CopyPending() {
    size_t n = std::min((size_t)(pendEnd - pendNext), (size_t)(outEnd - outNext));
    if (!n) return;
    memcpy(outNext, pendNext, n);
    outNext += n;
    pendNext += n;
}

int GzipStream::Deflate(Error* e) {
    for (;;) {
        // Pending bytes go out before any further step, so the header precedes the compressed data
        // and the trailer follows it.
        if (pendNext < pendEnd) {
            CopyPending();
            if (pendNext < pendEnd) return 1;  // the output window is full
        }
        switch (step) {
            case kStart: {
                deflateStarted = 1;
                runningCrc = (uint32_t)crc32(0, Z_NULL, 0);
                // Negative window bits select raw deflate, so zlib adds no wrapper of its own and
                // this class writes the header and trailer itself.
                if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8,
                                 Z_DEFAULT_STRATEGY) != Z_OK) {
                    deflateStarted = 0;
                    e->Set(MsgSupp::DeflateInit);
                    return 0;
                }
                // Static storage keeps pendNext valid across calls while the header drains in
                // pieces.
                static const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
                pendNext = header;
                pendEnd = header + sizeof header;
                step = kDeflateData;
                continue;
            }
            case kDeflateData: {
                // One deflate call per Deflate call. A non-null inNext means input may still
                // follow; a null one moves on to finishing.
                if (inNext) {
                    zs.next_in = (Bytef*)inNext;
                    zs.avail_in = Window(inNext, inEnd);
                    zs.next_out = (Bytef*)outNext;
                    zs.avail_out = Window(outNext, outEnd);
                    int r = deflate(&zs, Z_NO_FLUSH);
                    // No room or nothing to take is no failure: the caller moves a window.
                    if (r != Z_OK && r != Z_BUF_ERROR) {
                        e->Set(MsgSupp::Deflate);
                        return 0;
                    }
                    // The CRC and size cover exactly the bytes deflate took, which may be fewer
                    // than were offered.
                    size_t took = (size_t)((const char*)zs.next_in - inNext);
                    if (took)
                        runningCrc = (uint32_t)crc32_z(runningCrc, (const Bytef*)inNext, took);
                    totalIn += took;
                    inNext += took;
                    outNext = (char*)zs.next_out;
                    return 1;
                }
                step = kDeflateFinish;
                [[fallthrough]];
            }
            case kDeflateFinish: {
                zs.next_in = Z_NULL;
                zs.avail_in = 0;
                zs.next_out = (Bytef*)outNext;
                zs.avail_out = Window(outNext, outEnd);
                // Repeated with Z_FINISH until zlib reports the end. Z_OK or Z_BUF_ERROR means the
                // output window filled first, so the caller must supply room again.
                int r = deflate(&zs, Z_FINISH);
                outNext = (char*)zs.next_out;
                if (r == Z_OK || r == Z_BUF_ERROR) return 1;  // more output to come
                if (r != Z_STREAM_END) {
                    e->Set(MsgSupp::Deflate);
                    return 0;
                }
                // Cleared before deflateEnd so the destructor never ends the stream a second time,
                // whatever deflateEnd returns.
                deflateStarted = 0;
                if (deflateEnd(&zs) != Z_OK) {
                    e->Set(MsgSupp::DeflateEnd);
                    return 0;
                }
                step = kDeflateTrailer;
                [[fallthrough]];
            }
            case kDeflateTrailer:
                // The eight-byte trailer holds the CRC and then the input size truncated to its
                // low 32 bits, so 5 GiB of input is recorded as 1 GiB.
                PutLe32(scratch, runningCrc);
                PutLe32(scratch + 4, (uint32_t)totalIn);
                pendNext = scratch;
                pendEnd = scratch + 8;
                step = kDone;
                continue;
            // Reached with kDone once the trailer has fully drained, so 0 here means finished
            // rather than failed.
            default:
                return 0;
        }
    }
}

// Header bytes may arrive split over several input windows, so they gather in scratch until the
// wanted count is in.
bool GzipStream::CollectPending() {
    size_t n = std::min((size_t)(collectEnd - collectNext), (size_t)(inEnd - inNext));
    memcpy(collectNext, inNext, n);
    collectNext += n;
    inNext += n;
    return collectNext == collectEnd;
}

bool GzipStream::SkipInput() {
    size_t n = std::min((size_t)skipLeft, (size_t)(inEnd - inNext));
    inNext += n;
    skipLeft -= (uint32_t)n;
    return skipLeft == 0;
}

// Name and comment fields end with a zero byte. Without one in this window, the whole window is
// consumed and the search resumes in the next.
bool GzipStream::SkipToZero() {
    const char* zero = (const char*)memchr(inNext, 0, (size_t)(inEnd - inNext));
    if (!zero) {
        inNext = inEnd;
        return false;
    }
    inNext = zero + 1;
    return true;
}

// Relies on the Step order matching the field order of extra, name, comment, header CRC. With
// kFlagName|kFlagHeaderCrc, kInflateHeader leads to kInflateName, then kInflateHeaderCrc, then
// kInflateData.
GzipStream::Step GzipStream::NextHeaderStep(Step from) const {
    if (from < kInflateExtraLength && (headerFlags & kFlagExtra)) return kInflateExtraLength;
    if (from < kInflateName && (headerFlags & kFlagName)) return kInflateName;
    if (from < kInflateComment && (headerFlags & kFlagComment)) return kInflateComment;
    if (from < kInflateHeaderCrc && (headerFlags & kFlagHeaderCrc)) return kInflateHeaderCrc;
    return kInflateData;
}

int GzipStream::Inflate(Error* e) {
    // A null input window becomes a zero-length one, so the pointer subtractions and memchr below
    // see no bytes.
    if (!inNext) inNext = inEnd = "";
    for (;;) {
        switch (step) {
            case kStart:
                inflateStarted = 1;
                runningCrc = (uint32_t)crc32(0, Z_NULL, 0);
                if (inflateInit2(&zs, -15) != Z_OK) {
                    inflateStarted = 0;
                    e->Set(MsgSupp::InflateInit);
                    return 0;
                }
                collectNext = scratch;
                collectEnd = scratch + 10;
                step = kInflateHeader;
                continue;
            case kInflateHeader:
                if (!CollectPending()) return 1;
                if (scratch[0] != 0x1f || scratch[1] != 0x8b || scratch[2] != 8) {
                    e->Set(MsgSupp::GzipMagic);
                    return 0;
                }
                headerFlags = scratch[3];
                collectNext = scratch;
                collectEnd = scratch + 2;
                step = NextHeaderStep(kInflateHeader);
                continue;
            case kInflateExtraLength:
                if (!CollectPending()) return 1;
                // The little-endian 16-bit length of the extra field, which is then skipped.
                skipLeft = (uint32_t)scratch[0] | (uint32_t)scratch[1] << 8;
                step = kInflateExtra;
                continue;
            case kInflateExtra:
                if (!SkipInput()) return 1;
                step = NextHeaderStep(kInflateExtra);
                // SkipInput left skipLeft at 0, so the two header CRC bytes are counted in here.
                if (step == kInflateHeaderCrc) skipLeft = 2;
                continue;
            case kInflateName:
            case kInflateComment:
                if (!SkipToZero()) return 1;
                step = NextHeaderStep((Step)step);
                if (step == kInflateHeaderCrc) skipLeft = 2;
                continue;
            case kInflateHeaderCrc:
                // Covers arriving straight from the fixed header. A partial skip leaves a nonzero
                // count, which must not be reset.
                if (!skipLeft) skipLeft = 2;
                if (!SkipInput()) return 1;
                step = kInflateData;
                continue;
            case kInflateData: {
                zs.next_in = (Bytef*)inNext;
                zs.avail_in = Window(inNext, inEnd);
                zs.next_out = (Bytef*)outNext;
                zs.avail_out = Window(outNext, outEnd);
                int r = inflate(&zs, Z_NO_FLUSH);
                // The CRC runs over the decompressed bytes produced in this call.
                size_t made = (size_t)((char*)zs.next_out - outNext);
                if (made) runningCrc = (uint32_t)crc32_z(runningCrc, (const Bytef*)outNext, made);
                inNext = (const char*)zs.next_in;
                outNext = (char*)zs.next_out;
                if (r == Z_OK || r == Z_BUF_ERROR) return 1;
                if (r == Z_STREAM_END) {
                    step = kInflateEnd;
                    // Returns 0 without setting e, and Finished is then true. inNext stops after
                    // the compressed data, leaving the trailer unread in the input.
                    return 0;
                }
                e->Set(MsgSupp::Inflate);
                return 0;
            }
            default:
                return 0;
        }
    }
}
