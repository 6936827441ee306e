#!/usr/bin/python3
"""The installed agent scraped by a real Prometheus server.

Installs the build into a throw-away application folder with one answering and one silent
loopback device, runs telvar-agent with its metrics endpoint on loopback, and starts Prometheus
(Debian's package) with a 1 s scrape interval and the alert rules from contrib/prometheus. Checks
through Prometheus's query API that the answering device is up (1), the silent one down (0), and
that the silent-device alert is pending or firing.

Must run inside scripts/rig.sh (127.0.0.1 answers, 127.0.0.2 is silent there). Environment as
agent_e2e.py. Exit status: 0 when every check passed, 1 on the first failed check, 77 when the
prometheus executable is missing outside CI.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_e2e as e2e  # noqa: E402

DEVICES = [("127.0.0.1", "Reception \"Main\"", 1), ("127.0.0.2", "Gate, North", 2)]


def query(api, path, **params):
    url = "http://%s%s?%s" % (api, path, urllib.parse.urlencode(params))
    with urllib.request.urlopen(url, timeout=5) as reply:
        return json.load(reply)


def main():
    if os.environ.get("TELVAR_RIG") != "1":
        print("metrics_e2e.py must run inside scripts/rig.sh", file=sys.stderr)
        return 1
    prometheus = shutil.which("prometheus")
    if not prometheus:
        if os.environ.get("CI"):
            print("FAIL: prometheus is missing (package prometheus)", file=sys.stderr)
            return 1
        print("SKIP: prometheus is missing", file=sys.stderr)
        return 77
    source = os.environ["TELVAR_SOURCE_DIR"]
    root = tempfile.mkdtemp(prefix="telvar-metrics-e2e-")
    agent = None
    server = None
    try:
        app = os.path.join(root, "app")
        subprocess.run([os.environ.get("TELVAR_CMAKE", "cmake"), "--install", os.environ["TELVAR_BINARY_DIR"],
                        "--prefix", app], check=True, stdout=subprocess.DEVNULL)
        tsv = "".join("%s\t%s\t%d\n" % d for d in DEVICES)
        subprocess.run([os.path.join(app, "telvar-mdb-writer"), "--output", os.path.join(app, "Orvel.mdb")],
                       input=tsv.encode(), check=True)
        config_home = os.path.join(root, "config")
        os.makedirs(os.path.join(config_home, "TelvarDeviceMonitoring"))
        metrics_port = e2e.free_port()
        e2e.write_settings(os.path.join(config_home, "TelvarDeviceMonitoring", "Options.ini"),
                           [("ScanInterval", 2), ("MailServer", "smtp://127.0.0.1:9"),
                            ("MetricsListen", "127.0.0.1:%d" % metrics_port)])
        agent = e2e.Agent(app, root, config_home, "metrics")

        api = "127.0.0.1:%d" % e2e.free_port()
        with open(os.path.join(root, "prometheus.yml"), "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "rule_files:\n  - %s\n"
                    "scrape_configs:\n  - job_name: telvar\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n"
                    % (os.path.join(source, "contrib", "prometheus", "telvar-alerts.yml"), metrics_port))
        server_log = open(os.path.join(root, "prometheus.log"), "wb")
        server = subprocess.Popen([prometheus, "--config.file=" + os.path.join(root, "prometheus.yml"),
                                   "--storage.tsdb.path=" + os.path.join(root, "tsdb"),
                                   "--web.listen-address=" + api], stdout=server_log, stderr=server_log)

        def up_values():
            try:
                result = query(api, "/api/v1/query", query="telvar_device_up")["data"]["result"]
            except OSError:
                return {}
            return {(r["metric"].get("address"), r["metric"].get("name")): r["value"][1] for r in result}

        expected = {(DEVICES[0][0], DEVICES[0][1]): "1", (DEVICES[1][0], DEVICES[1][1]): "0"}
        e2e.wait_until(lambda: up_values() == expected, 60,
                       "Prometheus to hold telvar_device_up 1 and 0 for the two devices", agent)
        e2e.passed("Prometheus scraped the installed agent: answering device up 1, silent device 0, names exact")

        def silent_alert():
            try:
                alerts = query(api, "/api/v1/alerts")["data"]["alerts"]
            except OSError:
                return None
            for alert in alerts:
                if alert["labels"].get("alertname") == "TelvarDeviceSilent":
                    return alert
            return None

        e2e.wait_until(lambda: silent_alert() is not None, 30, "the silent-device alert", agent)
        alert = silent_alert()
        e2e.check(alert["state"] in ("pending", "firing"), "alert state %s" % alert["state"])
        e2e.check(alert["labels"].get("address") == DEVICES[1][0], "the alert names %s" % alert["labels"])
        e2e.passed("the silent-device alert rule is %s for %s" % (alert["state"], DEVICES[1][0]))

        def silent_since():
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % metrics_port, timeout=5) as reply:
                    text = reply.read().decode()
            except OSError:
                return None
            for line in text.splitlines():
                if line.startswith("telvar_device_silent_since_timestamp_seconds{") and \
                        'address="%s"' % DEVICES[1][0] in line:
                    return float(line.rsplit(" ", 1)[1])
            return None

        since = silent_since()
        e2e.check(since is not None, "no silent-since sample for the silent device")
        e2e.send_local(b"E")
        e2e.check(agent.process.wait(timeout=10) == 0, "the agent did not end with status 0 after \"E\"")
        agent.finish()
        e2e.check(not agent.error_boxes(), "error boxes: %s" % agent.error_boxes())
        history = os.path.join(root, "data", "TelvarDeviceMonitoring", "history.sqlite")
        e2e.check(os.path.isfile(history), "no history file at %s" % history)

        # A restart: the device is still silent since the first run's start of its outage (the
        # history keeps whole seconds).
        time.sleep(1.5)
        agent = e2e.Agent(app, root, config_home, "restart")
        e2e.wait_until(lambda: silent_since() is not None, 20, "the restarted agent's metrics", agent)
        e2e.check(silent_since() == int(since), "silent since %s after the restart, %s before" % (silent_since(), since))
        e2e.wait_until(lambda: agent.line_count() >= len(DEVICES), 20, "a cycle of the restarted agent", agent)
        e2e.check(silent_since() == int(since), "a sweep after the restart moved silent-since to %s" % silent_since())
        e2e.passed("after a restart the silent device is still silent since %s" % since)
        e2e.send_local(b"E")
        e2e.check(agent.process.wait(timeout=10) == 0, "the restarted agent did not end after \"E\"")
        agent.finish()
        e2e.check(not agent.error_boxes(), "error boxes after the restart: %s" % agent.error_boxes())
    except e2e.CheckFailed as failure:
        print("FAIL: %s" % failure, file=sys.stderr, flush=True)
        if agent is not None:
            sys.stderr.write("agent standard error (tail):\n" + agent.stderr_tail() + "\n")
        return 1
    finally:
        if agent is not None:
            agent.kill()
        if server is not None:
            server.terminate()
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
        shutil.rmtree(root, ignore_errors=True)
    print("all checks passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
