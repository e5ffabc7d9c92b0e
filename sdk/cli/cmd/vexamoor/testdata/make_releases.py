#!/usr/bin/env python3
"""Publishes signed test releases of the executable into a directory.

Usage: make_releases.py OUT_DIR [--runtimes] [--toolchain]

Makes a fresh Ed25519 key pair with the openssl command (genpkey), signs each
release manifest with it (pkeyutl -sign -rawin) and writes one release tree
per variant under OUT_DIR/<variant>/ (channels, manifest, signature document
and a linux/amd64 archive whose executable is a small shell script printing a
marker). Prints the public key in base64 on standard output.

With --runtimes it also publishes the signed Function execution runtime of
that version: the good one inside OUT_DIR/good/ and one tree per runtime
variant under OUT_DIR/runtime-<variant>/ (hostile archives and manifests, and
"serving", whose serve executable answers HTTP on its --port).

With --toolchain it also publishes the signed Build toolchain of that version
and its hostile archives under OUT_DIR/toolchain/ (make_toolchain.py).

This is written apart from the program's own verifier on purpose: the same
file formats, produced by other tools.
"""

import base64
import copy
import gzip
import hashlib
import io
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import zlib

import make_toolchain

VERSION = "1.2.3"
MARKER = "vexamoor-new-release"
EXECUTABLE = ("#!/bin/sh\necho %s\n" % MARKER).encode()
PREFIX = "cli/v%s/" % VERSION
ARCHIVE = PREFIX + "vexamoor_%s_linux_amd64.tar.gz" % VERSION


def openssl(*args):
    return subprocess.run(["openssl", *args], check=True, capture_output=True).stdout


def key_pair(work):
    key = os.path.join(work, "release-key.pem")
    openssl("genpkey", "-algorithm", "ed25519", "-out", key)
    der = openssl("pkey", "-in", key, "-pubout", "-outform", "DER")
    return key, base64.b64encode(der[-32:]).decode()


def sign(key, data, work):
    path = os.path.join(work, "to-sign")
    with open(path, "wb") as f:
        f.write(data)
    return base64.b64encode(openssl("pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", path)).decode() + "\n"


def entry(tar, name, data=b"", kind=tarfile.REGTYPE, size=None, link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = 0o755
    info.linkname = link
    info.size = len(data) if size is None else size
    tar.addfile(info, io.BytesIO(data) if data else None)


def archive(first=None):
    """A gzip-compressed tar; `first` adds hostile entries before the rest."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz", format=tarfile.GNU_FORMAT) as tar:
        if first:
            first(tar)
        else:
            entry(tar, "vexamoor", EXECUTABLE)
        entry(tar, "LICENSE", b"license\n")
        entry(tar, "NOTICE", b"notice\n")
        entry(tar, "THIRD_PARTY_NOTICES", b"third-party notices\n")
        entry(tar, "licenses/zlib/LICENSE", b"zlib license\n")
    return buf.getvalue()


def manifest(artifact_bytes):
    def ref(name, digest="a" * 64):
        return {"path": PREFIX + name, "sha256": digest}

    artifacts = []
    for os_name, arch in (("linux", "amd64"), ("linux", "arm64"), ("darwin", "amd64"), ("darwin", "arm64")):
        target = os_name + "_" + arch
        ours = target == "linux_amd64"
        artifacts.append({
            "os": os_name,
            "arch": arch,
            "path": PREFIX + "vexamoor_%s_%s.tar.gz" % (VERSION, target),
            "sha256": hashlib.sha256(artifact_bytes).hexdigest() if ours else "b" * 64,
            "size": len(artifact_bytes) if ours else 4096,
            "sbom": ref("vexamoor_%s.spdx.json" % target),
            "provenance": ref("provenance.intoto.jsonl", "d" * 64),
        })
    return {
        "schema_version": 1,
        "product": "vexamoor-cli",
        "version": VERSION,
        "source_commit": "0123456789abcdef0123456789abcdef01234567",
        "docs_identity": "vexamoor-cli/" + VERSION,
        "compatibility": {"manifest": 1},
        "source": ref("vexamoor_%s_source.tar.gz" % VERSION),
        "assets": {
            "notice": ref("NOTICE"),
            "installer": ref("install.sh"),
            "context": ref("llms.txt"),
            "skill": ref("SKILL.md"),
            "public_key": ref("release-public-key.pem"),
            "public_key_fingerprint": ref("release-public-key.sha256"),
        },
        "artifacts": artifacts,
    }


def publish(out, variant, manifest_bytes, signature, served_archive):
    root = os.path.join(out, variant)
    os.makedirs(os.path.join(root, "cli", "channels"), exist_ok=True)
    os.makedirs(os.path.join(root, PREFIX), exist_ok=True)
    files = {
        "cli/channels/stable": VERSION + "\n",
        PREFIX + "manifest.json": manifest_bytes,
        PREFIX + "manifest.json.sig": signature,
        ARCHIVE: served_archive,
    }
    for rel, data in files.items():
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)


def main():
    out = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        key, public = key_pair(work)

        def release(variant, artifact=None, served=None, change=None, trailer=b"", signature=None):
            artifact = archive() if artifact is None else artifact
            m = manifest(artifact)
            if change:
                change(m)
            body = json.dumps(m, indent=2).encode() + b"\n" + trailer
            publish(out, variant, body, signature or sign(key, body, work), artifact if served is None else served)

        good = archive()
        release("good", good)

        def upper_digest(m):
            m["artifacts"][0]["sha256"] = m["artifacts"][0]["sha256"].upper()

        release("upper-digest", good, change=upper_digest)
        release("second-value", good, trailer=b'{"schema_version": 2}\n')
        release("short", good, served=good[:-1])
        release("long", good, served=good + b"\0")

        def extra_key(m):
            m["artifacts"][3]["provenance"]["signed_by"] = "someone"

        release("extra-key", good, change=extra_key)
        release("bin-vexamoor", archive(lambda t: entry(t, "bin/vexamoor", EXECUTABLE)))
        release("dotdot", archive(lambda t: entry(t, "../vexamoor", EXECUTABLE)))
        release("link", archive(lambda t: entry(t, "vexamoor", kind=tarfile.SYMTYPE, link="/bin/sh")))
        release("huge", archive(lambda t: entry(t, "vexamoor", size=257 * 1024 * 1024)))
        publish(out, "bad-signature", os.urandom(512), base64.b64encode(os.urandom(64)).decode() + "\n", good)
        if "--runtimes" in sys.argv[2:]:
            publish_runtimes(out, key, work)
        if "--toolchain" in sys.argv[2:]:
            make_toolchain.publish_toolchain(out, key, sign, work)
    print(public)


# --- the Function execution runtime ---------------------------------------------

RT = "function-execution-runtime"
RT_MANIFEST = PREFIX + "function-execution-runtime_%s_linux_amd64.manifest.json" % VERSION
RT_ARCHIVE = PREFIX + "function-execution-runtime_%s_linux_amd64.tar.gz" % VERSION
RESERVED = [("fastapi", "0.115.0"), ("uvicorn", "0.30.6"), ("vexamoor", "1.2.3"), ("vexamoor-api-client", "1.2.3")]


def runtime_files():
    """The runtime tree as (name, mode, data or None for a directory), in byte order."""
    script = b"#!/bin/sh\necho %s \"$@\"\n"
    return [
        (RT, 0o700, None),
        (RT + "/bin", 0o700, None),
        (RT + "/bin/vexamoor-run", 0o500, script % b"vexamoor-run"),
        (RT + "/bin/vexamoor-serve", 0o500, script % b"vexamoor-serve"),
        (RT + "/lib", 0o700, None),
        (RT + "/lib/site.py", 0o400, b"# site\n"),
        (RT + "/venv", 0o700, None),
        (RT + "/venv/bin", 0o700, None),
        (RT + "/venv/bin/python3", 0o500, script % b"python3"),
    ]


def payload_digest(files):
    h = hashlib.sha256()
    for name, _, data in files:
        if data is None or name == RT + "/execution-runtime-manifest.json":
            continue
        h.update(name[len(RT) + 1:].encode() + b"\0" + data + b"\n")
    return h.hexdigest()


def payload_manifest(files, change=None):
    m = {
        "schema_version": 1,
        "product": "vexamoor-function-execution-runtime",
        "python_version": "3.12.12",
        "payload_sha256": payload_digest(files),
        "target": {"os": "linux", "arch": "amd64"},
        "reserved_distributions": [{"name": n, "version": v} for n, v in RESERVED],
    }
    if change:
        change(m)
    return json.dumps(m, indent=2).encode() + b"\n"


def runtime_archive(files, kinds=None, sizes=None):
    """A gzip-compressed tar of files in the order given; `kinds` and `sizes`
    override an entry's tar type (with its link target) or declare a size
    without the data behind it."""
    kinds, sizes = kinds or {}, sizes or {}
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, mode, data in files:
            info = tarfile.TarInfo(name)
            info.mode = mode
            if name in kinds:
                info.type, info.linkname = kinds[name]
                tar.addfile(info)
            elif name in sizes:
                info.size = sizes[name]
                tar.addfile(info)
            elif data is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    return gzip.compress(buf.getvalue(), compresslevel=1)


def many_directories_archive(count):
    """A gzip-compressed tar of the root, one directory and `count` directories
    below it. The headers come from one template, streamed into the
    compressor: tarfile takes seconds for this many entries."""
    def directory(name):
        info = tarfile.TarInfo(name)
        info.type, info.mode = tarfile.DIRTYPE, 0o700
        return info.tobuf(tarfile.GNU_FORMAT)

    z = zlib.compressobj(1, zlib.DEFLATED, 31)
    out = [z.compress(directory(RT) + directory(RT + "/d"))]
    template = bytearray(directory(RT + "/d/000000"))
    first = len(RT + "/d/")
    template[first:first + 6] = b"\0" * 6
    template[148:156] = b" " * 8
    base = sum(template)  # the checksum without the name's digits
    batch = []
    for k in range(count):
        digits = b"%06d" % k
        template[first:first + 6] = digits
        template[148:155] = b"%06o\0" % (base + sum(digits))
        batch.append(bytes(template))
        if len(batch) == 4096:
            out.append(z.compress(b"".join(batch)))
            batch = []
    out.append(z.compress(b"".join(batch) + b"\0" * 1024))
    out.append(z.flush())
    return b"".join(out)


def with_manifest(files, change=None, payload_from=None):
    """files with the payload manifest in its place; the digest is computed
    over payload_from when given (a payload moved after signing)."""
    body = payload_manifest(payload_from or files, change)
    out = [f for f in files if f[0] != RT + "/execution-runtime-manifest.json"]
    out.append((RT + "/execution-runtime-manifest.json", 0o400, body))
    return sorted(out, key=lambda f: f[0].encode())


def runtime_manifest(archive_bytes, change=None):
    m = {
        "schema_version": 1,
        "product": "vexamoor-function-execution-runtime",
        "version": VERSION,
        "os": "linux",
        "arch": "amd64",
        "archive": {"path": RT_ARCHIVE, "sha256": hashlib.sha256(archive_bytes).hexdigest(),
                    "size": len(archive_bytes)},
    }
    if change:
        change(m)
    return json.dumps(m, indent=2).encode() + b"\n"


def publish_runtime(root, key, work, archive_bytes, change=None, served=None):
    body = runtime_manifest(archive_bytes, change)
    os.makedirs(os.path.join(root, PREFIX), exist_ok=True)
    for rel, data in ((RT_MANIFEST, body), (RT_MANIFEST + ".sig", sign(key, body, work).encode()),
                      (RT_ARCHIVE, archive_bytes if served is None else served)):
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)


def publish_runtimes(out, key, work):
    base = runtime_files()
    good = runtime_archive(with_manifest(base))
    publish_runtime(os.path.join(out, "good"), key, work, good)

    def variant(name, archive_bytes, change=None, served=None):
        publish_runtime(os.path.join(out, "runtime-" + name), key, work, archive_bytes, change, served)

    def replaced(name, mode=None, data=None):
        return [(n, mode if n == name and mode is not None else m, data if n == name and data is not None else d)
                for n, m, d in base]

    def without(name):
        return [f for f in base if f[0] != name]

    def reserved(names):
        def change(m):
            m["reserved_distributions"] = [{"name": n, "version": "1.0"} for n in names]
        return change

    py = RT + "/venv/bin/python3"
    variant("good", good)
    # Archives: order, names, types, modes, sizes, counts and the payload manifest.
    files = with_manifest(base)
    swapped = list(files)
    i = next(k for k, f in enumerate(swapped) if f[0] == RT + "/bin")
    swapped[i], swapped[i + 1] = swapped[i + 1], swapped[i]
    variant("file-before-directory", runtime_archive(swapped))
    twice = list(files)
    twice.insert(i + 1, (RT + "/bin/", 0o700, None))
    variant("directory-twice", runtime_archive(twice))
    variant("directory-0755", runtime_archive(with_manifest(replaced(RT + "/lib", 0o755))))
    variant("file-0644", runtime_archive(with_manifest(replaced(RT + "/lib/site.py", 0o644))))
    variant("file-0700", runtime_archive(with_manifest(replaced(RT + "/lib/site.py", 0o700))))
    variant("setuid", runtime_archive(with_manifest(replaced(py, 0o4500))))
    variant("python-symlink", runtime_archive(files, kinds={py: (tarfile.SYMTYPE, "/usr/bin/python3")}))
    variant("python-hardlink", runtime_archive(files, kinds={py: (tarfile.LNKTYPE, RT + "/bin/vexamoor-run")}))
    variant("python-0400", runtime_archive(with_manifest(replaced(py, 0o400))))
    variant("no-bin-directory", runtime_archive(with_manifest(without(RT + "/bin"))))
    variant("no-root", runtime_archive(with_manifest(without(RT))))
    variant("no-payload-manifest", runtime_archive(base))
    variant("vexamoor-twice", runtime_archive(with_manifest(
        base, reserved(["fastapi", "uvicorn", "vexamoor", "vexamoor", "vexamoor-api-client"]))))
    variant("no-uvicorn", runtime_archive(with_manifest(
        base, reserved(["fastapi", "vexamoor", "vexamoor-api-client", "starlette"]))))
    variant("python-3.12.11", runtime_archive(with_manifest(base, lambda m: m.update(python_version="3.12.11"))))
    variant("payload-extra-key", runtime_archive(with_manifest(base, lambda m: m.update(signed_by="someone"))))
    # A runtime whose serve executable answers HTTP on its --port (Python's
    # own file server from the search path), for the development loop's
    # tests and benchmark.
    serve = (b"#!/bin/sh\nport=\nwhile [ $# -gt 0 ]; do\n  [ \"$1\" = --port ] && port=$2\n  shift\ndone\n"
             b"exec python3 -m http.server --bind 127.0.0.1 \"$port\" >/dev/null 2>&1\n")
    variant("serving", runtime_archive(with_manifest(replaced(RT + "/bin/vexamoor-serve", data=serve))))
    def padded(m):
        m["padding"] = "x" * (1 << 20)
    variant("payload-manifest-too-large", runtime_archive(with_manifest(base, padded)))
    # The oversized payload manifest comes before an unsafe file: the unsafe file is what is reported.
    variant("payload-manifest-too-large-then-unsafe",
            runtime_archive(with_manifest(replaced(RT + "/lib/site.py", 0o644), padded)))
    moved = [(n.replace("/lib/site.py", "/lib/sitecustomize.py"), m, d) for n, m, d in base]
    variant("payload-moved", runtime_archive(with_manifest(moved, payload_from=base)))
    for label, name in (("sibling", RT + "-extra/x"), ("dot-slash", "./" + RT + "/x"), ("dotdot", RT + "/../x")):
        variant(label, runtime_archive(with_manifest(base + [(name, 0o400, b"x")])))
    variant("too-many-entries", many_directories_archive(199999))
    variant("past-4gib", runtime_archive(with_manifest(base + [(RT + "/zz", 0o400, b"")]),
                                         sizes={RT + "/zz": 4 * 1024 ** 3 + 1}))
    # The largest size the reader takes, after files that already count.
    variant("past-int64", runtime_archive(with_manifest(base + [(RT + "/zz", 0o400, b"")]),
                                          sizes={RT + "/zz": 2 ** 63 - 513}))
    # Runtime manifests.
    variant("other-version", good, lambda m: m.update(version="1.2.4"))
    variant("other-platform", good, lambda m: m.update(arch="arm64"))
    variant("upper-digest", good, lambda m: m["archive"].update(sha256=m["archive"]["sha256"].upper()))
    variant("size-zero", good, lambda m: m["archive"].update(size=0))
    variant("size-past-256mib", good, lambda m: m["archive"].update(size=256 * 1024 * 1024 + 1))
    variant("manifest-extra-key", good, lambda m: m.update(signed_by="someone"))
    variant("short-archive", good, served=good[:-1])
    root = os.path.join(out, "runtime-bad-signature")
    publish_runtime(root, key, work, good)
    with open(os.path.join(root, RT_MANIFEST + ".sig"), "w") as f:
        f.write(base64.b64encode(os.urandom(64)).decode() + "\n")


if __name__ == "__main__":
    main()
