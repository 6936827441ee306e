#!/usr/bin/python3
"""End-to-end run of the installed agent binary.

Installs the build into a throw-away application folder, writes a device database of loopback
devices, starts a real SMTP server, runs telvar-agent on the offscreen platform and checks what
an operator and a companion program can see from outside: the standard output lines of the scan
cycles, the notification mails, the resend interval of the second notification option, and the
remote control datagrams on UDP port 1004 (including one from a second network namespace).

Must run inside scripts/rig.sh (a private network namespace: 127.0.0.2-200 silent, 127.0.0.250
unreachable). Environment: TELVAR_BINARY_DIR (the build to install), TELVAR_SOURCE_DIR,
TELVAR_CMAKE (the cmake executable; default "cmake").
Exit status: 0 when every check passed, 1 on the first failed check.
"""
import datetime
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SUBJECT = "Telvar - Email Notification (Disconnected Devices)"
ACCOUNT = "monitor@example.org"
# One recipient twice: the list allows duplicates and each entry gets its own message.
RECIPIENTS = ["ops@example.org", "oncall@example.net", "ops@example.org"]
REMOTE_PORT = 1004
# A positive offset with half an hour shows local time is used, not UTC; it keeps minute
# boundaries where UTC has them.
AGENT_TZ = "TST-05:30"
# Addresses of the veth pair between the rig and the foreign namespace (both exist only there).
HOST_SIDE = "198.18.0.1"
FOREIGN_SIDE = "198.18.0.2"

OK, ER, SKIPPED = "OK", "ER", "skipped"

# The device table in database order: (address, name, machine number, outcome in the rig, usable
# as an IPv4 address). The rig answers 127.0.0.1 and 127.0.0.201-249, drops echoes to
# 127.0.0.2-200 and rejects 127.0.0.250.
DEVICES = [
    ("0.0.0.0", "Unconfigured", 6, ER, False),
    ("127.0.0.1", "Reception", 1, OK, True),
    # 127.0.0.20 before 127.0.0.2: a due device must take its own line, not one that merely
    # contains its address.
    ("127.0.0.20", "Gate 20", 20, ER, True),
    ("127.0.0.2", "Gate (North)/2", -7, ER, True),
    ("frontdesk", "Bare Host Name", 7, SKIPPED, False),
    ("127.0.0.201", "Küche Süd", 3, OK, True),
    # Two time recorders on one address.
    ("127.0.0.3", "Store", 4, ER, True),
    ("127.0.0.3", "Store", 5, ER, True),
    ("gate.example", "Dotted Host Name", 8, ER, False),
    ("127.0.0.250", "Loading Bay", 9, ER, True),
    ("127.0.0.202", "Front Door", 10, OK, True),
]
ACCEPTED = [d for d in DEVICES if d[3] != SKIPPED]


def stop_child(process):
    """Ends a helper process by closing its standard input; kills it if it does not go."""
    if process.poll() is None:
        process.stdin.close()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def passed(message):
    print("PASS: " + message, flush=True)


def wait_until(predicate, timeout, what, agent=None):
    deadline = time.monotonic() + timeout
    while True:
        if predicate():
            return
        if agent is not None and agent.exited():
            raise CheckFailed("the agent ended (status %s) while waiting for %s" % (agent.returncode(), what))
        if time.monotonic() > deadline:
            raise CheckFailed("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(0.02)


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, **kwargs)
    if result.returncode != 0:
        raise CheckFailed("%s failed (%d): %s" % (" ".join(argv), result.returncode,
                                                   result.stderr.decode(errors="replace").strip()))
    return result


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def send_local(payload):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(payload, ("127.0.0.1", REMOTE_PORT))


class SmtpServer:
    """The notify tests' aiosmtpd server in plain mode; messages land in a folder."""

    def __init__(self, script, folder, port=None):
        """`port`: where to listen (a server that comes back where an earlier one stopped)."""
        self.folder = folder
        os.makedirs(folder)
        where = ["--port", str(port)] if port else []
        self.process = subprocess.Popen(["/usr/bin/python3", script] + where + ["plain", folder],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.process.stdin.write(b"{}\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline().decode()
        check(line.startswith("PORT "), "the SMTP test server did not start (said %r)" % line)
        self.port = int(line.split()[1])

    def messages(self):
        """Stored messages in arrival order: dicts with rcpt_tos, mail_from, subject, body bytes."""
        result = []
        for name in sorted(n for n in os.listdir(self.folder) if n.endswith(".json")):
            stem = os.path.join(self.folder, name[:-5])
            with open(stem + ".json") as f:
                meta = json.load(f)
            with open(stem + ".eml", "rb") as f:
                raw = f.read()
            header, sep, body = raw.partition(b"\r\n\r\n")
            check(sep, "message %s has no blank line after its header" % name)
            meta["body"] = body
            meta["name"] = name
            result.append(meta)
        return result

    def stop(self):
        stop_child(self.process)


class ForeignHost:
    """A process in a network namespace of its own, joined to the rig's by a veth pair, that sends
    UDP datagrams on request: a sender that is neither this machine nor loopback."""

    SENDER = ("import socket, sys\n"
              "print('ready', flush=True)\n"
              "for line in sys.stdin:\n"
              "    host, port, payload = line.split()\n"
              "    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:\n"
              "        s.bind((%r, 0))\n"
              "        s.sendto(bytes.fromhex(payload), (host, int(port)))\n"
              "    print('sent', flush=True)\n" % FOREIGN_SIDE)

    def __init__(self):
        ip = shutil.which("ip")
        check(ip is not None, "the ip tool is missing")
        self.process = subprocess.Popen(["unshare", "--net", "/usr/bin/python3", "-c", self.SENDER],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        check(self.process.stdout.readline() == b"ready\n", "the foreign namespace did not start")
        netns = "/proc/%d/ns/net" % self.process.pid
        check(os.readlink(netns) != os.readlink("/proc/self/ns/net"), "the foreign host shares our namespace")
        run([ip, "link", "add", "e2e-host", "type", "veth", "peer", "name", "e2e-foreign",
             "netns", str(self.process.pid)])
        run([ip, "addr", "add", HOST_SIDE + "/30", "dev", "e2e-host"])
        run([ip, "link", "set", "e2e-host", "up"])
        run(["nsenter", "--net=" + netns, ip, "addr", "add", FOREIGN_SIDE + "/30", "dev", "e2e-foreign"])
        run(["nsenter", "--net=" + netns, ip, "link", "set", "e2e-foreign", "up"])

    def send(self, host, port, payload):
        self.process.stdin.write(("%s %d %s\n" % (host, port, payload.hex())).encode())
        self.process.stdin.flush()
        check(self.process.stdout.readline() == b"sent\n", "the foreign host could not send")

    def check_reaches_us(self):
        """Proves the path works, so that an ignored datagram is ignored by the agent, not lost."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind((HOST_SIDE, 0))
            s.settimeout(0.5)
            for _ in range(20):  # the link may need a moment to come up
                self.send(HOST_SIDE, s.getsockname()[1], b"ping")
                try:
                    data, sender = s.recvfrom(16)
                except socket.timeout:
                    continue
                check(data == b"ping" and sender[0] == FOREIGN_SIDE,
                      "unexpected datagram %r from %s on the veth link" % (data, sender))
                return
        raise CheckFailed("datagrams from the foreign namespace never reached %s" % HOST_SIDE)

    def stop(self):
        stop_child(self.process)


class Agent:
    """The installed telvar-agent; every standard output line is kept with its arrival time."""

    def __init__(self, app_dir, work_dir, config_home, tag):
        env = dict(os.environ)
        env.update({"QT_QPA_PLATFORM": "offscreen", "XDG_CONFIG_HOME": config_home, "TZ": AGENT_TZ,
                    "XDG_DATA_HOME": os.path.join(work_dir, "data"),
                    "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"})
        self.stderr_path = os.path.join(work_dir, "agent-%s.stderr" % tag)
        self._stderr = open(self.stderr_path, "wb")
        self.lines = []  # (wall-clock arrival time, line text)
        self._lock = threading.Lock()
        self.started = time.time()
        # Started from another folder: the agent must find its files beside itself.
        self.process = subprocess.Popen([os.path.join(app_dir, "telvar-agent")], cwd=work_dir, env=env,
                                        stdout=subprocess.PIPE, stderr=self._stderr)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stdout:
            arrived = time.time()
            check_line = raw[:-1] if raw.endswith(b"\n") else raw
            with self._lock:
                self.lines.append((arrived, check_line.decode("utf-8", errors="replace")))

    def exited(self):
        return self.process.poll() is not None

    def returncode(self):
        return self.process.poll()

    def line_count(self):
        with self._lock:
            return len(self.lines)

    def cycles(self):
        """Complete cycles: consecutive groups of one line per accepted device."""
        with self._lock:
            lines = list(self.lines)
        n = len(ACCEPTED)
        return [lines[i:i + n] for i in range(0, len(lines) - n + 1, n)]

    def wait_for_cycles(self, count, timeout, what):
        wait_until(lambda: len(self.cycles()) >= count, timeout, what, self)

    def stderr_tail(self):
        with open(self.stderr_path, "rb") as f:
            return f.read()[-3000:].decode(errors="replace")

    def error_boxes(self):
        """Every error box is also written to standard error as "[time stamp] error N: text"."""
        with open(self.stderr_path, "rb") as f:
            text = f.read().decode(errors="replace")
        return [line for line in text.splitlines() if re.match(r"(\S+ )?error -?\d+: ", line)]

    def finish(self):
        """Reads the remaining output of an ended agent."""
        self._reader.join(timeout=5)
        self._stderr.close()

    def kill(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
        self.finish()


def parse_stamp(text):
    """Date-time text of the C locale: the date alone at midnight, otherwise date and time."""
    for form in ("%d %b %Y %H:%M:%S", "%d %b %Y"):
        try:
            return datetime.datetime.strptime(text, form)
        except ValueError:
            pass
    raise CheckFailed("time stamp %r is not the locale's date-time text" % text)


def check_cycle_lines(cycle, label):
    """Table order, outcome, format and round-trip time of one cycle's lines."""
    check(len(cycle) == len(ACCEPTED), "%s: %d lines for %d devices" % (label, len(cycle), len(ACCEPTED)))
    recorded_ms = 0  # what the sweep's reply record holds before each device
    for (arrived, line), (address, name, machno, outcome, usable) in zip(cycle, ACCEPTED):
        pattern = (r"(OK|ER)- Date/Time: (.+), IP: " + re.escape("%s (%s/%d)" % (address, name, machno)) +
                   r", Time : (-?\d+) ms")
        match = re.fullmatch(pattern, line)
        check(match, "%s: expected the line of %s (%s/%d) here, got %r" % (label, address, name, machno, line))
        check(match.group(1) == outcome,
              "%s: %s should be %s in the rig, the line says %s: %r" % (label, address, outcome, match.group(1), line))
        stamp = parse_stamp(match.group(2))
        local_arrival = datetime.datetime.fromtimestamp(arrived).replace(microsecond=0)
        check(local_arrival - datetime.timedelta(seconds=4) <= stamp <= local_arrival,
              "%s: time stamp %s of %r is not the local time the line was written (%s)"
              % (label, stamp, line, local_arrival))
        ms = int(match.group(3))
        if usable:
            check(ms >= 0, "%s: negative round-trip time in %r" % (label, line))
            recorded_ms = ms
        else:
            check(ms == recorded_ms, "%s: an unusable address must show the time left in the reply record (%d): %r"
                  % (label, recorded_ms, line))


def er_lines(cycle):
    return [line for _, line in cycle if line.startswith("ER")]


def report_body(lines):
    return "".join(line + "\r\n" for line in lines).encode("utf-8")


def filtered_report(cycle):
    """The report of the second option when every silent device is due: in table order, each due
    device's first report line that holds its whole address field."""
    report = er_lines(cycle)
    result = []
    for (_, line), (address, _, _, _, _) in zip(cycle, ACCEPTED):
        if not line.startswith("ER"):
            continue
        for candidate in report:
            if ", IP: %s (" % address in candidate:
                result.append(candidate)
                break
    return report_body(result)


def check_batch(messages, label):
    """One message per recipient, in list order, each with the subject and the account."""
    check([m["rcpt_tos"] for m in messages] == [[r] for r in RECIPIENTS],
          "%s: recipients %s, expected one message to each of %s in order"
          % (label, [m["rcpt_tos"] for m in messages], RECIPIENTS))
    for m in messages:
        check(m["subject"] == SUBJECT, "%s: subject %r" % (label, m["subject"]))
        check(m["mail_from"] == ACCOUNT, "%s: sender %r, expected the account %s" % (label, m["mail_from"], ACCOUNT))


def matching(messages, body):
    return [m for m in messages if m["body"] == body]


def write_settings(path, entries):
    # Unsorted keys and no ResendInterval unless given: any save by the agent changes these bytes.
    with open(path, "w", newline="\n") as f:
        f.write("[General]\n")
        for key, value in entries:
            f.write("%s=%s\n" % (key, value))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Installation:
    def __init__(self, root):
        self.root = root
        self.app = os.path.join(root, "app")
        self.config_home = os.path.join(root, "config")
        self.settings = os.path.join(self.config_home, "TelvarDeviceMonitoring", "Options.ini")
        self.recipients = os.path.join(self.app, "TelvarEmailAgent.txt")

    def install(self, cmake, build_dir):
        run([cmake, "--install", build_dir, "--prefix", self.app])
        for tool in ("telvar-agent", "telvar-device-reader", "telvar-mdb-writer"):
            check(os.access(os.path.join(self.app, tool), os.X_OK), "the install put no %s into the folder" % tool)
        tsv = "".join("%s\t%s\t%d\n" % (a, n, m) for a, n, m, _, _ in DEVICES)
        run([os.path.join(self.app, "telvar-mdb-writer"), "--output", os.path.join(self.app, "Orvel.mdb")],
            input=tsv.encode("utf-8"))
        with open(self.recipients, "wb") as f:
            f.write("".join(r + "\r\n" for r in RECIPIENTS).encode())
        os.makedirs(os.path.dirname(self.settings))


def first_run(inst, smtp, foreign):
    """Notification option 0, then the remote commands; ends with "E" from this machine."""
    write_settings(inst.settings, [("ScanInterval", 2), ("MailServer", "smtp://127.0.0.1:%d" % smtp.port),
                                   ("EmailAccount", ACCOUNT), ("EmainNotification", 0)])
    settings_before = read_bytes(inst.settings)
    recipients_before = read_bytes(inst.recipients)
    agent = Agent(inst.app, inst.root, inst.config_home, "option0")
    try:
        agent.wait_for_cycles(2, 30, "two scan cycles on standard output")
        cycles = agent.cycles()
        for i, cycle in enumerate(cycles[:2]):
            check_cycle_lines(cycle, "option 0, cycle %d" % (i + 1))
        passed("two cycles: one line per accepted device, in table order, outcomes and format right")

        for i, cycle in enumerate(cycles[:2]):
            body = report_body(er_lines(cycle))
            wait_until(lambda: len(matching(smtp.messages(), body)) >= len(RECIPIENTS), 15,
                       "the mails of cycle %d" % (i + 1), agent)
            check_batch(matching(smtp.messages(), body), "option 0, cycle %d" % (i + 1))
        passed("each cycle mailed exactly its ER- lines (CR LF each) to every recipient")

        send_local(b"H")
        time.sleep(0.5)
        send_local(b"P")
        time.sleep(0.5)
        check(not agent.exited(), "the agent ended after \"H\" and \"P\"")
        check(read_bytes(inst.settings) == settings_before, "\"H\" or \"P\" changed the settings file")
        passed("\"H\" then \"P\" leave the settings file as it was")

        for payload in (b"e", b"E\n", b"EE", b""):
            send_local(payload)
            time.sleep(0.5)
            check(not agent.exited(), "the agent ended after the datagram %r, which must be ignored" % payload)
        passed("\"e\", \"E\\n\", \"EE\" and an empty datagram are ignored")

        foreign.check_reaches_us()
        foreign.send(HOST_SIDE, REMOTE_PORT, b"E")
        time.sleep(1.0)
        check(not agent.exited(), "an \"E\" from %s (not an allowed sender) ended the agent" % FOREIGN_SIDE)
        passed("\"E\" from a sender that is neither this machine nor allowed is ignored")

        seen = agent.line_count()
        n = len(ACCEPTED)
        next_start = (seen + n - 1) // n * n  # the first cycle that starts after the datagrams
        wait_until(lambda: agent.line_count() >= next_start + n, 20, "a full cycle after the datagrams", agent)
        check_cycle_lines(agent.cycles()[next_start // n], "option 0, cycle after the datagrams")
        passed("the agent keeps probing after the ignored commands")

        # End in the middle of a sweep: the lines before the first silent device are out and its
        # echo waits for its time-out, so a deferred end would still write the rest of the cycle.
        before_silent = next(i for i, d in enumerate(ACCEPTED) if d[4] and d[3] == ER)
        check(before_silent > 0, "the device table needs a line before its first silent device")
        wait_until(lambda: agent.line_count() % n == before_silent, 20, "a sweep waiting for a silent device",
                   agent)
        send_local(b"E")
        sent = time.monotonic()
        try:
            status = agent.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise CheckFailed("\"E\" from 127.0.0.1 did not end the agent within 10 s")
        elapsed = time.monotonic() - sent
        check(status == 0, "the agent ended with status %d after \"E\", expected 0" % status)
        check(elapsed <= 1.0, "the agent needed %.2f s to end after \"E\" (at once means within ~1 s)" % elapsed)
        agent.finish()
        check(agent.line_count() % n == before_silent,
              "the sweep went on after \"E\": %d lines of the cycle instead of %d"
              % (agent.line_count() % n, before_silent))
        passed("\"E\" from 127.0.0.1 in the middle of a sweep ends the agent at once, status 0, after %.3f s"
               % elapsed)

        check(read_bytes(inst.settings) == settings_before, "the settings file changed during the run")
        check(read_bytes(inst.recipients) == recipients_before, "the recipient file changed during the run")
        passed("the end command saved nothing")
        check(not agent.error_boxes(), "error boxes in a clean run: %s" % agent.error_boxes())
        passed("no error box in the whole run")

        # Every mail belongs to a complete cycle, and every complete cycle was mailed to every
        # recipient; the cycle the end command cut short was not.
        cycles = agent.cycles()
        messages = smtp.messages()
        bodies = [report_body(er_lines(c)) for c in cycles]
        for m in messages:
            check(m["body"] in bodies, "mail %s is no cycle's report:\n%r" % (m["name"], m["body"]))
        for i, cycle in enumerate(cycles):
            check_cycle_lines(cycle, "option 0, cycle %d" % (i + 1))
            batch = matching(messages, bodies[i])
            check_batch(batch, "option 0, cycle %d" % (i + 1))
        passed("%d cycles, %d mails, all consistent" % (len(cycles), len(messages)))
    except CheckFailed:
        sys.stderr.write("agent standard error (tail):\n" + agent.stderr_tail() + "\n")
        raise
    finally:
        agent.kill()


def minute(t):
    return int(t // 60)


def second_run(inst, smtp, foreign):
    """Notification option 1 with a resend interval of one minute; ends with "E" from the foreign
    host, which is now allowed."""
    write_settings(inst.settings, [("ScanInterval", 2), ("MailServer", "smtp://127.0.0.1:%d" % smtp.port),
                                   ("EmailAccount", ACCOUNT), ("EmainNotification", 1), ("ResendInterval", 1),
                                   ("RemoteControlHosts", FOREIGN_SIDE)])
    # Start well inside a minute, so that cycles run before the first boundary.
    while not 3 <= time.time() % 60 <= 42:
        time.sleep(0.2)
    launched = time.time()
    history = []  # cycle number, minute:second of its last line, "*" when mailed
    agent = Agent(inst.app, inst.root, inst.config_home, "option1")
    try:
        # The silent devices were loaded at start; the reply record, the reload and the resend
        # filter keep their LastSeen in step, so they are due together. seen_lo/seen_hi bound
        # that LastSeen; a filter run lies between a cycle's last line and the next one's first.
        seen_lo, seen_hi = launched, None
        mailed = []
        quiet_before_first = quiet_between = 0
        evaluated = 0
        deadline = launched + 150
        while len(mailed) < 2:
            check(time.time() < deadline, "option 1: fewer than two mails in %.0f s (%d so far)"
                  % (deadline - launched, len(mailed)))
            # A cycle is judged once the next one is complete: its mails have long arrived.
            cycles = agent.cycles()
            if len(cycles) < evaluated + 2:
                check(not agent.exited(), "option 1: the agent ended (status %s)" % agent.returncode())
                time.sleep(0.1)
                continue
            cycle, following = cycles[evaluated], cycles[evaluated + 1]
            label = "option 1, cycle %d" % (evaluated + 1)
            check_cycle_lines(cycle, label)
            if seen_hi is None:
                seen_hi = cycle[0][0]
            # The margin covers a late read of the last line by this script.
            filter_lo, filter_hi = cycle[-1][0] - 1.0, following[0][0]
            batch = matching(smtp.messages(), filtered_report(cycle))
            check(len(batch) in (0, len(RECIPIENTS)),
                  "%s: %d matching mails, expected none or one per recipient" % (label, len(batch)))
            surely_due = minute(filter_lo) > minute(seen_hi)
            surely_not_due = minute(filter_hi) <= minute(seen_lo)
            if batch:
                check(not surely_not_due, "%s (%s) was mailed although the silent devices were last seen in "
                      "the same minute" % (label, time.strftime("%H:%M:%S", time.localtime(cycle[-1][0]))))
                check_batch(batch, label)
                mailed.append(evaluated)
                # Mailed means due: the filter ran after the boundary that follows the old LastSeen.
                seen_lo, seen_hi = max(filter_lo, (minute(seen_lo) + 1) * 60), filter_hi
            else:
                check(not surely_due, "%s (%s) sent no mail although a minute boundary had passed since the "
                      "silent devices were last seen" % (label, time.strftime("%H:%M:%S", time.localtime(cycle[-1][0]))))
                if surely_not_due and not mailed:
                    quiet_before_first += 1
                elif surely_not_due and len(mailed) == 1:
                    quiet_between += 1
            history.append("%d:%s%s" % (evaluated + 1, time.strftime("%M:%S", time.localtime(cycle[-1][0])),
                                        "*" if batch else ""))
            evaluated += 1
        check(quiet_before_first >= 1, "option 1: no cycle ran without mail before the first minute boundary")
        check(quiet_between >= 1, "option 1: no cycle ran without mail between the two mails")
        passed("option 1: no mail before the minute boundary, one after it (%d quiet cycles), then quiet "
               "again (%d cycles) until the next boundary" % (quiet_before_first, quiet_between))
        messages = smtp.messages()
        expected = [filtered_report(c) for c in agent.cycles()]
        for m in messages:
            check(m["body"] in expected, "option 1: mail %s is no cycle's filtered report:\n%r" % (m["name"], m["body"]))
        passed("option 1: the mails hold each due device's own line, in table order")

        foreign.send(HOST_SIDE, REMOTE_PORT, b"E")
        try:
            status = agent.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise CheckFailed("\"E\" from the allowed host %s did not end the agent" % FOREIGN_SIDE)
        check(status == 0, "the agent ended with status %d after \"E\" from the allowed host" % status)
        passed("\"E\" from a host listed in RemoteControlHosts ends the agent with status 0")
        agent.finish()
        check(not agent.error_boxes(), "error boxes in a clean run: %s" % agent.error_boxes())
        passed("no error box in the whole run")
    except CheckFailed:
        sys.stderr.write("option 1 cycles (started %s): %s\n" % (time.strftime("%M:%S", time.localtime(launched)),
                                                              " ".join(history)))
        sys.stderr.write("agent standard error (tail):\n" + agent.stderr_tail() + "\n")
        raise
    finally:
        agent.kill()


def main():
    if os.environ.get("TELVAR_RIG") != "1":
        print("agent_e2e.py must run inside scripts/rig.sh (it sends echoes and makes a veth pair)",
              file=sys.stderr)
        return 1
    os.environ["TZ"] = AGENT_TZ
    time.tzset()
    build_dir = os.environ["TELVAR_BINARY_DIR"]
    smtp_script = os.path.join(os.environ["TELVAR_SOURCE_DIR"], "tests", "notify", "smtp_test_server.py")
    cmake = os.environ.get("TELVAR_CMAKE", "cmake")

    root = tempfile.mkdtemp(prefix="telvar-e2e-")
    servers = []
    foreign = None
    started = time.monotonic()
    try:
        inst = Installation(root)
        inst.install(cmake, build_dir)
        passed("installed into %s with its device database, recipients and settings" % inst.app)
        foreign = ForeignHost()
        servers.append(SmtpServer(smtp_script, os.path.join(root, "mail-option0")))
        first_run(inst, servers[-1], foreign)
        servers.append(SmtpServer(smtp_script, os.path.join(root, "mail-option1")))
        second_run(inst, servers[-1], foreign)
    except CheckFailed as failure:
        print("FAIL: %s" % failure, file=sys.stderr, flush=True)
        return 1
    finally:
        for server in servers:
            server.stop()
        if foreign is not None:
            foreign.stop()
        shutil.rmtree(root, ignore_errors=True)
    print("all checks passed in %.0f s" % (time.monotonic() - started), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
