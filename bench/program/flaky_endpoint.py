#!/usr/bin/env python3
"""An InfluxDB endpoint that refuses a seeded share of the posts with 503 (the others kept), fed
by simulated devices (each replaying a recording of its own, its reports every 10 s, giving
interfaces + 1 lines each time; with the defaults 1,000 devices of 5 interfaces, about 600 lines a
second) beside standard output, for the given minutes: the share of the posts and of the lines that
standard output got that the endpoint kept, all of them and those stamped more than a minute
before the stop (the others may still be waiting for a retry when the stop comes), the posts made
before the stop, and the lines dropped on the way by cause. 1,000 devices of 19 interfaces give
about 2,000 lines a second, of 39 about 4,000. Always exits 0. Run by hand:

    python3 bench/program/flaky_endpoint.py build/src/zendor [minutes=30] [devices=1000] \
        [interfaces=5] [refused=0.2] [seed=71]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from ifmib import DEFAULTS, influx_export, start, stop, write_replayed_devices, write_unjoined_reports

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(ROOT, folder) for folder in ("src/influx/testing", "src/logger/testing")]
from endpoints import FlakyEndpoint  # noqa: E402
from log_entries import log_entries  # noqa: E402


def dropped_by_cause(path):
    causes = {}
    for entry in log_entries(path):
        message = entry.get("m", "")
        if "lines" in entry and "dropped" in message:
            causes[message] = causes.get(message, 0) + int(entry["lines"])
        elif message == "records abandoned at stop":
            causes[message] = causes.get(message, 0) + int(entry.get("records", 0))
    return causes


class StampedLines:
    """Counts the line protocol lines of a stream (millisecond time stamps) by the second of their
    stamp, on a thread of its own until it ends."""

    def __init__(self, stream):
        self.lines = 0
        self.by_second = {}
        self.thread = threading.Thread(target=self.count, args=(stream,), daemon=True)
        self.thread.start()

    def count(self, stream):
        for line in stream:
            self.lines += 1
            try:
                second = int(line.rsplit(b" ", 1)[1]) // 1000
            except (IndexError, ValueError):
                continue
            self.by_second[second] = self.by_second.get(second, 0) + 1
            self.stamped(line)

    def stamped(self, line):
        """Called with each stamped line; a subclass counts more."""

    def lines_before(self, second):
        return sum(n for stamp, n in list(self.by_second.items()) if stamp < second)


def main():
    zendor = os.path.abspath(sys.argv[1])
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 30
    devices = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    interfaces = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    refused = float(sys.argv[5]) if len(sys.argv) > 5 else 0.2
    seed = int(sys.argv[6]) if len(sys.argv) > 6 else 71
    work = tempfile.mkdtemp(prefix="zendor-bench-")
    endpoint = FlakyEndpoint(refused, seed, stamps=True)
    try:
        names = [f"dev{i:04d}" for i in range(devices)]
        write_replayed_devices(work, names, interfaces)
        write_unjoined_reports(os.path.join(work, "conf"), {10: "in_octets", 16: "out_octets"})
        main_file = os.path.join(work, "flaky.yml")
        with open(main_file, "w") as f:
            f.write("export:\n  stdout: {format: influx}\n" + influx_export(endpoint.port) + DEFAULTS)
        log_path = os.path.join(work, "zendor.log")
        with open(log_path, "w") as log:
            proc = start(zendor, work, main_file, stdout=subprocess.PIPE, stderr=log)
            printed = StampedLines(proc.stdout)
            begin = time.monotonic()
            end = begin + minutes * 60
            print(f"{'time_s':>7} {'stdout':>9} {'endpoint':>9} {'posts':>7}")
            while time.monotonic() < end and proc.poll() is None:
                time.sleep(max(0, min(60, end - time.monotonic())))
                print(f"{time.monotonic() - begin:7.0f} {printed.lines:9d} {endpoint.lines:9d} "
                      f"{endpoint.posts:7d}", flush=True)
            stopped_at = time.time()
            posts_before_stop = endpoint.posts
            stop(proc)
            printed.thread.join(60)
        print(f"devices: {devices}, {interfaces + 1} lines each every 10 s, {minutes:g} min, "
              f"{refused:.0%} of posts refused, seed {seed}")
        kept_posts = endpoint.posts - endpoint.refusals
        print(f"posts kept: {kept_posts} of {endpoint.posts} "
              f"({kept_posts / max(1, endpoint.posts):.1%})")
        print(f"lines kept: {endpoint.lines} of {printed.lines} on standard output "
              f"({endpoint.lines / max(1, printed.lines):.1%})")
        cutoff = int(stopped_at) - 60
        kept, made = endpoint.lines_before(cutoff), printed.lines_before(cutoff)
        print(f"lines stamped more than a minute before the stop kept: {kept} of {made} "
              f"({kept / max(1, made):.3%})")
        print(f"posts before the stop: {posts_before_stop}")
        for cause, lines in sorted(dropped_by_cause(log_path).items()):
            print(f"dropped: {lines} lines, {cause}")
    finally:
        endpoint.stop()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
