#!/usr/bin/env python3
"""Simulated devices (each replaying a recording of its own, reports every 10 s, interfaces + 1
lines each time; 1,000 devices of 19 interfaces give about 2,000 lines a second) exported to
standard output, optionally a healthy backend endpoint (export.tarvix), and an InfluxDB endpoint
in trouble, for the given minutes. Cases of the endpoint under test:

    healthy     answers every post at once
    slow        answers every post after 3 s
    slowbad     answers every post after 3 s, with 400 to one holding the system line of the
                first device (one line in 10 s)
    unanswered  leaves one post in five unanswered
    hang240     gives no answer for 4 minutes, then is healthy
    refusing    refuses every post (503)
    outageN     refuses a seeded fifth of the posts, but every post for N seconds from the 30th

Prints what each destination got (all lines, and those stamped more than a minute before the
stop, which can no longer be waiting for a retry), the posts, the lines the endpoint under test
lost by logged cause, the "sink overloaded" warnings, the report runs per device on standard
output (fewer than the periods elapsed: a tick skipped), and for an outage when the endpoint took
its first post after it, and per destination the records its store pushed out (and in how many
lines) or gave up at the stop. Always exits 0. Run by hand:

    python3 bench/program/troubled_endpoint.py build/src/zendor CASE [minutes=10] [seed=71] \
        [devices=1000] [interfaces=19] [backend=1]

On a machine loaded beyond CI: ZENDOR_BENCH_CPUS=0-3 pins the program to those cores (taskset),
and ZENDOR_BENCH_HOGS=N runs N busy loops pinned beside it for the run. ZENDOR_BENCH_STALL=S
stops reading standard output for S seconds from the 30th, and ZENDOR_BENCH_READ_RATE=B reads it
at most B bytes a second throughout. Prints how long the stop took from SIGTERM.
"""
import collections
import os
import shutil
import subprocess
import sys
import tempfile
import time

from flaky_endpoint import StampedLines, dropped_by_cause
from ifmib import DEFAULTS, influx_export, start, stop, write_replayed_devices, write_unjoined_reports

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(ROOT, folder) for folder in ("src/influx/testing", "src/logger/testing")]
from endpoints import PhasedEndpoint  # noqa: E402
from log_entries import log_entries  # noqa: E402

PERIOD_S = 10
OUTAGE_FROM_S = 30


def endpoint_for(case, seed):
    """The endpoint under test and, for an outage, the seconds from its start at which it ends."""
    if case == "healthy":
        return PhasedEndpoint([(0, "healthy")], seed), None
    if case == "slow":
        return PhasedEndpoint([(0, "slow")], seed, delay_s=3), None
    if case == "slowbad":
        def bad(line):
            return line.startswith(b"system,") and b"device=dev0000" in line
        return PhasedEndpoint([(0, "slow")], seed, delay_s=3, bad_line=bad), None
    if case == "unanswered":
        return PhasedEndpoint([(0, "flaky")], seed, refused=0, unanswered_every=5), None
    if case == "hang240":
        return PhasedEndpoint([(240, "hang"), (0, "healthy")], seed), 240
    if case == "refusing":
        return PhasedEndpoint([(0, "refuse")], seed), None
    if case.startswith("outage"):
        seconds = int(case[len("outage"):])
        phases = [(OUTAGE_FROM_S, "flaky"), (seconds, "refuse"), (0, "flaky")]
        return PhasedEndpoint(phases, seed), OUTAGE_FROM_S + seconds
    raise SystemExit(f"unknown case {case}")


def pinned():
    """The command prefix that pins the program, and the CPU hogs started beside it."""
    cpus = os.environ.get("ZENDOR_BENCH_CPUS")
    if not cpus:
        return (), []
    hogs = [subprocess.Popen(["taskset", "-c", cpus, sys.executable, "-c", "while True: pass"])
            for _ in range(int(os.environ.get("ZENDOR_BENCH_HOGS", "0")))]
    return ("taskset", "-c", cpus), hogs


def stalling(stream, seconds):
    """The lines of stream, none read for seconds from the 30th second on."""
    begin = time.monotonic()
    for line in stream:
        at = time.monotonic() - begin
        if OUTAGE_FROM_S <= at < OUTAGE_FROM_S + seconds:
            time.sleep(OUTAGE_FROM_S + seconds - at)
        yield line


def throttled(stream, rate):
    """The lines of stream, read at most rate bytes a second."""
    begin = time.monotonic()
    taken = 0
    for line in stream:
        taken += len(line)
        ahead = taken / rate - (time.monotonic() - begin)
        if ahead > 0:
            time.sleep(ahead)
        yield line


def store_losses(entries):
    """By destination: the records its store pushed out, the lines saying so, and the records it
    gave up at the stop or could not write."""
    losses = collections.defaultdict(lambda: [0, 0, 0])
    for e in entries:
        if e.get("m") == "export store full, oldest records dropped":
            losses[e["destination"]][0] += int(e["records"])
            losses[e["destination"]][1] += 1
        elif e.get("m") in ("records abandoned at stop", "records not written"):
            losses[e.get("destination", "?")][2] += int(e.get("records", 0))
    return losses


class DeviceRuns(StampedLines):
    """StampedLines that also counts the interface report's lines per device."""

    def __init__(self, stream):
        self.per_device = collections.Counter()
        super().__init__(stream)

    def stamped(self, line):
        if line.startswith(b"interfaces,"):
            at = line.find(b"device=")
            if at >= 0:
                self.per_device[line[at + 7:].split(b",", 1)[0].split(b" ", 1)[0]] += 1


def main():
    zendor = os.path.abspath(sys.argv[1])
    case = sys.argv[2]
    minutes = float(sys.argv[3]) if len(sys.argv) > 3 else 10
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 71
    devices = int(sys.argv[5]) if len(sys.argv) > 5 else 1000
    interfaces = int(sys.argv[6]) if len(sys.argv) > 6 else 19
    with_backend = (int(sys.argv[7]) if len(sys.argv) > 7 else 1) != 0
    work = tempfile.mkdtemp(prefix="zendor-bench-")
    endpoint, outage_end = endpoint_for(case, seed)
    backend = PhasedEndpoint([(0, "healthy")]) if with_backend else None
    try:
        names = [f"dev{i:04d}" for i in range(devices)]
        write_replayed_devices(work, names, interfaces)
        write_unjoined_reports(os.path.join(work, "conf"), {10: "in_octets", 16: "out_octets"})
        main_file = os.path.join(work, "troubled.yml")
        with open(main_file, "w") as f:
            f.write("export:\n  stdout: {format: influx}\n" + influx_export(endpoint.port))
            if backend:
                f.write(f"  tarvix: {{url: 'http://127.0.0.1:{backend.port}/metrics', "
                        "email: e@example.com, token: t}\n")
            f.write(DEFAULTS)
        log_path = os.path.join(work, "zendor.log")
        prefix, hogs = pinned()
        with open(log_path, "w") as log:
            proc = start(zendor, work, main_file, prefix, stdout=subprocess.PIPE, stderr=log)
            stall_s = float(os.environ.get("ZENDOR_BENCH_STALL", "0"))
            rate = float(os.environ.get("ZENDOR_BENCH_READ_RATE", "0"))
            stream = proc.stdout
            if stall_s:
                stream = stalling(stream, stall_s)
            if rate:
                stream = throttled(stream, rate)
            printed = DeviceRuns(stream)
            begin = time.monotonic()
            end = begin + minutes * 60
            print(f"{'time_s':>7} {'stdout':>9} {'backend':>9} {'endpoint':>9} {'posts':>7}")
            while time.monotonic() < end and proc.poll() is None:
                time.sleep(max(0, min(30, end - time.monotonic())))
                print(f"{time.monotonic() - begin:7.0f} {printed.lines:9d} "
                      f"{backend.lines if backend else 0:9d} {endpoint.lines:9d} "
                      f"{endpoint.posts:7d}", flush=True)
            stopped_at = time.time()
            ran_s = time.monotonic() - begin
            posts_before_stop = endpoint.posts
            stop(proc)
            stop_s = time.monotonic() - begin - ran_s
            printed.thread.join(60)
            status = proc.returncode
            for hog in hogs:
                hog.kill()
                hog.wait()
        entries = log_entries(log_path)
        print(f"case {case}, seed {seed}, {devices} devices, {interfaces + 1} lines each every "
              f"{PERIOD_S} s, {minutes:g} min; exit status {status}, {stop_s:.1f} s from SIGTERM")
        cutoff = int(stopped_at) - 60
        made = printed.lines_before(cutoff)
        print(f"stdout: {printed.lines} lines, {made} stamped before the last minute")
        if backend:
            kept = backend.lines_before(cutoff)
            print(f"backend: {backend.lines} lines; before the last minute {kept} of {made} "
                  f"({kept / max(1, made):.3%})")
        kept = endpoint.lines_before(cutoff)
        print(f"endpoint: {endpoint.lines} lines; before the last minute {kept} of {made} "
              f"({kept / max(1, made):.3%}); posts {endpoint.posts} ({posts_before_stop} before "
              f"the stop), refused {endpoint.refusals}, unanswered {endpoint.unanswered}")
        if outage_end is not None:
            after = [t - outage_end for t in endpoint.taken_at if t >= outage_end]
            print(f"first post taken after the outage: "
                  f"{f'{after[0]:.1f} s after its end' if after else 'none'}")
        for cause, lines in sorted(dropped_by_cause(log_path).items()):
            print(f"dropped: {lines} lines, {cause}")
        unnamed = [e for e in entries if "dropped" in e.get("m", "") and "lines" in e
                   and "destination" not in e]
        print(f"drops naming no destination: {len(unnamed)}")
        overloaded = [e for e in entries if e.get("m") == "sink overloaded"]
        print(f"sink overloaded: {len(overloaded)} warnings, "
              f"{sum(int(e.get('lost', 0)) for e in overloaded)} records")
        for destination, (pushed, lines, given_up) in sorted(store_losses(entries).items()):
            print(f"store of {destination}: {pushed} records pushed out in {lines} lines, "
                  f"{given_up} given up at the stop or not written")
        runs = [n // interfaces for n in printed.per_device.values()]
        periods = int(ran_s // PERIOD_S)
        if runs:
            print(f"interface report runs per device on stdout: {min(runs)} to {max(runs)} "
                  f"({periods} periods of {PERIOD_S} s elapsed; {len(runs)} devices)")
        for e in entries:
            if e.get("m") in ("records were not exported", "records may not have been exported",
                              "records abandoned at stop"):
                print(f"{e['m']}: {e}")
    finally:
        endpoint.stop()
        if backend:
            backend.stop()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
