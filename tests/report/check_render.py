#!/usr/bin/env python3
"""Renders the pictures of reachback-report and reachback-study through a real SVG
renderer and checks them.

    check_render.py REACHBACK REACHBACK_REPORT REACHBACK_STUDY [BOOK1]

For a few runs made by the real reachback (and book1 when given and present) it checks
that the report's SVG is well-formed XML with an <svg> root, that rsvg-convert renders it
without an error, and that the PNG is not blank; then the same for the study's picture of
all those inputs together, for pictures of few, many and very many files with odd names
(bars, dots and shaded cells), each of which must be named in full in the picture, and
for the picture of a sweep of two pairs that --draw makes from tables. Exits 77
(skipped) when rsvg-convert is missing.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zlib

SKIPPED = 77


def png_pixels(path):
    """(width, height, rows of RGBA byte strings) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), "unexpected PNG format"
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def check(svg, png):
    root = ElementTree.parse(svg).getroot()
    assert root.tag.endswith("svg"), "root element is not <svg>"
    subprocess.run(["rsvg-convert", "-b", "white", "-o", png, svg], check=True)
    width, height, channels, rows = png_pixels(png)
    colours, inked = set(), 0
    for row in rows[::2]:
        for x in range(0, width * channels, channels * 2):
            pixel = row[x:x + 3]
            colours.add(pixel)
            inked += pixel != b"\xff\xff\xff"
    sampled = len(rows[::2]) * len(range(0, width * channels, channels * 2))
    assert len(colours) >= 3, "the picture has fewer than three colours"
    assert inked > sampled // 100, "the picture is almost blank"
    print(f"{svg}: {width}x{height}, {len(colours)} colours, {100 * inked / sampled:.1f} % inked")


def shown(name):
    """A file name as the pictures show it: valid UTF-8 as it is, every control byte and
    every byte outside valid UTF-8 as \\xNN."""
    out, at = [], 0
    while at < len(name):
        character = None
        for size in (1, 2, 3, 4):
            try:
                character = name[at:at + size].decode("utf-8")
                break
            except UnicodeDecodeError:
                continue
        if character is None or name[at] < 0x20 or name[at] == 0x7F or character in "\ufffe\uffff":
            out.append("\\x%02x" % name[at])
            at += 1
        else:
            out.append(character)
            at += len(character.encode("utf-8"))
    return "".join(out)


# Names that break a picture made naively: cut inside a character, control bytes and bytes
# that are not UTF-8, XML's own characters, and one long name after another that begin
# alike.
ODD_NAMES = [
    "\u00e9t\u00e9 d\u2019\u00e9t\u00e9 \u2014 " + "\u00e9" * 40,
    "tab\there", "line\nend", "bell\x01", "<&>\"'", "\u6587\u5b57" * 20,
    "paper1", "paper2", "paper10", "book1", "book2",
]


def odd_corpus(top, count):
    """`count` small files with odd names in a folder of `top`; their names, as bytes."""
    folder = os.path.join(top, "odd%d" % count)
    os.mkdir(folder)
    names = [name.encode("utf-8") for name in ODD_NAMES] + [b"not utf-8 \xff\xfe", b"cut \xc3"]
    names += [("slice-%03d-of-a-long-file-name-that-goes-on" % k).encode() for k in range(count - len(names))]
    names = names[:count]
    for k, name in enumerate(names):
        with open(os.path.join(folder.encode(), name), "wb") as f:
            f.write(bytes((k * 7 + i * i) % 251 for i in range(300 + 50 * (k % 40))))
    return folder, names


def check_names(svg, names):
    # every element's text apart, so that a name must stand whole inside one of them
    texts = "\0".join(element.text or "" for element in ElementTree.parse(svg).getroot().iter())
    for name in names:
        assert shown(name) in texts, "%r is not named in full in %s" % (name, svg)


def sweep_tables(top, study):
    """Tables of a sweep of two pairs, for --draw: the study's own tables of a few files at
    32 bits, and each row again as if at 48 bits. The figures of the second pair are not
    what a study at 48 bits would measure; the picture only needs tables --draw takes."""
    folder = os.path.join(top, "sweep")
    os.mkdir(folder)
    for k in range(6):
        with open(os.path.join(folder, "f%d" % k), "wb") as f:
            f.write(bytes((k * 13 + i * i // 7) % 97 + 32 for i in range(2000 + 700 * k)))
    with open(os.path.join(folder, "files.tsv"), "wb") as out:
        subprocess.run([study, "--tsv", "--lengths", "lengths.tsv", "--histogram", "histogram.tsv"] +
                       ["f%d" % k for k in range(6)], cwd=folder, check=True, stdout=out)
    for table in ("files", "lengths", "histogram"):
        path = os.path.join(folder, table + ".tsv")
        with open(path, "rb") as f:
            header, *rows = f.read().split(b"\n")[:-1]
        # rows come ordered by file, then pair: each file's rows, then the same at 48 bits
        by_file = {}
        for row in rows:
            by_file.setdefault(row.split(b"\t")[0], []).append(row)
        swept = [header]
        for file_rows in by_file.values():
            swept += file_rows + [row.replace(b"\t32\t", b"\t48\t", 1) for row in file_rows]
        with open(path, "wb") as f:
            f.write(b"\n".join(swept) + b"\n")
    # the histogram where the study measured one (a header alone is no table to draw)
    with open(os.path.join(folder, "histogram.tsv"), "rb") as f:
        histogram = ["histogram.tsv"] if f.read().count(b"\n") > 1 else []
    subprocess.run([study, "--draw", "files.tsv", "lengths.tsv"] + histogram + ["-o", "sweep.svg"], cwd=folder,
                   check=True)
    return os.path.join(folder, "sweep.svg")


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    reachback, report, study = sys.argv[1], sys.argv[2], sys.argv[3]
    book1 = sys.argv[4] if len(sys.argv) > 4 else ""
    if shutil.which("rsvg-convert") is None:
        print("rsvg-convert is not installed (Debian: librsvg2-bin): skipped")
        return SKIPPED
    inputs = {"equal_bytes": b"=" * 10000, "cbccc": b"cbccc", "empty": b""}
    if book1 and os.path.isfile(book1):
        with open(book1, "rb") as f:
            inputs["book1"] = f.read()
    with tempfile.TemporaryDirectory() as top:
        for name, content in inputs.items():
            folder = os.path.join(top, name)
            os.mkdir(folder)
            with open(os.path.join(folder, "book1"), "wb") as f:
                f.write(content)
            with open(os.path.join(folder, "run.txt"), "wb") as out:
                subprocess.run([reachback], cwd=folder, stdin=subprocess.DEVNULL, stdout=out, check=True)
            subprocess.run([report, "run.txt", "-o", "report.svg"], cwd=folder, check=True,
                           stdout=subprocess.DEVNULL)
            check(os.path.join(folder, "report.svg"), os.path.join(folder, "report.png"))
        names = list(inputs)
        subprocess.run([study, "-o", "study.svg"] + [os.path.join(name, "book1") for name in names], cwd=top,
                       check=True, stdout=subprocess.DEVNULL)
        check(os.path.join(top, "study.svg"), os.path.join(top, "study.png"))
        for count in (4, 40, 2100):
            folder, odd = odd_corpus(top, count)
            # a bar or a dot names each file; cells name only the files shown on their own
            named = odd if count <= 2000 else [odd[1], odd[2], odd[4], odd[-1]]
            highlight = [] if count <= 2000 else [b"--highlight=" + name for name in named]
            subprocess.run([study.encode(), b"-o", b"study.svg"] + highlight + [b"--"] + odd, cwd=folder, check=True,
                           stdout=subprocess.DEVNULL)
            check(os.path.join(folder, "study.svg"), os.path.join(folder, "study.png"))
            check_names(os.path.join(folder, "study.svg"), named)
        sweep = sweep_tables(top, study)
        check(sweep, sweep[:-4] + ".png")
        with open(sweep, encoding="utf-8") as f:
            assert "(c) Mean true reach in bits" in f.read(), "the sweep's panels are missing"
    return 0


if __name__ == "__main__":
    sys.exit(main())
