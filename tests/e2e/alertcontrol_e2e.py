#!/usr/bin/python3
"""Alert control of the installed agent from the command line, with the mails on a real SMTP server.

Installs the build with three loopback devices: "Door" answers, "Gate" and "Hall" are silent until
the test lets them answer. The agent runs with RecoveryNotification=1 and one recipient, and its
control socket in a private runtime directory:
1. the first failure reports name Gate and Hall;
2. `--mute 127.0.0.231 4h` and `--ack 127.0.0.232/2` are carried out (exit 0) and listed by
   `--list-muted`; from then on no failure report names either, while the log goes on as before;
   requests the agent refuses exit 1, usage errors 2;
3. the account nobody is refused even when the socket's file mode would let it in (exit 1);
4. the agent restarts in the middle of the mute: both are still in force and still listed;
5. Hall answers: its reported outage gets its all-clear and the acknowledgement ends; silent again,
   Hall is reported at once;
6. `--unmute 127.0.0.231`: Gate is reported again.

Must run inside scripts/rig.sh. Environment as agent_e2e.py. Exit status: 0 when every check
passed, 1 on the first failed check.
"""
import email
import email.policy
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_e2e as e2e  # noqa: E402

DOOR, GATE, HALL = ("127.0.0.1", "Door", 1), ("127.0.0.231", "Gate", 2), ("127.0.0.232", "Hall", 2)
DEVICES = [DOOR, GATE, HALL]
RECIPIENT = "ops@example.org"
REPORT_SUBJECT = "Telvar - Email Notification (Disconnected Devices)"
ALL_CLEAR_SUBJECT = "Telvar - Email Notification (Reconnected Devices)"


def nft(*words):
    e2e.run(["nft"] + list(words))


def mails(server):
    result = []
    for name in sorted(n for n in os.listdir(server.folder) if n.endswith(".eml")):
        with open(os.path.join(server.folder, name), "rb") as f:
            message = email.message_from_bytes(f.read(), policy=email.policy.default)
        with open(os.path.join(server.folder, name[:-4] + ".json")) as f:
            meta = json.load(f)
        result.append({"to": meta["rcpt_tos"], "subject": str(message["Subject"]), "body": message.get_content()})
    return result


def names(message, device):
    return ", IP: %s (" % device[0] in message["body"]


def device_lines(agent, device):
    with agent._lock:
        return [text for _, text in agent.lines if ", IP: %s (" % device[0] in text]


def control(app, *arguments, user=None, env=None):
    argv = [os.path.join(app, "telvar-agent")] + list(arguments)
    if user:
        argv = ["setpriv", "--reuid", user, "--regid", "nogroup", "--clear-groups", "--"] + argv
    return subprocess.run(argv, capture_output=True, env=env, timeout=30)


def expect(result, status, what):
    e2e.check(result.returncode == status, "%s: exit %d, not %d; stdout %r, stderr %r"
              % (what, result.returncode, status, result.stdout, result.stderr))


def main():
    if os.environ.get("TELVAR_RIG") != "1":
        print("alertcontrol_e2e.py must run inside scripts/rig.sh", file=sys.stderr)
        return 1
    root = tempfile.mkdtemp(prefix="telvar-alertcontrol-e2e-")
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
        for device in (GATE, HALL):
            nft("add", "element", "ip", "rig", "silent", "{", device[0], "}")
        runtime = os.path.join(root, "runtime")
        os.makedirs(runtime, mode=0o700)
        # The agent and the client find the socket through the session's runtime directory.
        os.environ["XDG_RUNTIME_DIR"] = runtime
        config_home = os.path.join(root, "config")
        os.makedirs(os.path.join(config_home, "TelvarDeviceMonitoring"))
        script = os.path.join(os.environ["TELVAR_SOURCE_DIR"], "tests", "notify", "smtp_test_server.py")
        server = e2e.SmtpServer(script, os.path.join(root, "mail"))
        e2e.write_settings(os.path.join(config_home, "TelvarDeviceMonitoring", "Options.ini"),
                           [("ScanInterval", 2), ("MailServer", "smtp://127.0.0.1:%d" % server.port),
                            ("EmailAccount", "monitor@example.org"), ("RecoveryNotification", 1)])

        def reports():
            return [m for m in mails(server) if m["subject"] == REPORT_SUBJECT]

        def all_clears():
            return [m for m in mails(server) if m["subject"] == ALL_CLEAR_SUBJECT]

        def quiet_cycles(agent, count):
            """Waits for `count` more cycles; returns the failure reports that came meanwhile. A
            cycle first, whose report may have been put together before the last request."""
            seen = len(device_lines(agent, DOOR))
            e2e.wait_until(lambda: len(device_lines(agent, DOOR)) >= seen + 1, 60, "a cycle", agent)
            time.sleep(1)
            before = len(reports())
            seen = len(device_lines(agent, DOOR))
            e2e.wait_until(lambda: len(device_lines(agent, DOOR)) >= seen + count, 60, "%d cycles" % count, agent)
            time.sleep(1)
            return reports()[before:]

        # 1
        agent = e2e.Agent(app, root, config_home, "first")
        e2e.wait_until(lambda: any(names(m, GATE) and names(m, HALL) for m in reports()), 60,
                       "a failure report naming Gate and Hall", agent)
        e2e.passed("the first failure report names Gate and Hall")

        # 2
        expect(control(app, "--mute", GATE[0], "4h", "--comment", "new cable"), 0, "--mute Gate")
        expect(control(app, "--ack", "%s/%d" % (HALL[0], HALL[2]), "--comment", "on site"), 0, "--ack Hall")
        listed = control(app, "--list-muted")
        expect(listed, 0, "--list-muted")
        text = listed.stdout.decode()
        e2e.check(GATE[0] in text and "new cable" in text and HALL[0] in text and "on site" in text,
                  "--list-muted said %r" % text)
        late = quiet_cycles(agent, 3)
        e2e.check(not any(names(m, GATE) or names(m, HALL) for m in late),
                  "reports after the mute and the acknowledgement: %s" % [m["body"] for m in late])
        e2e.check(device_lines(agent, GATE)[-1].startswith("ER- ") and device_lines(agent, HALL)[-1].startswith("ER- "),
                  "the log no longer says what the devices do")
        e2e.passed("muted and acknowledged: no failure report names them, the log goes on")
        expect(control(app, "--ack", DOOR[0]), 1, "--ack of a device that answers")
        expect(control(app, "--mute", "127.0.0.99", "1h"), 1, "--mute of a device not in the table")
        expect(control(app, "--mute", GATE[0], "4q"), 2, "--mute with a bad duration")
        e2e.passed("refused requests exit 1, usage errors 2")

        # 3: even with the socket's mode opened up, the peer check turns nobody away.
        socket_path = os.path.join(runtime, "telvar-agent.sock")
        e2e.check(os.stat(socket_path).st_mode & 0o077 == 0, "the socket is open to others: %o"
                  % os.stat(socket_path).st_mode)
        for folder in (root, app, runtime):
            os.chmod(folder, 0o755)
        os.chmod(socket_path, 0o777)
        env = dict(os.environ, TELVAR_AGENT_SOCKET=socket_path)
        refused = control(app, "--unmute", GATE[0], user="nobody", env=env)
        expect(refused, 1, "--unmute as nobody")
        e2e.check(b"not permitted" in refused.stderr, "nobody was told %r" % refused.stderr)
        e2e.check(GATE[0] in control(app, "--list-muted").stdout.decode(), "nobody ended the mute")
        os.chmod(socket_path, 0o600)
        e2e.passed("another account is refused by its credentials")

        # 4
        e2e.send_local(b"E")
        e2e.check(agent.process.wait(timeout=10) == 0, "the agent did not end with status 0 after \"E\"")
        agent.finish()
        agent = e2e.Agent(app, root, config_home, "restart")
        e2e.wait_until(lambda: len(device_lines(agent, DOOR)) >= 1, 30, "the first cycle after the restart", agent)
        text = control(app, "--list-muted").stdout.decode()
        e2e.check(GATE[0] in text and "new cable" in text and HALL[0] in text and "on site" in text,
                  "after the restart --list-muted said %r" % text)
        late = quiet_cycles(agent, 3)
        e2e.check(not any(names(m, GATE) or names(m, HALL) for m in late),
                  "reports after the restart: %s" % [m["body"] for m in late])
        e2e.passed("a restart in the middle of the mute keeps the mute and the acknowledgement")

        # 5
        nft("delete", "element", "ip", "rig", "silent", "{", HALL[0], "}")
        e2e.wait_until(lambda: any(names(m, HALL) for m in all_clears()), 60, "Hall's all-clear", agent)
        e2e.check(HALL[0] not in control(app, "--list-muted").stdout.decode(), "the acknowledgement did not end")
        nft("add", "element", "ip", "rig", "silent", "{", HALL[0], "}")
        e2e.wait_until(lambda: any(names(m, HALL) for m in reports()[-2:]), 60, "Hall reported again", agent)
        e2e.passed("Hall answers: all-clear, acknowledgement ended; silent again, reported again")

        # 6
        expect(control(app, "--unmute", GATE[0]), 0, "--unmute Gate")
        e2e.wait_until(lambda: any(names(m, GATE) for m in reports()[-2:]), 60, "Gate reported again", agent)
        e2e.passed("unmuted: Gate is reported again")

        e2e.send_local(b"E")
        e2e.check(agent.process.wait(timeout=10) == 0, "the agent did not end with status 0 after \"E\"")
        agent.finish()
        return 0
    except e2e.CheckFailed as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        if agent is not None:
            print(agent.stderr_tail(), file=sys.stderr)
        return 1
    finally:
        if agent is not None:
            agent.kill()
        if server is not None:
            server.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
