#!/usr/bin/env python3
"""Devices named in a DNS server that never answers, beside one named in /etc/hosts: the hung
names hold neither that device nor the stop, and each name is looked up once at a time.

The test runs itself again in private mount and network namespaces, where /etc/resolv.conf names
a DNS peer on 127.0.0.1:53 that counts the queries it reads and answers none."""
import collections
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "src/cmd/testing"))
from snmpsim_agent import start_snmpsim  # noqa: E402
from waits import wait_for  # noqa: E402

EXAMPLES = os.path.join(ROOT, "examples")
ZENDOR = None
DEADLINE = 60  # seconds any one wait may take
INSIDE = "ZENDOR_NAME_LOOKUP_TEST_INSIDE"
HUNG = ["hung%02d.lab" % n for n in range(20)]
SHARED = "shared.lab"
HUNG_LOOKUP = 30  # seconds the resolver waits for an answer
FIRST_RECORD = 20  # seconds: the healthy device's timeout is 2 s, a hung lookup's 30 s
STOP = 10  # seconds, below the stop's own 15 s and a hung lookup's 30 s


class SilentDns:
    """A DNS server on 127.0.0.1:53 that reads every query, counts it by name and never answers."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 53))
        self.sock.settimeout(0.1)
        self.stopping = threading.Event()
        self.mu = threading.Lock()
        self.queries = collections.defaultdict(list)  # name: when each query came
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping.is_set():
            try:
                packet = self.sock.recv(4096)
            except socket.timeout:
                continue
            labels, at = [], 12
            while at < len(packet) and packet[at] != 0:
                labels.append(packet[at + 1:at + 1 + packet[at]].decode(errors="replace"))
                at += 1 + packet[at]
            with self.mu:
                self.queries[".".join(labels)].append(time.monotonic())

    def seen(self, name, within=float("inf")):
        """The queries for name, those within `within` seconds of its first."""
        with self.mu:
            times = self.queries.get(name, [])
            return sum(1 for t in times if t - times[0] < within)

    def close(self):
        self.stopping.set()
        self.thread.join(DEADLINE)
        self.sock.close()


def private_etc(directory):
    """Binds a resolv.conf naming the silent peer (one try of 30 s) and an /etc/hosts naming
    healthy.lab over the system's own, in this mount namespace."""
    files = {"resolv.conf": "nameserver 127.0.0.1\noptions timeout:%d attempts:1\n" % HUNG_LOOKUP,
             "hosts": "127.0.0.1 localhost healthy.lab\n::1 localhost\n"}
    for name, content in files.items():
        path = os.path.join(directory, name)
        with open(path, "w") as f:
            f.write(content)
        subprocess.run(["mount", "--bind", path, "/etc/" + name], check=True)


def config(directory, port):
    snmp = "snmp: {community: router1, port: %d, workers: 2}" % port
    devices = ["  zgood: {host: healthy.lab, %s}" % snmp]
    devices += ["  %s: {host: %s, %s}" % (name.split(".")[0], name, snmp) for name in HUNG]
    devices += ["  shared%d: {host: %s, %s}" % (n, SHARED, snmp) for n in range(4)]
    devices += ["  pinged%d: {host: %s, snmp: {enabled: false}, ping: {count: 1, timeout: 5s}}"
                % (n, SHARED) for n in range(3)]
    files = {"config.yml": "export:\n  stdout: {format: influx}\n"
                           "default:\n  snmp: {version: v2c, timeout: 2s, retries: 1}\n"
                           "  legacy_metadata: {enabled: false}\n",
             "conf/devices/lab.yml": "version: 1\nmetadata: {name: lab, kind: devices}\n"
                                     "devices:\n" + "\n".join(devices) + "\n"}
    for kind in ("profiles", "reports"):
        with open(os.path.join(EXAMPLES, "config", kind, "lab.yml")) as f:
            files["profiles/%s/lab.yml" % kind] = f.read()
    for name, content in files.items():
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(content)


@unittest.skipUnless(os.path.exists("/usr/bin/snmpsimd"), "snmpsim is not installed")
class HungNames(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zendor-lookup-")
        os.chmod(self.dir, 0o755)
        self.dns = SilentDns()
        self.agent, self.port = start_snmpsim(self.dir)
        config(self.dir, self.port)
        self.out = open(os.path.join(self.dir, "out"), "w+")
        self.err = open(os.path.join(self.dir, "err"), "w+")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [ZENDOR, "-c", os.path.join(self.dir, "config.yml"),
             "-d", os.path.join(self.dir, "conf"), "-d", os.path.join(self.dir, "profiles"),
             "--nodelay"],
            stdout=self.out, stderr=self.err)

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.agent.terminate()
        self.agent.wait()
        self.dns.close()
        self.out.close()
        self.err.close()
        shutil.rmtree(self.dir)

    def record_of(self, device):
        with open(self.out.name) as f:
            return any(",device=%s " % device in line for line in f)

    def log_tail(self):
        with open(self.err.name, errors="replace") as f:
            return f.read()[-3000:]

    def test_hung_names_delay_no_other_device_and_each_is_looked_up_once(self):
        wait_for("a record of the device named in /etc/hosts", lambda: self.record_of("zgood"),
                 self.proc)
        took = time.monotonic() - self.started
        self.assertLess(took, FIRST_RECORD, self.log_tail())
        wait_for("a lookup of every hung name",
                 lambda: all(self.dns.seen(name) for name in HUNG + [SHARED]), self.proc)
        # Past the devices' build retries and a round of pings, all within one hung lookup.
        wait_for("12 s from the start", lambda: time.monotonic() - self.started > 12, self.proc)
        # One lookup asks for IPv4 and IPv6 addresses: two queries, and no more while it hangs.
        seen = {name: self.dns.seen(name, within=HUNG_LOOKUP) for name in HUNG + [SHARED]}
        self.assertEqual({name: n for name, n in seen.items() if n > 2}, {}, self.log_tail())
        print(f"first record of the device in /etc/hosts {took:.2f} s after the start; "
              f"queries a hung name at most: {max(seen.values())}")

    def test_sigterm_ends_within_the_stop_beside_hung_lookups(self):
        wait_for("a hung lookup", lambda: any(self.dns.seen(name) for name in HUNG), self.proc)
        stopping = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.fail("the program runs on %d s after SIGTERM" % DEADLINE)
        stopped = time.monotonic() - stopping
        self.assertLess(stopped, STOP, self.log_tail())
        print(f"exit {self.proc.returncode} {stopped:.2f} s after SIGTERM beside hung lookups")


def inside():
    """Runs the tests in private namespaces with loopback up, ping sockets allowed and the
    private resolver files."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    with open("/proc/sys/net/ipv4/ping_group_range", "w") as f:
        f.write("0 2147483647")
    etc = tempfile.mkdtemp(prefix="zendor-lookup-etc-")
    passed = False
    try:
        private_etc(etc)
        passed = unittest.main(exit=False).result.wasSuccessful()
    finally:
        for name in ("resolv.conf", "hosts"):
            subprocess.run(["umount", "/etc/" + name])
        shutil.rmtree(etc)
    sys.exit(0 if passed else 1)


if __name__ == "__main__":
    ZENDOR = sys.argv.pop(1)
    if os.environ.get(INSIDE):
        inside()
    else:
        unshare = ["unshare", "--mount", "--net"]
        if os.geteuid() != 0:
            unshare.append("--map-root-user")
        try:
            ok = subprocess.run(unshare + ["true"], capture_output=True).returncode == 0
        except OSError:
            ok = False
        if not ok:
            print("skipped: no private mount and network namespaces here")
            sys.exit(0)
        sys.exit(subprocess.run(unshare + [sys.executable, os.path.abspath(__file__), ZENDOR]
                                + sys.argv[1:], env=dict(os.environ, **{INSIDE: "1"})).returncode)
