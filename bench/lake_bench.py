"""The lake benchmark of bench/lake.sh. Arguments: the vexamoor and fake
platform executables, and the runner that reports a program's peak RSS."""
import collections
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

VEXAMOOR, FAKE, PEAK = sys.argv[1], sys.argv[2], sys.argv[3]
TOKEN = "vxbench-token"
TENANT = "7d9f2a10-3b4c-4d5e-8f60-718293a4b5c6"  # the fake's Tenant for seeded tokens
WS = "f1a2b3c4-0000-4000-8000-000000000001"
LAKE = "5a1e5000-0000-4000-8000-000000000001"
MiB = 1024 * 1024
failed = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failed.append(what)


class Num(str):
    """A number's literal as the JSON text held it."""


def numbers_of(rows):
    return [c for row in rows for c in row if isinstance(c, Num)]


def output_numbers_intact(fmt, schema, text, numbers):
    """Whether the output holds every number literal of the answer, in order."""
    if fmt == "json":
        doc = json.loads(text, parse_int=Num, parse_float=Num)
        rows = doc["rows"] if schema == "v1" else [[r[k] for k in sorted(r)] for r in doc]
        return numbers_of(rows) == numbers
    if fmt == "yaml":
        return re.findall(r"!!(?:int|float) (\S+)", text) == numbers
    # A table: every literal is one blank-separated word.
    return not (collections.Counter(numbers) - collections.Counter(text.split()))


def answer(rows):
    """A query answer of `rows` rows of 20 mixed cells, as JSON text."""
    rnd = random.Random(rows)
    columns = [f"c{i:02d}" for i in range(20)]
    out = []
    for r in range(rows):
        cells = []
        for i in range(20):
            k = i % 10
            if k == 0:
                cells.append(str(r))
            elif k == 1:
                cells.append(str(10**22 + rnd.randrange(10**21)))  # past 64 bits
            elif k == 2:
                cells.append(f"{rnd.randrange(1000)}.{rnd.randrange(100):02d}")  # keeps 1.50
            elif k == 3:
                cells.append(f"{rnd.randrange(1, 10)}.{rnd.randrange(1000):03d}e{rnd.randrange(-30, 30)}")
            elif k == 4:
                cells.append(json.dumps(f"customer-{rnd.randrange(10**8):08d}-north-east"))
            elif k == 5:
                cells.append("true" if rnd.random() < 0.5 else "false")
            elif k == 6:
                cells.append("null")
            elif k == 7:
                cells.append(str(-rnd.randrange(10**15)))
            elif k == 8:
                cells.append(json.dumps("caf\u00e9 <&> d\u00e9j\u00e0 vu, line two"))
            else:
                cells.append("0.10")
        out.append("[" + ",".join(cells) + "]")
    return ('{"columns":' + json.dumps(columns) + ',"rows":[' + ",".join(out) + '],"row_count":%d}' % rows)


class Fake:
    def __init__(self, seed):
        self.dir = tempfile.TemporaryDirectory()
        path = os.path.join(self.dir.name, "seed.json")
        with open(path, "w") as f:
            f.write(seed)
        self.proc = subprocess.Popen([FAKE, path], stdout=subprocess.PIPE, text=True)
        self.url = self.proc.stdout.readline().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.dir.cleanup()


def seed(query_body=None):
    s = ('{"tokens":["%s"],"workspaces":[{"id":"%s","name":"finance","display_name":"Finance"}],'
         '"lakehouses":[{"id":"%s","name":"sales","slug":"sales","workspace_id":"%s","workspace_name":"finance"}]'
         % (TOKEN, WS, LAKE, WS))
    if query_body is not None:
        s += ',"overrides":[{"method":"POST","path":"/api/lake/query","status":200,"body":' + query_body + "}]"
    return s + "}"


def run(args, env, stdout=subprocess.DEVNULL):
    """Runs vexamoor; returns (status, seconds, peak RSS in bytes)."""
    with tempfile.NamedTemporaryFile() as peak:
        start = time.monotonic()
        proc = subprocess.run([PEAK, peak.name, os.path.abspath(VEXAMOOR)] + args, env=env, stdout=stdout,
                              stderr=subprocess.PIPE)
        took = time.monotonic() - start
        if proc.returncode != 0:
            print(proc.stderr.decode(), file=sys.stderr)
        return proc.returncode, took, int(open(peak.name).read()) * 1024


def environment(platform, config, gateway=""):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VEXAMOOR_")}
    env.update(VEXAMOOR_TOKEN=TOKEN, VEXAMOOR_HOST=platform, VEXAMOOR_TENANT_ID=TENANT,
               VEXAMOOR_CONFIG_HOME=config, VEXAMOOR_LAKE_QUERY_GATEWAY_URL=gateway)
    return env


def query_bench(work):
    half, full = answer(25000), answer(50000)
    print(f"answer: {len(full) / MiB:.2f} MiB, 50,000 rows of 20 cells (half: {len(half) / MiB:.2f} MiB)")
    platform, gw_half, gw_full = Fake(seed()), Fake(seed(half)), Fake(seed(full))
    try:
        config = os.path.join(work, "config")
        numbers = numbers_of(json.loads(full, parse_int=Num, parse_float=Num)["rows"])
        for fmt, schema in (("json", "legacy"), ("json", "v1"), ("yaml", "legacy"), ("yaml", "v1"),
                            ("table", "legacy"), ("table", "v1")):
            args = ["query", "select *", "-l", "sales", "--workspace", WS, "--max-rows", "50000", "-o", fmt,
                    "--result-schema", schema]
            # The two sizes take turns, so that a change in the machine's
            # load weighs on both alike, and each keeps its best time: what
            # other work on the machine adds is noise, not the command's cost.
            samples = {"25k": [], "50k": []}
            for _ in range(5):
                for name, gw in (("25k", gw_half), ("50k", gw_full)):
                    out = os.path.join(work, "out")
                    with open(out, "wb") as f:
                        status, took, rss = run(args, environment(platform.url, config, gw.url), f)
                    if status != 0:
                        check(False, f"query {fmt} {schema} {name} exits 0")
                    samples[name].append(took)
                    if name == "50k":
                        peak = rss
            times = {name: min(taken) for name, taken in samples.items()}
            text = open(out, encoding="utf-8").read()
            ratio = times["50k"] / times["25k"]
            print(f"query -o {fmt:5} --result-schema {schema:6}: 25k {times['25k']:.3f} s, 50k "
                  f"{times['50k']:.3f} s ({ratio:.2f}x), peak RSS {peak / MiB:.1f} MiB "
                  f"({peak / len(full):.2f}x the answer)")
            check(ratio <= 2.2, f"query {fmt} {schema}: doubling the rows costs at most 2.2x ({ratio:.2f}x)")
            check(peak <= 5 * len(full), f"query {fmt} {schema}: peak RSS within 5x the answer")
            check(output_numbers_intact(fmt, schema, text, numbers),
                  f"query {fmt} {schema}: every number intact ({len(numbers)} checked)")
    finally:
        for f in (platform, gw_half, gw_full):
            f.close()


def file_bench(work):
    platform = Fake(seed())
    try:
        env = environment(platform.url, os.path.join(work, "config"))
        source = os.path.join(work, "big.bin")
        with open(source, "wb") as f:
            block = os.urandom(MiB)
            for _ in range(256):
                f.write(block)
        status, took, rss = run(["file", "upload", "sales", source, "--workspace", WS], env)
        print(f"file upload 256 MiB: {took:.2f} s, peak RSS {rss / MiB:.1f} MiB")
        check(status == 0 and rss < 64 * MiB, "file upload: peak RSS under 64 MiB")
        listing = subprocess.run([VEXAMOOR, "file", "list", "sales", "--workspace", WS, "-o", "json"], env=env,
                                 capture_output=True, check=True).stdout
        file_id = json.loads(listing)[0]["id"]
        dest = os.path.join(work, "down.bin")
        status, took, rss = run(["file", "download", "sales", file_id, "--workspace", WS, "--output-file", dest], env)
        print(f"file download 256 MiB to a file: {took:.2f} s, peak RSS {rss / MiB:.1f} MiB")
        check(status == 0 and rss < 64 * MiB, "file download to a file: peak RSS under 64 MiB")
        check(subprocess.run(["cmp", "-s", source, dest]).returncode == 0, "file download to a file: bytes intact")
        os.unlink(dest)
        with open(dest, "wb") as f:
            status, took, rss = run(["file", "download", "sales", file_id, "--workspace", WS], env, f)
        print(f"file download 256 MiB to standard output: {took:.2f} s, peak RSS {rss / MiB:.1f} MiB")
        check(status == 0 and rss < 64 * MiB, "file download to standard output: peak RSS under 64 MiB")
        check(subprocess.run(["cmp", "-s", source, dest]).returncode == 0,
              "file download to standard output: bytes intact")
    finally:
        platform.close()


with tempfile.TemporaryDirectory() as work:
    query_bench(work)
    file_bench(work)
sys.exit(1 if failed else 0)
