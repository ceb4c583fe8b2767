#!/usr/bin/env python3
"""The running program's export destinations as a user meets them: no output
of it carries the credentials of an export URL, and a reader of standard
output that goes away leaves the other destinations exporting."""
import io
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

# Imported whole, so that its tests are not run a second time here.
import local_api_test as api

ZENDOR = None
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(ROOT, folder) for folder in ("src/influx/testing", "src/logger/testing")]
from endpoints import PostServer  # noqa: E402
from log_entries import log_entries  # noqa: E402

EXAMPLES = api.EXAMPLES
REMOTE_OPS_CLIENT = os.path.join(ROOT, "src", "socket", "testing", "remote_ops_client.py")
DEADLINE = api.DEADLINE


class WriteServer(PostServer):
    """Answers every post with status and keeps the moment of each."""

    def __init__(self, status):
        self.posts = []

        def answer(body):
            self.posts.append(time.monotonic())
            return status, (b"" if status == 204 else b"refused")

        super().__init__(answer)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(timeout=DEADLINE)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


class DebugRun(unittest.TestCase):
    def test_the_exports_left_out_are_said_once_and_nothing_is_posted(self):
        server = WriteServer(204)
        self.addCleanup(server.stop)
        work = tempfile.mkdtemp(prefix="zendor-debug-")
        self.addCleanup(shutil.rmtree, work)
        main = os.path.join(work, "config.yml")
        with open(main, "w") as f:
            f.write("export:\n  stdout: {format: influx}\n"
                    f"  influx: {{endpoint: 'http://127.0.0.1:{server.port}', token: t, "
                    "organization: o, bucket: b}\n"
                    "default:\n  snmp: {version: v2c, community: public}\n")
        result = subprocess.run(
            [ZENDOR, "-c", main, "-d", os.path.join(EXAMPLES, "config"), "--nodelay", "--debug",
             "--simulated-datadirs", os.path.join(EXAMPLES, "data"), "-r", "1"],
            capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertIn("device=router1", result.stdout)
        said = [l for l in result.stderr.splitlines() if "leaves out" in l]
        self.assertEqual(len(said), 1, said)
        self.assertIn("--debug with export.stdout leaves out export.influx: records go to "
                      "standard output only", said[0])
        self.assertEqual(server.posts, [])


class ExportCredentials(unittest.TestCase):
    """Two failing destinations whose URLs both carry a user and a password,
    the backend's also a signed query: the log, the inspect document over the
    local API and over gRPC, and the diagnostics archive show each URL
    redacted, and the same way."""

    CREDENTIALS = ["iuser", "IPASS", "tuser", "TPASS", "TSIG"]

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zendor-export-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.server = WriteServer(400)
        self.addCleanup(self.server.stop)
        port = self.server.port
        self.influx = f"http://iuser:IPASS@127.0.0.1:{port}/"
        self.tarvix = f"http://tuser:TPASS@127.0.0.1:{port}/x?sig=TSIG"
        self.redacted = (f"http://REDACTED@127.0.0.1:{port}/,"
                         f"http://REDACTED@127.0.0.1:{port}/x?REDACTED")
        self.api_socket = os.path.join(self.dir, "api.sock")
        self.agent = os.path.join(self.dir, "agent.sock")
        with open(os.path.join(self.dir, "config.yml"), "w") as f:
            f.write("export:\n"
                    f"  influx: {{endpoint: '{self.influx}', token: t, organization: o, bucket: b}}\n"
                    f"  tarvix: {{url: '{self.tarvix}', email: e@example.com, token: t}}\n"
                    "default:\n  snmp: {version: v2c, community: public}\n"
                    "  legacy_metadata: {enabled: false}\n"
                    f"socket: {{enabled: true, address: {self.api_socket}}}\n")
        self.stubs = os.path.join(self.dir, "stubs")
        os.mkdir(self.stubs)
        subprocess.run(["protoc", "--proto_path=" + os.path.join(ROOT, "proto"),
                        "--python_out=" + self.stubs, "--grpc_python_out=" + self.stubs,
                        "--plugin=protoc-gen-grpc_python=/usr/bin/grpc_python_plugin",
                        "tarvix/dravin/proxy/v202312/zendor.proto",
                        "tarvix/pvx/v202312/pvx.proto"], check=True)

    def test_every_output_shows_the_urls_redacted(self):
        stderr_path = os.path.join(self.dir, "stderr")
        with open(stderr_path, "w") as err, open(os.path.join(self.dir, "stdout"), "w") as out:
            proc = subprocess.Popen(
                [ZENDOR, "-c", os.path.join(self.dir, "config.yml"),
                 "-d", os.path.join(EXAMPLES, "config"),
                 "--simulated-datadirs", os.path.join(EXAMPLES, "data"), "--nodelay"],
                stdout=out, stderr=err, env=dict(os.environ, TARVIX_SERVER_SOCKET_PATH=self.agent))
        try:
            def failed(kind):
                return [e for e in log_entries(stderr_path)
                        if e.get("m") == kind + " exporter received error"]
            api.wait_for("both exporters to fail", lambda: failed("influx") and failed("tarvix"))
            outputs = {}
            status, outputs["inspect"] = api.request(self.api_socket, "POST", "/zendor/inspect", b"{}")
            self.assertEqual(status, 200, outputs["inspect"])
            status, archive = api.request(self.api_socket, "GET", "/zendor/diagnose?profile=0s")
            self.assertEqual(status, 200, archive)
            with zipfile.ZipFile(io.BytesIO(archive)) as z:
                for name in z.namelist():
                    outputs["archive " + name] = z.read(name)
            api.wait_for("the host agent's socket", lambda: os.path.exists(self.agent))
            asked = subprocess.run(["/usr/bin/python3", REMOTE_OPS_CLIENT, self.stubs, self.agent,
                                    "Inspect={}"], capture_output=True, timeout=DEADLINE)
            self.assertEqual(asked.returncode, 0, asked.stderr)
            reply = json.loads(asked.stdout)
            self.assertEqual(reply["code"], "OK", reply)
            outputs["grpc inspect"] = reply["reply"]["json_blob"].encode()
        finally:
            self.assertEqual(stop(proc), 0)
        with open(stderr_path, "rb") as f:
            outputs["log"] = f.read()
        with open(os.path.join(self.dir, "stdout"), "rb") as f:
            outputs["standard output"] = f.read()

        for name, text in outputs.items():
            for credential in self.CREDENTIALS:
                self.assertFalse(credential.encode() in text, f"{credential} in the {name}")
        for name in ("inspect", "grpc inspect", "archive inspect.json"):
            document = json.loads(outputs[name])
            self.assertEqual(document["endpoints"]["export"], self.redacted, name)
        influx, tarvix = self.redacted.split(",")
        self.assertEqual({e["endpoint"] for e in failed("influx")}, {influx})
        self.assertEqual({e["endpoint"] for e in failed("tarvix")}, {tarvix})


class StandardOutputReaderGoes(unittest.TestCase):
    """A reader of standard output that leaves after the first line, as
    `zendor ... | head -1` does: the failed write is logged once, InfluxDB
    beside it goes on receiving, and a stop still ends the run in order."""

    INTERVAL = 1  # seconds, in place of the example's 10 s

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zendor-stdout-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.server = WriteServer(204)
        self.addCleanup(self.server.stop)
        example = os.path.join(EXAMPLES, "config")
        shutil.copytree(example, os.path.join(self.dir, "conf"))
        reports = os.path.join(self.dir, "conf", "reports", "lab.yml")
        with open(reports) as f:
            text = f.read().replace("interval: 10s", f"interval: {self.INTERVAL}s")
        with open(reports, "w") as f:
            f.write(text)
        with open(os.path.join(self.dir, "config.yml"), "w") as f:
            f.write("export:\n  stdout: {format: influx}\n"
                    f"  influx: {{endpoint: 'http://127.0.0.1:{self.server.port}',"
                    " token: t, organization: o, bucket: b}\n"
                    "default:\n  snmp: {version: v2c, community: public}\n"
                    "  legacy_metadata: {enabled: false}\n")

    def test_influxdb_goes_on_and_the_failure_is_logged_once(self):
        stderr_path = os.path.join(self.dir, "stderr")
        with open(stderr_path, "w") as err:
            proc = subprocess.Popen(
                [ZENDOR, "-c", os.path.join(self.dir, "config.yml"), "-d", os.path.join(self.dir, "conf"),
                 "--simulated-datadirs", os.path.join(EXAMPLES, "data"), "--nodelay"],
                stdout=subprocess.PIPE, stderr=err)
        try:
            ready, _, _ = select.select([proc.stdout], [], [], DEADLINE)
            self.assertTrue(ready, "no record on standard output")
            self.assertTrue(proc.stdout.readline())
            proc.stdout.close()
            closed = time.monotonic()
            # Several report runs after the close, each a failed write.
            api.wait_for("InfluxDB to go on receiving",
                         lambda: len([t for t in self.server.posts
                                      if t > closed + 3 * self.INTERVAL]) >= 2
                         or proc.poll() is not None)
            self.assertIsNone(proc.poll(), f"the program ended with status {proc.returncode}")
        finally:
            status = stop(proc)
        self.assertEqual(status, 0)
        logged = log_entries(stderr_path)
        failures = [e for e in logged if e.get("m") in ("export error", "export error on shutdown")]
        self.assertEqual([(e["m"], e["error"]) for e in failures],
                         [("export error", "write failed: Broken pipe")])
        self.assertIn("stdout exporter finished remaining output", [e.get("m") for e in logged])


if __name__ == "__main__":
    ZENDOR = sys.argv.pop(1)
    unittest.main()
