// The constant mapping tables of the character-set converters, generated into charsettables.cc
// by scripts/gen-charset-tables.py. Each map is a list of {key, value} pairs sorted by key.
#pragma once

#include <cstdint>

struct CharSetMapEntry {
    uint16_t key;
    uint16_t value;
};

// `index`, when present, has 257 entries: index[h] is the first entry whose key's high byte is
// h or more, so a search only looks among the keys that share the high byte.
struct CharSetMapTable {
    const CharSetMapEntry* entries;
    int count;
    const uint16_t* index;
};

// One single-byte code page: bytes below 0x80 are ASCII; `forward` gives the Unicode value of
// each byte from `firstByte` to 0xFF (0xFFFD where the page has no character) and `reverse`
// the byte of each mapped Unicode value.
struct CharSetCodePage {
    CharSetMapTable reverse;
    const uint16_t* forward;
    int firstByte;
};

// Indexed: 0 winoem (437), 1 macosroman, 2 iso8859-15, 3 iso8859-5, 4 koi8-r, 5 cp1251,
// 6 winansi (1252), 7 cp850, 8 cp858, 9 cp1253, 10 iso8859-7, 11 cp737, 12 cp1250, 13 cp852,
// 14 iso8859-2.
constexpr int CharSetCodePageCount = 15;
extern const CharSetCodePage CharSetCodePages[CharSetCodePageCount];

// Double-byte maps: decode tables are keyed by the code (one byte, or lead * 256 + trail; for
// EUC-JP the key described with the EUC-JP converter), encode tables by the Unicode value.
extern const CharSetMapTable CharSetShiftJisDecode, CharSetShiftJisEncode;
extern const CharSetMapTable CharSetEUCJPDecode, CharSetEUCJPEncode;
extern const CharSetMapTable CharSetCp936Decode, CharSetCp936Encode;
extern const CharSetMapTable CharSetCp949Decode, CharSetCp949Encode;
extern const CharSetMapTable CharSetCp950Decode, CharSetCp950Encode;
