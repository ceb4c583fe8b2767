#!/usr/bin/env python3
"""`-r N` runs with standard output beside an InfluxDB endpoint, and their stop: runs beside a
healthy endpoint, many side by side, runs of 100 devices, and runs of many passes beside an
endpoint that answers every post after 3 s, each exit 0 with every record at both destinations; a
SIGTERM beside an endpoint that answers only after 11 s leaves on standard output every record
the reports handed over; a standard output whose reader never reads holds back neither the
endpoint nor the stop, and what it lost is named; and a SIGTERM ends the runs, however many were
asked for.

Run as a table by hand (the statuses of many runs side by side, and what each destination got):

    python3 src/cmd/run_n_times_stop_test.py build/src/zendor --table 36
    python3 src/cmd/run_n_times_stop_test.py build/src/zendor --slow-table 24
"""
import gzip
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(ROOT, folder)
                for folder in ("src/influx/testing", "src/logger/testing", "src/cmd/testing")]
from endpoints import PostServer  # noqa: E402
from example_runs import example_command, fleet_command, write_fleet, write_main  # noqa: E402
from log_entries import entries_in, log_entries  # noqa: E402
from waits import wait_for  # noqa: E402

ZENDOR = None
DEADLINE = 60  # seconds one run may take
RUNS = 12  # runs side by side: more than a CI machine has cores
PASSES = 20
SLOW_ANSWER_S = 11  # beyond the stop's 10 s drain
SLOW_RUNS = 4  # runs side by side beside an endpoint slow but within the drain
SLOW_PASSES = 4000
SLOW_DEADLINE = 240  # seconds one such run may take: a sanitized build runs several times slower
LATE_ANSWER_S = 3
STOP_BOUND_S = 15  # from the signal to the exit
FLEET = 100  # devices, 7,000 records in 20 passes
FLEET_RUNS = 4
STALLED_LINES = 20000  # at the endpoint while standard output's pipe (64 KiB) is full


class Endpoint(PostServer):
    """Stores the lines of every post, after a delay of delay_s."""

    def __init__(self, delay_s=0):
        self.lines = 0
        self.posts = 0
        lock = threading.Lock()

        def answer(body):
            with lock:
                self.posts += 1
            time.sleep(delay_s)
            with lock:
                self.lines += gzip.decompress(body).count(b"\n")
            return 204, b""

        super().__init__(answer)
        # A post answered after the program has gone is no failure here.
        self.server.handle_error = lambda request, address: None


def handed_over(entries):
    """The records the reports handed to the exporters."""
    return sum(int(e.get("records", 0)) for e in entries if e.get("m") == "execution complete")


def lines_in(path):
    with open(path, "rb") as f:
        return sum(1 for line in f if line.strip())


def run_beside_healthy(work, passes=PASSES, delay_s=0, deadline=DEADLINE, fleet=0):
    """One -r passes run, of the example or of a fleet of that many of its devices, beside a
    fresh endpoint that answers after delay_s: (status, records handed over, lines on standard
    output, lines at the endpoint, the log's tail)."""
    endpoint = Endpoint(delay_s)
    directory = tempfile.mkdtemp(dir=work)
    try:
        main = write_main(directory, f"http://127.0.0.1:{endpoint.port}")
        command = example_command(ZENDOR, main, passes)
        if fleet:
            command = fleet_command(ZENDOR, main, *write_fleet(directory, fleet), passes)
        result = subprocess.run(command, capture_output=True, text=True, timeout=deadline,
                                cwd=directory)
        stdout = sum(1 for line in result.stdout.splitlines() if line.strip())
        # The program has exited: every post it made has been answered.
        return (result.returncode, handed_over(entries_in(result.stderr)), stdout, endpoint.lines,
                result.stderr[-3000:])
    finally:
        endpoint.stop()


class Stop(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zendor-stop-")
        self.addCleanup(shutil.rmtree, self.work)

    def start(self, port, passes):
        """The program with its standard output and log in files; killed at the end of the test
        if it is still running."""
        main = write_main(self.work, f"http://127.0.0.1:{port}")
        self.stdout = os.path.join(self.work, "stdout")
        self.stderr = os.path.join(self.work, "stderr")
        with open(self.stdout, "w") as out, open(self.stderr, "w") as err:
            proc = subprocess.Popen(example_command(ZENDOR, main, passes), stdout=out, stderr=err,
                                    cwd=self.work)

        def kill():
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.addCleanup(kill)
        return proc

    def terminate(self, proc):
        """Sends SIGTERM and waits for the exit: the seconds the stop took."""
        signalled = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.fail(f"no exit within {DEADLINE} s of SIGTERM")
        return time.monotonic() - signalled

    def test_runs_beside_a_healthy_endpoint_exit_0_with_every_record_at_both(self):
        with ThreadPoolExecutor(RUNS) as pool:
            runs = list(pool.map(lambda _: run_beside_healthy(self.work), range(RUNS)))
        for i, (status, handed, stdout, endpoint, log) in enumerate(runs):
            with self.subTest(run=i):
                self.assertGreater(handed, 0, log)
                self.assertEqual((status, stdout, endpoint), (0, handed, handed), log)

    def test_runs_of_100_devices_beside_a_healthy_endpoint_exit_0_with_every_record_at_both(self):
        # Each pass hands over 350 small batches at once: a burst the fan-out must ride out.
        with ThreadPoolExecutor(FLEET_RUNS) as pool:
            runs = list(pool.map(lambda _: run_beside_healthy(self.work, fleet=FLEET),
                                 range(FLEET_RUNS)))
        for i, (status, handed, stdout, endpoint, log) in enumerate(runs):
            with self.subTest(run=i):
                self.assertEqual((status, handed, stdout, endpoint), (0, 7000, 7000, 7000), log)

    def test_runs_beside_an_endpoint_answering_after_3_s_exit_0_with_every_record_at_both(self):
        with ThreadPoolExecutor(SLOW_RUNS) as pool:
            runs = list(pool.map(
                lambda _: run_beside_healthy(self.work, SLOW_PASSES, LATE_ANSWER_S, SLOW_DEADLINE),
                range(SLOW_RUNS)))
        for i, (status, handed, stdout, endpoint, log) in enumerate(runs):
            with self.subTest(run=i):
                self.assertGreater(handed, 0, log)
                self.assertEqual((status, stdout, endpoint), (0, handed, handed), log)

    def test_a_stop_beside_a_slow_endpoint_leaves_every_record_handed_over_on_stdout(self):
        endpoint = Endpoint(SLOW_ANSWER_S)
        self.addCleanup(endpoint.stop)
        proc = self.start(endpoint.port, 100000)
        # The endpoint holds a post; standard output is not held back by it.
        wait_for("the endpoint's first post", lambda: endpoint.posts > 0 or proc.poll() is not None)
        self.assertIsNone(proc.poll(), "the run ended before the stop")
        took = self.terminate(proc)
        entries = log_entries(self.stderr)
        self.assertGreater(handed_over(entries), 0)
        self.assertEqual(lines_in(self.stdout), handed_over(entries))
        self.assertLess(took, STOP_BOUND_S)
        self.assertNotIn("stdout", [e.get("destination") for e in entries
                                    if e.get("m") == "records abandoned at stop"])

    def test_a_reader_that_never_reads_holds_back_neither_the_endpoint_nor_the_stop(self):
        endpoint = Endpoint()
        self.addCleanup(endpoint.stop)
        main = write_main(self.work, f"http://127.0.0.1:{endpoint.port}")
        self.stderr = os.path.join(self.work, "stderr")
        with open(self.stderr, "w") as err:
            proc = subprocess.Popen(example_command(ZENDOR, main, 1000000), stdout=subprocess.PIPE,
                                    stderr=err, cwd=self.work)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        wait_for(f"{STALLED_LINES} lines at the endpoint",
                 lambda: endpoint.lines >= STALLED_LINES or proc.poll() is not None)
        self.assertIsNone(proc.poll(), "the run ended before the stop")
        took = self.terminate(proc)
        entries = log_entries(self.stderr)
        self.assertLess(took, STOP_BOUND_S)
        self.assertEqual(proc.returncode, 1)
        unwritten = [e for e in entries if e.get("m") == "records not written"]
        self.assertEqual([e["destination"] for e in unwritten], ["stdout"])
        self.assertGreater(unwritten[0]["records"], 0)
        # Every record counted lost is named with where it was lost.
        counted = [e["records"] for e in entries if e.get("m") == "records were not exported"]
        named = sum(e.get("records", 0) for e in entries if e.get("m") in (
            "records not written", "export store full, oldest records dropped",
            "records abandoned at stop")) + sum(
            e.get("lost", 0) for e in entries if e.get("m") in ("sink overloaded",
                                                                "context canceled"))
        self.assertEqual(counted, [named])
        self.assertEqual([], [e for e in entries if e.get("m") == "sink overloaded"])

    def test_a_stop_ends_the_runs(self):
        endpoint = Endpoint()
        self.addCleanup(endpoint.stop)
        passes = 100000
        proc = self.start(endpoint.port, passes)
        wait_for("a record on standard output",
                 lambda: os.path.getsize(self.stdout) > 0 or proc.poll() is not None)
        self.assertIsNone(proc.poll(), "the run ended before the stop")
        took = self.terminate(proc)
        entries = log_entries(self.stderr)
        started = sum(1 for e in entries if e.get("m") == "triggering reports for all devices")
        self.assertLess(took, STOP_BOUND_S)
        ended = [e for e in entries if e.get("m") == "the stop ended the runs early"]
        self.assertEqual([(e["started"], e["requested"]) for e in ended], [(started, passes)])


def table(runs, passes=PASSES, delay_s=0):
    work = tempfile.mkdtemp(prefix="zendor-stop-")
    try:
        with ThreadPoolExecutor(runs) as pool:
            done = list(pool.map(lambda _: run_beside_healthy(work, passes, delay_s), range(runs)))
        print("status handed-over stdout endpoint")
        for status, handed, stdout, endpoint, _ in done:
            print(f"{status:6} {handed:11} {stdout:6} {endpoint:8}")
        print("exit 0:", sum(1 for d in done if d[0] == 0), "of", runs)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    ZENDOR = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) == 3 and sys.argv[1] == "--table":
        table(int(sys.argv[2]))
    elif len(sys.argv) == 3 and sys.argv[1] == "--slow-table":
        table(int(sys.argv[2]), SLOW_PASSES, LATE_ANSWER_S)
    else:
        unittest.main()
