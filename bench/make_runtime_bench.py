#!/usr/bin/env python3
"""Publishes a large signed Function execution runtime for bench/runtime-cache.sh.

Usage: make_runtime_bench.py OUT_DIR FILES BYTES

The runtime holds FILES extra files of random content, BYTES in all, beside
its executables, signed with a fresh key as the release generator signs.
Prints the public key in base64.
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sdk", "cli", "cmd", "vexamoor", "testdata"))
import make_releases as mr  # noqa: E402


def main():
    out, count, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    files = mr.runtime_files()
    files.append((mr.RT + "/site-packages", 0o700, None))
    size = total // count
    for k in range(count // 100 + 1):
        files.append((mr.RT + "/site-packages/p%03d" % k, 0o700, None))
    for i in range(count):
        files.append((mr.RT + "/site-packages/p%03d/m%05d.py" % (i // 100, i), 0o400, os.urandom(size)))
    files.sort(key=lambda f: f[0].encode())
    with tempfile.TemporaryDirectory() as work:
        key, public = mr.key_pair(work)
        mr.publish_runtime(out, key, work, mr.runtime_archive(mr.with_manifest(files)))
    print(public)


if __name__ == "__main__":
    main()
