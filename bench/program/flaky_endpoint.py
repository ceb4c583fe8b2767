#!/usr/bin/env python3
"""An InfluxDB endpoint that refuses a seeded fifth of the posts with 503 (the others kept), fed
by simulated devices (each replaying a recording of its own, its reports every 10 s; with the
defaults 1,000 devices of 5 interfaces, about 600 lines a second) beside standard output, for the
given minutes: the share of the posts and of the lines that standard output got that the endpoint
kept, and the lines dropped on the way by cause. Always exits 0. Run by hand:

    python3 bench/program/flaky_endpoint.py build/src/zendor [minutes=30] [devices=1000] \
        [interfaces=5] [refused=0.2]
"""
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

from ifmib import write_replayed_devices, write_unjoined_reports

DEFAULTS = """default:
  snmp: {version: v2c, timeout: 5s, retries: 1, maxRepetitions: 25}
  legacy_metadata: {enabled: false}
"""


class FlakyEndpoint:
    """Answers 503 to a seeded share of the posts on a loopback port; counts the lines of the
    others."""

    def __init__(self, refused, seed=71):
        chance = random.Random(seed)
        lock = threading.Lock()
        self.posts = self.kept_posts = self.lines = 0
        endpoint = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with lock:
                    endpoint.posts += 1
                    refuse = chance.random() < refused
                    if not refuse:
                        endpoint.kept_posts += 1
                        endpoint.lines += gzip.decompress(body).count(b"\n")
                self.send_response(503 if refuse else 204)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def dropped_by_cause(path):
    causes = {}
    with open(path, errors="replace") as f:
        for line in f:
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            message = entry.get("m", "")
            if "lines" in entry and "dropped" in message:
                causes[message] = causes.get(message, 0) + int(entry["lines"])
            elif message == "records abandoned at stop":
                causes[message] = causes.get(message, 0) + int(entry.get("records", 0))
    return causes


def main():
    zendor = os.path.abspath(sys.argv[1])
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 30
    devices = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    interfaces = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    refused = float(sys.argv[5]) if len(sys.argv) > 5 else 0.2
    work = tempfile.mkdtemp(prefix="zendor-bench-")
    endpoint = FlakyEndpoint(refused)
    try:
        names = [f"dev{i:04d}" for i in range(devices)]
        write_replayed_devices(work, names, interfaces)
        write_unjoined_reports(os.path.join(work, "conf"), {10: "in_octets", 16: "out_octets"})
        main_file = os.path.join(work, "flaky.yml")
        with open(main_file, "w") as f:
            f.write("export:\n  stdout: {format: influx}\n"
                    f"  influx:\n    endpoint: http://127.0.0.1:{endpoint.port}\n"
                    "    organization: bench\n    bucket: bench\n" + DEFAULTS)
        log_path = os.path.join(work, "zendor.log")
        printed = [0]
        with open(log_path, "w") as log:
            proc = subprocess.Popen([zendor, "-c", main_file, "-d", os.path.join(work, "conf"),
                                     "--simulated-datadirs", os.path.join(work, "data")],
                                    stdout=subprocess.PIPE, stderr=log)

            def count():
                for _ in proc.stdout:
                    printed[0] += 1
            reader = threading.Thread(target=count, daemon=True)
            reader.start()
            begin = time.monotonic()
            end = begin + minutes * 60
            print(f"{'time_s':>7} {'stdout':>9} {'endpoint':>9} {'posts':>7}")
            while time.monotonic() < end and proc.poll() is None:
                time.sleep(max(0, min(60, end - time.monotonic())))
                print(f"{time.monotonic() - begin:7.0f} {printed[0]:9d} {endpoint.lines:9d} "
                      f"{endpoint.posts:7d}", flush=True)
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=120)
            except subprocess.TimeoutExpired:
                print("did not stop within 120 s of SIGTERM; killed")
                proc.kill()
                proc.wait()
            reader.join(60)
        print(f"devices: {devices}, {interfaces + 1} lines each every 10 s, {minutes:g} min, "
              f"{refused:.0%} of posts refused")
        print(f"posts kept: {endpoint.kept_posts} of {endpoint.posts} "
              f"({endpoint.kept_posts / max(1, endpoint.posts):.1%})")
        print(f"lines kept: {endpoint.lines} of {printed[0]} on standard output "
              f"({endpoint.lines / max(1, printed[0]):.1%})")
        for cause, lines in sorted(dropped_by_cause(log_path).items()):
            print(f"dropped: {lines} lines, {cause}")
    finally:
        endpoint.stop()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
