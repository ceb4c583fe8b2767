#!/usr/bin/env python3
"""The bundled example under a small descriptor limit, flooded with idle
clients on the debug listener from the moment it listens: the start goes
through while they are held, and the listener answers once they leave."""
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.request

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "src/logger/testing"))
sys.path.insert(0, os.path.join(ROOT, "src/cmd/testing"))
from log_entries import log_entries  # noqa: E402
from waits import wait_for  # noqa: E402

ZENDOR = None
EXAMPLES = os.path.join(ROOT, "examples")
DEBUG_PORT = 60156
DEADLINE = 60  # seconds any one wait may take
LIMIT = 300
CLIENTS = 400
RUNS = 3
SPINNERS = 4


def connect():
    try:
        return socket.create_connection(("127.0.0.1", DEBUG_PORT), timeout=5)
    except OSError:
        return None


def answers():
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/debug/vars" % DEBUG_PORT,
                                    timeout=2) as r:
            return r.status == 200
    except OSError:
        return False


def ended(proc, err):
    """How the program ended, if it did, with its last log lines."""
    try:
        status = proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        return "the program runs on"
    with open(err.name, errors="replace") as f:
        return "status %d after %s" % (status, f.read()[-600:])


def pinned():
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


def limited_and_pinned():
    resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT))
    pinned()


class FloodAtStart(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zendor-flood-")
        self.addCleanup(shutil.rmtree, self.dir)

    def run_once(self, run):
        out = open(os.path.join(self.dir, "stdout%d" % run), "w+")
        err = open(os.path.join(self.dir, "stderr%d" % run), "w+")
        clients = []
        # One busy CPU makes the start slow beside the flood, as on a loaded
        # host.
        spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                     preexec_fn=pinned) for _ in range(SPINNERS)]
        proc = subprocess.Popen(
            [ZENDOR, "-c", os.path.join(EXAMPLES, "config.yml"), "-d",
             os.path.join(EXAMPLES, "config"), "--simulated-datadirs",
             os.path.join(EXAMPLES, "data"), "--nodelay"],
            stdout=out, stderr=err, preexec_fn=limited_and_pinned)
        try:
            def listening():
                client = connect()
                if client:
                    clients.append(client)
                return client is not None
            wait_for("the debug listener", listening, proc)
            while len(clients) < CLIENTS:
                client = connect()
                if client is None:
                    self.fail("connection %d not taken: %s" % (len(clients), ended(proc, err)))
                clients.append(client)
            # Records on standard output: the start went through while the
            # clients were held.
            wait_for("a record", lambda: os.path.getsize(out.name) > 0, proc)
            for client in clients:
                client.close()
            clients.clear()
            wait_for("the debug listener to answer again", answers, proc)
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=DEADLINE), 0)
            fatal = [e for e in log_entries(err.name) if e.get("l") == "fatal"]
            self.assertEqual(fatal, [])
        finally:
            for spinner in spinners:
                spinner.kill()
                spinner.wait()
            for client in clients:
                client.close()
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            out.close()
            err.close()

    def test_a_flood_of_idle_clients_neither_aborts_nor_stops_the_start(self):
        for run in range(RUNS):
            with self.subTest(run=run):
                self.run_once(run)


if __name__ == "__main__":
    ZENDOR = sys.argv.pop(1)
    unittest.main()
