#!/usr/bin/env python3
"""Writes a seeded source archive shaped like a code-hosting service's zip of a
large repository: one top folder "name-main/", about 1,100 folders and 20,000
files, 300 MB unpacked (217 MB of source-like text and six binaries of 83 MB in
all), deflated to about 125 MB. Usage: unzip_gen.py OUT.zip [SCALE]; SCALE
shrinks every count and size (1 = full size)."""
import random
import sys
import zipfile

MB = 1_000_000


def words(rng, n):
    letters = "abcdefghijklmnopqrstuvwxyz"
    return ["".join(rng.choice(letters) for _ in range(rng.randint(2, 11))) for _ in range(n)]


def line_pool(rng, vocab, n):
    """Lines that look like code: indentation, identifiers, punctuation."""
    shapes = [
        "{i}{a} = {b}({c}, {d});",
        "{i}if ({a} != {b}) {{",
        "{i}}}",
        "{i}return {a}.{b}({c});",
        "{i}// {a} {b} {c} {d} {e}",
        "{i}for (int {a} = 0; {a} < {b}; {a}++) {{",
        "{i}{a}_{b} := {c}[{n}]",
        "{i}#include \"{a}/{b}.h\"",
        "{i}{a}({b}, \"{c} {d}\", {n});",
        "",
    ]
    pool = []
    for _ in range(n):
        s = rng.choice(shapes)
        pool.append(s.format(i="  " * rng.randint(0, 4), a=rng.choice(vocab), b=rng.choice(vocab),
                             c=rng.choice(vocab), d=rng.choice(vocab), e=rng.choice(vocab),
                             n=rng.randint(0, 4096)))
    return pool


def binary(rng, size):
    """Machine code is partly incompressible, partly tables and padding."""
    out = bytearray()
    while len(out) < size:
        n = rng.randint(4096, 65536)
        if rng.random() < 0.72:
            out += rng.randbytes(n)
        else:
            out += bytes(rng.randrange(16) for _ in range(64)) * (n // 64)
    return bytes(out[:size])


def main():
    out = sys.argv[1]
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    rng = random.Random(20240611)
    vocab = words(rng, 1500)
    pool = line_pool(rng, vocab, 60_000)

    nfolders = max(2, int(1100 * scale))
    folders = [""]
    while len(folders) < nfolders:
        parent = rng.choice(folders)
        if parent.count("/") < 6:
            folders.append(parent + rng.choice(vocab) + str(len(folders)) + "/")

    nfiles = max(7, int(20_000 * scale))
    ntext = nfiles - 6
    # Sizes drawn from a long-tailed law, then scaled to the text total.
    raw = [rng.lognormvariate(8.6, 1.1) for _ in range(ntext)]
    total = 217 * MB * scale
    sizes = [max(1, int(r * total / sum(raw))) for r in raw]
    bins = [int(s * MB * scale) for s in (31, 19, 13, 10, 6, 4)]

    top = "name-main/"
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        def add(name, data, mode):
            info = zipfile.ZipInfo(top + name, (2024, 6, 11, 12, 0, 0))
            info.create_system = 3
            info.external_attr = mode << 16
            if name.endswith("/") or name == "":
                info.external_attr |= 0x10
                z.writestr(info, b"", compress_type=zipfile.ZIP_STORED)
            else:
                z.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED)

        add("", b"", 0o40755)
        files = {f: [] for f in folders}
        for i, size in enumerate(sizes):
            files[rng.choice(folders)].append(("f%d_%s.c" % (i, rng.choice(vocab)), size, 0o100644))
        for i, size in enumerate(bins):
            files[rng.choice(folders)].append(("tool%d.bin" % i, size, 0o100755))
        # Folder entries come before their files, as archivers write them.
        for f in sorted(folders):
            if f:
                add(f, b"", 0o40755)
            for name, size, mode in files[f]:
                if mode == 0o100755:
                    data = binary(rng, size)
                else:
                    # A file reuses its own few hundred lines, as code does.
                    own = rng.sample(pool, 300)
                    text, n = [], 0
                    while n < size:
                        chunk = rng.choices(own, k=64)
                        text.extend(chunk)
                        n += sum(len(s) + 1 for s in chunk)
                    data = ("\n".join(text) + "\n").encode()[:size]
                add(f + name, data, mode)


main()
