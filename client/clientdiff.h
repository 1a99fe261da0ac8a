// ClientDiff: the built-in diff of the client users. Two workspace files of text kinds are
// compared by the diff engine; unicode files in a character set other than UTF-8 are compared
// as UTF-8 copies (temporary files, removed with the ClientDiff), so that lines split and read
// alike whatever the encoding.
#pragma once

#include <cstdio>
#include <memory>

#include "diff/diff.h"
#include "support/filesys.h"

class Error;

class ClientDiff {
public:
    // keepCharset: a charset whose unicode files are compared as they are (-1: none).
    explicit ClientDiff(int keepCharset = -1) : keepCharset(keepCharset) {}
    ~ClientDiff();
    ClientDiff(const ClientDiff&) = delete;
    ClientDiff& operator=(const ClientDiff&) = delete;

    // Compares the contents of f1 and f2 (borrowed) with the option letters (null: none).
    void Compare(FileSys* f1, FileSys* f2, const char* flags, Error* e);
    // Writes the differences to a stream, or to a file that the diff creates or empties. Ctrl-C
    // ends the writing; into a file, with the interruption as the error.
    void Write(FILE* out);
    void Write(const StrPtr& path, Error* e);
    // The differences of two files of text kinds as text, through a private temporary file of
    // file 1's type (or binary, when unicode files were compared as UTF-8).
    static void DiffText(FileSys* f1, FileSys* f2, const char* flags, StrBuf& out, Error* e);
    // True when either file was compared as a UTF-8 copy.
    bool Converted() const { return copyA || copyB; }

private:
    // A binary object to read the file's content by: the file itself, or its UTF-8 copy.
    std::unique_ptr<FileSys> Source(FileSys* f, std::unique_ptr<FileSys>& copy, Error* e);

    int keepCharset;
    DiffFlags flags;
    std::unique_ptr<FileSys> copyA, copyB;  // delete-on-close temporaries
    std::unique_ptr<FileSys> a, b;
    std::unique_ptr<Diff> diff;
};
