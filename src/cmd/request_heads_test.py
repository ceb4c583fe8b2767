#!/usr/bin/env python3
"""The export credentials and headers as they reach the wire: a value that would break the request
head (most often a token read through ${env:NAME} from a variable that ends in a line break) stops
the start with its place and never reaches a server; an ordinary one is sent as written."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.request

# Imported whole, so that its tests are not run a second time here.
import local_api_test as api

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(ROOT, folder)
                for folder in ("src/cmd/testing", "src/influx/testing", "src/logger/testing")]
from endpoints import HeadRecorder  # noqa: E402
from example_runs import example_command  # noqa: E402
from log_entries import entries_in  # noqa: E402

ZENDOR = None
DEADLINE = api.DEADLINE  # seconds any one run or wait may take
VICTORIA_METRICS = "/usr/bin/victoria-metrics"
ENDS = ("ends in a line break, which would end the request head early; remove it (a secret "
        "made from a file keeps the file's last line break)")


def write_main(directory, url, influx):
    """A main file exporting the example devices to the InfluxDB endpoint at url, with the further
    influx settings given (YAML lines indented under influx); its path."""
    main = os.path.join(directory, "config.yml")
    with open(main, "w") as f:
        f.write("export:\n  influx:\n"
                f"    endpoint: '{url}'\n    organization: o\n    bucket: b\n    workers: 1\n"
                + influx +
                "default:\n  snmp: {version: v2c, community: public}\n"
                "  legacy_metadata: {enabled: false}\n")
    return main


def run(main, token, passes=1):
    env = dict(os.environ, ZR_TOKEN=token)
    return subprocess.run(example_command(ZENDOR, main, passes), capture_output=True, text=True,
                          timeout=DEADLINE, env=env)


class Heads(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zendor-heads-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.server = HeadRecorder()
        self.addCleanup(self.server.close)
        self.url = f"http://127.0.0.1:{self.server.port}"

    def test_a_setting_that_would_break_the_head_stops_the_start_and_sends_nothing(self):
        cases = [
            ("token from a variable with a line break", "    token: ${env:ZR_TOKEN}\n",
             "hunter2\n",
             "export influx token: environment variable ZR_TOKEN " + ENDS + " at 7:12"),
            ("token written with a header of its own", '    token: "hunter2\\r\\nX-Evil: 1"\n',
             "", "export influx token holds a control character, which a request header cannot "
                 "carry at 7:12"),
            ("a framing header", "    headers: {Content-Length: '5'}\n", "",
             "export influx headers: Content-Length frames the request, which the write client "
             "does itself; it cannot be configured at 7:15"),
            ("a header that would relabel the gzip body", "    headers: {Content-Encoding: br}\n",
             "", "export influx headers: Content-Encoding describes the request the write client "
                 "makes (a gzip body of line protocol to the endpoint's host); it cannot be "
                 "configured at 7:15"),
        ]
        main_path = os.path.join(self.dir, "config.yml")
        for name, influx, token, message in cases:
            with self.subTest(name):
                main = write_main(self.dir, self.url, influx)
                result = run(main, token)
                self.assertEqual(result.returncode, 1, result.stderr[-3000:])
                fatal = [e for e in entries_in(result.stderr) if e.get("l") == "fatal"]
                self.assertEqual([e["m"] for e in fatal], ["invalid config"], result.stderr[-3000:])
                self.assertEqual(fatal[0]["error"], f"{main_path}: {message}")
                self.assertNotIn("hunter2", result.stderr + result.stdout)
                self.assertEqual(self.server.heads, [])

    def test_a_host_agent_variable_that_would_break_a_head_stops_the_start(self):
        # Both HTTP destinations, which would carry the agent id in their heads.
        main = write_main(self.dir, self.url,
                          f"    token: t\n  tarvix: {{url: '{self.url}/m', email: a@b, token: t}}\n")
        ends = ("ends in a line break, which gRPC metadata cannot carry; remove it (a secret made "
                "from a file keeps the file's last line break)")
        grpc = ("holds a control character or a byte outside printable ASCII, which gRPC "
                "metadata cannot carry")
        cases = [
            ("TARVIX_API_TOKEN", "hunter2\n", ends),
            ("TARVIX_AGENT_ID", "agent-7\r\nX-Injected: 1", grpc),
            ("TARVIX_AGENT_ID", "agent-7\n", ends),
        ]
        for variable, value, fault in cases:
            with self.subTest(variable=variable, value=value):
                result = subprocess.run(example_command(ZENDOR, main, 1), capture_output=True,
                                        text=True, timeout=DEADLINE,
                                        env=dict(os.environ, **{variable: value}))
                self.assertEqual(result.returncode, 1, result.stderr[-3000:])
                fatal = [e for e in entries_in(result.stderr) if e.get("l") == "fatal"]
                self.assertEqual([(e["m"], e["error"]) for e in fatal],
                                 [("invalid config", f"environment variable {variable} {fault}")])
                self.assertNotIn("hunter2", result.stderr + result.stdout)
                self.assertEqual(self.server.heads, [])

    def test_an_ordinary_token_and_headers_are_sent_as_written(self):
        main = write_main(self.dir, self.url,
                          "    token: ${env:ZR_TOKEN}\n    headers: {X-Api-Key: k1}\n")
        result = run(main, "hunter2")
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertTrue(self.server.heads, result.stderr[-3000:])
        for head in self.server.heads:
            lines = head.split(b"\r\n")
            self.assertTrue(lines[0].startswith(b"POST /api/v2/write?"), head)
            self.assertEqual(lines.count(b"Authorization: Token hunter2"), 1, head)
            self.assertEqual(lines.count(b"X-Api-Key: k1"), 1, head)


def http_get(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as r:
            return r.read().decode()
    except OSError:
        return ""


@unittest.skipUnless(os.path.exists(VICTORIA_METRICS), "victoria-metrics is not installed")
class VictoriaMetrics(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zendor-heads-vm-")
        self.addCleanup(shutil.rmtree, self.dir)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        self.base = f"http://127.0.0.1:{port}"
        self.vm = subprocess.Popen(
            [VICTORIA_METRICS, f"-httpListenAddr=127.0.0.1:{port}",
             "-storageDataPath=" + os.path.join(self.dir, "storage"), "-loggerLevel=ERROR"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_vm)
        api.wait_for("victoria-metrics to answer", lambda: http_get(self.base + "/health") == "OK")

    def stop_vm(self):
        self.vm.terminate()
        try:
            self.vm.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.vm.kill()
            self.vm.wait()

    def samples(self):
        http_get(self.base + "/internal/force_flush")
        exported = http_get(self.base + "/api/v1/export?match[]=%7B__name__%3D~%22.%2B%22%7D")
        return sum(len(json.loads(line)["values"]) for line in exported.splitlines() if line)

    def test_a_token_with_a_line_break_is_refused_and_a_plain_one_stores(self):
        main = write_main(self.dir, self.base, "    token: ${env:ZR_TOKEN}\n")
        refused = run(main, "t1\n", passes=3)
        self.assertEqual(refused.returncode, 1, refused.stderr[-3000:])
        self.assertIn("export influx token: environment variable ZR_TOKEN " + ENDS,
                      refused.stderr)
        self.assertEqual(self.samples(), 0)

        stored = run(main, "t1", passes=3)
        self.assertEqual(stored.returncode, 0, stored.stderr[-3000:])
        api.wait_for("the samples of three runs", lambda: self.samples() > 0)


if __name__ == "__main__":
    ZENDOR = sys.argv.pop(1)
    unittest.main()
