#!/usr/bin/python3
"""The installed agent's first scan cycle against the echo engine alone, on the same targets.

Runs inside scripts/rig.sh (run.sh starts it there). For each N, with every device answering and
with every tenth device silent, it writes an Orvel.mdb of N loopback devices, starts telvar-agent
on the offscreen platform with TELVAR_BENCH_TIMING set, waits for its "bench:" lines on standard
error (the list shows the sweep's last line; the cycle is over, its report built), reads its peak
memory (VmHWM) at the cycle's end, ends it with the remote "E" datagram, and runs
`telvar_bench_sweep engine` on the same addresses with the same bound of echoes in flight.

Targets are those of the sweep benchmark (bench/common/benchrig.h): in the loopback rig answering
devices are 127.0.<1 + k/250>.<k%250 + 1> and silent ones 127.1/16 (this script drops echoes there), in
the routed rig 198.19.0.1 onwards and 198.19.128.0 onwards behind the router. Silent devices are
spread evenly among answering ones. The outcome of every device line is checked against that plan, so
a wrong target list or a wrong answer shows up as a failure, not as a fast figure. fping
(`fping -c1 -t1000 -i0`) runs on the same targets in the same run, and its count of answers is
checked too.

The agent reuses the rows of a database file that has not changed since its last load (once the
file's last change lies a few seconds back), so by default the file is left to settle before the
agent starts and the first cycle's reload is such a reuse. With --database-changed the file is
touched after the start-up load instead, and the first cycle runs the reader again.

Usage (inside the rig): agentbench.py --app <folder> --sweep-bench <path> --work <folder>
                        [--runs R] [--bound B] [--timeout S] [--silent-up-to M] [--cases C,...]
                        [--database-changed] N...
Cases: answering (every device answers), tenth (10 % silent), silent (every device silent).
"""
import argparse
import ctypes
import email
import email.policy
import ipaddress
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

REMOTE_PORT = 1004
BENCH_LINE = re.compile(r"bench: cycle=(\d+) lines=(\d+) first-to-last-line-ms=(\d+) worst-lateness-ms=(-?\d+)")
CYCLE_END_LINE = re.compile(r"bench: cycle=1 cycle-end-ms=(\d+) worst-lateness-ms=(-?\d+)")
ENGINE_LINE = re.compile(r"replies=(\d+) lateness_ms=([\d.]+) sweep_ms=([\d.]+)")
PR_SET_PDEATHSIG = 1


class BenchFailed(Exception):
    pass


def progress(text):
    print("agent bench: " + text, file=sys.stderr, flush=True)


def die_with_parent():
    # Nothing of ours may outlive this script, not even after a kill -9 of it.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def rig_kind():
    return "routed" if os.environ.get("TELVAR_RIG_KIND") == "routed" else "loopback"


def answering_address(kind, k):
    if kind == "routed":
        return ipaddress.IPv4Address(0xC6130001 + k).compressed
    return "127.0.%d.%d" % (1 + k // 250, k % 250 + 1)


def silent_address(kind, k):
    if kind == "routed":
        return ipaddress.IPv4Address(0xC6138000 + k).compressed
    return "127.1.%d.%d" % (k // 250, k % 250 + 1)


def make_silent(kind):
    """The routed rig drops echoes to its silent range itself; the loopback rig needs a rule."""
    if kind == "loopback":
        subprocess.run(["nft", "add", "rule", "ip", "rig", "input", "ip", "daddr", "127.1.0.0/16", "icmp", "type",
                        "echo-request", "drop"], check=True)


CASES = {"answering": (0, "all answering"), "tenth": (10, "10 % silent"), "silent": (100, "all silent")}


def plan(kind, n, silent_percent):
    """[(address, answers)] in database order, the silent ones spread evenly."""
    silent_count = n * silent_percent // 100
    devices = []
    silent = 0
    for i in range(n):
        if (i + 1) * silent_count // n > i * silent_count // n:
            devices.append((silent_address(kind, silent), False))
            silent += 1
        else:
            devices.append((answering_address(kind, i - silent), True))
    return devices


class Installation:
    """One application folder (agent and reader beside Orvel.mdb) and one private settings folder."""

    def __init__(self, app, work, bound, mail_port=None):
        self.app = app
        self.work = work
        self.bound = bound
        self.mail_port = mail_port
        self.config_home = os.path.join(work, "config")
        os.makedirs(os.path.join(self.config_home, "TelvarDeviceMonitoring"), exist_ok=True)

    def prepare(self, devices):
        tsv = "".join("%s\tDevice %d\t%d\n" % (address, i, i % 32767 + 1)
                      for i, (address, _) in enumerate(devices, start=1))
        writer = subprocess.run([os.path.join(self.app, "telvar-mdb-writer"), "--output",
                                 os.path.join(self.app, "Orvel.mdb")], input=tsv.encode(), capture_output=True,
                                timeout=300)
        if writer.returncode != 0:
            raise BenchFailed("telvar-mdb-writer failed: " + writer.stderr.decode(errors="replace").strip())
        # Without --mail no recipient file: a cycle with silent devices collects its report but mails
        # nobody (and a closed port all the same, should a mail be tried).
        recipients = os.path.join(self.app, "TelvarEmailAgent.txt")
        if self.mail_port:
            with open(recipients, "wb") as f:
                f.write(b"ops@example.invalid\r\n")
        elif os.path.exists(recipients):
            os.remove(recipients)
        with open(os.path.join(self.config_home, "TelvarDeviceMonitoring", "Options.ini"), "w") as f:
            f.write("[General]\nScanInterval=3\nMaxEchoesInFlight=%d\nEmainNotification=0\n"
                    "MailServer=smtp://127.0.0.1:%d\nEmailAccount=bench@example.invalid\n"
                    % (self.bound, self.mail_port or 9))
        with open(os.path.join(self.work, "targets.txt"), "w") as f:
            f.write("".join(address + "\n" for address, _ in devices))


def send_end():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(b"E", ("127.0.0.1", REMOTE_PORT))


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise BenchFailed("no VmHWM in /proc/%d/status" % pid)


def cpu_seconds(pid):
    """User and system time of a process so far (its own, not its children's)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# The agent trusts a file's identity once its last change is this far back (its settle time, with room).
SETTLE_S = 3.5
# After the start-up load and well before the first cycle (ScanInterval 3).
TOUCH_AFTER_S = 1.5


def wait_until_settled(path):
    age = time.time() - os.stat(path).st_ctime
    if age < SETTLE_S:
        time.sleep(SETTLE_S - age)


def run_agent(inst, devices, timeout, database_changed, mail=None):
    """One start of the agent until its first cycle is over; returns (ms, lateness ms, peak KiB, CPU s)."""
    mails_before = mail.count() if mail else 0
    database = os.path.join(inst.app, "Orvel.mdb")
    if not database_changed:
        wait_until_settled(database)
    env = dict(os.environ)
    # No session bus: an unprotected database needs no keyring, and a user's own keyring must not be read.
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    # A private data folder too, so that no run reads the history an earlier run (or the user) left.
    data_home = os.path.join(inst.work, "data")
    shutil.rmtree(data_home, ignore_errors=True)
    env.update({"QT_QPA_PLATFORM": "offscreen", "XDG_CONFIG_HOME": inst.config_home, "XDG_DATA_HOME": data_home,
                "TELVAR_BENCH_TIMING": "1", "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"})
    stdout_path = os.path.join(inst.work, "agent.stdout")
    stderr_lines = []
    with open(stdout_path, "wb") as stdout:
        agent = subprocess.Popen([os.path.join(inst.app, "telvar-agent")], cwd=inst.work, env=env,
                                 stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                                 preexec_fn=die_with_parent)
    reader = threading.Thread(target=lambda: stderr_lines.extend(
        raw.decode(errors="replace").rstrip("\n") for raw in agent.stderr), daemon=True)
    reader.start()
    toucher = None
    if database_changed:
        toucher = threading.Timer(TOUCH_AFTER_S, os.utime, args=(database,))
        toucher.start()

    def stderr_tail():
        return "\n".join(list(stderr_lines)[-20:])

    try:
        deadline = time.monotonic() + timeout
        match = end = None
        while match is None or end is None:
            for line in list(stderr_lines):
                match = match or BENCH_LINE.search(line)
                end = end or CYCLE_END_LINE.search(line)
            if match and end:
                break
            if agent.poll() is not None:
                raise BenchFailed("the agent ended (status %d) before its first cycle; standard error:\n%s"
                                  % (agent.returncode, stderr_tail()))
            if time.monotonic() > deadline:
                raise BenchFailed("no bench: line within %d s; standard error:\n%s" % (timeout, stderr_tail()))
            time.sleep(0.05)
        peak = peak_rss_kib(agent.pid)
        cpu = cpu_seconds(agent.pid)
        send_end()
        try:
            agent.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise BenchFailed("the agent did not end within 15 s of the \"E\" datagram")
    finally:
        if agent.poll() is None:
            agent.kill()
            agent.wait()
        reader.join(timeout=5)
        if toucher:
            toucher.cancel()

    cycle, lines, ms, lateness = (int(g) for g in match.groups())
    # The lateness of the whole cycle: its report is built after the list shows the last line.
    lateness = max(lateness, int(end.group(2)))
    if cycle != 1 or lines != len(devices):
        raise BenchFailed("unexpected first bench line: %s" % match.group(0))
    errors = [line for line in stderr_lines if re.match(r"(\S+ )?error -?\d+: ", line)]
    if errors:
        raise BenchFailed("the agent reported errors:\n" + "\n".join(errors[:10]))
    check_lines(stdout_path, devices)
    if mail:
        mail.check_report(mails_before, sum(1 for _, answers in devices if not answers))
    return ms, lateness, peak, cpu


class MailSink:
    """The test SMTP server on 127.0.0.1 (tests/notify/smtp_test_server.py), storing what it gets."""

    def __init__(self, folder):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "notify",
                              "smtp_test_server.py")
        self.folder = folder
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self.process = subprocess.Popen(["/usr/bin/python3", script, "plain", folder], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, preexec_fn=self.low_priority)
        self.process.stdin.write(b"{}\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline().decode()
        if not line.startswith("PORT "):
            raise BenchFailed("the SMTP server did not start: %r" % line)
        self.port = int(line.split()[1])

    @staticmethod
    def low_priority():
        # It stands in for a mail server on another machine: its CPU must not be taken from the agent.
        die_with_parent()
        os.nice(19)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)

    def count(self):
        return len([n for n in os.listdir(self.folder) if n.endswith(".eml")])

    def check_report(self, before, silent):
        """With silent devices, the cycle mailed one report naming every one of them."""
        if silent == 0:
            if self.count() != before:
                raise BenchFailed("a report was mailed although every device answered")
            return
        if self.count() != before + 1:
            raise BenchFailed("%d reports mailed in the first cycle, expected 1" % (self.count() - before))
        with open(os.path.join(self.folder, "%04d.eml" % before), "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.default)
        body = message.get_body(("plain",)).get_content()
        lines = sum(1 for line in body.splitlines() if line.startswith("ER- "))
        if lines != silent:
            raise BenchFailed("the report lists %d silent devices, expected %d" % (lines, silent))


def check_lines(path, devices):
    """The first cycle's device lines: one per device, in order, each with the planned outcome."""
    with open(path, "rb") as f:
        lines = [raw.decode(errors="replace") for raw in f.read().splitlines() if b", IP: " in raw]
    if len(lines) < len(devices):
        raise BenchFailed("%d device lines on standard output for %d devices" % (len(lines), len(devices)))
    for i, ((address, answers), line) in enumerate(zip(devices, lines)):
        want = "OK-" if answers else "ER-"
        if not line.startswith(want) or (", IP: %s (" % address) not in line:
            raise BenchFailed("device line %d should be %s for %s: %r" % (i + 1, want, address, line))


def run_engine(sweep_bench, inst, devices, timeout):
    """One engine sweep of the same targets; returns (sweep ms, lateness ms)."""
    result = subprocess.run([sweep_bench, "engine", os.path.join(inst.work, "targets.txt"), str(inst.bound)],
                            capture_output=True, timeout=timeout, preexec_fn=die_with_parent)
    output = result.stdout.decode(errors="replace")
    match = ENGINE_LINE.search(output)
    if result.returncode != 0 or not match:
        raise BenchFailed("engine run failed (%d): %s %s" % (result.returncode, output,
                                                              result.stderr.decode(errors="replace")))
    replies = int(match.group(1))
    expected = sum(1 for _, answers in devices if answers)
    if replies != expected:
        raise BenchFailed("engine: %d replies, %d devices answer" % (replies, expected))
    return float(match.group(3)), float(match.group(2))


FPING_SUMMARY = re.compile(r"^(\S+)\s*: xmt/rcv/%loss = (\d+)/(\d+)/")


def run_fping(inst, devices, timeout):
    """fping on the same targets; returns its wall time in ms."""
    start = time.monotonic()
    result = subprocess.run(["fping", "-q", "-c1", "-t1000", "-i", "0", "-f", os.path.join(inst.work, "targets.txt")],
                            capture_output=True, timeout=timeout, preexec_fn=die_with_parent)
    ms = (time.monotonic() - start) * 1000
    answered = sum(1 for line in result.stderr.decode(errors="replace").splitlines()
                   if (m := FPING_SUMMARY.match(line)) and int(m.group(3)) > 0)
    expected = sum(1 for _, answers in devices if answers)
    if answered != expected:
        raise BenchFailed("fping: %d answered, %d devices answer" % (answered, expected))
    return ms


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True, help="folder with telvar-agent, telvar-device-reader, "
                                                     "telvar-mdb-writer (Orvel.mdb is written there)")
    parser.add_argument("--sweep-bench", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--bound", type=int, default=256, help="echoes in flight (MaxEchoesInFlight)")
    parser.add_argument("--timeout", type=int, default=900, help="seconds to wait for one first cycle")
    parser.add_argument("--silent-up-to", type=int, default=None,
                        help="run the 10 %% silent case only for N up to this")
    parser.add_argument("--cases", default="answering,tenth",
                        help="comma-separated: answering, tenth (10 %% silent), silent (all silent)")
    parser.add_argument("--database-changed", action="store_true",
                        help="touch the database after the start-up load, so that the first cycle reads it again")
    parser.add_argument("--mail", action="store_true",
                        help="mail the failure report to a local SMTP server (the cycle ends once it is sent)")
    parser.add_argument("sizes", type=int, nargs="+")
    args = parser.parse_args()
    if os.environ.get("TELVAR_RIG") != "1":
        print("agentbench.py must run inside scripts/rig.sh (see bench/agent/run.sh)", file=sys.stderr)
        return 2
    # A termination ends the run through the finally blocks, which take the agent with them.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    cases = args.cases.split(",")
    unknown = [c for c in cases if c not in CASES]
    if unknown:
        parser.error("unknown case(s): %s" % ", ".join(unknown))
    kind = rig_kind()
    make_silent(kind)
    mail = MailSink(os.path.join(args.work, "mail")) if args.mail else None
    inst = Installation(args.app, args.work, args.bound, mail.port if mail else None)
    rows = []
    failed = False
    for n in args.sizes:
        for case in cases:
            silent_percent, case_name = CASES[case]
            if silent_percent and args.silent_up_to is not None and n > args.silent_up_to:
                continue
            label = "N=%d %s" % (n, case_name)
            devices = plan(kind, n, silent_percent)
            silent_share = 100.0 * sum(1 for _, a in devices if not a) / n
            try:
                inst.prepare(devices)
                agent_ms, lateness, peaks, cpus, engine_ms, engine_late, fping_ms = [], [], [], [], [], [], []
                for r in range(args.runs):
                    ms, late, peak, cpu = run_agent(inst, devices, args.timeout, args.database_changed, mail)
                    agent_ms.append(ms)
                    cpus.append(cpu)
                    lateness.append(late)
                    peaks.append(peak)
                    progress("%s run %d: agent first cycle %.3f s, worst lateness %d ms, peak %.0f MiB, CPU %.1f s"
                             % (label, r + 1, ms / 1000, late, peak / 1024, cpu))
                    e_ms, e_late = run_engine(args.sweep_bench, inst, devices, args.timeout)
                    engine_ms.append(e_ms)
                    engine_late.append(e_late)
                    progress("%s run %d: engine sweep %.3f s" % (label, r + 1, e_ms / 1000))
                    fping_ms.append(run_fping(inst, devices, args.timeout))
                    progress("%s run %d: fping %.3f s" % (label, r + 1, fping_ms[-1] / 1000))
            except (BenchFailed, subprocess.SubprocessError, OSError) as failure:
                progress("%s FAILED: %s" % (label, failure))
                failed = True
                continue
            agent_s = statistics.median(agent_ms) / 1000
            engine_s = statistics.median(engine_ms) / 1000
            fping_s = statistics.median(fping_ms) / 1000
            rows.append((n, silent_share, agent_s, engine_s, agent_s / engine_s, fping_s, agent_s / fping_s,
                         max(peaks) / 1024, max(lateness), statistics.median(cpus), max(engine_late)))

    print()
    print("Agent first cycle vs. echo engine sweep and fping, %s rig, MaxEchoesInFlight %d, %d run(s) each"
          " (median time; peak and lateness: worst run)" % (kind, args.bound, args.runs))
    header = ("N", "silent %", "agent first cycle (s)", "engine sweep (s)", "ratio", "fping (s)", "vs fping",
              "peak RSS (MiB)", "worst lateness (ms)", "agent CPU (s)", "engine lateness (ms)")
    print("%6s %9s %22s %17s %7s %10s %9s %15s %20s %14s %21s" % header)
    for n, share, agent_s, engine_s, ratio, fping_s, vs_fping, peak, late, cpu, engine_late in rows:
        print("%6d %9.0f %22.3f %17.3f %7.2f %10.3f %9.2f %15.1f %20d %14.1f %21.1f"
              % (n, share, agent_s, engine_s, ratio, fping_s, vs_fping, peak, late, cpu, engine_late))
    if mail:
        mail.close()
        print("report: mailed to a local SMTP server within the cycle")
    print("database: %s" % ("touched after the start-up load, so the first cycle's reload runs the reader"
                            if args.database_changed else
                            "unchanged since the start-up load, so the first cycle's reload reuses its rows"))
    print("agent first cycle: from the cycle's start (device table reload included) until the window's list"
          " shows the last line; worst lateness: of the agent's 5 ms timer until the cycle's end (report"
          " built); peak RSS: at the cycle's end; agent CPU: the agent process from its start (start-up"
          " and database load included) to that point. engine: the"
          " sweep alone in a bare event loop. fping: -c1 -t1000 -i0 on the same targets. Wall times depend on the machine's load; CPU less so.")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
