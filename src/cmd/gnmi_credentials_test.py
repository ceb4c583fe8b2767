#!/usr/bin/env python3
"""A gNMI username or password that gRPC metadata cannot carry (gRPC would end the process at the
device's first call), beside a gNMI target on loopback: written in a devices document or read
through ${env:NAME}, it stops the start; in a control request it is answered 500; each time named
with its place and variable, never its value, and the process never aborts."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# Imported whole, so that their tests are not run a second time here.
import local_api_test as api
import mistakes_test as mistakes

ZENDOR = None
DEADLINE = api.DEADLINE  # seconds any one run or wait may take
GRPC = ("holds a control character or a byte outside printable ASCII, which gRPC metadata cannot "
        "carry")


class GnmiCredentials(unittest.TestCase):
    PEER = mistakes.SampleWithoutInterval.PEER
    PROTO = mistakes.SampleWithoutInterval.PROTO
    start_target = mistakes.SampleWithoutInterval.start_target

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zendor-gnmi-creds-")
        self.addCleanup(shutil.rmtree, self.dir)
        shutil.copytree(api.EXAMPLES, self.dir, dirs_exist_ok=True)
        self.port = self.start_target(self.dir)

    def write_devices(self, gnmi):
        with open(os.path.join(self.dir, "config", "devices", "lab.yml"), "w") as f:
            f.write("version: 1\nmetadata: {name: lab, kind: devices}\ndevices:\n"
                    "  router1:\n    host: 127.0.0.1\n"
                    f"    gnmi: {{enabled: true, port: '{self.port}', insecure: true, {gnmi}}}\n")

    def command(self):
        return [ZENDOR, "-c", os.path.join(self.dir, "config.yml"), "-d",
                os.path.join(self.dir, "config"), "--simulated-datadirs",
                os.path.join(self.dir, "data"), "--nodelay"]

    def test_a_document_or_variable_that_metadata_cannot_carry_stops_the_start(self):
        ends = ("environment variable ZG_PASSWORD ends in a line break, which gRPC metadata "
                "cannot carry; remove it (a secret made from a file keeps the file's last line "
                "break)")
        cases = [
            ("line break", 'password: "hunter2\\n"', "", "gnmi password " + GRPC),
            ("NUL", 'password: "hunter2\\0"', "", "gnmi password " + GRPC),
            ("DEL", 'password: "hunter2\\x7f"', "", "gnmi password " + GRPC),
            ("TAB", 'password: "hunter2\\t"', "", "gnmi password " + GRPC),
            ("non-ASCII", 'password: "hunter2\\u00e4"', "", "gnmi password " + GRPC),
            ("username", 'username: "hunter2\\r\\n"', "", "gnmi username " + GRPC),
            ("variable ending in a line break", 'password: "${env:ZG_PASSWORD}"', "hunter2\n",
             "gnmi password: " + ends),
        ]
        for name, gnmi, variable, message in cases:
            with self.subTest(name):
                self.write_devices(gnmi)
                result = subprocess.run(self.command() + ["-r", "1"], capture_output=True,
                                        text=True, timeout=DEADLINE,
                                        env=dict(os.environ, ZG_PASSWORD=variable))
                self.assertEqual(result.returncode, 1, result.stderr[-3000:])
                fatal = [e for e in map(json.loads, result.stderr.splitlines())
                         if e.get("l") == "fatal"]
                self.assertEqual(len(fatal), 1, result.stderr[-3000:])
                self.assertIn("devices/lab.yml: invalid list item: 'router1': gnmi at 6:11: "
                              + message + " at 6:", fatal[0]["error"])
                self.assertNotIn("hunter2", result.stderr + result.stdout)

    def test_a_control_request_that_metadata_cannot_carry_is_refused_and_the_process_runs_on(self):
        self.write_devices("username: admin, password: admin")
        sock = os.path.join(self.dir, "api.sock")
        with open(os.path.join(self.dir, "config.yml"), "a") as f:
            f.write(f"socket: {{enabled: true, address: {sock}}}\n")
        log = os.path.join(self.dir, "stderr")
        with open(log, "w") as err:
            process = subprocess.Popen(self.command(), stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(process.wait, DEADLINE)
        self.addCleanup(process.kill)
        api.wait_for("the API to answer", lambda: api.request(sock, "GET", "/zendor")[0] == 200)
        gnmi = {"Enabled": True, "Port": str(self.port), "Insecure": True}
        cases = [
            ("create", "lab9", {"Password": "hunter2\n"}, "gnmi password"),
            ("create", "lab9", {"Password": "hunter2\u00e4"}, "gnmi password"),
            ("update", "router1", {"Password": "hunter2\x00"}, "gnmi password"),
            ("update", "router1", {"Username": "hunter2\t", "Password": "p"}, "gnmi username"),
        ]
        for action, device, credentials, what in cases:
            with self.subTest(action=action, credentials=credentials):
                body = {"Action": action, "Device": device,
                        "Config": {"Name": device, "Host": "127.0.0.1",
                                   "Config": {"Gnmi": dict(gnmi, **credentials)}}}
                status, reply = api.request(sock, "POST", "/zendor/control/device",
                                            json.dumps(body))
                self.assertEqual((status, reply.decode()),
                                 (500, f'control request {action}: device "{device}": '
                                       f"{what} {GRPC}\n"))
        # The process runs on and takes a device with ordinary credentials.
        body = {"Action": "create", "Device": "lab9",
                "Config": {"Name": "lab9", "Host": "127.0.0.1",
                           "Config": {"Gnmi": dict(gnmi, Username="admin", Password="admin")}}}
        self.assertEqual(api.request(sock, "POST", "/zendor/control/device", json.dumps(body)),
                         (200, b""))
        self.assertIsNone(process.poll())
        with open(log) as f:
            self.assertNotIn("hunter2", f.read())


if __name__ == "__main__":
    ZENDOR = os.path.abspath(sys.argv.pop(1))
    mistakes.ZENDOR = ZENDOR
    unittest.main()
