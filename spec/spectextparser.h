// SpecTextParser: the tokenizer of form text (blocks of a field name, a colon and values, as
// users edit them and as the server sends them). A table-driven state machine over character
// classes; it never changes the text and copies the pieces it returns into the caller's StrBuf.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/strbuf.h"

class Error;

class SpecTextParser {
public:
    // What GetToken returns.
    enum Result {
        RESULT_END = 0,          // end of the text, or an error (set into the Error)
        RESULT_TAG = 1,          // a field name, without its colon
        RESULT_VALUE = 2,        // a value (in multi-line mode: the whole text value)
        RESULT_COMMENT = 3,      // a "##" comment following a value on the same line
        RESULT_COMMENT_OWN = 4,  // a "##" comment after a tag or on a line of its own
        RESULT_DONE = 5,         // the values of the current field have ended (line mode)
    };

    // The text ends at its length or at its first NUL byte, whichever comes first.
    explicit SpecTextParser(const StrPtr& text);
    SpecTextParser(const SpecTextParser&) = delete;
    SpecTextParser& operator=(const SpecTextParser&) = delete;

    // The next piece of the text in out. multiLine reads a text field's value (its continuation
    // lines with their newlines). After an error the parser must not be used again.
    int GetToken(bool multiLine, StrBuf* out, Error* e);

    // Adds "Error detected at line N." with the current line.
    void ReportLine(Error* e) const;

    // The trace name of the current character's class.
    const char* TokenName() const;
    int64_t Line() const { return line; }

private:
    // Moves one byte on (never past the end), counting lines.
    void Advance();
    int Classify() const;
    void SkipToNewline();

    const char* position;
    const char* end;
    int token;
    int64_t line = 1;
    int state = 0;
    size_t pendingNewlines = 0;
    size_t valueCount = 0;
};
