#!/usr/bin/env python3
"""Generates the benchmark tree: about 1 GiB in 10,000 files under 100 directories, half of the
files text (compressible words) and half random bytes, with sizes spread from 1 KiB to 210 KiB.

usage: gen_tree.py DIR [FILES] [MEAN_BYTES]   (deterministic for given arguments)
"""
import os
import random
import sys


def main():
    root = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    mean = int(sys.argv[3]) if len(sys.argv) > 3 else 107 * 1024
    rng = random.Random(42)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
             for _ in range(5000)]
    pool = []
    size = 0
    while size < 4 * 1024 * 1024:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 16))) + "\n"
        pool.append(line)
        size += len(line)
    text = "".join(pool).encode()
    dirs = max(1, files // 100)
    for i in range(files):
        d = os.path.join(root, "d%03d" % (i % dirs))
        os.makedirs(d, exist_ok=True)
        n = rng.randint(1024, 2 * mean - 1024)
        if i % 2 == 0:
            start = rng.randrange(0, len(text) - n)
            data, ext = text[start:start + n], ".txt"
        else:
            data, ext = rng.randbytes(n), ".bin"
        with open(os.path.join(d, "f%05d%s" % (i, ext)), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
