#!/usr/bin/env python3
"""More SNMP devices than a small descriptor limit holds, polling snmpsim: the devices past the
reserve are not built, each named with the cause, while the local API answers and an InfluxDB
endpoint receives the records of those built."""
import http.client
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "src/influx/testing"))
sys.path.insert(0, os.path.join(ROOT, "src/logger/testing"))
sys.path.insert(0, os.path.join(ROOT, "src/cmd/testing"))
from endpoints import FlakyEndpoint  # noqa: E402
from log_entries import log_entries  # noqa: E402
from snmpsim_agent import start_snmpsim  # noqa: E402
from waits import wait_for  # noqa: E402

ZENDOR = None
EXAMPLES = os.path.join(ROOT, "examples")
DEADLINE = 60  # seconds any one wait may take
LIMIT = 400
DEVICES = 300  # two descriptors each: a poller's socket and the reachability check's


def answers(port):
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
        connection.request("GET", "/zendor")
        return connection.getresponse().status == 200
    except OSError:
        return False
    finally:
        connection.close()


@unittest.skipUnless(os.path.exists("/usr/bin/snmpsimd"), "snmpsim is not installed")
class DescriptorReserve(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zendor-reserve-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.endpoint = FlakyEndpoint(refused=0)
        self.addCleanup(self.endpoint.stop)
        os.chmod(self.dir, 0o755)
        agent, agent_port = start_snmpsim(self.dir)
        self.addCleanup(lambda: (agent.terminate(), agent.wait()))
        names = ["d%03d" % n for n in range(DEVICES)]
        conf = os.path.join(self.dir, "conf")
        os.makedirs(os.path.join(conf, "devices"))
        with open(os.path.join(conf, "devices", "lab.yml"), "w") as f:
            f.write("version: 1\nmetadata: {name: lab, kind: devices}\ndevices:\n" +
                    "".join("  %s: {host: 127.0.0.1, snmp: {community: router1, port: %d}}\n"
                            % (name, agent_port) for name in names))
        for kind in ("profiles", "reports"):
            os.makedirs(os.path.join(conf, kind))
            shutil.copy(os.path.join(EXAMPLES, "config", kind, "lab.yml"), os.path.join(conf, kind))
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        with open(os.path.join(self.dir, "config.yml"), "w") as f:
            f.write("export:\n  influx: {endpoint: 'http://127.0.0.1:%d', token: t, "
                    "organization: o, bucket: b}\n"
                    "default:\n  snmp: {version: v2c, community: public}\n"
                    "  legacy_metadata: {enabled: false}\n"
                    "socket: {enabled: true, address: '127.0.0.1:%d'}\n"
                    % (self.endpoint.port, self.port))
        self.err = open(os.path.join(self.dir, "stderr"), "w+")
        self.addCleanup(self.err.close)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            [ZENDOR, "-c", os.path.join(self.dir, "config.yml"), "-d", conf,
             "--nodelay"],
            stdout=subprocess.DEVNULL, stderr=self.err,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT)))
        self.addCleanup(lambda: (self.proc.kill(), self.proc.wait()))

    def test_devices_past_the_reserve_leave_the_api_and_the_exporter_theirs(self):
        wait_for("the local API to answer", lambda: answers(self.port), self.proc)
        answered = time.monotonic() - self.started
        wait_for("records at the endpoint", lambda: self.endpoint.lines > 0, self.proc)
        logged = log_entries(self.err.name)
        refused = {e.get("device") for e in logged if e.get("m") == "new device" and
                   "Too many open files: the last" in str(e.get("error"))}
        self.assertGreater(len(refused), 0, "no device was refused for want of descriptors")
        self.assertLess(len(refused), DEVICES)
        self.assertEqual([e for e in logged if "Couldn't connect" in str(e)], [])
        self.assertTrue(answers(self.port))
        print(f"API answered {answered:.1f} s after the start; {len(refused)} of {DEVICES} "
              f"devices refused for want of descriptors, each named; endpoint lines: "
              f"{self.endpoint.lines}")


if __name__ == "__main__":
    ZENDOR = sys.argv.pop(1)
    unittest.main()
