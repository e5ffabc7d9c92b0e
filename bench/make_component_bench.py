#!/usr/bin/env python3
"""Writes a gzip-compressed component archive for bench/component-extract.sh.

Usage: make_component_bench.py OUT FILES BYTES
FILES regular files (every tenth executable) spread over directories of 100,
BYTES bytes in all of pseudo-random content, plus a symbolic link and a hard
link, in the layout of a tool's release archive.
"""

import io
import random
import sys
import tarfile


def main():
    out, files, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    each = total // files
    rng = random.Random(7)
    pool = rng.randbytes(each * 64)
    with open(out, "wb") as f, tarfile.open(fileobj=f, mode="w:gz", compresslevel=1, format=tarfile.PAX_FORMAT) as tar:
        def add(name, data=b"", kind=tarfile.REGTYPE, mode=0o644, link=""):
            info = tarfile.TarInfo(name)
            info.type, info.mode, info.linkname, info.mtime = kind, mode, link, 1700000000
            info.size = len(data) if kind == tarfile.REGTYPE else 0
            tar.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)

        root = "tool-1.0.0-linux-x64/"
        add(root, kind=tarfile.DIRTYPE, mode=0o755)
        for i in range(files):
            start = (i * 7919) % (len(pool) - each)
            add("%slib/d%03d/f%05d.bin" % (root, i // 100, i), pool[start:start + each],
                mode=0o755 if i % 10 == 0 else 0o644)
        add(root + "bin/tool", kind=tarfile.SYMTYPE, link="../lib/d000/f00000.bin")
        add(root + "lib/copy.bin", kind=tarfile.LNKTYPE, link=root + "lib/d000/f00001.bin")


if __name__ == "__main__":
    main()
