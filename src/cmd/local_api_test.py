#!/usr/bin/env python3
"""The local HTTP API of the running program, over its unix socket: the
registry's answers, control and wrongly shaped control requests, the
diagnostics archive with no credential in it, and a SIGTERM while a request
is in flight or half sent."""
import http.client
import io
import json
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import shutil
import unittest
import zipfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "src/logger/testing"))
sys.path.insert(0, os.path.join(ROOT, "src/cmd/testing"))
from log_entries import log_entries  # noqa: E402
from waits import wait_for  # noqa: E402

ZENDOR = None
EXAMPLES = os.path.join(ROOT, "examples")
DEADLINE = 60  # seconds any one wait may take
SECRET = "planted-community-3391"
SYSOID = "1.3.6.1.4.1.8072.3.2.10"


class UnixConnection(http.client.HTTPConnection):
    def __init__(self, path):
        super().__init__("localhost", timeout=DEADLINE)
        self.path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(DEADLINE)
        self.sock.connect(self.path)


def request(path, method, target, body=None):
    """The status and body of one request on the API's socket; 0 when it failed."""
    conn = UnixConnection(path)
    try:
        conn.request(method, target, body=body)
        reply = conn.getresponse()
        return reply.status, reply.read()
    except OSError:
        return 0, b""
    finally:
        conn.close()


class LocalApi(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zendor-api-")
        self.sock = os.path.join(self.dir, "api.sock")
        with open(os.path.join(self.dir, "config.yml"), "w") as f:
            f.write("export:\n  stdout: {format: influx}\n"
                    "default:\n  snmp: {version: v2c, community: " + SECRET + ", timeout: 2s, retries: 1}\n"
                    "socket: {enabled: true, address: " + self.sock + "}\n")
        self.err = open(os.path.join(self.dir, "stderr"), "w+")
        self.proc = subprocess.Popen(
            [ZENDOR, "-c", os.path.join(self.dir, "config.yml"), "-d", os.path.join(EXAMPLES, "config"),
             "--simulated-datadirs", os.path.join(EXAMPLES, "data"), "--nodelay"],
            stdout=subprocess.DEVNULL, stderr=self.err)
        wait_for("the API to answer", lambda: self.request("GET", "/zendor")[0] == 200)
        wait_for("both devices", lambda: set(self.inspect()["devices"]) == {"router1", "switch1"})

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.err.close()
        shutil.rmtree(self.dir)

    def logged(self):
        """The entries logged so far; the process still logs, and a half-written last line is
        left out. Read through a file of its own: self.err shares its offset with the process,
        whose next line would land where a seek left it."""
        return log_entries(self.err.name)

    def request(self, method, path, body=None):
        return request(self.sock, method, path, body)

    def inspect(self):
        status, body = self.request("POST", "/zendor/inspect", b"{}")
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def test_the_registry_answers_and_changes_through_the_api(self):
        self.assertEqual(os.stat(self.sock).st_mode & 0o777, 0o600)
        status, body = self.request("POST", "/zendor/reports", json.dumps({"sysoid": SYSOID}))
        self.assertEqual((status, json.loads(body)), (200, {"reports": ["interfaces", "system"]}))

        status, body = self.request("POST", "/zendor/control/device",
                                    json.dumps({"Action": "delete", "Device": "switch1"}))
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(set(self.inspect()["devices"]), {"router1"})
        status, body = self.request("POST", "/zendor/control/device", b'{"Action": "stop"}')
        self.assertEqual(status, 500)

        status, body = self.request("GET", "/zendor/metrics/")
        self.assertEqual(status, 200)
        # Status 3 is lint alone, about names the metric sets fix; 1 is a parse error.
        check = subprocess.run(["promtool", "check", "metrics"], input=body, capture_output=True)
        self.assertIn(check.returncode, (0, 3), check.stdout + check.stderr)

    def test_neither_inspect_nor_the_archive_holds_the_community(self):
        status, document = self.request("POST", "/zendor/inspect", b"{}")
        self.assertEqual(status, 200)
        self.assertNotIn(SECRET.encode(), document)
        status, archive = self.request("GET", "/zendor/diagnose?profile=1s")
        self.assertEqual(status, 200, archive)
        self.assertNotIn(SECRET.encode(), archive)
        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            self.assertEqual(z.namelist(), ["inspect.json", "profile.pprof", "heap.pprof"])
            for name in z.namelist():
                self.assertNotIn(SECRET.encode(), z.read(name), name)
            inspected = json.loads(z.read("inspect.json"))
        self.assertEqual(inspected["devices"], {"router1": {}, "switch1": {}})

    def test_sigterm_while_a_request_is_in_flight_answers_it_and_exits_0(self):
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        silent.bind(("127.0.0.1", 0))
        body = json.dumps({"snmp_ip": "127.0.0.1", "version": "2c", "community": "c",
                           "port": silent.getsockname()[1], "timeout": "2s"})
        answer = {}
        slow = threading.Thread(
            target=lambda: answer.update(reply=self.request("POST", "/zendor/test-connection", body)))
        slow.start()
        # The request is in flight once the device has been asked.
        silent.settimeout(DEADLINE)
        silent.recvfrom(1500)
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=DEADLINE), 0)
        slow.join(DEADLINE)
        silent.close()
        status, reply = answer["reply"]
        self.assertEqual(status, 200)
        self.assertTrue(reply.startswith(b'{"success":false,"message":"Failed to perform SNMP GET: '), reply)
        logged = [e.get("m") for e in self.logged()]
        self.assertIn("shutting down socket server", logged)
        self.assertFalse(os.path.exists(self.sock))

    def test_wrongly_shaped_control_requests_are_refused_and_the_next_request_answered(self):
        full = {"Action": "create", "Config": {
            "Name": "p1", "Host": "127.0.0.1", "Configured": True,
            "Config": {"Snmp": {"Port": 161, "Authentication": {"Protocol": "sha"}}},
            "Override": {"Template": "t", "Polling": {"SNMP": {"Retries": 1}},
                         "Reports": {"r": {"Enable": True, "Change": {
                             "Interval": {"Snmp": "10s"}, "Metrics": {"m": {"Enabled": True}},
                             "InterfaceFilter": {"f": ["eth0"]}}}}}}}
        bodies = [
            {"Action": "create", "Config": {"Name": "p1", "Host": "127.0.0.1",
                                            "Override": {"Polling": "abc"}}},
            {"Action": "create", "Config": {"Name": "p1", "Host": "127.0.0.1", "Override": {
                "Reports": {"r": {"Change": {"Interval": [1]}}}}}},
        ]

        # One member of the full request at a time takes a value of the wrong
        # type, at every depth.
        def wrongly_typed(node, path):
            for key, value in node.items():
                mistyped = "abc" if isinstance(value, dict) else [1]
                yield path + [key], mistyped
                if isinstance(value, dict):
                    yield from wrongly_typed(value, path + [key])

        for path, mistyped in wrongly_typed(full, []):
            body = json.loads(json.dumps(full))
            node = body
            for key in path[:-1]:
                node = node[key]
            node[path[-1]] = mistyped
            bodies.append(body)
        self.assertGreater(len(bodies), 20)
        for body in bodies:
            status, reply = self.request("POST", "/zendor/control/device", json.dumps(body))
            self.assertTrue(400 <= status < 600, (status, reply, body))
            self.assertEqual(self.request("GET", "/zendor")[0], 200, body)
        self.assertIsNone(self.proc.poll())
        status, reply = self.request("POST", "/zendor/control/device", json.dumps(full))
        self.assertEqual((status, reply), (200, b""))

    def test_an_update_of_no_device_is_refused_and_an_unknown_group_warned_of(self):
        device = {"Name": "nosuch", "Host": "127.0.0.1"}
        status, reply = self.request("POST", "/zendor/control/device", json.dumps(
            {"Action": "update", "Device": "nosuch", "Config": device}))
        self.assertEqual((status, reply.decode().strip()),
                         (500, "control request update: no device nosuch is registered "
                               "(create adds one)"))
        self.assertNotIn("nosuch", self.inspect()["devices"])

        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        status, reply = self.request("POST", "/zendor/control/device", json.dumps(
            {"Action": "create", "Config": {"Name": "grouped", "Host": "127.0.0.1",
                                            "Group": "core-routers", "Config": {
                                                "Snmp": {"Port": silent.getsockname()[1]}}}}))
        self.assertEqual((status, reply), (200, b""))
        warned = [e.get("m") for e in self.logged()]
        self.assertIn("device grouped names shared group 'core-routers' at Config.Group of control "
                      "request create, which the main file does not have: its settings are those "
                      "of `default`", warned)

    def test_report_switches_of_no_device_are_refused_as_an_update_is(self):
        for action in ("disable", "enable"):
            status, reply = self.request("POST", "/zendor/control/report", json.dumps(
                {"Action": action, "Device": "nosuch", "Report": "system"}))
            self.assertEqual((status, reply.decode().strip()),
                             (500, f"control request {action}: no device nosuch is registered "
                                   "(create adds one)"))
            status, reply = self.request("POST", "/zendor/control/report", json.dumps(
                {"Action": action, "Device": "router1", "Report": "system"}))
            self.assertEqual((status, reply), (200, b""), action)

    def test_a_create_that_replaces_a_device_of_a_document_names_the_document(self):
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        create = json.dumps({"Action": "create", "Config": {
            "Name": "router1", "Host": "127.0.0.1", "DeviceId": "1001",
            "Config": {"Snmp": {"Port": silent.getsockname()[1]}}}})
        # The second create replaces the created device, which no document defines.
        for _ in range(2):
            self.assertEqual(self.request("POST", "/zendor/control/device", create), (200, b""))
        warned = [e.get("m") for e in self.logged()]
        self.assertEqual([m for m in warned if "replaces" in m],
                         ["control request create: device router1 replaces the one that devices "
                          "document devices/lab.yml defines"])

    def test_an_oversized_trailer_is_refused_and_the_next_request_answered(self):
        request = (b"GET /zendor HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                   b"0\r\nX: " + b"t" * 65535 + b"\r\n\r\n")

        # What comes back until the server closes; a reset ends it too.
        def send(family, address):
            answer = b""
            with socket.socket(family, socket.SOCK_STREAM) as raw:
                raw.settimeout(DEADLINE)
                raw.connect(address)
                try:
                    raw.sendall(request)
                    raw.shutdown(socket.SHUT_WR)
                    while chunk := raw.recv(4096):
                        answer += chunk
                except TimeoutError:
                    raise
                except OSError:
                    pass
            return answer

        answer = send(socket.AF_UNIX, self.sock)
        self.assertTrue(answer.startswith(b"HTTP/1.1 431 "), answer)
        self.assertEqual(self.request("GET", "/zendor")[0], 200)
        # The debug listener reads with the same parser: it closes the
        # connection and answers the next one. Its port is fixed: another
        # program on the machine may hold it, and is then left alone.
        if any(e.get("m") == "debug listener could not start" for e in self.logged()):
            return
        send(socket.AF_INET, ("127.0.0.1", 60156))
        debug = http.client.HTTPConnection("127.0.0.1", 60156, timeout=DEADLINE)
        debug.request("GET", "/debug/vars")
        self.assertEqual(debug.getresponse().status, 200)
        debug.close()
        self.assertIsNone(self.proc.poll())

    def test_values_out_of_range_are_refused_by_key_and_the_next_request_answered(self):
        def create(config=None, override=None):
            device = {"Name": "p1", "Host": "127.0.0.1"}
            if config:
                device["Config"] = config
            if override:
                device["Override"] = override
            return {"Action": "create", "Config": device}
        cases = [
            (create({"Snmp": {"Timeout": 9223372036854775807}}),
             "Config.Config.Snmp.Timeout: 2562047h47m16.854775807s is out of range"),
            (create({"Snmp": {"Timeout": -1000000000}}),
             "Config.Config.Snmp.Timeout: -1s is out of range [10ms, 1h0m0s]"),
            (create({"Snmp": {"MaxOids": -1}}),
             "Config.Config.Snmp.MaxOids: -1 is out of range [2, 128]"),
            (create({"Snmp": {"Retries": -1}}),
             "Config.Config.Snmp.Retries: -1 is out of range [0, 10]"),
            (create({"Snmp": {"Workers": 100000}}),
             "Config.Config.Snmp.Workers: 100000 is out of range [1, 64]"),
            (create({"Ping": {"Interval": -1}}),
             "Config.Config.Ping.Interval: -1ns is out of range [10ms, 1h0m0s]"),
            (create(override={"Polling": {"SNMP": {"Workers": -5}}}),
             "Override.Polling.SNMP.Workers: -5 is out of range [1, 64]"),
        ]
        for body, error in cases:
            status, reply = self.request("POST", "/zendor/control/device", json.dumps(body))
            self.assertEqual(status, 500, (reply, body))
            self.assertIn(error, reply.decode(), body)
            self.assertEqual(self.request("GET", "/zendor")[0], 200, body)
        for profile, error in [("-1s", "profile: -1s is out of range [0s, 1h0m0s]"),
                               ("1000h", "profile: 1000h0m0s is out of range [0s, 1h0m0s]")]:
            status, reply = self.request("GET", "/zendor/diagnose?profile=" + profile)
            self.assertEqual((status, reply.decode().strip()), (400, error))
        self.assertIsNone(self.proc.poll())
        self.assertEqual(set(self.inspect()["devices"]), {"router1", "switch1"})

    def test_sigterm_with_half_a_body_sent_ends_the_process_within_the_deadline(self):
        stalled = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stalled.settimeout(DEADLINE)
        stalled.connect(self.sock)
        stalled.sendall(b"POST /zendor/control/device HTTP/1.1\r\nHost: a\r\n"
                        b"Content-Length: 100\r\n\r\n{\"Action\"")
        # Answered beside it: the API has taken the stalled connection in by now.
        self.assertEqual(self.request("GET", "/zendor")[0], 200)
        began = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=DEADLINE), 0)
        self.assertLess(time.monotonic() - began, 15 + 5)
        self.assertEqual(stalled.recv(1024), b"")
        stalled.close()


class DescriptorLimit(unittest.TestCase):
    """The program under a descriptor limit of the test's: the soft limit is
    raised to the hard one, and a create whose device cannot start for want of
    descriptors is refused while the API answers on."""

    def start(self, soft, hard):
        self.dir = tempfile.mkdtemp(prefix="zendor-fd-")
        self.addCleanup(shutil.rmtree, self.dir)
        sock = os.path.join(self.dir, "api.sock")
        with open(os.path.join(self.dir, "config.yml"), "w") as f:
            f.write("export:\n  stdout: {format: influx}\n"
                    "socket: {enabled: true, address: " + sock + "}\n")
        self.err = open(os.path.join(self.dir, "stderr"), "w+")
        self.addCleanup(self.err.close)
        self.proc = subprocess.Popen(
            [ZENDOR, "-c", os.path.join(self.dir, "config.yml"), "-d", os.path.join(EXAMPLES, "config"),
             "--simulated-datadirs", os.path.join(EXAMPLES, "data"), "--nodelay"],
            stdout=subprocess.DEVNULL, stderr=self.err,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard)))
        self.addCleanup(lambda: (self.proc.kill(), self.proc.wait()))
        # One connection throughout: accepting another takes a descriptor.
        self.api = UnixConnection(sock)
        self.addCleanup(self.api.close)
        wait_for("the API to answer", lambda: self.request("GET", "/zendor")[0] == 200)

    def request(self, method, path, body=None):
        try:
            self.api.request(method, path, body=body)
            reply = self.api.getresponse()
            return reply.status, reply.read()
        except OSError:
            self.api.close()
            return 0, b""

    def test_the_soft_limit_is_raised_to_the_hard_one(self):
        self.start(256, 4096)
        with open("/proc/%d/limits" % self.proc.pid) as limits:
            line = next(l for l in limits if l.startswith("Max open files"))
        self.assertEqual(line.split()[3:5], ["4096", "4096"], line)
        # The process still logs: a half-written last line is left out.
        logged = log_entries(self.err.name)
        raised = [e for e in logged if e.get("m") == "descriptor soft limit set to the hard limit"]
        self.assertEqual([(e["l"], e["soft"], e["hard"]) for e in raised], [("info", 256, 4096)])

    @unittest.skipIf(os.environ.get("ZENDOR_SANITIZED"),
                     "the sanitizers' own checks need descriptors: without any they report "
                     "valid objects as invalid")
    def test_a_create_whose_device_cannot_start_is_refused(self):
        self.start(96, 96)
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        created = []
        for i in range(200):
            name = "fd%d" % i
            status, reply = self.request("POST", "/zendor/control/device", json.dumps(
                {"Action": "create", "Config": {"Name": name, "Host": "127.0.0.1", "Config": {
                    "Snmp": {"Port": silent.getsockname()[1]}}}}))
            if status != 200:
                break
            created.append(name)
        self.assertEqual(status, 500, reply)
        self.assertIn(b"not started: ", reply)
        self.assertIn(b"Too many open files", reply)
        self.assertGreater(len(created), 0)
        self.assertEqual(self.request("GET", "/zendor")[0], 200)
        status, document = self.request("POST", "/zendor/inspect", b"{}")
        self.assertEqual(status, 200, document)
        self.assertEqual(set(json.loads(document)["devices"]), {"router1", "switch1", *created})
        self.assertIsNone(self.proc.poll())


if __name__ == "__main__":
    ZENDOR = sys.argv.pop(1)
    unittest.main()
