// The unicode text files: FileIOUnicode translates content between UTF-8 and the file's
// character set through a caller's converter; FileIOUTF16 and FileIOUTF8 make their own
// converters with the byte-order-mark rules of UTF-16 and UTF-8 files.
#pragma once

#include <memory>

#include "support/fileiobuffer.h"

class CharSetCvt;

class FileIOUnicode : public FileIOBuffer {
public:
    explicit FileIOUnicode(LineType mode);
    ~FileIOUnicode() override;

    void SetBufferSize(int size) override;
    void SetConverter(CharSetCvt* cvt) override;
    void Close(Error* e) override;
    void FlushBuffer(Error* e) override;
    void FillBuffer(Error* e) override;

protected:
    // Sets the translation error with the converter's line count and the path.
    void TranslationError(Error* e);

    CharSetCvt* contentConverter = nullptr;
    std::unique_ptr<char[]> rawBuffer;
    size_t rawFill = 0;
};

class FileIOUTF16 : public FileIOUnicode {
public:
    explicit FileIOUTF16(LineType mode);
    ~FileIOUTF16() override;

    void SetPathChecked(const StrPtr& path, Error* e) override;
    void SetPath(const StrPtr& path) override { SetPathChecked(path, nullptr); }
    void Open(FileOpenMode mode, Error* e) override;
    void Close(Error* e) override;

protected:
    virtual void SetContentCharset();
    virtual std::unique_ptr<CharSetCvt> MakeConverter(FileOpenMode mode);

    std::unique_ptr<CharSetCvt> ownConverter;
};

class FileIOUTF8 : public FileIOUTF16 {
public:
    explicit FileIOUTF8(LineType mode);

protected:
    void SetContentCharset() override;
    std::unique_ptr<CharSetCvt> MakeConverter(FileOpenMode mode) override;
};
