#!/usr/bin/python3
"""The installed agent's alerts: confirmation echoes, the outbox across a kill -9, the all-clear.

Installs the build into a throw-away application folder with three loopback devices: "Door"
answers, "Gate" is silent until the test lets it answer, "Dock" answers every second echo only.
"Yard" answers until step 5. The agent runs with ConfirmEchoes=2, RecoveryNotification=1 and OutboxHours=1, two recipients, and
a mail server port where at first nothing listens:
1. every line of Dock says "OK- " (its second echo is answered), Gate's "ER- ";
2. the failure reports cannot be sent: error boxes, and one waiting file per recipient in the
   outbox however many cycles fail (they are merged);
3. kill -9; the mail server comes up; a restarted agent delivers the waiting reports: exactly one
   failure report per recipient, none twice, with the merge note;
4. Gate answers again: one all-clear per recipient, subject and body as documented;
5. restarted with the second notification option (resend interval 10 minutes), Yard is silent for
   two cycles and answers again: its outage was never mailed, so no all-clear either.

Must run inside scripts/rig.sh. Environment as agent_e2e.py. Exit status: 0 when every check
passed, 1 on the first failed check.
"""
import email
import email.policy
import json
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_e2e as e2e  # noqa: E402

DOOR, GATE, DOCK = ("127.0.0.1", "Door", 1), ("127.0.0.221", "Gate", 2), ("127.0.0.222", "Dock", 3)
YARD = ("127.0.0.223", "Yard", 4)
DEVICES = [DOOR, GATE, DOCK, YARD]
RECIPIENTS = ["ops@example.org", "lead@example.net"]
REPORT_SUBJECT = "Telvar - Email Notification (Disconnected Devices)"
ALL_CLEAR_SUBJECT = "Telvar - Email Notification (Reconnected Devices)"


def nft(*words):
    e2e.run(["nft"] + list(words))


def mails(server):
    """The server's messages in arrival order, with the headers the checks read."""
    result = []
    for name in sorted(n for n in os.listdir(server.folder) if n.endswith(".eml")):
        with open(os.path.join(server.folder, name), "rb") as f:
            message = email.message_from_bytes(f.read(), policy=email.policy.default)
        with open(os.path.join(server.folder, name[:-4] + ".json")) as f:
            meta = json.load(f)
        result.append({"to": meta["rcpt_tos"], "subject": str(message["Subject"]),
                       "id": str(message["Message-ID"]), "date": str(message["Date"]),
                       "body": message.get_content()})
    return result


def lines_of(agent):
    with agent._lock:
        return [text for _, text in agent.lines]


def device_lines(agent, device):
    return [line for line in lines_of(agent) if ", IP: %s (" % device[0] in line]


def outbox_files(outbox):
    if not os.path.isdir(outbox):
        return []
    return sorted(n for n in os.listdir(outbox) if os.path.isfile(os.path.join(outbox, n)))


def main():
    if os.environ.get("TELVAR_RIG") != "1":
        print("alerts_e2e.py must run inside scripts/rig.sh", file=sys.stderr)
        return 1
    root = tempfile.mkdtemp(prefix="telvar-alerts-e2e-")
    agent = None
    servers = []
    try:
        app = os.path.join(root, "app")
        e2e.run([os.environ.get("TELVAR_CMAKE", "cmake"), "--install", os.environ["TELVAR_BINARY_DIR"],
                 "--prefix", app])
        tsv = "".join("%s\t%s\t%d\n" % d for d in DEVICES)
        e2e.run([os.path.join(app, "telvar-mdb-writer"), "--output", os.path.join(app, "Orvel.mdb")],
                input=tsv.encode())
        with open(os.path.join(app, "TelvarEmailAgent.txt"), "wb") as f:
            f.write("".join(r + "\r\n" for r in RECIPIENTS).encode())
        # Gate is silent until step 4; Dock drops every other echo request, so the first echo of
        # each of its sweeps goes unanswered and the second is answered.
        nft("add", "element", "ip", "rig", "silent", "{", GATE[0], "}")
        nft("insert", "rule", "ip", "rig", "input", "ip", "daddr", DOCK[0], "icmp", "type", "echo-request",
            "numgen", "inc", "mod", "2", "==", "0", "drop")

        config_home = os.path.join(root, "config")
        os.makedirs(os.path.join(config_home, "TelvarDeviceMonitoring"))
        mail_port = e2e.free_port()
        e2e.write_settings(os.path.join(config_home, "TelvarDeviceMonitoring", "Options.ini"),
                           [("ScanInterval", 2), ("MailServer", "smtp://127.0.0.1:%d" % mail_port),
                            ("EmailAccount", "monitor@example.org"), ("ConfirmEchoes", 2),
                            ("RecoveryNotification", 1), ("OutboxHours", 1)])
        outbox = os.path.join(root, "data", "TelvarDeviceMonitoring", "outbox")

        # 1 and 2: no mail server yet.
        agent = e2e.Agent(app, root, config_home, "down")
        e2e.wait_until(lambda: len(device_lines(agent, GATE)) >= 3, 60, "three cycles with the mail server down",
                       agent)
        gate_lines, dock_lines = device_lines(agent, GATE), device_lines(agent, DOCK)
        e2e.check(all(line.startswith("ER- ") for line in gate_lines), "Gate lines: %s" % gate_lines)
        e2e.check(dock_lines and all(line.startswith("OK- ") for line in dock_lines),
                  "Dock, answering its second echo, was logged %s" % dock_lines)
        e2e.passed("ConfirmEchoes=2: the device that answers only its second echo is OK, the silent one ER")
        e2e.check(agent.error_boxes(), "no error box for the failure reports that could not be sent")
        e2e.wait_until(lambda: len(outbox_files(outbox)) == len(RECIPIENTS), 10,
                       "one waiting message per recipient in %s" % outbox, agent)
        # A later cycle's report merges into the waiting one instead of adding a file.
        cycles = len(gate_lines)
        e2e.wait_until(lambda: len(device_lines(agent, GATE)) >= cycles + 1, 30, "another cycle", agent)
        time.sleep(0.5)
        e2e.check(len(outbox_files(outbox)) == len(RECIPIENTS),
                  "after %d failed cycles the outbox holds %s" % (cycles + 1, outbox_files(outbox)))
        e2e.passed("the mail server is down: error boxes, and one merged waiting report per recipient")

        # 3: kill -9, the server comes up, a restart sends what waited.
        agent.process.send_signal(signal.SIGKILL)
        agent.process.wait()
        agent.finish()
        waiting = outbox_files(outbox)
        e2e.check(len(waiting) == len(RECIPIENTS), "after the kill the outbox holds %s" % waiting)
        script = os.path.join(os.environ["TELVAR_SOURCE_DIR"], "tests", "notify", "smtp_test_server.py")
        servers.append(e2e.SmtpServer(script, os.path.join(root, "mail"), port=mail_port))
        agent = e2e.Agent(app, root, config_home, "restart")

        def reports():
            return [m for m in mails(servers[0]) if m["subject"] == REPORT_SUBJECT]

        e2e.wait_until(lambda: len(reports()) >= len(RECIPIENTS), 90, "the waiting reports after the restart",
                       agent)
        e2e.wait_until(lambda: not outbox_files(outbox), 30, "an empty outbox", agent)
        time.sleep(3)  # anything sent twice would arrive by now
        # Gate is still silent, so every cycle mails a new report; the first one to each recipient
        # carries what waited.
        got = reports()
        ids = [m["id"] for m in got]
        e2e.check(len(set(ids)) == len(ids), "a report arrived twice: %s" % ids)
        for recipient in RECIPIENTS:
            first = next((m for m in got if m["to"] == [recipient]), None)
            e2e.check(first is not None, "no report reached %s: %s" % (recipient, [m["to"] for m in got]))
            body = first["body"]
            e2e.check(body.count(", IP: %s (" % GATE[0]) == 1, "one line for Gate in %r" % body)
            e2e.check("replaces" in body, "the first report after the restart does not say what it replaces: %r"
                      % body)
        e2e.passed("after kill -9 and a restart the waiting reports arrived, merged, none twice")

        # 4: Gate answers again.
        nft("delete", "element", "ip", "rig", "silent", "{", GATE[0], "}")

        def all_clears():
            return [m for m in mails(servers[0]) if m["subject"] == ALL_CLEAR_SUBJECT]

        e2e.wait_until(lambda: len(all_clears()) >= len(RECIPIENTS), 60, "the all-clear", agent)
        ok_lines = [line for line in device_lines(agent, GATE) if line.startswith("OK- ")]
        e2e.check(ok_lines, "Gate never logged OK")
        for message in all_clears():
            lines = message["body"].split("\r\n") if "\r\n" in message["body"] else message["body"].splitlines()
            lines = [line for line in lines if line]
            e2e.check(len(lines) == 2 and lines[0] == ok_lines[0],
                      "all-clear body %r, Gate's OK line %r" % (message["body"], ok_lines[0]))
            e2e.check(lines[1].strip().startswith("Silent since "), "second line %r" % lines[1])
        e2e.check(sorted(r for m in all_clears() for r in m["to"]) == sorted(RECIPIENTS),
                  "all-clears went to %s" % [m["to"] for m in all_clears()])
        e2e.passed("Gate answers again: one all-clear per recipient with its OK line and since when it was silent")

        e2e.send_local(b"E")
        e2e.check(agent.process.wait(timeout=10) == 0, "the agent did not end with status 0 after \"E\"")
        agent.finish()

        # 5: an outage that was never mailed gets no all-clear.
        e2e.write_settings(os.path.join(config_home, "TelvarDeviceMonitoring", "Options.ini"),
                           [("ScanInterval", 2), ("MailServer", "smtp://127.0.0.1:%d" % mail_port),
                            ("EmailAccount", "monitor@example.org"), ("ConfirmEchoes", 2),
                            ("RecoveryNotification", 1), ("OutboxHours", 1), ("EmainNotification", 1),
                            ("ResendInterval", 10)])
        mails_before = len(mails(servers[0]))
        nft("add", "element", "ip", "rig", "silent", "{", YARD[0], "}")
        agent = e2e.Agent(app, root, config_home, "unreported")
        e2e.wait_until(lambda: len([l for l in device_lines(agent, YARD) if l.startswith("ER- ")]) >= 2, 60,
                       "two cycles with Yard silent", agent)
        nft("delete", "element", "ip", "rig", "silent", "{", YARD[0], "}")
        e2e.wait_until(lambda: any(l.startswith("OK- ") for l in device_lines(agent, YARD)), 30,
                       "Yard answering again", agent)
        seen = len(device_lines(agent, YARD))
        e2e.wait_until(lambda: len(device_lines(agent, YARD)) >= seen + 1, 30, "one more cycle", agent)
        time.sleep(1)
        late = mails(servers[0])[mails_before:]
        e2e.check(not late, "mails after an outage nobody was told of: %s" % [m["subject"] for m in late])
        e2e.passed("an outage that was never mailed (resend interval not reached) gets no all-clear")
        e2e.send_local(b"E")
        e2e.check(agent.process.wait(timeout=10) == 0, "the agent did not end with status 0 after \"E\"")
        agent.finish()
    except e2e.CheckFailed as failure:
        print("FAIL: %s" % failure, file=sys.stderr, flush=True)
        if agent is not None:
            sys.stderr.write("agent standard error (tail):\n" + agent.stderr_tail() + "\n")
        return 1
    finally:
        if agent is not None:
            agent.kill()
        for server in servers:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)
    print("all checks passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
