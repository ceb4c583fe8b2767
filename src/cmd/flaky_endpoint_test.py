#!/usr/bin/env python3
"""An InfluxDB endpoint that refuses a seeded fifth of the posts with 503,
fed by replayed devices reporting every second beside standard output: once
the program has stopped, the endpoint holds every line standard output got
but those of batches that failed all their retries, each counted in a
warning, and the retry buffer was never full."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(ROOT, folder)
                for folder in ("src/influx/testing", "src/logger/testing", "bench/program",
                               "src/cmd/testing")]
from endpoints import FlakyEndpoint  # noqa: E402
from log_entries import log_entries  # noqa: E402
from ifmib import LineCount, write_replayed_devices, write_unjoined_reports  # noqa: E402
from example_runs import write_main  # noqa: E402

ZENDOR = None
DEVICES = 200
INTERFACES = 5
RUN_S = 35
DEADLINE = 60  # seconds the stop may take

# Lines dropped that the retry rules allow: out of retries, or too old.
ALLOWED_DROPS = ("reached maximum number of retries, batch dropped", "retry batch expired, dropped")


def write_devices(work, count):
    """Replayed devices whose reports run every second: each interface's status and input
    counter, and the uptime."""
    write_replayed_devices(work, [f"dev{i:04d}" for i in range(count)], INTERFACES)
    write_unjoined_reports(os.path.join(work, "conf"), {10: "in_octets"}, interval="1s")


def run(zendor, work, endpoint, seconds):
    """Runs the program for seconds beside endpoint, then stops it: (lines on
    standard output, log entries, exit status, seconds the stop took)."""
    main = write_main(work, f"http://127.0.0.1:{endpoint.port}")
    log_path = os.path.join(work, "zendor.log")
    with open(log_path, "w") as log:
        proc = subprocess.Popen([zendor, "-c", main, "-d", os.path.join(work, "conf"),
                                 "--simulated-datadirs", os.path.join(work, "data"), "--nodelay"],
                                stdout=subprocess.PIPE, stderr=log)
        printed = LineCount(proc.stdout)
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
        printed.thread.join(DEADLINE)
        proc.stdout.close()
    return printed.lines, log_entries(log_path), status, stopped


class FlakyEndpointTest(unittest.TestCase):

    def test_the_endpoint_gets_every_line_the_retry_rules_allow(self):
        work = tempfile.mkdtemp(prefix="zendor-flaky-")
        self.addCleanup(shutil.rmtree, work)
        write_devices(work, DEVICES)
        endpoint = FlakyEndpoint(refused=0.2, seed=71)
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
