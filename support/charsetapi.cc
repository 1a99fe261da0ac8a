// Character-set ids and names, and the mapping from the locale's codeset to an id.
#include "support/charsetapi.h"

#include <langinfo.h>

#include <cstring>

namespace {

const char* const names[CharSetApi::CharSetCount] = {
    "none",        "utf8",          "iso8859-1",
    "utf16-nobom", "shiftjis",      "eucjp",
    "winansi",     "winoem",        "macosroman",
    "iso8859-15",  "iso8859-5",     "koi8-r",
    "cp1251",      "utf16le",       "utf16be",
    "utf16le-bom", "utf16be-bom",   "utf16",
    "utf8-bom",    "utf32-nobom",   "utf32le",
    "utf32be",     "utf32le-bom",   "utf32be-bom",
    "utf32",       "utf8unchecked", "utf8unchecked-bom",
    "cp949",       "cp936",         "cp950",
    "cp850",       "cp858",         "cp1253",
    "cp737",       "iso8859-7",     "cp1250",
    "cp852",       "iso8859-2",
};

struct CodePageId {
    int codePage;
    int id;
};

const CodePageId codePages[] = {
    {437, 7},    {850, 30},   {852, 36},   {858, 31},   {932, 4},   {936, 28},  {949, 27},
    {950, 29},   {1200, 15},  {1201, 16},  {1250, 35},  {1251, 12}, {1252, 6},  {1253, 32},
    {10000, 8},  {12000, 22}, {12001, 23}, {20866, 11}, {20932, 5}, {28591, 2}, {28592, 37},
    {28595, 10}, {28597, 34}, {28605, 9},  {65001, 1},
};

// Locale codeset names (upper case, without '-' and '_') and the code page each stands for.
struct CodesetPage {
    const char* codeset;
    int codePage;
};

const CodesetPage codesets[] = {
    {"UTF8", 65001},       {"ISO88591", 28591},  {"ISO88592", 28592},   {"ISO88595", 28595},
    {"ISO88597", 28597},   {"ISO885915", 28605}, {"KOI8R", 20866},      {"CP1250", 1250},
    {"WINDOWS1250", 1250}, {"CP1251", 1251},     {"WINDOWS1251", 1251}, {"CP1252", 1252},
    {"WINDOWS1252", 1252}, {"CP1253", 1253},     {"WINDOWS1253", 1253}, {"CP437", 437},
    {"IBM437", 437},       {"CP850", 850},       {"IBM850", 850},       {"CP852", 852},
    {"IBM852", 852},       {"CP858", 858},       {"IBM858", 858},       {"CP737", 737},
    {"SHIFTJIS", 932},     {"SJIS", 932},        {"CP932", 932},        {"WINDOWS31J", 932},
    {"EUCJP", 20932},      {"EUCJPMS", 20932},   {"GBK", 936},          {"CP936", 936},
    {"GB2312", 936},       {"EUCCN", 936},       {"EUCKR", 949},        {"CP949", 949},
    {"UHC", 949},          {"BIG5", 950},        {"CP950", 950},        {"MACINTOSH", 10000},
    {"MACROMAN", 10000},
};

}  // namespace

int CharSetApi::Lookup(const char* name) {
    if (!name) return -1;
    if (!std::strcmp(name, "auto")) return Discover();
    for (int i = 0; i < CharSetCount; ++i)
        if (!std::strcmp(name, names[i])) return i;
    return -1;
}

const char* CharSetApi::Name(int id) {
    return id >= 0 && id < CharSetCount ? names[id] : nullptr;
}

bool CharSetApi::IsUnicode(int id) {
    return id == 1 || id == 3 || (id >= 13 && id <= 26);
}

int CharSetApi::FromCodePage(int codePage) {
    for (const CodePageId& c : codePages)
        if (c.codePage == codePage) return c.id;
    return -1;
}

int CharSetApi::FromCodeset(const char* codeset) {
    if (!codeset) return -1;
    char key[32];
    size_t n = 0;
    for (const char* p = codeset; *p; ++p) {
        if (*p == '-' || *p == '_') continue;
        if (n + 1 >= sizeof key) return -1;
        // Codeset names are ASCII: folded without the locale, so the id depends on the name
        // alone.
        char c = *p;
        key[n++] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    }
    key[n] = 0;
    for (const CodesetPage& c : codesets)
        if (!std::strcmp(key, c.codeset)) return FromCodePage(c.codePage);
    return -1;
}

int CharSetApi::Discover() {
    const char* codeset = nl_langinfo(CODESET);
    if (!codeset) return -1;
    // Asked on every command. The id depends on the codeset's name alone, so each thread keeps
    // the last name it mapped; comparing the name is cheaper than mapping it, and a change of
    // locale still shows at once.
    struct Memo {
        char name[32];
        int id;
        bool valid;
    };
    thread_local Memo memo = {};
    if (memo.valid && !std::strcmp(memo.name, codeset)) return memo.id;
    int id = FromCodeset(codeset);
    size_t n = std::strlen(codeset);
    memo.valid = n < sizeof memo.name;
    if (memo.valid) {
        std::memcpy(memo.name, codeset, n + 1);
        memo.id = id;
    }
    return id;
}
