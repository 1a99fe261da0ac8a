// DiffFlags: the diff option letters (such as "u3" or "c") parsed into the form of the output,
// the tokenizer that splits the files, a modifier and the number of context lines.
#pragma once

class StrPtr;

class DiffFlags {
public:
    enum Type { Normal = 0, Context = 1, Unified = 2, Rcs = 3, Html = 4, Summary = 5 };
    enum Sequence {
        Lines = 0,
        Words = 1,
        LinesIgnoreEnding = 2,
        IgnoreBlankAmount = 3,
        IgnoreAllBlanks = 4,
        WordClasses = 5,
    };

    DiffFlags() = default;
    explicit DiffFlags(const char* text) { Parse(text); }

    // Fills every field from the letters; a null or empty text gives the defaults. Letters it
    // does not know are ignored.
    void Parse(const char* text);
    void Parse(const StrPtr* text);

    int type = Normal;
    int sequence = Lines;
    int modifier = 0;       // 0 none, 1 'g', 2 't', 3 'x', 4 'g' and 'x'
    int contextCount = -1;  // -1 when no digits were given
};
