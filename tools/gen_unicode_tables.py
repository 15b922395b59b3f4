#!/usr/bin/env python3
"""Generates src/support/unicode_tables.inc and src/support/unicode_ranges.inc.

The tables give every code point a display width and a word class; they are made from
the Unicode data files of Debian's unicode-data package, which the build does not need:
the generated files are committed.

    python3 tools/gen_unicode_tables.py [--data /usr/share/unicode] [--out src/support]

unicode_tables.inc holds the two-level tables the program looks up; unicode_ranges.inc
holds the same properties as sorted ranges, and the ranges of the code points that are
characters, for the tests that check the tables.
"""
import argparse
import os
import re
import sys

MAX_CP = 0x10FFFF
PAGE = 256  # code points per block of the two-level tables

# Scripts written with blanks between words: their letters and digits make words, so a key
# never matches inside one when the word-boundary rules ask for it. Scripts written without
# blanks (Han, Hiragana, Katakana, Thai, Lao, Khmer, Myanmar, Tibetan ...) and Hangul stay
# out, as kanji are in Shift-JIS text.
SPACED_SCRIPTS = {
    "Latin", "Greek", "Cyrillic", "Armenian", "Georgian", "Hebrew", "Arabic", "Syriac",
    "Thaana", "Nko", "Samaritan", "Mandaic", "Devanagari", "Bengali", "Gurmukhi", "Gujarati",
    "Oriya", "Tamil", "Telugu", "Kannada", "Malayalam", "Sinhala", "Ethiopic", "Cherokee",
    "Canadian_Aboriginal", "Ogham", "Runic", "Mongolian", "Tifinagh", "Coptic", "Glagolitic",
    "Gothic", "Deseret", "Ol_Chiki", "Vai", "Lisu", "Adlam", "Osage",
}

# Word classes in the table (the program adds the Japanese ones of its own).
CLASS_NONE, CLASS_LETTER, CLASS_DIGIT, CLASS_MARK = 0, 1, 2, 3


def ranges_of(path):
    """(first, last, fields) of each data line of a UCD property file."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            cps = fields[0].split("..")
            first = int(cps[0], 16)
            last = int(cps[-1], 16)
            yield first, last, fields[1:]


def version_of(path):
    with open(path, encoding="utf-8") as f:
        m = re.search(r"-(\d+\.\d+\.\d+)\.txt", f.readline())
    if not m:
        sys.exit(f"{path}: no version in its first line")
    return m.group(1)


def general_categories(path):
    gc = ["Cn"] * (MAX_CP + 1)
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            cp = int(fields[0], 16)
            name, cat = fields[1], fields[2]
            if name.endswith(", First>"):
                first = cp
                continue
            if name.endswith(", Last>"):
                for c in range(first, cp + 1):
                    gc[c] = cat
                first = None
                continue
            gc[cp] = cat
    return gc


def widths(data, gc):
    w = [1] * (MAX_CP + 1)
    # Code points the data file leaves out default to wide in these blocks and planes.
    for first, last in ((0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF),
                        (0x20000, 0x2FFFD), (0x30000, 0x3FFFD)):
        for c in range(first, last + 1):
            w[c] = 2
    for first, last, (eaw, *_) in ranges_of(os.path.join(data, "EastAsianWidth.txt")):
        for c in range(first, last + 1):
            w[c] = 2 if eaw in ("W", "F") else 1
    # Zero width wins over wide (U+3099, U+302A ... are wide combining marks).
    for c in range(MAX_CP + 1):
        if gc[c] in ("Mn", "Me") or (gc[c] == "Cf" and c != 0x00AD):
            w[c] = 0
    # Hangul medial vowels and final consonants join the syllable before them.
    for first, last in ((0x1160, 0x11FF), (0xD7B0, 0xD7FF), (0x200B, 0x200F)):
        for c in range(first, last + 1):
            w[c] = 0
    return w


def classes(data, gc):
    script = [""] * (MAX_CP + 1)
    for first, last, (name, *_) in ranges_of(os.path.join(data, "Scripts.txt")):
        for c in range(first, last + 1):
            script[c] = name
    k = [CLASS_NONE] * (MAX_CP + 1)
    for c in range(MAX_CP + 1):
        g = gc[c]
        if g[0] == "M":
            k[c] = CLASS_MARK
        elif script[c] in SPACED_SCRIPTS:
            if g[0] == "L":
                k[c] = CLASS_LETTER
            elif g == "Nd":
                k[c] = CLASS_DIGIT
    return k


def two_level(values):
    """Index of 2-bit blocks of PAGE code points, and the distinct blocks."""
    blocks = []
    seen = {}
    index = []
    for base in range(0, MAX_CP + 1, PAGE):
        packed = bytearray(PAGE // 4)
        for i in range(PAGE):
            packed[i // 4] |= values[base + i] << (2 * (i % 4))
        key = bytes(packed)
        if key not in seen:
            seen[key] = len(blocks)
            blocks.append(key)
        index.append(seen[key])
    if len(blocks) > 256:
        sys.exit("more than 256 distinct blocks: the index no longer fits a byte")
    return index, blocks


def runs(values, skip):
    """Sorted (first, last, value) ranges of the code points whose value is not skip."""
    out = []
    c = 0
    while c <= MAX_CP:
        v = values[c]
        d = c
        while d + 1 <= MAX_CP and values[d + 1] == v:
            d += 1
        if v != skip:
            out.append((c, d, v))
        c = d + 1
    return out


def numbers(values, per_line, fmt):
    items = [fmt(v) for v in values]
    return "\n".join("    " + ", ".join(items[i:i + per_line]) + ","
                     for i in range(0, len(items), per_line))


def table(name, index, blocks):
    # Plain const definitions: utf8.h declares them extern, so they have one copy.
    out = [f"const std::uint8_t k{name}Index[{len(index)}] = {{",
           numbers(index, 16, str), "};",
           f"const std::uint8_t k{name}Blocks[{len(blocks)}][{PAGE // 4}] = {{"]
    for b in blocks:
        out.append("    {" + ", ".join(f"0x{x:02X}" for x in b) + "},")
    out.append("};")
    return "\n".join(out)


def range_table(name, rs):
    out = [f"inline constexpr UnicodeRange k{name}[{len(rs)}] = {{"]
    for first, last, v in rs:
        out.append(f"    {{0x{first:04X}, 0x{last:04X}, {v}}},")
    out.append("};")
    return "\n".join(out)


def header(version, what):
    return (f"// Generated by tools/gen_unicode_tables.py from the Unicode {version} data files\n"
            "// (EastAsianWidth.txt, UnicodeData.txt, Scripts.txt) of Debian's unicode-data\n"
            f"// package. Do not edit: run the script again. {what}\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default="/usr/share/unicode")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "src",
                                                  "support"))
    args = ap.parse_args()
    version = version_of(os.path.join(args.data, "EastAsianWidth.txt"))
    if version_of(os.path.join(args.data, "Scripts.txt")) != version:
        sys.exit("EastAsianWidth.txt and Scripts.txt are of different versions")
    gc = general_categories(os.path.join(args.data, "UnicodeData.txt"))
    w = widths(args.data, gc)
    k = classes(args.data, gc)
    wi, wb = two_level(w)
    ki, kb = two_level(k)

    with open(os.path.join(args.out, "unicode_tables.inc"), "w", encoding="utf-8") as f:
        f.write(header(version, "Included by utf8.cpp only."))
        f.write("//\n// Two levels: the index gives each block of 256 code points (cp >> 8) its row;\n"
                "// a row packs 2 bits a code point, the lowest bits first.\n"
                "// Widths: 0, 1 or 2 columns. Word classes: 0 none, 1 letter, 2 digit, 3 mark.\n")
        f.write("// clang-format off\n")
        f.write(f'const char kUnicodeVersion[] = "{version}";\n\n')
        f.write(table("Width", wi, wb) + "\n\n")
        f.write(table("WordClass", ki, kb) + "\n")
        f.write("// clang-format on\n")

    chars = [0 if gc[c] in ("Cn", "Cs", "Cc") else 1 for c in range(MAX_CP + 1)]
    with open(os.path.join(args.out, "unicode_ranges.inc"), "w", encoding="utf-8") as f:
        f.write(header(version, "Included by the tests only."))
        f.write("//\n// The same properties as sorted ranges {first, last, value}: the widths other\n"
                "// than 1, the word classes other than 0, and the code points that are characters\n"
                "// (assigned, neither surrogates nor controls).\n")
        f.write("// clang-format off\n")
        f.write(range_table("WidthRanges", runs(w, 1)) + "\n\n")
        f.write(range_table("WordClassRanges", runs(k, 0)) + "\n\n")
        f.write(range_table("CharacterRanges", runs(chars, 0)) + "\n")
        f.write("// clang-format on\n")
    print(f"Unicode {version}: {len(wb)} width blocks, {len(kb)} word-class blocks")


if __name__ == "__main__":
    main()
