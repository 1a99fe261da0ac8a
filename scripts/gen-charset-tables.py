#!/usr/bin/env python3
# Generates support/charsettables.cc: the mapping tables of the single-byte code pages and of the
# Shift-JIS, EUC-JP, CP936, CP949 and CP950 converters, read from this machine's iconv(3) (and
# Python's codecs where iconv lacks a code page). Every table's size is checked before writing.
#
# Usage: scripts/gen-charset-tables.py [output.cc]   (default: support/charsettables.cc)
import codecs
import ctypes
import ctypes.util
import os
import sys

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
libc.iconv_close.argtypes = [ctypes.c_void_p]
ICONV_FAIL = ctypes.c_size_t(-1).value


class Iconv:
    """One iconv descriptor, reset before every conversion of one character."""

    def __init__(self, frm, to):
        self.cd = libc.iconv_open(to.encode(), frm.encode())
        if self.cd is None or self.cd == ctypes.c_void_p(-1).value:
            sys.exit(f"iconv cannot convert {frm} to {to}")
        self.out = ctypes.create_string_buffer(64)

    def __call__(self, data):
        libc.iconv(self.cd, None, None, None, None)
        inb = ctypes.create_string_buffer(data, len(data))
        inp = ctypes.c_char_p(ctypes.addressof(inb))
        inl = ctypes.c_size_t(len(data))
        outp = ctypes.c_char_p(ctypes.addressof(self.out))
        outl = ctypes.c_size_t(64)
        r = libc.iconv(self.cd, ctypes.byref(inp), ctypes.byref(inl), ctypes.byref(outp), ctypes.byref(outl))
        if r == ICONV_FAIL or inl.value:
            return None
        # Flush any pending shift state.
        r = libc.iconv(self.cd, None, None, ctypes.byref(outp), ctypes.byref(outl))
        return self.out.raw[:64 - outl.value]


class Decoder:
    def __init__(self, charset):
        self.cv = Iconv(charset, "UTF-32LE")

    def __call__(self, data):
        r = self.cv(data)
        if r is None or len(r) != 4:
            return None
        return int.from_bytes(r, "little")


class Encoder:
    def __init__(self, charset):
        self.cv = Iconv("UTF-32LE", charset)

    def __call__(self, u):
        return self.cv(u.to_bytes(4, "little"))


def is_pua(u):
    return 0xE000 <= u <= 0xF8FF


def check(cond, what):
    if not cond:
        sys.exit("gen-charset-tables: " + what)


# ---- single-byte code pages, in the order of their index ----
CODE_PAGES = [
    # (charset, iconv name or None, Python codec, first mapped byte)
    ("winoem", "CP437", "cp437", 0x80),
    ("macosroman", None, "mac_roman", 0x80),
    ("iso8859-15", "ISO-8859-15", "iso8859_15", 0xA0),
    ("iso8859-5", "ISO-8859-5", "iso8859_5", 0xA0),
    ("koi8-r", "KOI8-R", "koi8_r", 0x80),
    ("cp1251", "CP1251", "cp1251", 0x80),
    ("winansi", "CP1252", "cp1252", 0x80),
    ("cp850", "CP850", "cp850", 0x80),
    ("cp858", "CP858", "cp858", 0x80),
    ("cp1253", "CP1253", "cp1253", 0x80),
    ("iso8859-7", "ISO-8859-7", "iso8859_7", 0xA0),
    ("cp737", "CP737", "cp737", 0x80),
    ("cp1250", "CP1250", "cp1250", 0x80),
    ("cp852", "CP852", "cp852", 0x80),
    ("iso8859-2", "ISO-8859-2", "iso8859_2", 0xA0),
]


def single_byte(charset, iconv_name, codec, first):
    """Forward array for first..0xFF (0xFFFD where undefined) and the sorted reverse pairs."""
    dec = Decoder(iconv_name) if iconv_name else None
    forward = []
    for b in range(first, 0x100):
        if dec:
            u = dec(bytes([b]))
        else:
            try:
                s = bytes([b]).decode(codec)
                u = ord(s) if len(s) == 1 else None
            except UnicodeDecodeError:
                u = None
        # ISO 8859 pages have no characters at 0x80-0x9F; C1 controls are not characters of a code page.
        if u is None or u < 0xA0 and u >= 0x80:
            u = 0xFFFD
        forward.append(u)
    reverse = {}
    for i, u in enumerate(forward):
        if u != 0xFFFD:
            check(u not in reverse, f"{charset}: U+{u:04X} mapped twice")
            reverse[u] = first + i
    return forward, sorted(reverse.items())


# ---- double-byte tables ----

def sjis_tables():
    dec = Decoder("CP932")
    enc = Encoder("CP932")
    table = {}
    for b in range(0x21, 0x100):
        if 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC:
            for c in range(0x40, 0x100):
                u = dec(bytes([b, c]))
                if u is not None and not is_pua(u):   # F040-F9FC are computed, not stored
                    table[b * 256 + c] = u
        else:
            u = dec(bytes([b]))
            if u is not None:
                table[b] = u
    # The single bytes of code page 932 outside iconv's table: 0x80, 0xA0 and 0xFD-0xFF.
    for b, u in ((0x80, 0x80), (0xA0, 0xF8F0), (0xFD, 0xF8F1), (0xFE, 0xF8F2), (0xFF, 0xF8F3)):
        check(b not in table, f"shiftjis: {b:02x} already mapped")
        table[b] = u
    decode = sorted(table.items())

    # Encoding: among several codes for one character, code page 932 prefers JIS X 0208, then the
    # NEC row 13, then the IBM extensions (FA40-FC4B), and never the NEC-selected rows (ED, EE).
    def rank(code):
        lead = code >> 8
        if lead == 0 or 0x81 <= lead <= 0x84 or 0x88 <= lead <= 0x9F or 0xE0 <= lead <= 0xEA:
            return 0
        if lead == 0x87:
            return 1
        if 0xFA <= lead <= 0xFC:
            return 2
        return 3
    best = {}
    for code, u in decode:
        if u not in best or rank(code) < rank(best[u]):
            best[u] = code
    # One-way mappings of code page 932: the JIS X 0208 forms of characters whose codes read back
    # as their Windows forms (iconv also writes U+2014 as 815C; code page 932 does not), and the
    # yen sign and overline onto ASCII.
    for u in (0xA2, 0xA3, 0xAC, 0x2016, 0x2212, 0x301C):
        check(u not in best, f"shiftjis: U+{u:04X} mapped twice")
        best[u] = int.from_bytes(chr(u).encode("cp932"), "big")
    best[0xA5] = 0x5C
    best[0x203E] = 0x7E
    # The choice agrees with iconv's wherever iconv has one.
    for u, code in best.items():
        r = enc(u)
        if r is not None and u not in (0xA5, 0x203E):
            check(int.from_bytes(r, "big") == code, f"shiftjis: U+{u:04X} iconv {r.hex()} vs {code:04x}")
    return decode, sorted(best.items())


def eucjp_key(data):
    if len(data) == 1:
        return data[0]
    if data[0] == 0x8E:
        return data[1]
    if data[0] == 0x8F:
        return data[1] * 256 + data[2] - 0x8080
    return data[0] * 256 + data[1]


def eucjp_tables():
    dec = Decoder("EUC-JP-MS")
    enc = Encoder("EUC-JP-MS")
    table = {}
    for b in range(0x21, 0x7F):
        u = dec(bytes([b]))
        if u is not None:
            table[b] = u
    for b in range(0xA1, 0xE0):
        table[b] = dec(bytes([0x8E, b]))
    for b1 in range(0xA1, 0xFF):
        for b2 in range(0xA1, 0xFF):
            for seq in (bytes([b1, b2]), bytes([0x8F, b1, b2])):
                u = dec(seq)
                if u is not None and not is_pua(u):   # rows F5-FE of both planes are computed
                    table[eucjp_key(seq)] = u
    check(table[0xA1C1] == 0xFF5E and table[0xA1C2] == 0x2225 and table[0xA1DD] == 0xFF0D and
          table[0xA1F1] == 0xFFE0 and table[0xA1F2] == 0xFFE1 and table[0xA2CC] == 0xFFE2 and
          table[0xADE2] == 0x2116, "eucjp: Windows-compatible assignments missing")
    # The NEC-selected IBM extensions (code page 932 rows ED and EE) read at their JIS X 0208
    # positions, rows 0x79 to 0x7C (EUC F9A1 to FCFE).
    for code in range(0xED40, 0xEF00):
        try:
            s = bytes([code >> 8, code & 0xFF]).decode("cp932")
        except UnicodeDecodeError:
            continue
        lead, trail = code >> 8, code & 0xFF
        row = (lead - 0xB0) * 2 - 1 if lead >= 0xE0 else (lead - 0x70) * 2 - 1
        if trail >= 0x9F:
            row, col = row + 1, trail - 0x7E
        else:
            col = trail - 0x1F - (1 if trail > 0x7F else 0)
        key = (row + 0x80) * 256 + col + 0x80
        check(0xF9A1 <= key <= 0xFCFE and key not in table, f"eucjp: NEC-selected {code:04x} -> {key:04x}")
        table[key] = ord(s)
    for k, u in ((0x80, 0x80), (0xA0, 0xF8F0), (0xFD, 0xF8F1), (0xFE, 0xF8F2), (0xFF, 0xF8F3)):
        table[k] = u
    decode = sorted(table.items())

    best = {}
    for key, u in decode:
        if u in best or u == 0x80:
            continue
        if 0xF8F0 <= u <= 0xF8F3:
            best[u] = key
            continue
        r = enc(u)
        check(r is not None, f"eucjp: iconv cannot encode U+{u:04X}")
        best[u] = eucjp_key(r)
    # One-way mappings of eucJP-ms: the JIS forms of characters whose codes read back as their
    # Windows-compatible forms, and the yen sign and overline onto ASCII.
    for u in (0xA2, 0xA3, 0xA5, 0xA6, 0xAC, 0x2014, 0x2016, 0x203E, 0x2212, 0x301C):
        check(u not in best, f"eucjp: U+{u:04X} mapped twice")
        best[u] = eucjp_key(enc(u))
    check(best[0x2116] == 0xADE2, "eucjp: U+2116 must go to ADE2")
    return decode, sorted(best.items())


def codepage_tables(name, iconv_name, leads, singles):
    dec = Decoder(iconv_name)
    enc = Encoder(iconv_name)
    table = {}
    for b in range(0x80, 0x100):
        if b in leads:
            for c in range(0x40, 0x100):
                u = dec(bytes([b, c]))
                if u is not None and not is_pua(u):
                    table[b * 256 + c] = u
        elif singles:
            u = dec(bytes([b]))
            if u is not None:
                table[b] = u
    decode = sorted(table.items())
    best = {}
    for code, u in decode:
        if u in best:
            continue
        r = enc(u)
        check(r is not None, f"{name}: iconv cannot encode U+{u:04X}")
        best[u] = int.from_bytes(r, "big")
    return decode, sorted(best.items())


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "support", "charsettables.cc")

    pages = [single_byte(*cp) for cp in CODE_PAGES]
    winansi = dict(zip(range(0x80, 0x100), pages[6][0]))
    check(winansi[0x85] == 0x2026 and winansi[0x81] == 0xFFFD, "winansi")
    check(pages[10][0][0xD1 - 0xA0] == 0x03A1, "iso8859-7")

    sjis_dec, sjis_enc = sjis_tables()
    euc_dec, euc_enc = eucjp_tables()
    cp936_dec, cp936_enc = codepage_tables("cp936", "CP936", set(range(0x81, 0xFF)), True)
    cp949_dec, cp949_enc = codepage_tables("cp949", "CP949", set(range(0x81, 0xFE)) - {0xC9}, True)
    cp950_dec, cp950_enc = codepage_tables("cp950", "CP950", set(range(0xA1, 0xC7)) | set(range(0xC9, 0xFA)), False)
    # Code page 950 writes the doubly-encoded box-drawing characters with their F9 codes
    # (iconv prefers the A2 row).
    enc950 = dict(cp950_enc)
    for u, code in ((0x2550, 0xF9F9), (0x255E, 0xF9E9), (0x2561, 0xF9EB), (0x256A, 0xF9EA),
                    (0x256D, 0xF9FA), (0x256E, 0xF9FB), (0x256F, 0xF9FD), (0x2570, 0xF9FC)):
        check(dict(cp950_dec)[code] == u, f"cp950: {code:04x}")
        enc950[u] = code
    cp950_enc = sorted(enc950.items())
    check(dict(cp936_dec)[0x80] == 0x20AC, "cp936: 0x80")

    counts = [("ShiftJis decode", sjis_dec, 7887), ("ShiftJis encode", sjis_enc, 7497),
              ("EUCJP decode", euc_dec, 13671), ("EUCJP encode", euc_enc, 13282),
              ("Cp936 decode", cp936_dec, 21792), ("Cp936 encode", cp936_enc, 21792),
              ("Cp949 decode", cp949_dec, 17048), ("Cp949 encode", cp949_enc, 17048),
              ("Cp950 decode", cp950_dec, 13503), ("Cp950 encode", cp950_enc, 13493)]
    for what, table, want in counts:
        check(len(table) == want, f"{what}: {len(table)} entries, want {want}")
        check(all(0 <= k <= 0xFFFF and 0 <= v <= 0xFFFF for k, v in table), f"{what}: value out of range")
        # 0xFFFD is the converters' "not found".
        check(all(v != 0xFFFD for k, v in table), f"{what}: maps to 0xFFFD")

    lines = [
        "// Generated by scripts/gen-charset-tables.py from this machine's iconv; do not edit.",
        "// Mapping tables of the single-byte code pages and of the double-byte converters.",
        '#include "support/charsettables.h"',
        "",
        "// clang-format off",
    ]

    def emit_pairs(name, pairs, storage="", indexed=False):
        lines.append(f"static const CharSetMapEntry {name}Entries[{len(pairs)}] = {{")
        flat = [f"{k},{v}" for k, v in pairs]
        for i in range(0, len(flat), 12):
            lines.append(",".join(flat[i:i + 12]) + ",")
        lines.append("};")
        index = "nullptr"
        if indexed:
            # index[h] is the first entry whose key has a high byte of h or more.
            starts = []
            for h in range(257):
                starts.append(next((i for i, (k, v) in enumerate(pairs) if k >> 8 >= h), len(pairs)))
            lines.append(f"static const uint16_t {name}Index[257] = {{")
            for i in range(0, 257, 16):
                lines.append(",".join(str(x) for x in starts[i:i + 16]) + ",")
            lines.append("};")
            index = f"{name}Index"
        lines.append(f"{storage}const CharSetMapTable {name} = {{{name}Entries, {len(pairs)}, {index}}};")
        lines.append("")

    for i, (forward, reverse) in enumerate(pages):
        lines.append(f"// {CODE_PAGES[i][0]}")
        lines.append(f"static const uint16_t page{i}Forward[{len(forward)}] = {{")
        for j in range(0, len(forward), 16):
            lines.append(",".join(str(u) for u in forward[j:j + 16]) + ",")
        lines.append("};")
        emit_pairs(f"page{i}Reverse", reverse, "static ")

    lines.append("const CharSetCodePage CharSetCodePages[CharSetCodePageCount] = {")
    for i, cp in enumerate(CODE_PAGES):
        lines.append(f"    {{page{i}Reverse, page{i}Forward, 0x{cp[3]:02X}}},  // {cp[0]}")
    lines.append("};")
    lines.append("")

    for name, table in (("CharSetShiftJisDecode", sjis_dec), ("CharSetShiftJisEncode", sjis_enc),
                        ("CharSetEUCJPDecode", euc_dec), ("CharSetEUCJPEncode", euc_enc),
                        ("CharSetCp936Decode", cp936_dec), ("CharSetCp936Encode", cp936_enc),
                        ("CharSetCp949Decode", cp949_dec), ("CharSetCp949Encode", cp949_enc),
                        ("CharSetCp950Decode", cp950_dec), ("CharSetCp950Encode", cp950_enc)):
        emit_pairs(name, table, indexed=True)

    with open(out_path, "w") as f:
        f.write("\n".join(lines))
    print(f"wrote {out_path}")


if __name__ == "__main__":
    main()
