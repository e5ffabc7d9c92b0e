#!/usr/bin/env python3
"""Publishes a large signed Build toolchain for bench/toolchain-resolve.sh.

Usage: make_toolchain_bench.py OUT_DIR FILES BYTES

The linux/amd64 bundle carries the test release's node, python and uv
archives grown by FILES extra files of random content, BYTES in all, split
between node's lib/node_modules and python's site-packages (random content
does not compress, so the cached sources weigh about as much as the unpacked
runtime), beside the usual pnpm script, fixture Function schema runtime and
wheelhouse. It is signed with a fresh key as the release generator signs
(make_releases.py's key pair and signature). Writes OUT_DIR/toolchain/ and
prints the public key in base64.
"""

import os
import sys
import tarfile
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "sdk", "cli", "cmd", "vexamoor", "testdata"))
import make_releases as mr  # noqa: E402
import make_toolchain as mt  # noqa: E402


def grown(root, exe, exe_line, extra_dir, count, total, links=()):
    """A component archive: its executable, its links, then count files of
    total random bytes, a hundred to a directory."""
    t = mt.Tar(tarfile.GNU_FORMAT)
    t.dir(root).dir(root + "bin/")
    t.add(root + "bin/" + exe, mt.script(exe_line), 0o755)
    for name, target in links:
        t.add(root + "bin/" + name, kind=tarfile.SYMTYPE, link=target)
    each = total // count if count else 0
    for i in range(count):
        if i % 100 == 0:
            t.dir("%s%s/d%03d/" % (root, extra_dir, i // 100))
        t.add("%s%s/d%03d/f%05d" % (root, extra_dir, i // 100, i), os.urandom(each), 0o644)
    return t.gz(1)


def main():
    out, count, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    half = count // 2
    node = grown("node-v24.14.0-linux-x64/", "node", "v24.14.0", "lib/node_modules", half, total // 2)
    python = grown("python/", "python3.12", "Python 3.12.12", "lib/python3.12/site-packages", count - half,
                   total - total // 2, links=(("python3", "python3.12"),))
    sources = {"node": node, "pnpm": mt.script("10.27.0").encode(), "python": python, "uv": mt.uv_archive()}
    with tempfile.TemporaryDirectory() as work:
        key, public = mr.key_pair(work)
        rt_work = tempfile.mkdtemp(dir=work)
        schema_runtime, ids = mt.schema_runtime_archive(rt_work)
        mt.publish_signed(os.path.join(out, "toolchain"), key, mr.sign, work, sources, schema_runtime, ids,
                          mt.wheelhouse(), level=1)
    print(public)


if __name__ == "__main__":
    main()
