#!/usr/bin/env python3
"""Every curl line of the configuration reference, run against the program
on examples/ with the local API on a free port: each must succeed."""
import os
import shutil
import socket
import subprocess
import sys
import json
import tempfile
import time
import unittest
import urllib.request

ZENDOR = None
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
EXAMPLES = os.path.join(ROOT, "examples")
REFERENCE = os.path.join(ROOT, "docs", "configuration.md")
DOCUMENTED = "127.0.0.1:8080"
DEADLINE = 60  # seconds any one wait may take


def curl_lines():
    lines, in_shell = [], False
    with open(REFERENCE) as f:
        for line in f:
            if line.startswith("```"):
                in_shell = line.strip() == "```sh" and not in_shell
                continue
            if in_shell and line.startswith("curl "):
                lines.append(line.strip())
    return lines


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ReferenceCurl(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zendor-reference-")
        self.address = "127.0.0.1:%d" % free_port()
        with open(os.path.join(EXAMPLES, "config.yml")) as f:
            main = f.read()
        with open(os.path.join(self.dir, "config.yml"), "w") as f:
            f.write(main + "socket: {enabled: true, address: \"%s\"}\n" % self.address)
        self.err = open(os.path.join(self.dir, "stderr"), "w+")
        self.proc = subprocess.Popen(
            [ZENDOR, "-c", os.path.join(self.dir, "config.yml"), "-d", os.path.join(EXAMPLES, "config"),
             "--simulated-datadirs", os.path.join(EXAMPLES, "data"), "--nodelay"],
            stdout=subprocess.DEVNULL, stderr=self.err, cwd=self.dir)
        deadline = time.monotonic() + DEADLINE
        while not self.answers():
            self.assertLess(time.monotonic(), deadline, "the API did not answer")
            time.sleep(0.1)
        # An update names a registered device: wait for the configured ones.
        while self.registered() != {"router1", "switch1"}:
            self.assertLess(time.monotonic(), deadline, "the devices were not registered")
            time.sleep(0.1)

    def answers(self):
        try:
            with urllib.request.urlopen("http://%s/zendor" % self.address, timeout=DEADLINE):
                return True
        except OSError:
            return False

    def registered(self):
        with urllib.request.urlopen("http://%s/zendor/inspect" % self.address, data=b"{}",
                                    timeout=DEADLINE) as answer:
            return set(json.load(answer)["devices"])

    def log(self):
        """What the program has logged so far, read through a file of its own: self.err shares
        its offset with the program, whose next line would land where a seek left it."""
        with open(self.err.name) as f:
            return f.read()

    def tearDown(self):
        self.proc.terminate()
        self.proc.wait(timeout=DEADLINE)
        self.err.close()
        shutil.rmtree(self.dir)

    def test_every_documented_curl_line_succeeds(self):
        lines = curl_lines()
        self.assertTrue(lines, "no curl examples found")
        for line in lines:
            with self.subTest(line):
                self.assertIn(DOCUMENTED, line)
                result = subprocess.run(line.replace(DOCUMENTED, self.address), shell=True,
                                        cwd=self.dir, capture_output=True, timeout=DEADLINE)
                self.assertEqual(result.returncode, 0, result.stderr)
        # The documented members are the ones the collector reads.
        self.assertNotIn("is not read", self.log())

    def test_a_member_not_read_is_warned_of_with_the_nearest_name(self):
        request = ('{"Action": "update", "Device": "router1", "Config": {"Name": "router1", '
                   '"Host": "127.0.0.1", "Id": "1001", "Config": {"Snmp": {"Prot": 16161}}}}')
        with urllib.request.urlopen("http://%s/zendor/control/device" % self.address,
                                    data=request.encode(), timeout=DEADLINE) as answer:
            self.assertEqual(answer.status, 200)
        # The settings block one level too high, without the block it belongs in.
        request = ('{"Action": "update", "Device": "router1", "Config": {"Name": "router1", '
                   '"Host": "127.0.0.1", "Snmp": {"Port": 16161}}}')
        with urllib.request.urlopen("http://%s/zendor/control/device" % self.address,
                                    data=request.encode(), timeout=DEADLINE) as answer:
            self.assertEqual(answer.status, 200)
        with urllib.request.urlopen("http://%s/zendor/inspect" % self.address,
                                    data=b'{"system_onyl": true}', timeout=DEADLINE) as answer:
            self.assertEqual(answer.status, 200)
        wanted = ["control request device update: member 'Config.Config.Snmp.Prot' is not read; "
                  "did you mean 'Port'?",
                  "control request device update: member 'Config.Id' is not read\"",
                  "control request device update: member 'Config.Snmp' is not read; did you mean "
                  "'Config.Config.Snmp'?",
                  "inspect request: member 'system_onyl' is not read; did you mean 'system_only'?"]
        deadline = time.monotonic() + DEADLINE
        while True:
            log = self.log()
            if all(text in log for text in wanted):
                break
            self.assertLess(time.monotonic(), deadline, log[-1500:])
            time.sleep(0.1)


if __name__ == "__main__":
    ZENDOR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
