#!/usr/bin/env python3
"""An InfluxDB endpoint that refuses a seeded fifth of the posts with 503,
fed by replayed devices reporting every second beside standard output: once
the program has stopped, the endpoint holds every line standard output got
but those of batches that failed all their retries, each counted in a
warning, and the retry buffer was never full."""
import gzip
import http.server
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ZENDOR = None
DEVICES = 200
INTERFACES = 5
RUN_S = 35
DEADLINE = 60  # seconds the stop may take

PROFILE = """version: 1
metadata: {name: flaky, kind: profile}
profile:
  version: 1
  match:
    sysobjectid: ["1.3.6.1.4.1.8072.*"]
  reports: [flaky]
"""

REPORTS = """version: 1
metadata: {name: flaky, kind: reports}
reports:
  interfaces:
    interval: 1s
    fields:
      status: !snmp {table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.8}
      in_octets: !snmp {table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.10, metric: true}
      device: !config {group: device, value: name}
  system:
    interval: 1s
    fields:
      uptime: !snmp {group: 1.3.6.1.2.1.1, value: 1.3.6.1.2.1.1.3.0, metric: true}
      device: !config {group: device, value: name}
"""

# Lines dropped that the retry rules allow: out of retries, or too old.
ALLOWED_DROPS = ("reached maximum number of retries, batch dropped", "retry batch expired, dropped")


class FlakyEndpoint:
    """An HTTP server on loopback that answers 503 to a seeded fifth of the
    posts and keeps the lines of the others."""

    def __init__(self, seed, refused=0.2):
        chance = random.Random(seed)
        lock = threading.Lock()
        self.lines = 0
        self.posts = self.refusals = 0
        endpoint = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with lock:
                    endpoint.posts += 1
                    refuse = chance.random() < refused
                    if refuse:
                        endpoint.refusals += 1
                    else:
                        endpoint.lines += gzip.decompress(body).count(b"\n")
                self.send_response(503 if refuse else 204)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(DEADLINE)


def recording(name, base):
    lines = [f"1.3.6.1.2.1.1.1.0|4|{name}", "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.8072.3.2.10",
             f"1.3.6.1.2.1.1.3.0|67|{1000 + base}", f"1.3.6.1.2.1.1.5.0|4|{name}"]
    lines += [f"1.3.6.1.2.1.2.2.1.8.{i}|2|1" for i in range(1, INTERFACES + 1)]
    lines += [f"1.3.6.1.2.1.2.2.1.10.{i}|65|{base + i}" for i in range(1, INTERFACES + 1)]
    return "\n".join(lines) + "\n"


def write_devices(work, count):
    data = os.path.join(work, "data")
    os.makedirs(data)
    names = [f"dev{i:04d}" for i in range(count)]
    for i, name in enumerate(names):
        with open(os.path.join(data, name + ".snmprec"), "w") as f:
            f.write(recording(name, i))
    for kind, text in (("profiles", PROFILE), ("reports", REPORTS),
                       ("devices", "version: 1\nmetadata: {name: flaky, kind: devices}\ndevices:\n"
                        + "".join(f"  {n}: {{host: 127.0.0.1}}\n" for n in names))):
        os.makedirs(os.path.join(work, "conf", kind))
        with open(os.path.join(work, "conf", kind, "flaky.yml"), "w") as f:
            f.write(text)
    return data


def logged(path):
    entries = []
    with open(path, errors="replace") as f:
        for line in f:
            try:
                entries.append(json.loads(line))
            except ValueError:
                pass
    return entries


def run(zendor, work, endpoint, seconds):
    """Runs the program for seconds beside endpoint, then stops it: (lines on
    standard output, log entries, exit status, seconds the stop took)."""
    main = os.path.join(work, "main.yml")
    with open(main, "w") as f:
        f.write("export:\n  stdout: {format: influx}\n"
                f"  influx: {{endpoint: 'http://127.0.0.1:{endpoint.port}', token: t,"
                " organization: o, bucket: b}\n"
                "default:\n  snmp: {version: v2c, community: public}\n"
                "  legacy_metadata: {enabled: false}\n")
    log_path = os.path.join(work, "zendor.log")
    counted = [0]
    with open(log_path, "w") as log:
        proc = subprocess.Popen([zendor, "-c", main, "-d", os.path.join(work, "conf"),
                                 "--simulated-datadirs", os.path.join(work, "data"), "--nodelay"],
                                stdout=subprocess.PIPE, stderr=log)

        def count():
            for _ in proc.stdout:
                counted[0] += 1
        reader = threading.Thread(target=count, daemon=True)
        reader.start()
        end = time.monotonic() + seconds
        while time.monotonic() < end and proc.poll() is None:
            time.sleep(min(1, max(0, end - time.monotonic())))
        stopping = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        try:
            status = proc.wait(timeout=DEADLINE)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        stopped = time.monotonic() - stopping
        reader.join(DEADLINE)
        proc.stdout.close()
    return counted[0], logged(log_path), status, stopped


class FlakyEndpointTest(unittest.TestCase):

    def test_the_endpoint_gets_every_line_the_retry_rules_allow(self):
        work = tempfile.mkdtemp(prefix="zendor-flaky-")
        self.addCleanup(shutil.rmtree, work)
        write_devices(work, DEVICES)
        endpoint = FlakyEndpoint(seed=71)
        self.addCleanup(endpoint.stop)
        printed, entries, status, _ = run(ZENDOR, work, endpoint, RUN_S)
        self.assertEqual(status, 0)
        self.assertGreater(printed, DEVICES * (INTERFACES + 1) * RUN_S // 2, "too few lines made")
        self.assertGreater(endpoint.refusals, 0)
        messages = [e.get("m") for e in entries]
        self.assertNotIn("retry buffer full, oldest batch dropped", messages)
        allowed = sum(int(e.get("lines", 0)) for e in entries if e.get("m") in ALLOWED_DROPS)
        self.assertEqual(endpoint.lines, printed - allowed,
                         f"{endpoint.posts} posts, {endpoint.refusals} refused; dropped: "
                         + str([(e["m"], e.get("lines")) for e in entries
                                if "dropped" in e.get("m", "") or "abandoned" in e.get("m", "")][:20]))


if __name__ == "__main__":
    ZENDOR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
