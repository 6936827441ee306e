#!/usr/bin/python3
"""Mutated Access files against the agent's device loader and the real reader process.

Seeds: databases written by telvar-mdb-writer (several shapes) and the sample files. Each round
writes a batch of mutants (bit flips, random bytes, zeroed, copied or swapped pages, truncation,
growth) and runs telvar-load-driver over them: the loader must finish every load, either with the
devices or with one reported error, and the driver must neither crash nor hang. A mutant that
breaks this is kept in the findings folder.

Usage: mdb_harness.py --build <fuzz build folder> --seconds N [--findings DIR] [--samples DIR] [--seed S]
Exit code 0 when no finding was made, 1 otherwise.
"""
import argparse
import collections
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

PAGE = 4096
BATCH = 40


def make_seeds(writer, folder, samples):
    seeds = []
    shapes = {
        "small": "127.0.0.1\tReception\t1\n127.0.0.2\tGate\t2\n127.0.0.3\tCanteen\t3\n",
        "odd": "127.0.0.1\t\\N\t1\n\\N\tNo address\t2\n127.0.0.4\tLast MachNo\t32767\n"
               "frontdesk\tHost name\t7\n127.0.0.5\tName with ünïcode\t5\t70000\n",
    }
    for name, tsv in shapes.items():
        path = os.path.join(folder, name + ".mdb")
        subprocess.run([writer, "--output", path], input=tsv.encode(), check=True)
        seeds.append(path)
    for count in (40, 600):
        path = os.path.join(folder, "gen%d.mdb" % count)
        subprocess.run([writer, "--generate", str(count), "--first", "127.0.1.1", "--output", path], check=True)
        seeds.append(path)
    path = os.path.join(folder, "password.mdb")
    # The harness loads without a password, so this one checks the header path of the agent.
    subprocess.run([writer, "--password-stdin", "--output", path], input=b"fuzz-secret\n127.0.0.1\tA\t1\n",
                   check=True)
    seeds.append(path)
    if samples and os.path.isdir(samples):
        for name in sorted(os.listdir(samples)):
            if name.endswith(".mdb"):
                seeds.append(os.path.join(samples, name))
    return seeds


def mutate(data, rng):
    data = bytearray(data)
    pages = max(1, len(data) // PAGE)
    for _ in range(rng.randint(1, 4)):
        op = rng.randrange(9)
        if op == 0:  # bit flips anywhere past the header the agent checks itself
            for _ in range(rng.randint(1, 16)):
                i = rng.randrange(0x100, len(data)) if len(data) > 0x100 else rng.randrange(len(data))
                data[i] ^= 1 << rng.randrange(8)
        elif op == 1:  # random bytes in one page
            p = rng.randrange(pages)
            start = p * PAGE + rng.randrange(PAGE)
            n = rng.randint(1, 64)
            data[start:start + n] = bytes(rng.randrange(256) for _ in range(n))
        elif op == 2:  # interesting values at a random offset
            i = rng.randrange(len(data) - 4)
            data[i:i + 4] = rng.choice([b"\x00\x00\x00\x00", b"\xff\xff\xff\xff", b"\xff\xff\x00\x00",
                                        b"\x00\x10\x00\x00", b"\x01\x00\x00\x00", b"\x7f\xff\xff\xff"])
        elif op == 3 and pages > 1:  # zero a page
            p = rng.randrange(1, pages)
            data[p * PAGE:(p + 1) * PAGE] = bytes(PAGE)
        elif op == 4 and pages > 2:  # copy one page over another
            a, b = rng.randrange(1, pages), rng.randrange(1, pages)
            data[b * PAGE:(b + 1) * PAGE] = data[a * PAGE:(a + 1) * PAGE]
        elif op == 5 and pages > 2:  # swap two pages
            a, b = rng.randrange(1, pages), rng.randrange(1, pages)
            pa, pb = data[a * PAGE:(a + 1) * PAGE], data[b * PAGE:(b + 1) * PAGE]
            data[a * PAGE:(a + 1) * PAGE], data[b * PAGE:(b + 1) * PAGE] = pb, pa
        elif op == 6:  # truncate (a half-written file)
            del data[rng.randrange(PAGE, max(PAGE + 1, len(data))):]
        elif op == 7:  # grow with garbage pages
            data += bytes(rng.randrange(256) for _ in range(PAGE * rng.randint(1, 3)))
        elif op == 8:  # header bytes too (the agent's own header check)
            i = rng.randrange(0, 0x98)
            data[i] ^= 1 << rng.randrange(8)
    return bytes(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--seconds", type=float, required=True)
    ap.add_argument("--findings", default=None)
    ap.add_argument("--samples", default=None)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--time-limit-ms", type=int, default=10000)
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    driver = os.path.join(build, "tests/fuzz/telvar-load-driver")
    reader = os.path.join(build, "src/inventory/reader/telvar-device-reader")
    writer = os.path.join(build, "tools/telvar-mdb-writer")
    for tool in (driver, reader, writer):
        if not os.access(tool, os.X_OK):
            sys.exit("mdb_harness: %s is missing; build the telvar_fuzz target first" % tool)
    findings = os.path.abspath(args.findings or os.path.join(build, "fuzz-findings", "mdb"))
    os.makedirs(findings, exist_ok=True)
    seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "little")
    rng = random.Random(seed)
    env = dict(os.environ)
    # The sanitized reader's leak report would turn every clean exit into a failure code.
    env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1"
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"

    with tempfile.TemporaryDirectory(prefix="telvar-mdbfuzz-") as tmp:
        seeds_dir = os.path.join(tmp, "seeds")
        os.makedirs(seeds_dir)
        seeds = [open(p, "rb").read() for p in make_seeds(writer, seeds_dir, args.samples)]
        work = os.path.join(tmp, "app")
        os.makedirs(work)
        batch_dir = os.path.join(tmp, "batch")
        os.makedirs(batch_dir)

        # Control: undamaged databases must load, or every mutant's "failed" would prove nothing
        # (a reader that cannot start at all fails every load cleanly, too).
        controls = [os.path.join(seeds_dir, n) for n in ("small.mdb", "gen40.mdb", "gen600.mdb")]
        proc = subprocess.run([driver, reader, work, str(args.time_limit_ms)] + controls, env=env,
                              capture_output=True, timeout=120)
        results = [line.split("\t") for line in proc.stdout.decode(errors="replace").splitlines()]
        if proc.returncode != 0 or [r[1] for r in results if len(r) >= 5] != ["ok"] * len(controls):
            print("mdb_harness: undamaged databases do not load: %s %s"
                  % (proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")[-2000:]), flush=True)
            return 1

        counts = collections.Counter()
        reader_crashes = 0
        bad = 0
        deadline = time.monotonic() + args.seconds
        rounds = 0
        while time.monotonic() < deadline:
            rounds += 1
            files = []
            for i in range(BATCH):
                path = os.path.join(batch_dir, "m%02d.mdb" % i)
                with open(path, "wb") as f:
                    f.write(mutate(rng.choice(seeds), rng))
                files.append(path)
            # Every load is bounded by the loader's own limit; the outer limit catches a driver
            # that hangs anyway.
            outer = BATCH * (args.time_limit_ms / 1000 + 6) + 30
            try:
                proc = subprocess.run([driver, reader, work, str(args.time_limit_ms)] + files, env=env,
                                      capture_output=True, timeout=outer)
                out, err, code = proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace"), proc.returncode
            except subprocess.TimeoutExpired as e:
                out = (e.stdout or b"").decode(errors="replace")
                err, code = "driver timed out", "timeout"
            done = set()
            for line in out.splitlines():
                parts = line.split("\t")
                if len(parts) < 5:
                    continue
                done.add(parts[0])
                counts[parts[1]] += 1
                if "stopped unexpectedly" in parts[4]:
                    reader_crashes += 1
                if parts[1] not in ("ok", "failed"):
                    bad += 1
                    keep = os.path.join(findings, "%s-%d-%s" % (parts[1], seed, os.path.basename(parts[0])))
                    shutil.copy(parts[0], keep)
                    print("FINDING: %s: %s -> %s" % (parts[1], line, keep), flush=True)
            if code != 0:
                # The first file without a result line is the one the driver died on.
                culprit = next((f for f in files if f not in done), None)
                bad += 1
                keep = os.path.join(findings, "driver-%s-%d-r%d.mdb" % (code, seed, rounds))
                if culprit:
                    shutil.copy(culprit, keep)
                print("FINDING: driver exit %s on %s (kept %s)\n%s" % (code, culprit, keep, err[-3000:]), flush=True)
        total = sum(counts.values())
        print("mdb_harness: seed %d, %d loads in %d rounds: %s; reader crashes contained: %d; findings: %d"
              % (seed, total, rounds, dict(counts), reader_crashes, bad), flush=True)
        return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
