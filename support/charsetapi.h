// CharSetApi: the fixed table of character-set ids (0 to 37), their names, and discovery of
// the id that matches the user's locale. The ids travel as numbers in the protocol variable
// "charset", so their order never changes.
#pragma once

class CharSetApi {
public:
    static constexpr int CharSetCount = 38;

    // The id of an exactly matching name ("auto" gives Discover()), or -1.
    static int Lookup(const char* name);
    // The id for the locale's character set (nl_langinfo(CODESET)), or -1.
    static int Discover();
    // The name of an id, or null when it is not 0 to 37.
    static const char* Name(int id);
    // True for the Unicode character sets: 1, 3 and 13 to 26.
    static bool IsUnicode(int id);

    // The id of a Windows code page number (437, 1252, 65001, ...), or -1.
    static int FromCodePage(int codePage);
    // The id of a locale codeset name ("UTF-8", "ISO-8859-15", "EUC-JP", ...), or -1 (also
    // for the C locale's "ANSI_X3.4-1968"). Case, '-' and '_' are ignored.
    static int FromCodeset(const char* codeset);
};
