// The unicode text files: a second block holds the file-side bytes, and the converter moves
// whole blocks between it and the text block; a character cut by a block edge waits for the next.
#include "support/fileiounicode.h"

#include <cstring>

#include "support/charsetcvt.h"
#include "support/charsetcvtutf8utf8.h"
#include "support/error.h"
#include "support/msgsupp.h"
#include "support/tunables.h"

namespace {

// Character-set ids: kCsUtf16 is what FileIOUTF16 records as its content charset and converts
// with, and kCsUtf8Bom marks a UTF-8 file that is written with a leading mark.
constexpr int kCsUtf8 = 1, kCsUtf16 = 17, kCsUtf8Bom = 18;

}  // namespace

// ---- FileIOUnicode ----

FileIOUnicode::FileIOUnicode(LineType mode) : FileIOBuffer(mode) {
    // The file-side block is made as large as the text block, and SetBufferSize keeps the two the
    // same size.
    rawBuffer = std::make_unique<char[]>(bufSize);
}

FileIOUnicode::~FileIOUnicode() {
    Error e;
    FileIOUnicode::Close(&e);
}

// The size cannot change while the file is open, and a size of zero or less is ignored.
void FileIOUnicode::SetBufferSize(int size) {
    if (IsOpen() || size <= 0) return;
    FileIOBuffer::SetBufferSize(size);
    rawBuffer = std::make_unique<char[]>(bufSize);
}

// The converter's counts and stream state are reset, so the line number in a translation error
// counts from the start of this file.
void FileIOUnicode::SetConverter(CharSetCvt* cvt) {
    contentConverter = cvt;
    if (cvt) {
        cvt->ResetCnt();
        cvt->ResetStream();
    }
}

void FileIOUnicode::TranslationError(Error* e) {
    e->Set(MsgSupp::TranslationFailed) << StrInt(contentConverter->LineCnt()) << pathText;
}

void FileIOUnicode::FillBuffer(Error* e) {
    if (!contentConverter) {
        FileIOBuffer::FillBuffer(e);
        return;
    }
    // Each fill starts a fresh text block, but bytes left over in rawBuffer from the last fill
    // stay ahead of the new read.
    cursor = avail = 0;
    char* raw = rawBuffer.get();
    char* text = textBuffer.get();
    for (;;) {
        size_t ask = bufSize - rawFill;
        int got = FileIOCompress::Read(raw + rawFill, (int)ask, e);
        if (got < 0 || e->Test()) return;
        rawFill += (size_t)got;
        if (!rawFill) return;  // end of file

        const char* ss = raw;
        char* ts = text;
        contentConverter->ResetErr();
        contentConverter->Cvt(ss, raw + rawFill, ts, text + bufSize);
        avail = (size_t)(ts - text);
        size_t used = (size_t)(ss - raw);
        int err = contentConverter->LastErr();
        // A short read is taken as the end of input. For example, with 2 bytes left over and
        // bufSize 4096, ask is 4094, and any got below 4094 ends the file.
        bool atEnd = (size_t)got < ask;
        bool reported = true;
        // An incomplete character is only reported at the end of input, and only when more than 3
        // bytes of the text block are still free.
        if (err == CharSetCvt::Untranslatable ||
            (err == CharSetCvt::Incomplete && atEnd && bufSize - avail > 3))
            TranslationError(e);
        else if (!avail && (atEnd || !used))
            e->Set(MsgSupp::PartialChar);
        else
            reported = false;
        // Bytes not yet converted, such as a character cut off by the block edge, move to the
        // front so the next read appends after them.
        memmove(raw, raw + used, rawFill - used);
        rawFill -= used;
        // Only a byte-order mark was taken and more follows: convert the next block at once.
        if (avail || reported || atEnd || !used) return;
    }
}

void FileIOUnicode::FlushBuffer(Error* e) {
    if (!contentConverter) {
        FileIOBuffer::FlushBuffer(e);
        return;
    }
    char* text = textBuffer.get();
    char* raw = rawBuffer.get();
    const char* ss = text;
    char* ts = raw;
    contentConverter->ResetErr();
    // Only the pendingBytes of text are converted, into at most one raw block.
    contentConverter->Cvt(ss, text + pendingBytes, ts, raw + bufSize);
    if (contentConverter->LastErr() == CharSetCvt::Untranslatable) {
        TranslationError(e);
        pendingBytes = 0;
        return;
    }
    size_t made = (size_t)(ts - raw);
    // If nothing was produced, the pending text is dropped along with the error, so the next flush
    // does not try it again.
    if (!made) {
        e->Set(MsgSupp::PartialChar);
        pendingBytes = 0;
        return;
    }
    WriteOut(raw, made, e);
    // The unconverted tail stays in the text block as the new pendingBytes, to be finished by
    // later writes.
    size_t rest = (size_t)(text + pendingBytes - ss);
    memmove(text, ss, rest);
    pendingBytes = rest;
}

void FileIOUnicode::Close(Error* e) {
    FileIOBuffer::Close(e);
    contentConverter = nullptr;
    // rawFill is cleared so that a reopened file does not start with the old file's leftover
    // bytes.
    rawFill = 0;
}

// ---- FileIOUTF16 ----

FileIOUTF16::FileIOUTF16(LineType mode) : FileIOUnicode(mode) {
    FileIOUTF16::SetContentCharset();
}

FileIOUTF16::~FileIOUTF16() {
    Error e;
    FileIOUTF16::Close(&e);
}

void FileIOUTF16::SetContentCharset() {
    contentCharset = kCsUtf16;
}

// Every path change resets the content charset. With no Error given, the path is set without the
// length check.
void FileIOUTF16::SetPathChecked(const StrPtr& path, Error* e) {
    SetContentCharset();
    if (e)
        FileIOUnicode::SetPathChecked(path, e);
    else
        FileIOUnicode::SetPath(path);
}

std::unique_ptr<CharSetCvt> FileIOUTF16::MakeConverter(FileOpenMode mode) {
    // Little-endian with the mark FF FE; a file that starts FE FF is read big-endian.
    return mode == FOM_READ ? CharSetCvt::Create(kCsUtf16, kCsUtf8)
                            : CharSetCvt::Create(kCsUtf8, kCsUtf16);
}

// A new converter is made for each open, suited to its direction. If the open fails, the borrowed
// pointer is cleared before the owned converter is freed.
void FileIOUTF16::Open(FileOpenMode mode, Error* e) {
    ownConverter = MakeConverter(mode);
    SetConverter(ownConverter.get());
    FileIOUnicode::Open(mode, e);
    if (e->Test()) {
        contentConverter = nullptr;
        ownConverter.reset();
    }
}

void FileIOUTF16::Close(Error* e) {
    // The base Close clears contentConverter before ownConverter is freed here.
    FileIOUnicode::Close(e);
    ownConverter.reset();
}

// ---- FileIOUTF8 ----

FileIOUTF8::FileIOUTF8(LineType mode) : FileIOUTF16(mode) {
    FileIOUTF8::SetContentCharset();
}

void FileIOUTF8::SetContentCharset() {
    // The tunable is read each time the path changes, so a change to "filesys.utf8bom" applies to
    // the next path set.
    contentCharset = Tunables::Get(TN_FILESYS_UTF8BOM) ? kCsUtf8Bom : kCsUtf8;
}

std::unique_ptr<CharSetCvt> FileIOUTF8::MakeConverter(FileOpenMode mode) {
    // Reading validates and drops a leading mark; writing puts the mark first for "utf8-bom".
    if (mode == FOM_READ) return std::make_unique<CharSetCvtUTF8UTF8>(-1, 2);
    return std::make_unique<CharSetCvtUTF8UTF8>(1, contentCharset == kCsUtf8Bom ? 1 : 0);
}
