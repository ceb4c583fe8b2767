#!/usr/bin/env python3
"""An error-report endpoint that takes each post and never answers, beside an InfluxDB endpoint
that refuses every post (each refusal an error report): a SIGTERM ends the program within the
stop's bound, and the reports it could not send are counted in one warning."""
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
                for folder in ("src/influx/testing", "src/logger/testing", "src/cmd/testing")]
from endpoints import HungServer, PostServer  # noqa: E402
from example_runs import EXAMPLES, write_main  # noqa: E402
from log_entries import log_entries  # noqa: E402

ZENDOR = None
STOP_BOUND_S = 15  # from the signal to the exit
SLACK_S = 5  # a loaded machine
REPORTS = 3  # error reports made before the stop: one posted, the others queued
WAIT_S = 120  # for them to be made


def refused_reports(log_path):
    entries = log_entries(log_path)
    return sum(1 for e in entries if e.get("m") == "influx exporter received error")


class ErrorReportsStopTest(unittest.TestCase):

    def test_a_hung_error_report_endpoint_holds_no_exit(self):
        work = tempfile.mkdtemp(prefix="zendor-error-reports-")
        self.addCleanup(shutil.rmtree, work)
        reports = HungServer()
        self.addCleanup(reports.close)
        influx = PostServer(lambda body: (400, b'{"code":"invalid","message":"refused"}'))
        self.addCleanup(influx.stop)
        main = write_main(work, f"http://127.0.0.1:{influx.port}")
        log_path = os.path.join(work, "zendor.log")
        env = dict(os.environ, SENTRY_DSN=f"http://key@127.0.0.1:{reports.port}/42")
        with open(log_path, "w") as log:
            proc = subprocess.Popen(
                [ZENDOR, "-c", main, "-d", os.path.join(EXAMPLES, "config"), "--nodelay",
                 "--simulated-datadirs", os.path.join(EXAMPLES, "data")],
                stdout=subprocess.DEVNULL, stderr=log, env=env)
            try:
                end = time.monotonic() + WAIT_S
                while time.monotonic() < end and proc.poll() is None and not (
                        reports.accepted and refused_reports(log_path) >= REPORTS):
                    time.sleep(0.2)
                self.assertIsNone(proc.poll(), "the program ended by itself")
                self.assertTrue(reports.accepted, "no error report was posted")
                self.assertGreaterEqual(refused_reports(log_path), REPORTS)
                stopping = time.monotonic()
                proc.send_signal(signal.SIGTERM)
                status = proc.wait(timeout=STOP_BOUND_S + SLACK_S)
                stopped = time.monotonic() - stopping
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        self.assertEqual(status, 0)
        self.assertLess(stopped, STOP_BOUND_S + SLACK_S)
        dropped = [e for e in log_entries(log_path)
                   if e.get("m") == "error reports dropped at the stop"]
        self.assertEqual(len(dropped), 1, "one line counts the reports dropped")
        self.assertGreaterEqual(int(dropped[0]["dropped"]), 2)
        print(f"exit {status} {stopped:.2f} s after SIGTERM; error reports dropped: "
              f"{dropped[0]['dropped']}")


if __name__ == "__main__":
    ZENDOR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
