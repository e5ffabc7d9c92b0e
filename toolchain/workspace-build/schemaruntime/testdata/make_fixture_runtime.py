#!/usr/bin/python3
"""Makes a Function schema runtime tree for tests and benchmarks.

The tree has the layout, metadata files and frozen modes of a finalized
runtime, with stand-ins for its programs: a private `venv/bin/python3` that
only prints its version line, and a schema dump launcher that answers each
`--function <id>=<entrypoint>` with the OpenAPI document it finds beside the
entrypoint (`openapi.fixture.json`, written back byte for byte), or with a
reply scripted by the caller.

This script computes the canonical metadata and the payload digest on its own
(Python's json and hashlib), apart from the program that verifies them, so one
misreading of the format cannot pass on both sides.

Usage: make_fixture_runtime.py ROOT [--os OS] [--arch ARCH]
           [--python-version-line LINE] [--launcher-mode MODE]
           [--extra-files N --extra-bytes BYTES] [--no-freeze]
Prints {"abi_version", "profile_digest", "bundle_digest"} as JSON.
"""

import argparse
import hashlib
import json
import os
import stat
import sys

LAUNCHER = r'''#!/usr/bin/python3
# Fixture schema dump launcher. Environment:
#   VX_FIXTURE_SCHEMA_DUMP_REPLY  a file: first line the exit status (and the
#                                 word "stderr" to answer there), the rest
#                                 written to standard output as it is
#   VX_FIXTURE_SCHEMA_DUMP_LOG    a file that receives the arguments, one per
#                                 line, then the site-packages path
import json, os, sys

site = os.environ.get("VEXAMOOR_WORKSPACE_SITE_PACKAGES", "")
log = os.environ.get("VX_FIXTURE_SCHEMA_DUMP_LOG")
if log:
    with open(log, "w") as f:
        f.write("\n".join(sys.argv[1:] + ["site=" + site]) + "\n")
if not site or not os.path.isdir(site):
    sys.stderr.write("vexamoor-schema-dump: VEXAMOOR_WORKSPACE_SITE_PACKAGES is not a directory\n")
    sys.exit(3)
reply = os.environ.get("VX_FIXTURE_SCHEMA_DUMP_REPLY")
if reply:
    with open(reply, "rb") as f:
        first, _, body = f.read().partition(b"\n")
    words = first.split()
    out = sys.stderr if words[1:] == [b"stderr"] else sys.stdout
    out.buffer.write(body)
    out.flush()
    sys.exit(int(words[0]))
args = sys.argv[1:]
members = []
for flag, value in zip(args[0::2], args[1::2]):
    if flag != "--function":
        sys.stderr.write("vexamoor-schema-dump: unexpected argument %s\n" % flag)
        sys.exit(2)
    fid, _, entry = value.partition("=")
    doc = os.path.join(os.path.dirname(entry), "openapi.fixture.json")
    if os.path.exists(doc):
        with open(doc) as f:
            text = f.read()
    else:
        title = os.path.basename(os.path.dirname(entry))
        text = json.dumps({"openapi": "3.1.0", "info": {"title": title, "version": "1"}, "paths": {}})
    members.append(json.dumps(fid) + ": {\"openapi\": " + text + "}")
sys.stdout.write("{\"version\": 1, \"functions\": {" + ", ".join(members) + "}}\n")
'''

SHIM = "# Imports Workspace Functions for the schema dump (fixture stand-in).\n"


def raw(label):
    """A stable made-up raw digest."""
    return hashlib.sha256(("fixture " + label).encode()).hexdigest()


def canonical(value):
    return json.dumps(value, indent=2, ensure_ascii=False, separators=(",", ": ")) + "\n"


def profile_document():
    return {
        "abi_version": 1,
        "build_spec_versions": [2, 3, 4],
        "dependency_lock": {
            "path": "runtime/uv.lock",
            "sha256": raw("dependency lock"),
            "source_lock_path": "sdk/python/uv.lock",
            "source_lock_sha256": raw("source lock"),
        },
        "entrypoint": "bin/vexamoor-schema-dump",
        "product": "vexamoor-function-schema-runtime-profile",
        "reserved_distributions": [
            {
                "name": "pydantic",
                "version": "2.11.7",
                "workspace_compatibility": {
                    "artifact_sha256": sorted([raw("pydantic sdist"), raw("pydantic wheel")]),
                    "policy": "exact-registry-artifacts",
                    "registry": "https://pypi.org/simple",
                },
            },
            {
                "name": "vexamoor",
                "version": "1.4.0",
                "workspace_compatibility": {"policy": "local-runtime-exact-version"},
            },
            {
                "name": "vexamoor-api-client",
                "version": "1.4.0",
                "workspace_compatibility": {"policy": "local-runtime-exact-version"},
            },
            {
                "name": "vexamoor-internal",
                "version": "0.0.1",
                "workspace_compatibility": {"policy": "forbidden"},
            },
        ],
        "reserved_imports": ["pydantic", "vexamoor", "vexamoor_api_client"],
        "runtime_recipe": {
            "algorithm": "sha256-path-size-content-v1",
            "paths": ["runtime/recipe.toml"],
            "sha256": raw("recipe"),
        },
        "runtime_toolchain": {
            "path": "toolchain",
            "python_version": "3.12.12",
            "selected_components_sha256": raw("python and uv"),
            "uv_version": "0.9.22",
        },
        "schema_version": 1,
        "sdk_distributions": [
            {
                "dependencies": ["pydantic==2.11.7"],
                "name": "vexamoor",
                "schema_entrypoint": "vexamoor._schema:dump",
                "schema_runtime_dependencies": ["vexamoor-api-client"],
                "version": "1.4.0",
            },
            {"dependencies": [], "name": "vexamoor-api-client", "version": "1.4.0"},
        ],
        "sdk_source": {
            "algorithm": "sha256-path-size-content-v1",
            "excluded_paths": None,
            "sha256": raw("sdk source"),
            "source_roots": ["sdk/python/vexamoor", "sdk/python/vexamoor-api-client"],
        },
        "workspace_contract_versions": [2],
    }


def bundle_document(profile, profile_digest, payload_digest, target_os, target_arch):
    return {
        "abi_version": profile["abi_version"],
        "build_inputs": {
            "finalizer_sha256": raw("finalizer"),
            "vexamoor_api_client_pyproject_sha256": raw("api client pyproject"),
            "vexamoor_pyproject_sha256": raw("sdk pyproject"),
            "materializer_sha256": raw("materializer"),
            "python_uv_inputs_sha256": profile["runtime_toolchain"]["selected_components_sha256"],
            "runtime_wheelhouse_manifest_sha256": raw("wheelhouse"),
            "schema_dump_launcher_sha256": raw("launcher"),
            "schema_dump_shim_sha256": raw("shim"),
        },
        "dependency_lock_sha256": profile["dependency_lock"]["sha256"],
        "entrypoint": profile["entrypoint"],
        "product": "vexamoor-function-schema-runtime-bundle",
        "profile_sha256": profile_digest,
        "recipe_sha256": raw("recipe"),
        "runtime_payload": {"algorithm": "sha256-path-mode-size-content-v1", "sha256": payload_digest},
        "schema_version": 1,
        "sdk_source_sha256": profile["sdk_source"]["sha256"],
        "target": {"arch": target_arch, "os": target_os},
    }


def write(root, rel, data, mode):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    os.chmod(path, mode)


def payload_digest(root):
    """sha256-path-mode-size-content-v1 over the root and bin/, libexec/, venv/."""
    entries = [(".", 0o500, 0, None)]
    for top in ("bin", "libexec", "venv"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            rel = os.path.relpath(dirpath, root)
            entries.append((rel + "/", stat.S_IMODE(os.lstat(dirpath).st_mode), 0, None))
            for name in filenames:
                path = os.path.join(dirpath, name)
                st = os.lstat(path)
                entries.append((os.path.relpath(path, root), stat.S_IMODE(st.st_mode), st.st_size, path))
    entries.sort(key=lambda e: e[0].encode())
    h = hashlib.sha256()
    for rel, mode, size, path in entries:
        h.update(rel.encode() + b"\0" + ("%04o" % mode).encode() + b"\0" + str(size).encode() + b"\0")
        if path is not None:
            with open(path, "rb") as f:
                while True:
                    chunk = f.read(1 << 20)
                    if not chunk:
                        break
                    h.update(chunk)
        h.update(b"\n")
    return h.hexdigest()


def freeze(root):
    """Files 0400 (the two executables 0500), directories 0500, deepest first."""
    for top in ("bin", "libexec", "venv"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top), topdown=False):
            for name in filenames:
                path = os.path.join(dirpath, name)
                os.chmod(path, stat.S_IMODE(os.lstat(path).st_mode) & 0o500)
            os.chmod(dirpath, 0o500)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--os", default="linux")
    ap.add_argument("--arch", default="amd64")
    ap.add_argument("--python-version-line", default="Python 3.12.12")
    ap.add_argument("--launcher-mode", type=lambda v: int(v, 8), default=0o500)
    ap.add_argument("--extra-files", type=int, default=0)
    ap.add_argument("--extra-bytes", type=int, default=0)
    ap.add_argument("--no-freeze", action="store_true")
    a = ap.parse_args()

    root = os.path.abspath(a.root)
    os.makedirs(root, exist_ok=True)
    write(root, "bin/vexamoor-schema-dump", LAUNCHER, a.launcher_mode)
    write(root, "libexec/vexamoor-schema-dump-shim.py", SHIM, 0o400)
    write(root, "venv/bin/python3", "#!/bin/sh\necho '%s'\n" % a.python_version_line.replace("'", ""), 0o500)
    write(root, "venv/pyvenv.cfg", "home = /opt/python/bin\nversion = 3.12.12\n", 0o400)
    site = "venv/lib/python3.12/site-packages"
    write(root, site + "/vexamoor/__init__.py", "__version__ = \"1.4.0\"\n", 0o400)
    write(root, site + "/vexamoor_api_client/__init__.py", "__version__ = \"1.4.0\"\n", 0o400)
    write(root, site + "/pydantic/__init__.py", "VERSION = \"2.11.7\"\n", 0o400)
    if a.extra_files:
        each = a.extra_bytes // a.extra_files
        block = hashlib.sha256(b"fixture payload").digest() * 2048
        for i in range(a.extra_files):
            rel = "%s/payload/d%03d/f%05d.bin" % (site, i // 100, i)
            data = (block * (each // len(block) + 1))[:each]
            write(root, rel, data, 0o400)

    if not a.no_freeze:
        freeze(root)
    payload = payload_digest(root)
    profile = profile_document()
    profile_bytes = canonical(profile).encode()
    profile_digest = hashlib.sha256(profile_bytes).hexdigest()
    bundle = bundle_document(profile, profile_digest, payload, a.os, a.arch)
    for name, data in (("schema-runtime-profile.json", profile_bytes),
                       ("schema-runtime-bundle.json", canonical(bundle).encode())):
        path = os.path.join(root, name)
        if os.path.exists(path):
            os.chmod(path, 0o600)
        write(root, name, data, 0o400)
    if not a.no_freeze:
        os.chmod(root, 0o500)
    json.dump({"abi_version": 1, "profile_digest": "sha256:" + profile_digest,
               "bundle_digest": "sha256:" + payload}, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
