#!/usr/bin/python3
"""make_files.py N DIR: N small real files of this machine in DIR, for the study at scale.

The files are those real-corpus would pick (docs, unpacked manual pages, headers, Python
sources of 100 B to 20 KB, in an order fixed by a seed), taken over again in that order
where the machine holds fewer than N: file k is DIR/(k mod 1000)/k-NAME. Written by one
process, without a program per file, so that a million of them take a minute or two,
not hours. DIR must not exist yet.
"""
import gzip
import os
import random
import sys

ROOTS = ["/usr/share/doc", "/usr/share/man", "/usr/include", "/usr/lib/python3"]


def pool():
    found = []
    for root in ROOTS:
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                try:
                    if os.path.isfile(path) and not os.path.islink(path) and 100 < os.path.getsize(path) < 20480:
                        found.append(path)
                except OSError:
                    pass
    found.sort()
    random.Random(1).shuffle(found)
    texts = []
    for path in found:
        try:
            with open(path, "rb") as f:
                data = f.read()
            if path.endswith(".gz"):
                data = gzip.decompress(data)
                path = path[:-3]
        except (OSError, EOFError, gzip.BadGzipFile):
            continue
        if data:
            texts.append((os.path.basename(path), data))
    return texts


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_files.py N DIR")
    count, top = int(sys.argv[1]), sys.argv[2]
    texts = pool()
    if not texts:
        sys.exit("make_files.py: no small real files under " + ", ".join(ROOTS))
    os.mkdir(top)
    for sub in range(min(count, 1000)):
        os.mkdir(os.path.join(top, str(sub)))
    size = 0
    for k in range(1, count + 1):
        name, data = texts[(k - 1) % len(texts)]
        with open(os.path.join(top, str(k % 1000), "%d-%s" % (k, name)), "wb") as f:
            f.write(data)
        size += len(data)
    print("%d files (%d distinct) of %d bytes in %s" % (count, min(count, len(texts)), size, top))


if __name__ == "__main__":
    main()
