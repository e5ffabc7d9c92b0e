"""The Build toolchain part of the test releases (used by make_releases.py).

Writes, under OUT/toolchain/:
  cli/v<VERSION>/...manifest.json and .sig  the signed four-target manifest
  cli/v<VERSION>/..._<os>_<arch>.tar.gz      the four bundles; only linux/amd64
                                            has real content: node, python and
                                            uv archives whose executables print
                                            the pinned version lines, the pnpm
                                            script, the fixture Function schema
                                            runtime and a wheelhouse with one
                                            dummy wheel and its canonical manifest
  sources/<name>                            the linux/amd64 sources, as cached
  hostile/<reader>/<case>.tar.gz            hostile archives, one directory per
                                            reader, and hostile/index.json with
                                            the wheelhouse cases' manifest digests
  big/<case>.tar.gz                         the entry- and size-limit archives

Everything here is written with Python's own tarfile, gzip, json and hashlib,
apart from the program's readers, so one misreading of a format cannot pass
on both sides.
"""

import gzip
import hashlib
import io
import json
import os
import re
import subprocess
import tarfile
import tempfile

VERSION = "1.2.3"
PREFIX = "cli/v%s/" % VERSION
PRODUCT = "vexamoor-build-toolchain"
TARGETS = (("linux", "amd64"), ("linux", "arm64"), ("darwin", "amd64"), ("darwin", "arm64"))
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", "..", ".."))
FIXTURE_RUNTIME = os.path.join(SOURCE_ROOT, "toolchain", "workspace-build", "schemaruntime", "testdata",
                               "make_fixture_runtime.py")
MANIFEST_HEADER = os.path.join(SOURCE_ROOT, "sdk", "cli", "internal", "domains", "release", "toolchain_manifest.h")

PINNED = {"node": "24.14.0", "pnpm": "10.27.0", "python": "3.12.12", "uv": "0.9.22"}
UV_LINE = "uv 0.9.22 (0a1b2c3d4 2026-01-08)"
COMPONENT_PATHS = {"node": "components/node.tar.gz", "pnpm": "components/pnpm",
                   "python": "components/python.tar.gz", "uv": "components/uv.tar.gz"}
SOURCE_NAMES = {"node": "node.tar.gz", "pnpm": "pnpm", "python": "python.tar.gz", "uv": "uv.tar.gz"}


def sha(data):
    return hashlib.sha256(data).hexdigest()


def fake(label):
    return sha(("toolchain fixture " + label).encode())


def wheelhouse_index():
    """The package index the program requires, read from where it is defined."""
    with open(MANIFEST_HEADER) as f:
        m = re.search(r'kFunctionSchemaRuntimeWheelhouseIndex = "([^"]+)"', f.read())
    return m.group(1)


class Tar:
    """A gzip-compressed tar written entry by entry with exact modes."""

    def __init__(self, fmt=tarfile.PAX_FORMAT):
        self.buf = io.BytesIO()
        self.tar = tarfile.open(fileobj=self.buf, mode="w", format=fmt)

    def add(self, name, data=b"", mode=0o644, kind=tarfile.REGTYPE, link="", size=None):
        info = tarfile.TarInfo(name)
        info.type = kind
        info.mode = mode
        info.linkname = link
        info.mtime = 1700000000
        if kind == tarfile.REGTYPE:
            info.size = len(data) if size is None else size
        data = data if isinstance(data, bytes) else data.encode()
        self.tar.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE and size is None else None)
        return self

    def dir(self, name, mode=0o755):
        return self.add(name, mode=mode, kind=tarfile.DIRTYPE)

    def gz(self, level=6):
        self.tar.close()
        return gzip.compress(self.buf.getvalue(), compresslevel=level, mtime=0)


def script(line):
    return "#!/bin/sh\necho '%s'\n" % line


def node_archive():
    r = "node-v24.14.0-linux-x64/"
    return (Tar().dir(r).dir(r + "bin/")
            .add(r + "bin/node", script("v24.14.0"), 0o755)
            .add(r + "bin/npm", kind=tarfile.SYMTYPE, link="../lib/node_modules/npm/bin/npm-cli.js")
            .dir(r + "include/node/").add(r + "include/node/node.h", "/* node */\n")
            .add(r + "lib/node_modules/npm/bin/npm-cli.js", "// npm\n", 0o755)
            .add(r + "share/doc/node/LICENSE", "license\n")
            .add(r + "share/doc/node/LICENSE.copy", kind=tarfile.LNKTYPE, link=r + "share/doc/node/LICENSE")
            .gz())


def python_script():
    """Answers "--version" with the pinned line; anything else (the Function
    declaration extractor of a build) goes to the CPython 3.12 named by
    VEXAMOOR_WORKSPACE_MODEL_PYTHON when this tree is generated, which the
    script names by its absolute path (the extractor's children inherit no
    environment)."""
    real = os.environ.get("VEXAMOOR_WORKSPACE_MODEL_PYTHON", "")
    other = ("exec '%s' \"$@\"\n" % real if real and "'" not in real else
             "echo 'fixture python: no CPython 3.12 was named when this toolchain was generated' >&2\nexit 70\n")
    return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'Python 3.12.12'; exit 0; fi\n" + other


def python_archive():
    return (Tar().dir("python/").dir("python/bin/")
            .add("python/bin/python3.12", python_script(), 0o755)
            .add("python/bin/python3", kind=tarfile.SYMTYPE, link="python3.12")
            .add("python/lib/python3.12/os.py", "# os\n")
            .gz())


# "uv sync" lays out the Workspace's empty environment, as a real sync of a
# Workspace without Python dependencies would.
UV_SCRIPT = ("#!/bin/sh\nif [ \"$1\" = sync ]; then mkdir -p .venv/lib/python3.12/site-packages; exit; fi\n"
             "echo '%s'\n" % UV_LINE)


def uv_archive():
    r = "uv-x86_64-unknown-linux-gnu/"
    return (Tar().dir(r)
            .add(r + "uv", UV_SCRIPT, 0o755)
            .add(r + "uvx", script(UV_LINE.replace("uv", "uvx", 1)), 0o755)
            .gz())


def schema_runtime_archive(work, omit=None, extra=None):
    """The fixture runtime of the Function builds, with its launcher script."""
    root = os.path.join(work, "schema-runtime-%d" % len(os.listdir(work)))
    os.makedirs(os.path.join(root, "libexec"))
    with open(os.path.join(root, "libexec", "schema_dump_launcher.py"), "w") as f:
        f.write("# the schema dump launcher\n")
    out = subprocess.run(["python3", FIXTURE_RUNTIME, root], check=True, capture_output=True).stdout
    ids = json.loads(out)
    t = Tar()
    t.dir("function-schema-runtime/", 0o500)
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        rel = os.path.relpath(dirpath, root)
        base = "function-schema-runtime" + ("" if rel == "." else "/" + rel)
        if rel != ".":
            t.dir(base + "/", 0o500)
        for name in sorted(filenames):
            path = os.path.join(dirpath, name)
            member = base + "/" + name
            if member == omit:
                continue
            with open(path, "rb") as f:
                t.add(member, f.read(), os.stat(path).st_mode & 0o777)
    if extra:
        extra(t)
    return t.gz(), ids


def canonical(value):
    return (json.dumps(value, indent=2, sort_keys=True) + "\n").encode()


WHEEL = "vexamoor_schema_fixture-1.0.0-py3-none-any.whl"


def wheelhouse_manifest(os_name, arch, wheels):
    return {
        "downloader": {"pip_version": "25.2", "python_artifact_sha256": fake("python artifact"),
                       "python_version": "3.12.12"},
        "index": wheelhouse_index(),
        "product": "vexamoor-function-schema-runtime-wheelhouse",
        "requirements_sha256": fake("requirements"),
        "schema_version": 1,
        "target": {"arch": arch, "os": os_name},
        "uv_artifact_sha256": fake("uv artifact"),
        "uv_version": "0.9.22",
        "wheels": [{"filename": n, "sha256": sha(d), "size": len(d)} for n, d in wheels],
    }


def wheelhouse(manifest_bytes=None, wheels=None, os_name="linux", arch="amd64", change=None, tweak=None):
    """A wheelhouse archive and its manifest bytes; change edits the manifest
    document, tweak(t, manifest) writes the entries instead of the usual ones."""
    wheels = wheels if wheels is not None else [(WHEEL, b"PK\x03\x04 dummy wheel\n")]
    if manifest_bytes is None:
        doc = wheelhouse_manifest(os_name, arch, wheels)
        if change:
            change(doc)
        manifest_bytes = canonical(doc)
    t = Tar()
    if tweak:
        tweak(t, manifest_bytes)
    else:
        t.dir("function-schema-runtime-wheelhouse/", 0o500)
        t.add("function-schema-runtime-wheelhouse/wheelhouse-manifest.json", manifest_bytes, 0o400)
        t.dir("function-schema-runtime-wheelhouse/wheels/", 0o500)
        for n, d in wheels:
            t.add("function-schema-runtime-wheelhouse/wheels/" + n, d, 0o400)
    return t.gz(), manifest_bytes


def component(name, data, os_name, arch):
    version = PINNED[name]
    return {
        "name": name,
        "version": version,
        "license_expression": "MIT",
        "source_repository": "https://example.invalid/%s" % name,
        "source_commit": "0123456789abcdef0123456789abcdef01234567",
        "release": "v" + version,
        "support": {"owner": "toolchain", "upstream_security_url": "https://example.invalid/security",
                    "monitoring": "weekly", "retention": "two releases", "vulnerability_response": "seven days"},
        "packages": [{"name": name, "version": version, "license_expression": "MIT",
                      "source_repository": "https://example.invalid/%s" % name,
                      "source_commit": "0123456789abcdef0123456789abcdef01234567", "artifact_subject": True}],
        "verification": {"kind": "checksum"},
        "artifact_name": "%s-%s-%s" % (name, os_name, arch),
        "url": "https://example.invalid/%s/%s" % (name, version),
        "sha256": sha(data) if data is not None else fake(name + os_name + arch),
        "size": len(data) if data is not None else 1000,
        "bundle_path": COMPONENT_PATHS[name],
        "licenses": [{"name": "LICENSE", "url": "https://example.invalid/license", "sha256": fake("license"),
                      "size": 10}],
        "internal_license_inventory": {},
    }


def bundle(entries, level=6):
    t = Tar()
    for name, data in entries:
        t.add(name, data, 0o644)
    return t.gz(level)


def bundle_entries(sources, schema_runtime, wheelhouse_bytes):
    entries = [("NOTICE", b"notice\n"), ("licenses/node", b"node license\n"),
               ("upstream-evidence/node/SHASUMS256.txt", b"checksums\n")]
    for name in ("node", "pnpm", "python", "uv"):
        entries.append((COMPONENT_PATHS[name], sources[name]))
    entries.append(("components/function-schema-runtime.tar.gz", schema_runtime))
    entries.append(("components/function-schema-runtime-wheelhouse.tar.gz", wheelhouse_bytes))
    return entries


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def ustar_header(name, size):
    """One ustar header of a regular file of mode 0644."""
    h = bytearray(512)
    n = name.encode()
    h[0:len(n)] = n
    h[100:108] = b"0000644\0"
    h[108:116] = b"0000000\0"
    h[116:124] = b"0000000\0"
    h[124:136] = b"%011o\0" % size
    h[136:148] = b"00000000000\0"
    h[148:156] = b" " * 8
    h[156] = ord("0")
    h[257:265] = b"ustar\x0000"
    h[148:156] = b"%06o\0 " % sum(h)
    return bytes(h)


def raw_tar_gz(names):
    """A plain tar of empty regular files, gzip-compressed, written quickly."""
    return gzip.compress(b"".join(ustar_header(n, 0) for n in names) + b"\0" * 1024, compresslevel=1, mtime=0)


def hostile_component_archives(out):
    d = os.path.join(out, "hostile", "component")
    cases = {
        "dir-after-file": Tar().add("bin/tool", "t", 0o755).dir("bin/"),
        "file-parent": Tar().add("bin", "b").add("bin/tool", "t"),
        "replaces-dir": Tar().add("bin/tool", "t").add("bin", "b"),
        "dot-slash": Tar().add("./bin/tool", "t"),
        "double-slash": Tar().add("bin//tool", "t"),
        "absolute": Tar(tarfile.GNU_FORMAT).add("/bin/tool", "t"),
        "dot-dot": Tar().add("bin/../tool", "t"),
        "backslash": Tar().add("bin\\tool", "t"),
        "twice": Tar().add("bin/tool", "t").add("bin/tool", "t"),
        "dir-twice": Tar().dir("bin/").dir("bin"),
        "link-inside": Tar().add("lib/x", kind=tarfile.SYMTYPE, link="../y"),
        "link-escapes": Tar().add("lib/x", kind=tarfile.SYMTYPE, link="../../y"),
        "link-absolute": Tar().add("lib/x", kind=tarfile.SYMTYPE, link="/etc/passwd"),
        "link-parent": Tar().dir("real/").add("lib", kind=tarfile.SYMTYPE, link="real").add("lib/x", "x"),
        "hardlink-forward": Tar().add("a", kind=tarfile.LNKTYPE, link="b").add("b", "bee", 0o755),
        "hardlink-to-symlink": Tar().add("s", kind=tarfile.SYMTYPE, link="t").add("t", "t")
        .add("h", kind=tarfile.LNKTYPE, link="s"),
        "hardlink-to-dir": Tar().dir("d/").add("h", kind=tarfile.LNKTYPE, link="d"),
        "hardlink-cycle": Tar().add("a", kind=tarfile.LNKTYPE, link="b").add("b", kind=tarfile.LNKTYPE, link="a"),
        "hardlink-missing": Tar().add("a", kind=tarfile.LNKTYPE, link="nowhere"),
        "hardlink-unsafe": Tar().add("a", kind=tarfile.LNKTYPE, link="../b"),
        "hardlink-chain": Tar().add("a", kind=tarfile.LNKTYPE, link="b").add("b", kind=tarfile.LNKTYPE, link="c")
        .add("c", "sea"),
        "fifo": Tar().add("pipe", kind=tarfile.FIFOTYPE),
        "device": Tar().add("dev", kind=tarfile.CHRTYPE),
        "empty": Tar(),
        "modes": Tar().add("bin/run", "#!/bin/sh\n", 0o755).add("share/data", "data", 0o644),
    }
    for name, t in cases.items():
        write(os.path.join(d, name + ".tar.gz"), t.gz())


def big_archives(out):
    d = os.path.join(out, "big")
    limit = 200000
    write(os.path.join(d, "entries-over.tar.gz"), raw_tar_gz("f%06d" % i for i in range(limit + 1)))
    write(os.path.join(d, "parents-at-limit.tar.gz"), raw_tar_gz("d%06d/f" % i for i in range(limit // 2)))
    write(os.path.join(d, "parents-over.tar.gz"), raw_tar_gz("d%06d/f" % i for i in range(limit // 2 + 1)))
    # One byte of data, then a header declaring exactly what is left of 4 GiB,
    # then one declaring a byte more than that, neither with any data.
    # One byte of data, then a header without data declaring the rest of
    # 4 GiB (accepted by the limit, so the copy comes up short) or one byte
    # more (refused before anything is read).
    one = ustar_header("one", 1) + b"x" + b"\0" * 511
    write(os.path.join(d, "expanded-at-limit.tar.gz"), gzip.compress(one + ustar_header("rest", (4 << 30) - 1), mtime=0))
    write(os.path.join(d, "expanded-over.tar.gz"), gzip.compress(one + ustar_header("more", 4 << 30), mtime=0))
    write(os.path.join(d, "expanded-one-entry.tar.gz"), gzip.compress(ustar_header("huge", (4 << 30) + 1), mtime=0))


def hostile_runtime_archives(out, work):
    d = os.path.join(out, "hostile", "runtime")
    cases = {
        "lib-dir": dict(extra=lambda t: t.dir("function-schema-runtime/lib/", 0o500)),
        "readme": dict(extra=lambda t: t.add("function-schema-runtime/README", "read me", 0o400)),
        "mode-0755": dict(extra=lambda t: t.add("function-schema-runtime/bin/extra", "x", 0o755)),
        "python-link": dict(omit="function-schema-runtime/venv/bin/python3",
                            extra=lambda t: t.add("function-schema-runtime/venv/bin/python3", kind=tarfile.SYMTYPE,
                                                  link="/usr/bin/python3")),
        "no-launcher": dict(omit="function-schema-runtime/libexec/schema_dump_launcher.py"),
        "twice": dict(extra=lambda t: t.add("function-schema-runtime/venv/pyvenv.cfg", "again", 0o400)),
        "unclean": dict(extra=lambda t: t.add("function-schema-runtime/venv//x", "x", 0o400)),
    }
    for name, kw in cases.items():
        data, _ = schema_runtime_archive(work, **kw)
        write(os.path.join(d, name + ".tar.gz"), data)


def hostile_wheelhouses(out):
    d = os.path.join(out, "hostile", "wheelhouse")
    index = {}
    wheel_a = ("a-1.0-py3-none-any.whl", b"wheel a")
    wheel_b = ("b-1.0-py3-none-any.whl", b"wheel b")
    good = wheelhouse_manifest("linux", "amd64", [(WHEEL, b"PK\x03\x04 dummy wheel\n")])

    def entries(wheels, root_mode=0o500, wheel_mode=0o400, wheels_dir=True, more=None):
        def tweak(t, m):
            t.dir("function-schema-runtime-wheelhouse/", root_mode)
            t.add("function-schema-runtime-wheelhouse/wheelhouse-manifest.json", m, 0o400)
            if wheels_dir:
                t.dir("function-schema-runtime-wheelhouse/wheels/", 0o500)
            for n, data in wheels:
                t.add("function-schema-runtime-wheelhouse/wheels/" + n, data, wheel_mode)
            if more:
                more(t)
        return tweak

    one = [(WHEEL, b"PK\x03\x04 dummy wheel\n")]

    def unsorted(doc):
        doc["wheels"] = [{"filename": n, "sha256": sha(x), "size": len(x)} for n, x in (wheel_b, wheel_a)]

    def dup(doc):
        doc["wheels"] = [{"filename": n, "sha256": sha(x), "size": len(x)} for n, x in (wheel_a, wheel_a)]

    def no_whl(doc):
        doc["wheels"][0]["filename"] = "fixture.zip"

    def empty(doc):
        doc["wheels"] = []

    def extra_member(doc):
        doc["signed_by"] = "someone"

    four_space = (json.dumps(good, indent=4, sort_keys=True) + "\n").encode()
    unsorted_keys = (json.dumps(dict(reversed(list(good.items()))), indent=2) + "\n").encode()
    no_newline = canonical(good)[:-1]
    cases = {
        "good": wheelhouse(),
        "four-space": wheelhouse(four_space),
        "unsorted-keys": wheelhouse(unsorted_keys),
        "no-final-newline": wheelhouse(no_newline),
        "extra-member": wheelhouse(change=extra_member),
        "amd64-in-arm64": wheelhouse(),
        "empty-wheels": wheelhouse(wheels=[], change=empty, tweak=entries([])),
        "wheels-b-then-a": wheelhouse(change=unsorted, wheels=[wheel_a, wheel_b]),
        "wheel-twice": wheelhouse(change=dup, wheels=[wheel_a, wheel_b]),
        "wheel-not-whl": wheelhouse(change=no_whl),
        "wheel-0444": wheelhouse(tweak=entries(one, wheel_mode=0o444)),
        "wheel-0600": wheelhouse(tweak=entries(one, wheel_mode=0o600)),
        "dir-0755": wheelhouse(tweak=entries(one, root_mode=0o755)),
        "symlink": wheelhouse(tweak=entries(one, more=lambda t: t.add(
            "function-schema-runtime-wheelhouse/wheels/link.whl", kind=tarfile.SYMTYPE, link=WHEEL))),
        "root-file": wheelhouse(tweak=entries(one, more=lambda t: t.add(
            "function-schema-runtime-wheelhouse/README", "x", 0o400))),
        "no-wheels-dir": wheelhouse(tweak=entries(one, wheels_dir=False)),
        "wheel-changed": wheelhouse(tweak=entries([(WHEEL, b"PK\x03\x04 other wheel\n")])),
        "manifest-4mib": wheelhouse(b" " * (4 << 20)),
        "manifest-over-4mib": wheelhouse(b" " * ((4 << 20) + 1)),
    }
    # Three wheels listed, four in the archive.
    three = [wheel_a, wheel_b, ("c-1.0-py3-none-any.whl", b"c")]
    cases["three-for-four"] = wheelhouse(wheels=three, tweak=lambda t, m: entries(three + [(
        "d-1.0-py3-none-any.whl", b"d")])(t, m))
    for name, (data, manifest_bytes) in cases.items():
        write(os.path.join(d, name + ".tar.gz"), data)
        index[name] = sha(manifest_bytes)
    return index


def publish_signed(out, key, sign, work, sources, schema_runtime, ids, wheelhouse_pair, level=6):
    """Writes the signed four-target manifest and the four bundles under out;
    only linux/amd64 carries sources, the Function schema runtime archive
    (with its identities ids) and the wheelhouse (bytes, manifest bytes)."""
    wheelhouse_bytes, wheelhouse_manifest_bytes = wheelhouse_pair
    targets = []
    provenance = {"path": PREFIX + PRODUCT + "_" + VERSION + ".provenance.json", "sha256": fake("provenance")}
    for os_name, arch in TARGETS:
        ours = (os_name, arch) == ("linux", "amd64")
        if ours:
            data = bundle(bundle_entries(sources, schema_runtime, wheelhouse_bytes), level)
        else:
            data = bundle([("NOTICE", b"notice for %s/%s\n" % (os_name.encode(), arch.encode()))])
        bundle_name = "%s_%s_%s_%s.tar.gz" % (PRODUCT, VERSION, os_name, arch)
        write(os.path.join(out, PREFIX + bundle_name), data)
        profile = ids["profile_digest"].split(":", 1)[1]
        payload = ids["bundle_digest"].split(":", 1)[1]
        targets.append({
            "os": os_name,
            "arch": arch,
            "bundle": {"path": PREFIX + bundle_name, "sha256": sha(data), "size": len(data)},
            "sbom": {"path": PREFIX + "%s_%s_%s_%s.spdx.json" % (PRODUCT, VERSION, os_name, arch),
                     "sha256": fake("sbom " + os_name + arch)},
            "provenance": provenance,
            "components": [component(n, sources[n] if ours else None, os_name, arch)
                           for n in ("node", "pnpm", "python", "uv")],
            "function_schema_runtime": {
                "abi_version": ids["abi_version"],
                "artifact_name": "function-schema-runtime.tar.gz",
                "bundle_path": "components/function-schema-runtime.tar.gz",
                "manifest_sha256": fake("runtime manifest"),
                "profile_sha256": profile,
                "runtime_payload": {"algorithm": "sha256-path-mode-size-content-v1", "sha256": payload},
                "sha256": sha(schema_runtime) if ours else fake("runtime " + os_name + arch),
                "size": len(schema_runtime) if ours else 2000,
                "wheelhouse": {
                    "artifact_name": "function-schema-runtime-wheelhouse.tar.gz",
                    "bundle_path": "components/function-schema-runtime-wheelhouse.tar.gz",
                    "manifest_sha256": sha(wheelhouse_manifest_bytes) if ours else fake("wheelhouse manifest"),
                    "sha256": sha(wheelhouse_bytes) if ours else fake("wheelhouse " + os_name + arch),
                    "size": len(wheelhouse_bytes) if ours else 3000,
                },
            },
        })
    manifest = {"schema_version": 1, "product": PRODUCT, "cli_version": VERSION, "catalog_sha256": fake("catalog"),
                "targets": targets}
    body = (json.dumps(manifest, indent=2) + "\n").encode()
    name = PREFIX + PRODUCT + "_" + VERSION + ".manifest.json"
    write(os.path.join(out, name), body)
    write(os.path.join(out, name + ".sig"), sign(key, body, work))


def publish_toolchain(out, key, sign, work):
    """Writes the toolchain release and its hostile archives under out/toolchain."""
    out = os.path.join(out, "toolchain")
    rt_work = tempfile.mkdtemp(dir=work)
    sources = {"node": node_archive(), "pnpm": script("10.27.0").encode(), "python": python_archive(),
               "uv": uv_archive()}
    schema_runtime, ids = schema_runtime_archive(rt_work)
    wheelhouse_bytes, wheelhouse_manifest_bytes = wheelhouse()
    publish_signed(out, key, sign, work, sources, schema_runtime, ids, (wheelhouse_bytes, wheelhouse_manifest_bytes))
    for n, data in sources.items():
        write(os.path.join(out, "sources", SOURCE_NAMES[n]), data)
    write(os.path.join(out, "sources", "function-schema-runtime.tar.gz"), schema_runtime)

    # Bundles that break the bundle reader's rules, against the linux/amd64 target.
    d = os.path.join(out, "hostile", "bundle")
    good = bundle_entries(sources, schema_runtime, wheelhouse_bytes)
    write(os.path.join(d, "good.tar.gz"), bundle(good))
    write(os.path.join(d, "no-wheelhouse.tar.gz"), bundle([e for e in good if "wheelhouse" not in e[0]]))
    write(os.path.join(d, "no-uv.tar.gz"), bundle([e for e in good if e[0] != COMPONENT_PATHS["uv"]]))
    t = Tar()
    t.dir("components/", 0o755)
    for n, data in good:
        t.add(n, data)
    write(os.path.join(d, "directory-entry.tar.gz"), t.gz())
    write(os.path.join(d, "empty-file.tar.gz"), bundle(good + [("licenses/empty", b"")]))
    write(os.path.join(d, "unlisted-evidence.tar.gz"), bundle(good + [("upstream-evidence/node/other.txt", b"x")]))
    write(os.path.join(d, "twice.tar.gz"), bundle(good + [("NOTICE", b"again\n")]))
    write(os.path.join(d, "uv-changed.tar.gz"), bundle(
        [(n, (data + b"\n" if n == COMPONENT_PATHS["uv"] else data)) for n, data in good]))
    write(os.path.join(d, "runtime-changed.tar.gz"), bundle(
        [(n, (data[:-1] if n.endswith("function-schema-runtime.tar.gz") else data)) for n, data in good]))
    write(os.path.join(d, "wheelhouse-changed.tar.gz"), bundle(
        [(n, (data + b"\0" if "wheelhouse" in n else data)) for n, data in good]))

    hostile_component_archives(out)
    hostile_runtime_archives(out, rt_work)
    index = hostile_wheelhouses(out)
    write(os.path.join(out, "hostile", "index.json"), json.dumps(index, indent=2, sort_keys=True) + "\n")
    big_archives(out)
