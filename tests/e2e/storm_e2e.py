#!/usr/bin/python3
"""The installed agent's storm mail, read back with Python's email package from a real SMTP server.

Installs the build with one answering loopback device ("Door", 127.0.0.1) and twelve silent ones
(127.0.0.2 - 127.0.0.13, silent in the rig; one named "Küche, Nord"). The agent runs with
StormThreshold=5, the second notification option (EmainNotification=1, ResendInterval=1; a new
device is first due at the minute boundary after it was loaded) and one recipient:
1. the first failure report is multipart/mixed: its body lists the first five silent devices'
   lines as the agent logged them, then "… and 7 more, all 12 are in the attached file ...";
   the attached CSV file has a row for each of the twelve lines, quoted where a name needs it;
2. the resend filter stamped all twelve devices, not just the five in the body: the following
   cycles inside the same minute mail nothing, and after the next minute boundary all twelve are
   due together again: one report, again cut to five with twelve rows attached.

Must run inside scripts/rig.sh. Environment as agent_e2e.py. Exit status: 0 when every check
passed, 1 on the first failed check.
"""
import csv
import email
import email.policy
import io
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_e2e as e2e  # noqa: E402

DOOR = ("127.0.0.1", "Door", 1)
SILENT = [("127.0.0.%d" % n, "K\u00fcche, Nord" if n == 4 else "Recorder %d" % n, n) for n in range(2, 14)]
DEVICES = [DOOR] + SILENT
RECIPIENT = "ops@example.org"
REPORT_SUBJECT = "Telvar - Email Notification (Disconnected Devices)"
THRESHOLD = 5


def reports(server):
    result = []
    for name in sorted(n for n in os.listdir(server.folder) if n.endswith(".eml")):
        with open(os.path.join(server.folder, name), "rb") as f:
            message = email.message_from_bytes(f.read(), policy=email.policy.default)
        if str(message["Subject"]) == REPORT_SUBJECT:
            result.append(message)
    return result


def logged_lines(agent):
    with agent._lock:
        return [text for _, text in agent.lines]


def check_storm(message, lines):
    """The report is cut to THRESHOLD of the silent devices' lines, in table order, each a line the
    agent logged, followed by the "more" line; the CSV file holds a row for every silent device."""
    e2e.check(message.get_content_type() == "multipart/mixed", "content type %s" % message.get_content_type())
    defects = [d for part in message.walk() for d in part.defects]
    e2e.check(not defects, "the message has defects: %s" % defects)
    attachments = list(message.iter_attachments())
    e2e.check(len(attachments) == 1, "attachments: %s" % [a.get_filename() for a in attachments])
    attachment = attachments[0]
    name = attachment.get_filename()
    e2e.check(name.startswith("silent-devices-") and name.endswith(".csv"), "file name %r" % name)
    e2e.check(attachment.get_content_type() == "text/csv", "attachment type %s" % attachment.get_content_type())
    rows = list(csv.reader(io.StringIO(attachment.get_payload(decode=True).decode("utf-8"), newline="")))
    e2e.check(rows[0] == ["Status", "Date/Time", "Address", "Name", "MachNo", "Time ms"], "header %s" % rows[0])
    e2e.check([r[2] for r in rows[1:]] == [d[0] for d in SILENT], "CSV addresses %s" % [r[2] for r in rows[1:]])
    rebuilt = []
    for row, device in zip(rows[1:], SILENT):
        line = "%s- Date/Time: %s, IP: %s (%s/%s), Time : %s ms" % tuple(row)
        e2e.check(line.startswith("ER- ") and line in lines, "row %s is no line the agent logged" % row)
        e2e.check(row[3] == device[1], "name %r for %r" % (row[3], device[1]))
        rebuilt.append(line)
    body = message.get_body(preferencelist=("plain",)).get_content()
    body_lines = [line for line in body.split("\r\n") if line]
    more = "\u2026 and %d more, all %d are in the attached file %s" % (len(SILENT) - THRESHOLD, len(SILENT), name)
    e2e.check(body_lines == rebuilt[:THRESHOLD] + [more], "body %r, CSV rows %r" % (body_lines, rebuilt))


def main():
    if os.environ.get("TELVAR_RIG") != "1":
        print("storm_e2e.py must run inside scripts/rig.sh", file=sys.stderr)
        return 1
    root = tempfile.mkdtemp(prefix="telvar-storm-e2e-")
    agent = None
    server = None
    try:
        app = os.path.join(root, "app")
        e2e.run([os.environ.get("TELVAR_CMAKE", "cmake"), "--install", os.environ["TELVAR_BINARY_DIR"],
                 "--prefix", app])
        tsv = "".join("%s\t%s\t%d\n" % d for d in DEVICES)
        e2e.run([os.path.join(app, "telvar-mdb-writer"), "--output", os.path.join(app, "Orvel.mdb")],
                input=tsv.encode())
        with open(os.path.join(app, "TelvarEmailAgent.txt"), "wb") as f:
            f.write((RECIPIENT + "\r\n").encode())
        config_home = os.path.join(root, "config")
        os.makedirs(os.path.join(config_home, "TelvarDeviceMonitoring"))
        script = os.path.join(os.environ["TELVAR_SOURCE_DIR"], "tests", "notify", "smtp_test_server.py")
        server = e2e.SmtpServer(script, os.path.join(root, "mail"))
        e2e.write_settings(os.path.join(config_home, "TelvarDeviceMonitoring", "Options.ini"),
                           [("ScanInterval", 2), ("MailServer", "smtp://127.0.0.1:%d" % server.port),
                            ("EmailAccount", "monitor@example.org"), ("StormThreshold", THRESHOLD),
                            ("EmainNotification", 1), ("ResendInterval", 1)])

        # 1
        agent = e2e.Agent(app, root, config_home, "storm")
        try:
            e2e.wait_until(lambda: reports(server), 90, "the first failure report", agent)
        except e2e.CheckFailed:
            raise e2e.CheckFailed("no failure report; %d lines logged (last %r), mails %s" % (
                len(logged_lines(agent)), logged_lines(agent)[-3:], os.listdir(server.folder)))
        check_storm(reports(server)[0], logged_lines(agent))
        e2e.passed("above StormThreshold: the first %d lines, \"... and %d more\", all %d lines in the CSV file"
                   % (THRESHOLD, len(SILENT) - THRESHOLD, len(SILENT)))

        # 2: the resend filter worked on all twelve lines.
        seen = len([l for l in logged_lines(agent) if ", IP: %s (" % DOOR[0] in l])
        e2e.wait_until(lambda: len([l for l in logged_lines(agent) if ", IP: %s (" % DOOR[0] in l]) >= seen + 3,
                       60, "three more cycles", agent)
        time.sleep(1)
        e2e.check(len(reports(server)) == 1, "%d failure reports inside the resend interval" % len(reports(server)))
        e2e.passed("second notification option: the devices left out of the body are not mailed again either")
        e2e.wait_until(lambda: len(reports(server)) >= 2, 75, "the report after the next minute boundary", agent)
        time.sleep(1)
        e2e.check(len(reports(server)) == 2, "%d reports after one minute boundary" % len(reports(server)))
        check_storm(reports(server)[1], logged_lines(agent))
        e2e.passed("after the resend interval all twelve are due together: one report, cut and attached as before")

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
        if server is not None:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)
    print("all checks passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
