"""Writes a Code 39 bar code as a grey PNG, with its quiet zone.

usage: code39.py TEXT OUT.png [MODULE_PIXELS] [HEIGHT_PIXELS]

Digits, capitals, "-", "." and space; the "*" start and stop characters are
added. Wide elements are three modules, narrow ones one.
"""
import struct
import sys
import zlib

# Per character, its nine elements (bar, space, ... bar): 1 wide, 0 narrow.
PATTERNS = {
    "0": "000110100", "1": "100100001", "2": "001100001", "3": "101100000",
    "4": "000110001", "5": "100110000", "6": "001110000", "7": "000100101",
    "8": "100100100", "9": "001100100", "A": "100001001", "B": "001001001",
    "C": "101001000", "D": "000011001", "E": "100011000", "F": "001011000",
    "G": "000001101", "H": "100001100", "I": "001001100", "J": "000011100",
    "K": "100000011", "L": "001000011", "M": "101000010", "N": "000010011",
    "O": "100010010", "P": "001010010", "Q": "000000111", "R": "100000110",
    "S": "001000110", "T": "000010110", "U": "110000001", "V": "011000001",
    "W": "111000000", "X": "010010001", "Y": "110010000", "Z": "011010000",
    "-": "010000101", ".": "110000100", " ": "011000100", "*": "010010100",
}


def modules(text):
    """The code's modules, True where a bar is printed."""
    out = []
    for i, ch in enumerate("*" + text + "*"):
        if i:
            out.append(False)  # the narrow gap between characters
        for j, wide in enumerate(PATTERNS[ch]):
            out.extend([j % 2 == 0] * (3 if wide == "1" else 1))
    return out


def write_png(path, width, height, rows):
    raw = b"".join(b"\0" + row for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    text, out = sys.argv[1], sys.argv[2]
    scale = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    height = int(sys.argv[4]) if len(sys.argv) > 4 else 120
    quiet = [False] * 10
    mods = quiet + modules(text) + quiet
    row = bytes(0 if m else 255 for m in mods for _ in range(scale))
    write_png(out, len(row), height, [row] * height)


if __name__ == "__main__":
    main()
