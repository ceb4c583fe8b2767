#!/usr/bin/env python3
"""Clients that stop reading: the collector replays a few simulated devices and serves the local
API on loopback; 300 clients connect to it, pipeline `GET /zendor/metrics/` until it takes no more
and never read an answer. The API has 256 places, so a fresh request is answered 503 while they
hold them. Then, in mode "leave", every client closes after a few seconds and the result is how
long a fresh `GET /zendor` takes to be answered 200 again, and the CPU time the process spent
meanwhile; in mode "stay" they keep their connections and the result is how long after they
connected a fresh request is answered 200 all the same. Every wait is bounded (10 minutes); it always exits 0. Run
by hand:

    python3 bench/program/deaf_clients.py build/src/zendor [leave|stay] [clients=300] [devices=100]
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from ifmib import MAIN, write_replayed_devices

INTERFACES = 41
REQUEST = b"GET /zendor/metrics/ HTTP/1.1\r\nHost: bench\r\n\r\n"
PER_CLIENT = 1 << 20  # the most one client pipelines
FILL_S = 30
HOLD_S = 5
LIMIT_S = 600


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status(port, timeout=2.0):
    """The status of one fresh GET /zendor, or 0 when it got none."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(b"GET /zendor HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n")
            line = s.makefile("rb").readline().split()
            return int(line[1]) if len(line) > 1 else 0
    except OSError:
        return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def fill(port, count):
    """count connections, each pipelining requests until the collector stops taking them; with
    the time when all were connected."""
    clients = []
    for _ in range(count):
        s = socket.socket()
        # A small receive window keeps the kernel's memory for unread answers bounded.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        s.connect(("127.0.0.1", port))
        s.setblocking(False)
        clients.append([s, 0])
    connected = time.monotonic()
    deadline = time.monotonic() + FILL_S
    pending = list(clients)
    while pending and time.monotonic() < deadline:
        still = []
        for client in pending:
            try:
                client[1] += client[0].send(REQUEST * 64)
                if client[1] < PER_CLIENT:
                    still.append(client)
            except OSError:  # full (or refused): this client has sent what it will
                pass
        pending = still
        time.sleep(0.05)
    return clients, connected


def wait_for_200(port, since):
    """Seconds from since until a fresh request is answered 200; None past LIMIT_S."""
    while time.monotonic() - since < LIMIT_S:
        if status(port) == 200:
            return time.monotonic() - since
        time.sleep(0.1)
    return None


def main():
    zendor = os.path.abspath(sys.argv[1])
    mode = sys.argv[2] if len(sys.argv) > 2 else "leave"
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    devices = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    work = tempfile.mkdtemp(prefix="zendor-bench-")
    proc = None
    try:
        names = [f"dev{i:04d}" for i in range(devices)]
        data = write_replayed_devices(work, names, INTERFACES)
        main_file = os.path.join(work, "config.yml")
        with open(main_file, "w") as f:
            f.write(MAIN)
        port = free_port()
        proc = subprocess.Popen([zendor, "-c", main_file, "-d", os.path.join(work, "conf"),
                                 "--simulated-datadirs", data, "--nodelay", "--socket", f"127.0.0.1:{port}"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if wait_for_200(port, time.monotonic()) is None:
            print("the API never answered")
            return
        clients, connected = fill(port, count)
        sent = sum(c[1] for c in clients)
        print(f"{count} clients pipelined {sent // len(REQUEST)} requests ({sent / 2**20:.1f} MiB) and read nothing")
        time.sleep(HOLD_S)
        print(f"a fresh request while they hold their places: {status(port)}")
        since, what = connected, "after they connected, while they stay"
        if mode == "leave":
            for s, _ in clients:
                s.close()
            since, what = time.monotonic(), "after they left"
        cpu = cpu_seconds(proc.pid)
        took = wait_for_200(port, since)
        spent = cpu_seconds(proc.pid) - cpu
        if took is None:
            print(f"no 200 within {LIMIT_S} s {what}; CPU spent meanwhile: {spent:.1f} s")
        else:
            print(f"answered 200 {took:.1f} s {what}; CPU spent meanwhile: {spent:.1f} s")
        for s, _ in clients:
            s.close()
    finally:
        if proc is not None:
            proc.terminate()
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
