#!/usr/bin/env python3
"""Publishes signed test releases of the executable into a directory.

Usage: make_releases.py OUT_DIR

Makes a fresh Ed25519 key pair with the openssl command (genpkey), signs each
release manifest with it (pkeyutl -sign -rawin) and writes one release tree
per variant under OUT_DIR/<variant>/ (channels, manifest, signature document
and a linux/amd64 archive whose executable is a small shell script printing a
marker). Prints the public key in base64 on standard output.

This is written apart from the program's own verifier on purpose: the same
file formats, produced by other tools.
"""

import base64
import copy
import hashlib
import io
import json
import os
import subprocess
import sys
import tarfile
import tempfile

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
    print(public)


if __name__ == "__main__":
    main()
