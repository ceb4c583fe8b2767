#!/usr/bin/env python3
"""`-r N` with an InfluxDB endpoint that fails while the stop drains: one that
accepts and never answers, one that reads the request and never answers, one
that completes TLS and never answers, one that sends headers and stalls the
body, and one that answers 204 only after 11 s. Every run ends with status 1,
and its error counts exactly the records the endpoint did not store, each named
by destination; standard output beside it gives the records the run made. And a
stop that passes its deadline while the InfluxDB writer holds records counts and
names them by destination.

Run as a table by hand (statuses of several runs per endpoint and N):

    python3 src/cmd/lost_records_test.py build/src/zendor --table 6
"""
import gzip
import os
import shutil
import socket
import ssl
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
from endpoints import HungServer  # noqa: E402
from example_runs import example_command, write_main  # noqa: E402
from log_entries import entries_in  # noqa: E402

ZENDOR = None
DEADLINE = 60  # seconds one run may take
PEERS = ("accepts", "reads", "tls", "stalls", "slow")
SLOW_ANSWER_S = 11  # within the 20 s attempt limit, beyond the 10 s drain


def read_request(conn):
    """The body of the next request on conn; None once the client has gone."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        body += chunk
    return body


def client_gone(conn):
    conn.setblocking(False)
    try:
        return conn.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        conn.setblocking(True)


class Peer(HungServer):
    """An endpoint on loopback that fails as its kind says; keeps the lines of
    the requests it acknowledged to a client that still waited."""

    def __init__(self, kind, tls=None):
        self.kind = kind
        self.tls = tls
        self.stored = 0
        self.lock = threading.Lock()
        super().__init__()
        scheme = "https" if tls else "http"
        self.url = f"{scheme}://127.0.0.1:{self.port}"

    def handle(self, conn):
        try:
            if self.kind == "accepts":
                return
            if self.tls:
                conn = self.tls.wrap_socket(conn, server_side=True)
                self.held.append(conn)
            while True:
                body = read_request(conn)
                if body is None or self.kind in ("reads", "tls"):
                    return
                if self.kind == "stalls":
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")
                    return
                time.sleep(SLOW_ANSWER_S)
                if client_gone(conn):
                    return
                with self.lock:
                    self.stored += gzip.decompress(body).count(b"\n")
                conn.sendall(b"HTTP/1.1 204 No Content\r\n\r\n")
        except (OSError, ssl.SSLError):
            return


def certificates(directory):
    """A test CA (ca.crt, where the program looks for a shared one) and a
    server certificate for 127.0.0.1; the server's TLS context."""
    with open(os.path.join(directory, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    subprocess.run(
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 1 "
        "-subj /CN=test-ca && openssl req -newkey rsa:2048 -nodes -keyout server.key "
        "-out server.csr -subj /CN=127.0.0.1 && openssl x509 -req -in server.csr -CA ca.crt "
        "-CAkey ca.key -CAcreateserial -out server.crt -days 1 -extfile san.ext",
        shell=True, cwd=directory, check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(directory, "server.crt"),
                            os.path.join(directory, "server.key"))
    return context


def run_once(work, tls, kind, n):
    """One -r n run against a fresh peer of kind: (status, records made,
    records the run counted lost, records the peer stored)."""
    peer = Peer(kind, tls if kind == "tls" else None)
    directory = tempfile.mkdtemp(dir=work)
    try:
        result = subprocess.run(
            example_command(ZENDOR, write_main(directory, peer.url), n),
            capture_output=True, text=True, timeout=DEADLINE, cwd=directory,
            env=dict(os.environ, TARVIX_AGENT_SHARED_CONFIG_PATH=work))
        made = sum(1 for line in result.stdout.splitlines() if line.strip())
        lost = sum(int(e["records"]) for e in entries_in(result.stderr)
                   if e.get("m") == "records were not exported")
        with peer.lock:
            stored = peer.stored
        return result.returncode, made, lost, stored, result.stderr
    finally:
        peer.close()
        shutil.rmtree(directory)


class LostRecords(unittest.TestCase):
    """Each failing endpoint with N = 1 and N = 3, in parallel."""

    def test_every_run_ends_1_counting_what_the_endpoint_did_not_store(self):
        work = tempfile.mkdtemp(prefix="zendor-lost-")
        self.addCleanup(shutil.rmtree, work)
        tls = certificates(work)
        cases = [(kind, n) for kind in PEERS for n in (1, 3)]
        with ThreadPoolExecutor(len(cases)) as pool:
            runs = list(pool.map(lambda case: run_once(work, tls, *case), cases))
        for (kind, n), (status, made, lost, stored, stderr) in zip(cases, runs):
            with self.subTest(peer=kind, n=n):
                self.assertGreater(made, 0, stderr[-3000:])
                self.assertEqual(status, 1, stderr[-3000:])
                self.assertEqual(lost, made - stored, stderr[-3000:])
                self.assertEqual(lost, named_losses(entries_in(stderr)), stderr[-3000:])
                self.assertNotIn("Cannot write error to error channel", stderr)


def named_losses(entries):
    """The records the loss lines name: by destination, and those never handed to one."""
    return sum(int(e["records"]) for e in entries if e.get("l") == "warn"
               and "destination" in e and "records" in e) + sum(
        int(e["lost"]) for e in entries if e.get("m") in ("sink overloaded", "context canceled"))


class StopPastItsDeadline(unittest.TestCase):
    """A stop deadline shortened below the drain, an endpoint that never answers: the deadline
    passes while the writer holds every record of the run."""

    def test_what_the_destinations_hold_is_counted_and_named_before_the_exit(self):
        peer = HungServer()
        self.addCleanup(peer.close)
        directory = tempfile.mkdtemp(prefix="zendor-deadline-")
        self.addCleanup(shutil.rmtree, directory)
        url = f"http://127.0.0.1:{peer.port}"
        result = subprocess.run(
            example_command(ZENDOR, write_main(directory, url), 3), capture_output=True,
            text=True, timeout=DEADLINE, cwd=directory,
            env=dict(os.environ, ZENDOR_TEST_STOP_DEADLINE="1s"))
        entries = entries_in(result.stderr)
        messages = [e.get("m") for e in entries]
        handed = sum(int(e.get("records", 0)) for e in entries
                     if e.get("m") == "execution complete")
        self.assertGreater(handed, 0, result.stderr[-3000:])
        self.assertIn("stop deadline passed", messages, result.stderr[-3000:])
        self.assertEqual(result.returncode, 1)
        counted = [int(e["records"]) for e in entries if e.get("m") == "records were not exported"]
        self.assertEqual(counted, [named_losses(entries)], result.stderr[-3000:])
        # The endpoint stored nothing: every record handed over is lost there.
        at_endpoint = sum(int(e["records"]) for e in entries if e.get("destination") == url
                          and "records" in e)
        self.assertEqual(at_endpoint, handed, result.stderr[-3000:])
        given_up = [e for e in entries if e.get("m") == "records given up at the stop deadline"]
        self.assertIn(url, [e["destination"] for e in given_up])


def table(runs):
    work = tempfile.mkdtemp(prefix="zendor-lost-")
    try:
        tls = certificates(work)
        print(f"{'peer':8} {'N':>2}  statuses  lost/made (stored)")
        for kind in PEERS:
            for n in (1, 3):
                with ThreadPoolExecutor(runs) as pool:
                    done = list(pool.map(lambda _: run_once(work, tls, kind, n), range(runs)))
                statuses = " ".join(str(d[0]) for d in done)
                counts = " ".join(f"{d[2]}/{d[1]}({d[3]})" for d in done)
                print(f"{kind:8} {n:>2}  {statuses}  {counts}", flush=True)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    ZENDOR = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) == 3 and sys.argv[1] == "--table":
        table(int(sys.argv[2]))
    else:
        unittest.main()
