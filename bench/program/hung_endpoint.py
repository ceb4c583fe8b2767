#!/usr/bin/env python3
"""An InfluxDB endpoint that accepts connections and never answers, fed by simulated devices
(each replaying a recording of its own, its reports every 10 s; with the defaults 20 devices of
1,999 interfaces, 4,000 lines a second in batches of 2,000 records): the resident memory every
sample_s for the given minutes, the attempts the endpoint saw and how far apart they came, the
lines dropped and logged on the way, and the records abandoned at the stop. A first run of 30 s
to standard output measures the rate that the devices give. Always exits 0. Run by hand:

    python3 bench/program/hung_endpoint.py build/src/zendor [minutes=5] [sample_s=15] \
        [devices=20] [interfaces=1999]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from ifmib import DEFAULTS, MAIN, influx_export, start, stop, write_replayed_devices, write_unjoined_reports

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(ROOT, folder) for folder in ("src/influx/testing", "src/logger/testing")]
from endpoints import HungServer  # noqa: E402
from log_entries import log_entries  # noqa: E402


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(next(l for l in f if l.startswith("VmRSS:")).split()[1]) / 1024


def measure_rate(zendor, work):
    """Lines a second on standard output over 20 s, after the first 10 s."""
    main_file = os.path.join(work, "stdout.yml")
    with open(main_file, "w") as f:
        f.write(MAIN)
    proc = start(zendor, work, main_file, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    counted = [0]

    def count():
        begin = time.monotonic()
        for _ in proc.stdout:
            now = time.monotonic() - begin
            if 10 <= now < 30:
                counted[0] += 1
            elif now >= 30:
                break
    reader = threading.Thread(target=count, daemon=True)
    reader.start()
    reader.join(timeout=60)
    stop(proc, 60)
    return counted[0] / 20


def log_figures(path):
    dropped_lines = dropped_warnings = retried = abandoned = 0
    for entry in log_entries(path):
        message = entry.get("m", "")
        if message == "retry buffer full, oldest batch dropped":
            dropped_warnings += 1
            dropped_lines += int(entry.get("lines", 0))
        elif message == "batch retried":
            retried += 1
        elif message == "records abandoned at stop":
            abandoned += int(entry.get("records", 0))
    return dropped_lines, dropped_warnings, retried, abandoned


def main():
    zendor = os.path.abspath(sys.argv[1])
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 5
    sample_s = float(sys.argv[3]) if len(sys.argv) > 3 else 15
    devices = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    interfaces = int(sys.argv[5]) if len(sys.argv) > 5 else 1999
    work = tempfile.mkdtemp(prefix="zendor-bench-")
    server = HungServer()
    try:
        names = [f"dev{i:04d}" for i in range(devices)]
        write_replayed_devices(work, names, interfaces)
        write_unjoined_reports(os.path.join(work, "conf"), {10: "in_octets", 16: "out_octets"})

        rate = measure_rate(zendor, work)
        print(f"devices: {devices}, {interfaces + 1} lines each every 10 s; measured on standard "
              f"output: {rate:.0f} lines/s")

        main_file = os.path.join(work, "hung.yml")
        with open(main_file, "w") as f:
            f.write("export:\n" + influx_export(server.port) + DEFAULTS)
        log_path = os.path.join(work, "zendor.log")
        with open(log_path, "w") as log:
            proc = start(zendor, work, main_file, stdout=subprocess.DEVNULL, stderr=log)
            begin = time.monotonic()
            print(f"{'time_s':>7} {'rss_mib':>8} {'attempts':>9}")
            end = begin + minutes * 60
            next_sample = begin
            while time.monotonic() < end and proc.poll() is None:
                next_sample += sample_s
                time.sleep(max(0, next_sample - time.monotonic()))
                print(f"{time.monotonic() - begin:7.0f} {rss_mib(proc.pid):8.1f} {len(server.accepted):9d}",
                      flush=True)
            stopping = time.monotonic()
            stop(proc)
            stopped = time.monotonic() - stopping
        attempts = [t - begin for t in server.accepted]
        gaps = [b - a for a, b in zip(attempts, attempts[1:])]
        dropped_lines, dropped_warnings, retried, abandoned = log_figures(log_path)
        print(f"attempts at the endpoint: {len(attempts)}"
              + (f", gaps between them {min(gaps):.1f}-{max(gaps):.1f} s" if gaps else ""))
        print(f"failed attempts logged (batch retried): {retried}")
        print(f"lines dropped from the full retry buffer: {dropped_lines} in {dropped_warnings} warnings")
        print(f"records abandoned at the stop: {abandoned}; the stop took {stopped:.1f} s")
    finally:
        server.close()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
