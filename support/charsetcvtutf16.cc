// UTF-8 to and from UTF-16 and UTF-32. The encoders are instantiated per byte order so the
// per-character loop carries no byte-order test.
#include "support/charsetcvtutf16.h"

#include "support/charstep.h"

namespace {

// Steps over one code unit of UTF-16 or UTF-32 input, so that a '?' replaces a whole unit.
class CharStepUnit : public CharStep {
public:
    // Width is 2 for UTF-16 input and 4 for UTF-32, so one step covers exactly one code unit.
    CharStepUnit(const char* p, const char* end, size_t width) : CharStep(p, end), width(width) {}
    const char* Next() override { return Step(width); }

private:
    size_t width;
};

// For the bytes FE FF, big-endian reads 0xFEFF and little-endian reads 0xFFFE; the decoders use
// this difference to spot a mark in the other order.
inline unsigned Read16(const unsigned char* p, bool little) {
    return little ? (unsigned)p[0] | (unsigned)p[1] << 8 : (unsigned)p[0] << 8 | (unsigned)p[1];
}

inline unsigned Read32(const unsigned char* p, bool little) {
    return little
               ? (unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24
               : (unsigned)p[0] << 24 | (unsigned)p[1] << 16 | (unsigned)p[2] << 8 | (unsigned)p[3];
}

// Little is a template argument, so the branch is settled at compile time and each instantiation
// writes in a single fixed order.
template <bool Little>
inline void Write16(unsigned char* t, unsigned u) {
    if (Little) {
        t[0] = (unsigned char)u;
        t[1] = (unsigned char)(u >> 8);
    } else {
        t[0] = (unsigned char)(u >> 8);
        t[1] = (unsigned char)u;
    }
}

template <bool Little>
inline void Write32(unsigned char* t, unsigned u) {
    if (Little) {
        t[0] = (unsigned char)u;
        t[1] = (unsigned char)(u >> 8);
        t[2] = (unsigned char)(u >> 16);
        t[3] = (unsigned char)(u >> 24);
    } else {
        t[0] = (unsigned char)(u >> 24);
        t[1] = (unsigned char)(u >> 16);
        t[2] = (unsigned char)(u >> 8);
        t[3] = (unsigned char)u;
    }
}

}  // namespace

// Every subclass except the UTF-16 and UTF-32 decoders reads UTF-8 input, so it steps one UTF-8
// character at a time; the two decoders override this method.
std::unique_ptr<CharStep> CharSetCvtUTF16::NewCharStep(const char* p, const char* end) const {
    return std::make_unique<CharStepUTF8>(p, end);
}

// ---- UTF-8 to UTF-16 ----

std::unique_ptr<CharSetCvt> CharSetCvtUTF816::Clone() const {
    return std::make_unique<CharSetCvtUTF816>(byteOrder, writeBom);
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF816::ReverseCvt() const {
    return std::make_unique<CharSetCvtUTF168>(byteOrder, writeBom);
}

// Returns with s and t at the stop point. An output exactly full ends quietly, but a single spare
// byte sets Incomplete, because no UTF-16 unit fits in it.
template <bool Little>
void CharSetCvtUTF816::Convert(const unsigned char*& s, const unsigned char* se, unsigned char*& t,
                               unsigned char* te) {
    while (s < se) {
        size_t room = (size_t)(te - t);
        if (room < 2) {
            if (room == 1) lastErr = Incomplete;
            return;
        }
        if (*s < 0x80) {
            // A run of ASCII: one unit per byte, no decoding.
            size_t n = (size_t)(se - s);
            // The run is capped at room / 2 so that every byte's two output bytes fit; with 20
            // ASCII bytes and 10 bytes of room, 5 bytes are converted.
            if (n > room / 2) n = room / 2;
            size_t run = ScanAscii(s, n);
            const unsigned char* stop = s + run;
#if defined(__SSE2__)
            const __m128i zero = _mm_setzero_si128();
            // Each block interleaves 16 ASCII bytes with zero bytes into 32 output bytes:
            // little-endian puts the zero after each byte (41 00), big-endian before it (00 41).
            // The scalar loop then finishes the rest of the run.
            for (; stop - s >= 16; s += 16, t += 32) {
                __m128i v = _mm_loadu_si128((const __m128i*)s);
                __m128i lo = Little ? _mm_unpacklo_epi8(v, zero) : _mm_unpacklo_epi8(zero, v);
                __m128i hi = Little ? _mm_unpackhi_epi8(v, zero) : _mm_unpackhi_epi8(zero, v);
                _mm_storeu_si128((__m128i*)t, lo);
                _mm_storeu_si128((__m128i*)(t + 16), hi);
            }
#endif
            for (; s < stop; ++s, t += 2) Write16<Little>(t, *s);
            atStreamStart = 0;
            continue;
        }
        unsigned v;
        int n = DecodeUTF8(s, se, 4, v);
        if (n <= 0) {
            lastErr = n == 0 ? Incomplete : Untranslatable;
            return;
        }
        // A code point above U+FFFF becomes a surrogate pair. 0xD7C0 is 0xD800 minus 0x10000 >>
        // 10, so U+1F600 gives 0x7D + 0xD7C0 = 0xD83D, then 0x200 | 0xDC00 = 0xDE00.
        if (v > 0xFFFF) {
            if (room < 4) {
                lastErr = Incomplete;
                return;
            }
            Write16<Little>(t, (v >> 10) + 0xD7C0);
            Write16<Little>(t + 2, (v & 0x3FF) | 0xDC00);
            t += 4;
        } else if (v != 0xFEFF || !atStreamStart) {
            Write16<Little>(t, v);
            t += 2;
        } else {
            atStreamStart = 0;  // the mark that opens the input is dropped
            s += n;
            continue;
        }
        atStreamStart = 0;
        ++charCount;
        s += n;
    }
}

int CharSetCvtUTF816::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
    const unsigned char* s = (const unsigned char*)ss;
    unsigned char* t = (unsigned char*)ts;
    // The mark goes out before any data. bomWritten keeps a second mark out when a call ends
    // before the first character clears atStreamStart. Without enough room, nothing is consumed
    // and Incomplete is set.
    if (atStreamStart && writeBom && !bomWritten) {
        if (te - ts < 3) {
            lastErr = Incomplete;
            return 0;
        }
        if (curByteOrder)
            Write16<true>(t, 0xFEFF);
        else
            Write16<false>(t, 0xFEFF);
        t += 2;
        bomWritten = 1;
    }
    // curByteOrder chooses one instantiation per call, so the loop itself never tests the order.
    if (curByteOrder)
        Convert<true>(s, (const unsigned char*)se, t, (unsigned char*)te);
    else
        Convert<false>(s, (const unsigned char*)se, t, (unsigned char*)te);
    ss = (const char*)s;
    ts = (char*)t;
    return 0;
}

// ---- UTF-16 to UTF-8 ----

std::unique_ptr<CharSetCvt> CharSetCvtUTF168::Clone() const {
    return std::make_unique<CharSetCvtUTF168>(byteOrder, writeBom);
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF168::ReverseCvt() const {
    return std::make_unique<CharSetCvtUTF816>(byteOrder, writeBom);
}

int CharSetCvtUTF168::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
    const unsigned char* s = (const unsigned char*)ss;
    const unsigned char* e = (const unsigned char*)se;
    unsigned char* t = (unsigned char*)ts;
    unsigned char* tend = (unsigned char*)te;
    for (;;) {
        // A whole two-byte unit is needed. A full output ends without error; a lone trailing byte
        // with room to spare sets Incomplete and stays unconsumed.
        if (e - s < 2 || t >= tend) {
            if (s < e && t < tend) lastErr = Incomplete;  // an odd byte at the end
            break;
        }
        // The order is read again on each pass because an opening swapped mark flips curByteOrder
        // partway through the call.
        bool little = curByteOrder != 0;
        unsigned v = Read16(s, little);
        if (atStreamStart) {
            atStreamStart = 0;
            // U+FEFF read in the current order is dropped. 0xFFFE means the input uses the other
            // order, so curByteOrder flips for the rest of the stream, until ResetStream restores
            // byteOrder.
            if (v == 0xFEFF) {
                s += 2;
                continue;
            }
            if (v == 0xFFFE) {
                curByteOrder = !curByteOrder;
                s += 2;
                continue;
            }
        }
        size_t used = 2;
        if (v >= 0xD800 && v <= 0xDBFF) {
            if (e - s < 4) {
                lastErr = Incomplete;
                break;
            }
            unsigned lo = Read16(s + 2, little);
            if (lo < 0xDC00 || lo > 0xDFFF) {
                lastErr = Untranslatable;
                break;
            }
            // For D83D DE00: 0xD83D << 10 = 0x360F400, plus 0xDE00 gives 0x361D200, minus
            // 0x35FDC00 gives U+1F600. The constant folds out both surrogate bases and adds
            // 0x10000.
            v = (v << 10) + lo - 0x35FDC00;
            used = 4;
        } else if ((v & 0x1FF800) == 0xD800 || (v >= 0xFDD0 && v <= 0xFDEF)) {
            lastErr = Untranslatable;
            break;
        }
        int n = UTF8Length(v);
        if (tend - t < n) {
            lastErr = Incomplete;
            break;
        }
        t += EncodeUTF8(v, t);
        s += used;
        CountChar(v);
    }
    ss = (const char*)s;
    ts = (char*)t;
    return 0;
}

std::unique_ptr<CharStep> CharSetCvtUTF168::NewCharStep(const char* p, const char* end) const {
    return std::make_unique<CharStepUnit>(p, end, 2);
}

// ---- UTF-8 to UTF-32 ----

std::unique_ptr<CharSetCvt> CharSetCvtUTF832::Clone() const {
    return std::make_unique<CharSetCvtUTF832>(byteOrder, writeBom);
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF832::ReverseCvt() const {
    return std::make_unique<CharSetCvtUTF328>(byteOrder, writeBom);
}

int CharSetCvtUTF832::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
    const unsigned char* s = (const unsigned char*)ss;
    const unsigned char* e = (const unsigned char*)se;
    unsigned char* t = (unsigned char*)ts;
    unsigned char* tend = (unsigned char*)te;
    bool little = curByteOrder != 0;
    // The four-byte mark is written once per stream in the current order; bomWritten prevents a
    // repeat exactly as in the UTF-16 encoder.
    if (atStreamStart && writeBom && !bomWritten) {
        if (tend - t < 5) {
            lastErr = Incomplete;
            return 0;
        }
        if (little)
            Write32<true>(t, 0xFEFF);
        else
            Write32<false>(t, 0xFEFF);
        t += 4;
        bomWritten = 1;
    }
    while (s < e) {
        size_t room = (size_t)(tend - t);
        // Fewer than 4 bytes cannot hold a unit; an output exactly full ends without an error.
        if (room < 4) {
            if (room > 0) lastErr = Incomplete;
            break;
        }
        unsigned v;
        int n = DecodeUTF8(s, e, 4, v);
        if (n <= 0) {
            lastErr = n == 0 ? Incomplete : Untranslatable;
            break;
        }
        // s moves before the mark test, so a dropped opening U+FEFF is consumed without being
        // written.
        s += n;
        if (v == 0xFEFF && atStreamStart) {
            atStreamStart = 0;
            continue;
        }
        atStreamStart = 0;
        if (little)
            Write32<true>(t, v);
        else
            Write32<false>(t, v);
        t += 4;
        CountChar(v);
    }
    ss = (const char*)s;
    ts = (char*)t;
    return 0;
}

// ---- UTF-32 to UTF-8 ----

std::unique_ptr<CharSetCvt> CharSetCvtUTF328::Clone() const {
    return std::make_unique<CharSetCvtUTF328>(byteOrder, writeBom);
}

std::unique_ptr<CharSetCvt> CharSetCvtUTF328::ReverseCvt() const {
    return std::make_unique<CharSetCvtUTF832>(byteOrder, writeBom);
}

int CharSetCvtUTF328::Cvt(const char*& ss, const char* se, char*& ts, char* te) {
    const unsigned char* s = (const unsigned char*)ss;
    const unsigned char* e = (const unsigned char*)se;
    unsigned char* t = (unsigned char*)ts;
    unsigned char* tend = (unsigned char*)te;
    for (;;) {
        if (e - s < 4 || t >= tend) {
            if (s < e && t < tend) lastErr = Incomplete;  // a partial unit at the end
            break;
        }
        unsigned v = Read32(s, curByteOrder != 0);
        if (atStreamStart) {
            atStreamStart = 0;
            if (v == 0xFEFF) {
                s += 4;
                continue;
            }
            // 0xFFFE0000 is U+FEFF read in the wrong order, so the input uses the other order:
            // curByteOrder flips and the mark is dropped.
            if (v == 0xFFFE0000) {
                curByteOrder = !curByteOrder;
                s += 4;
                continue;
            }
        }
        // Above U+10FFFF there is no UTF-8 form; surrogates are not characters.
        if (v > 0x10FFFF || (v & 0x1FF800) == 0xD800 || (v >= 0xFDD0 && v <= 0xFDEF)) {
            lastErr = Untranslatable;
            break;
        }
        // The UTF-8 form must fit whole, or the unit stays unconsumed for the next call.
        int n = UTF8Length(v);
        if (tend - t < n) {
            lastErr = Incomplete;
            break;
        }
        t += EncodeUTF8(v, t);
        s += 4;
        CountChar(v);
    }
    ss = (const char*)s;
    ts = (char*)t;
    return 0;
}

std::unique_ptr<CharStep> CharSetCvtUTF328::NewCharStep(const char* p, const char* end) const {
    return std::make_unique<CharStepUnit>(p, end, 4);
}
