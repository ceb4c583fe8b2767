#!/usr/bin/env python3
"""The usual configuration mistakes, each made in a copy of examples/: the
program names the file and the line (and the key of an unknown key) where the
mistake was made."""
import gzip
import json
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
sys.path.insert(0, os.path.join(ROOT, "src/influx/testing"))
from endpoints import PostServer  # noqa: E402

ZENDOR = None
EXAMPLES = os.path.join(ROOT, "examples")
DEADLINE = 60  # seconds any one run may take

JOINED = ("version: 1\nmetadata: {name: joins, kind: sources}\nsources:\n"
          "  iftable: !snmp\n"
          "    table: 1.3.6.1.2.1.2.2\n"
          "    interval: 10s\n"
          "    join:\n"
          "      index: 1.3.6.1.2.1.2.2.1.1\n"
          "      group: {counters: [1.3.6.1.2.1.2.2.1.8, 1.3.6.1.2.1.2.2.1.10, 1.3.6.1.2.1.2.2.1.16]}\n"
          "      refresh: {group: {counters: 1}}\n")

EXTRA_REPORTS = ("version: 1\nmetadata: {name: extra, kind: reports}\nreports:\n"
                 "  system: {interval: 10s, fields: {up: !snmp {value: 1.3.6.1.2.1.1.3.0}}}\n")

# (name, file under the copy, text replaced, replacement, extra arguments,
#  texts the log must hold; no text replaced writes the file anew with the
#  replacement, and a list of (file, text replaced, replacement) in place of
#  the file makes several edits; {dir} stands for the copy's directory, {port} for
#  a UDP port where nothing answers, {tcp} for a TCP port where nothing
#  listens; "--live" polls router1 for real; a tuple of texts must stand on
#  one line)
CASES = [
    ("main file value", "config.yml", "retries: 1", "retries: many", [],
     ["{dir}/config.yml: cannot decode !!str `many` into integer at 10:14"]),
    ("main file key", "config.yml", "community: public", "comunity: public", [],
     ["unknown key 'comunity' at {dir}/config.yml:8:5; did you mean 'community'?"]),
    ("device key", "config/devices/lab.yml", "router1: {host: 127.0.0.1,",
     "router1: {host: 127.0.0.1, port: 16161,", [],
     ["unknown key 'port' at devices/lab.yml:4:30"]),
    ("host with port", "config/devices/lab.yml", "router1: {host: 127.0.0.1,",
     'router1: {host: "127.0.0.1:16161",', [],
     ["device router1: host '127.0.0.1:16161' at devices/lab.yml:4:19 holds a port"]),
    ("device snmp key", "config/devices/lab.yml", "router1: {host: 127.0.0.1,",
     "router1: {host: 127.0.0.1, snmp: {comunity: x},", [],
     ["unknown key 'comunity' at devices/lab.yml:4:37; did you mean 'community'?"]),
    ("snmpv3 password key", "config/devices/lab.yml", "router1: {host: 127.0.0.1,",
     "router1: {host: 127.0.0.1, snmp: {version: v3, username: u, "
     "authentication: {protocol: SHA, passphrase: x}},", [],
     ["unknown key 'passphrase' at devices/lab.yml:4:95"]),
    ("device profile", "config/devices/lab.yml", "router1: {host: 127.0.0.1,",
     "router1: {host: 127.0.0.1, profile: nosuch,", [],
     ["unknown key 'profile' at devices/lab.yml:4:30",
      "device router1 names profile 'nosuch' at devices/lab.yml:4:39, which is not loaded"]),
    ("report key", "config/reports/lab.yml", "    interval: 10s\n    combine",
     "    intervl: 10s\n    combine", [],
     ["unknown key 'intervl' at reports/lab.yml:6:5; did you mean 'interval'?"]),
    ("field key", "config/reports/lab.yml", "1.3.6.1.2.1.1, value: 1.3.6.1.2.1.1.5.0",
     "1.3.6.1.2.1.1, valeu: 1.3.6.1.2.1.1.5.0", [],
     ["unknown key 'valeu' at reports/lab.yml:30:45; did you mean 'value'?",
      "in field sysname at 30:16 of report system loaded from reports/lab.yml"]),
    ("duration", "config/reports/lab.yml", "    interval: 10s\n    combine",
     "    interval: ten\n    combine", [],
     ["reports/lab.yml: invalid list item: 'interfaces': time: invalid duration \\\"ten\\\" at 6:15"]),
    ("script syntax", "config/reports/lab.yml", "def process(record, row):",
     "def process(record, row)", [],
     ["reports/lab.yml: invalid list item: 'system': script syntax error: reports/lab.yml:35:1: got newline, want ':'"]),
    ("script run", "config/reports/lab.yml", 'record["uptime"].value', 'record["uptme"].value', [],
     [("reports/lab.yml:35:", "not in Record", "\"report\":\"system\"")]),
    ("no profile", "config/profiles/lab.yml", "1.3.6.1.4.1.8072.*", "1.3.6.1.4.1.9999.*", [],
     ["device router1: sysObjectID 1.3.6.1.4.1.8072.3.2.10 matched no profile"]),
    ("influx url", "config.yml", "  stdout: {format: influx}",
     "  stdout: {format: influx}\n  influx: {url: http://127.0.0.1:8428}", [],
     ["unknown key 'url' at {dir}/config.yml:5:12",
      ("{dir}/config.yml: export influx has no endpoint", "at 5:11", "invalid config")]),
    ("influx address", "config.yml", "  stdout: {format: influx}",
     "  stdout: {format: influx}\n  influx:\n    address: http://127.0.0.1:8428", [],
     ["unknown key 'address' at {dir}/config.yml:6:5",
      ("{dir}/config.yml: export influx has no endpoint", "at 6:5", "invalid config")]),
    ("influx malformed url", "config.yml", "  stdout: {format: influx}",
     "  stdout: {format: influx}\n  influx: {endpoint: 127.0.0.1:8428}", [],
     [("{dir}/config.yml: export influx endpoint is not a usable http:// or https:// URL: "
       "Unsupported URL scheme at 5:22", "invalid config")]),
    ("influx unreachable", "config.yml", "  stdout: {format: influx}",
     "  stdout: {format: influx}\n  influx: {endpoint: http://127.0.0.1:{tcp}}", [],
     ["export to http://127.0.0.1:{tcp} failed: Couldn't connect to server"]),
    # No recording for the device: it is polled on a port where nothing answers.
    ("unreachable", "config/devices/lab.yml", "router1: {host: 127.0.0.1,",
     "router1: {host: 127.0.0.1, snmp: {port: {port}, timeout: 1s},", ["--live"],
     ["device router1: no response from 127.0.0.1:{port} (timeout 1s, 1 retry): "
      "wrong community or agent down?"]),
    ("letter in a table OID", "config/reports/lab.yml", "value: 1.3.6.1.2.1.2.2.1.10",
     "value: 1.3.6.1.2.1.2.2.1.l0", [],
     ["invalid OID `1.3.6.1.2.1.2.2.1.l0`: expected numbers joined by dots at 19:16"]),
    ("letter in a scalar OID", "config/reports/lab.yml", "value: 1.3.6.1.2.1.1.5.0",
     "value: 1.3.6.1.2.1.1.5.O", [],
     ["invalid OID `1.3.6.1.2.1.1.5.O`: expected numbers joined by dots at 30:52"]),
    ("letter in a profile pattern", "config/profiles/lab.yml", '"1.3.6.1.4.1.8072.*"',
     '"1.3.6.1.4.1.8O72.*"', [],
     ["invalid sysobjectid pattern `1.3.6.1.4.1.8O72.*`: expected an OID, or an OID then .* "
      "at 6:19"]),
    ("override report name", "config/devices/lab.yml", 'router1: {host: 127.0.0.1, id: "1001"}',
     'router1: {host: 127.0.0.1, id: "1001", override: {reports: {systen: {enable: false}}}}', [],
     ["device router1: override of report 'systen' at devices/lab.yml:4:63: the device's "
      "profiles have no such report; did you mean 'system'?"]),
    ("override metric name", "config/devices/lab.yml", 'router1: {host: 127.0.0.1, id: "1001"}',
     'router1: {host: 127.0.0.1, id: "1001", override: {reports: {interfaces: {change: '
     '{metrics: {in_octetz: {enabled: false}}}}}}}', [],
     ["device router1: override metric 'in_octetz' of report interfaces at devices/lab.yml:4:95: "
      "the report has no such field; did you mean 'in_octets'?"]),
    ("override filter key", "config/devices/lab.yml", 'router1: {host: 127.0.0.1, id: "1001"}',
     'router1: {host: 127.0.0.1, id: "1001", override: {reports: {interfaces: {change: '
     '{filter: {name: [eth0]}}}}}}', [],
     ["device router1: override filter 'name' of report interfaces at devices/lab.yml:4:94: a "
      "filter's key is the index OID of a joined table the report reads (it reads no joined "
      "table)"]),
    ("join column in no group", "config/sources/joins.yml", None,
     JOINED.replace("1.3.6.1.2.1.2.2.1.8, ", ""), [],
     [("reports/lab.yml", "value OID 1.3.6.1.2.1.2.2.1.8 is in no group of the join of source "
       "iftable at sources/joins.yml:8:7, so no row holds it in field status at 13:15 of report "
       "interfaces loaded from reports/lab.yml")]),
    ("join group without refresh", "config/sources/joins.yml", None,
     JOINED.replace("counters: 1", "count: 1"), [],
     ["join group counters of source iftable at sources/joins.yml:8:7 has no refresh count"]),
    ("unknown shared group", "config/devices/lab.yml", 'router1: {host: 127.0.0.1, id: "1001"}',
     'router1: {host: 127.0.0.1, id: "1001", group: core-routers}', [],
     ["device router1 names shared group 'core-routers' at devices/lab.yml:4:49, which the main "
      "file does not have: its settings are those of `default`"]),
    ("unknown cluster group", "config.yml", "export:",
     "shared: {core-routers: {snmp: {community: x}}}\ndiscovery:\n  workers: 1\n  cluster:\n"
     "    lab: {range: [127.0.0.1/32], group: core-router}\nexport:", [],
     ["discovery cluster lab names shared group 'core-router' at {dir}/config.yml:7:41, which the "
      "main file does not have: its settings are those of `default`; did you mean "
      "'core-routers'?"]),
    ("cluster range wholly excluded", "config.yml", "export:",
     "discovery:\n  workers: 1\n  cluster:\n"
     "    lab: {range: [127.0.0.0/30], exclude: [127.0.0.0/31, 127.0.0.2/31]}\nexport:", [],
     ["discovery cluster lab: range 127.0.0.0/30 at {dir}/config.yml:6:19 lies wholly within its "
      "exclude, so none of its addresses is scanned"]),
    ("reports no profile names", "config/reports/extra.yml", None, EXTRA_REPORTS, [],
     ["reports document extra at reports/extra.yml:2:18 is named by no profile: no device runs "
      "its reports"]),
    ("report in two documents",
     [("config/reports/extra.yml", None, EXTRA_REPORTS),
      ("config/profiles/lab.yml", "reports: [lab]", "reports: [lab, extra]")], None, None, [],
     ["report system at reports/extra.yml:4:11 is also at reports/lab.yml:28:5, and profile lab "
      "at profiles/lab.yml:2:18 names both documents: a device runs both as one report of that "
      "name"]),
    ("reference without source", "config.yml", "community: public", "community: ${COMMUNITY}",
     [], ["secret at {dir}/config.yml:8:16 holds a ${...} that names no source and is used as "
          "written; an environment variable is written '${env:NAME}'"]),
    ("no devices", "config/devices/lab.yml",
     'devices:\n  router1: {host: 127.0.0.1, id: "1001"}\n  switch1: {host: 127.0.0.1, id: "1002"}\n',
     "devices: {}\n", [],
     ["no devices to poll: no devices document under {dir}/config lists one and no host is "
      "given on the command line"]),
    ("run count", None, None, None, ["-r", "abc"],
     ["invalid run-n-times argument"]),
    ("directory", None, None, None, ["-d", "{dir}/nosuchdir"],
     ["can't read configuration directory '{dir}/nosuchdir'"]),
    ("negative interval", "config/reports/lab.yml", "    interval: 10s\n    combine",
     "    interval: -5s\n    combine", [],
     ["reports/lab.yml: invalid list item: 'interfaces': interval: -5s is out of range "
      "[1s, 24h0m0s] at 6:15"]),
    ("negative timeout", "config/devices/lab.yml", "router1: {host: 127.0.0.1,",
     "router1: {host: 127.0.0.1, snmp: {timeout: -1s},", [],
     ["snmp at 4:36: timeout: -1s is out of range [10ms, 1h0m0s] at 4:46"]),
    ("negative retries", "config.yml", "retries: 1", "retries: -1", [],
     ["{dir}/config.yml: retries: -1 is out of range [0, 10] at 10:14"]),
    ("timeout of centuries", "config.yml", "timeout: 2s", "timeout: 2562047h", [],
     ["{dir}/config.yml: timeout: 2562047h0m0s is out of range [10ms, 1h0m0s] at 9:14"]),
    ("workers beyond the cap", "config/devices/lab.yml", "router1: {host: 127.0.0.1,",
     "router1: {host: 127.0.0.1, snmp: {workers: 100000},", [],
     ["workers: 100000 is out of range [1, 64] at 4:46"]),
    ("export workers beyond the cap", "config.yml", "  stdout: {format: influx}",
     "  stdout: {format: influx}\n  influx: {endpoint: http://127.0.0.1:8428, workers: 1000}", [],
     ["{dir}/config.yml: workers: 1000 is out of range [1, 64] at 5:54"]),
    ("discovery every second", "config.yml", "export:", "discovery: {interval: 1s}\nexport:", [],
     ["{dir}/config.yml: interval: 1s is out of range [1m0s, 24h0m0s] at 3:23"]),
    ("empty devices file", "config/devices/lab.yml", "version: 1\nmetadata: {name: lab, kind: devices}"
     "\ndevices:\n  router1: {host: 127.0.0.1, id: \"1001\"}\n  switch1: {host: 127.0.0.1, id: \"1002\"}\n",
     "# devices to come\n", [],
     ["devices/lab.yml: empty document: no keys, only comments or blanks"]),
    ("list for a map", "config/reports/lab.yml",
     "      sysname: !snmp {group: 1.3.6.1.2.1.1, value: 1.3.6.1.2.1.1.5.0}\n"
     "      uptime: !snmp {group: 1.3.6.1.2.1.1, value: 1.3.6.1.2.1.1.3.0, metric: true}\n"
     "      device: !config {group: device, value: name}\n",
     "      - sysname: !snmp {group: 1.3.6.1.2.1.1, value: 1.3.6.1.2.1.1.5.0}\n"
     "      - uptime: !snmp {group: 1.3.6.1.2.1.1, value: 1.3.6.1.2.1.1.3.0, metric: true}\n"
     "      - device: !config {group: device, value: name}\n", [],
     ["reports/lab.yml: invalid list item: 'system': expected a map under `fields`, found a list "
      "at 30:7"]),
    ("tab", "config/reports/lab.yml", "    interval: 10s\n    combine", "\tinterval: 10s\n    combine",
     [], ["reports/lab.yml: yaml: while scanning for the next token: found a tab, which cannot "
          "start any token: indent with spaces at 6:1"]),
    ("profile version", "config/profiles/lab.yml", '    sysobjectid: ["1.3.6.1.4.1.8072.*"]\n',
     '    sysobjectid: ["1.3.6.1.4.1.8072.*"]\n    version: ">= 100.0.0"\n', [],
     [("device router1: sysObjectID 1.3.6.1.4.1.8072.3.2.10: profile lab is excluded by version "
       "constraint `>= 100.0.0` against build ")]),
    ("convert target", "config/reports/lab.yml", "tweak: !enum {1: up, 2: down}",
     "tweak: !convert {target: macaddress}", [],
     [("reports/lab.yml", "'status': unsupported convert target macaddress (one of bytes, "
       "dateandtime, dateandtimeepoch, hardwareaddress, ipaddress, string) at 16:34")]),
    ("device id not a number", "config/devices/lab.yml", 'router1: {host: 127.0.0.1, id: "1001"}',
     'router1: {host: 127.0.0.1, id: router-1}', [],
     ["device router1: id 'router-1' at devices/lab.yml:4:34 is not a decimal number"]),
    ("two devices with one id", "config/devices/lab.yml", 'switch1: {host: 127.0.0.1, id: "1002"}',
     'switch1: {host: 127.0.0.1, id: "1001"}', [],
     ["device switch1: id '1001' at devices/lab.yml:5:34 is also the id of device router1 at "
      "devices/lab.yml:4:34"]),
    ("list for a text", "config/devices/lab.yml", "router1: {host: 127.0.0.1,",
     "router1: {host: [127.0.0.1],", [],
     ["devices/lab.yml: invalid list item: 'router1': expected a text, found a list at 4:19"]),
    ("combine without index", "config/reports/lab.yml",
     "ifx: !snmp {table: 1.3.6.1.2.1.31.1.1, index: ifIndex}", "ifx: !snmp {table: 1.3.6.1.2.1.31.1.1}",
     [], ["reports/lab.yml: invalid list item: 'interfaces': invalid list item: 'ifx': combine "
          "entry has no index: the name its table's rows are read by, such as `index: ifIndex` "
          "at 7:20"]),
    ("index names apart by case", "config/reports/lab.yml",
     "if: !snmp {table: 1.3.6.1.2.1.2.2, index: ifIndex}",
     "if: !snmp {table: 1.3.6.1.2.1.2.2, index: ifindex}", [],
     ["report interfaces at reports/lab.yml:6:5: its combine entries name the index 'ifIndex' "
      "(entry ifx) and 'ifindex' (entry if), which differ only in letter case: their tables pair "
      "by position, not by index; write 'ifIndex' in each"]),
    ("join refresh below 0", "config/sources/joins.yml", None,
     JOINED.replace("counters: 1", "counters: -1"), [],
     ["sources/joins.yml: invalid list item: 'iftable': refresh group counters: -1 is out of "
      "range [0, 2147483647] at 10:35"]),
    ("main file among the documents", "config/main.yml", None,
     "default:\n  snmp: {community: public}\n", [],
     ["main.yml: this is a main file, not a configuration document (`default` at 1:1 is a key of "
      "the main file): give it with -c/--config, and keep the -d directories for documents"]),
    ("environment file in the shell's form", "env", None, "TARVIX_REGION=eu\n",
     ["--env", "{dir}/env"],
     ["{dir}/env: expected a mapping of variable names to values, one `NAME: value` a line, "
      "found a text (NAME=value lines are not read) at 1:1"]),
    ("script function", "config/reports/lab.yml", "def process(record, row):",
     "def proces(record, row):", [],
     [("reports/lab.yml", "'system': script at reports/lab.yml:34 defines neither "
       "process(record, row) nor execute(report); did you mean 'process'?")]),
]


class Mistakes(unittest.TestCase):
    def test_each_mistake_is_named_where_it_was_made(self):
        for name, path, old, new, extra, expected in CASES:
            with self.subTest(name):
                copy = tempfile.mkdtemp(prefix="zendor-mistake-")
                try:
                    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as silent, \
                            socket.socket(socket.AF_INET, socket.SOCK_STREAM) as closed:
                        silent.bind(("127.0.0.1", 0))
                        closed.bind(("127.0.0.1", 0))  # bound, never listening
                        port = str(silent.getsockname()[1])
                        tcp = str(closed.getsockname()[1])
                        fill = lambda text: (text.replace("{dir}", copy).replace("{port}", port)
                                             .replace("{tcp}", tcp))
                        edits = path if isinstance(path, list) else [(path, old, new)]
                        stderr = self.run_on_copy(
                            copy, [(p, o, fill(n or "")) for p, o, n in edits if p],
                            [fill(a) for a in extra])
                    for text in expected:
                        if isinstance(text, tuple):  # all on one line
                            self.assertTrue(
                                any(all(fill(t) in line for t in text)
                                    for line in stderr.splitlines()), (text, stderr[-1500:]))
                        else:
                            self.assertIn(fill(text), stderr, stderr[-1500:])
                finally:
                    shutil.rmtree(copy)

    def run_on_copy(self, copy, edits, extra):
        shutil.copytree(EXAMPLES, copy, dirs_exist_ok=True)
        for path, old, new in edits:
            full = os.path.join(copy, path)
            if old is not None:
                with open(full) as f:
                    text = f.read()
                self.assertIn(old, text, "the example changed: " + path)
                new = text.replace(old, new, 1)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(new)
        args = ["-c", os.path.join(copy, "config.yml"), "-d", os.path.join(copy, "config"),
                "--nodelay", "-r", "1"]
        if "--live" in extra:
            # router1 alone, polled for real: no recordings at all.
            extra.remove("--live")
            devices = os.path.join(copy, "config", "devices", "lab.yml")
            with open(devices) as f:
                kept = [l for l in f if "switch1" not in l]
            with open(devices, "w") as f:
                f.writelines(kept)
        else:
            args += ["--simulated-datadirs", os.path.join(copy, "data")]
        args += extra
        result = subprocess.run([ZENDOR, *args], capture_output=True, text=True,
                                timeout=DEADLINE, cwd=copy)
        return result.stderr


def example_copy(test, prefix):
    """A copy of the examples that is removed when test ends."""
    copy = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, copy)
    shutil.copytree(EXAMPLES, copy, dirs_exist_ok=True)
    return copy


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(condition, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while not condition():
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


class Snmpd:
    """An snmpd of our own on loopback: community "public", the SNMPv3
    user "authuser" with SHA and the password "authpass123", and the user
    "privuser" with the same and AES "privpass123", let read at authPriv only."""

    def __init__(self, directory):
        # The port is free over UDP when picked, but another test may hold it over TCP or take it
        # before snmpd binds: an agent that ends while starting is tried again on another port.
        for _ in range(5):
            self.port = free_port(socket.SOCK_DGRAM)
            conf = os.path.join(directory, "snmpd.conf")
            with open(conf, "w") as f:
                f.write("agentAddress udp:127.0.0.1:{0},tcp:127.0.0.1:{0}\n"
                        "rocommunity public 127.0.0.1\n"
                        "createUser authuser SHA \"authpass123\"\n"
                        "rouser authuser auth\n"
                        "createUser privuser SHA \"authpass123\" AES \"privpass123\"\n"
                        "rouser privuser priv\n".format(self.port))
            env = dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(directory, "persist"), MIBS="")
            self.process = subprocess.Popen(
                ["/usr/sbin/snmpd", "-f", "-Lf", os.path.join(directory, "snmpd.log"), "-C",
                 "-c", conf, "-p", os.path.join(directory, "snmpd.pid")], env=env)
            wait_until(lambda: self.process.poll() is not None or self.listens(),
                       "snmpd on port %d" % self.port, 20)
            if self.process.poll() is None:
                return
        raise AssertionError("snmpd ended with status %d on five ports in turn"
                             % self.process.returncode)

    def listens(self):
        with socket.socket() as probe:
            return probe.connect_ex(("127.0.0.1", self.port)) == 0

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=DEADLINE)


class DevicesWithoutRecords(unittest.TestCase):
    """Under -r 1 a device that produced no record is named at warn level
    with its reason; the run still ends with status 0."""

    def setUp(self):
        if not os.path.exists("/usr/sbin/snmpd"):
            self.skipTest("no snmpd")
        self.copy = example_copy(self, "zendor-silent-")
        self.agent = Snmpd(self.copy)
        self.addCleanup(self.agent.stop)
        snmp = "{host: 127.0.0.1, snmp: {port: %d, timeout: 1s, " % self.agent.port
        with open(os.path.join(self.copy, "config", "devices", "lab.yml"), "w") as f:
            f.write("version: 1\nmetadata: {name: lab, kind: devices}\ndevices:\n"
                    "  good: " + snmp + "community: public}}\n"
                    "  wrongcommunity: " + snmp + "community: nosuch}}\n"
                    "  wrongpassword: " + snmp + "version: v3, username: authuser, "
                    "authentication: {protocol: SHA, password: not-the-password}}}\n"
                    "  noprivacy: " + snmp + "version: v3, username: privuser, "
                    "authentication: {protocol: SHA, password: authpass123}}}\n")

    def run_once(self):
        result = subprocess.run(
            [ZENDOR, "-c", os.path.join(self.copy, "config.yml"),
             "-d", os.path.join(self.copy, "config"), "--nodelay", "-r", "1"],
            capture_output=True, text=True, timeout=DEADLINE, cwd=self.copy)
        self.assertEqual(result.returncode, 0, result.stderr[-1500:])
        return [l for l in result.stderr.splitlines() if '"l":"warn"' in l]

    def test_unreachable_and_refused_devices_are_named(self):
        warned = "\n".join(self.run_once())
        address = "127.0.0.1:%d" % self.agent.port
        for text in [
                "device wrongcommunity produced no record: no response from %s "
                "(timeout 1s, 1 retry): wrong community or agent down?" % address,
                "device wrongpassword produced no record: SNMPv3 refused by %s: wrong digest: "
                "wrong authentication password or protocol (usmStatsWrongDigests)" % address,
                "device noprivacy produced no record: SNMPv3 refused by %s: not authorized at "
                "security level authNoPriv: the user's access rule may ask for authPriv, which "
                "needs `privacy` beside `authentication` (AuthorizationError)" % address]:
            self.assertIn(text, warned)
        self.assertNotIn("device good produced no record", warned)
        # The stop cuts the last reads short; that is no fault of the device.
        self.assertNotIn("failed: shutdown", warned)

    def test_a_profile_pattern_with_a_leading_dot_matches(self):
        profile = os.path.join(self.copy, "config", "profiles", "lab.yml")
        with open(profile) as f:
            text = f.read()
        with open(profile, "w") as f:
            f.write(text.replace('"1.3.6.1.4.1.8072.*"', '".1.3.6.1.4.1.8072.3.2.10"'))
        self.assertNotIn("device good produced no record", "\n".join(self.run_once()))

    def test_device_that_matched_no_profile_is_named(self):
        profile = os.path.join(self.copy, "config", "profiles", "lab.yml")
        with open(profile) as f:
            text = f.read()
        with open(profile, "w") as f:
            f.write(text.replace("1.3.6.1.4.1.8072.*", "1.3.6.1.4.1.9999.*"))
        self.assertIn("device good produced no record: sysObjectID 1.3.6.1.4.1.8072.3.2.10 "
                      "matched no profile", "\n".join(self.run_once()))


def write_sources(copy, text):
    """Writes text as the sources document joins.yml of the copy."""
    os.makedirs(os.path.join(copy, "config", "sources"), exist_ok=True)
    with open(os.path.join(copy, "config", "sources", "joins.yml"), "w") as f:
        f.write(text)


class JoinedTableWithoutRows(unittest.TestCase):
    """Under -r 1 a report on a joined table whose index walk gives no rows is
    named with why, the other reports print, and the run ends."""

    def test_the_report_is_named_and_the_run_ends(self):
        if not os.path.exists("/usr/sbin/snmpd"):
            self.skipTest("no snmpd")
        copy = example_copy(self, "zendor-join-")
        agent = Snmpd(copy)
        self.addCleanup(agent.stop)
        with open(os.path.join(copy, "config", "devices", "lab.yml"), "w") as f:
            f.write("version: 1\nmetadata: {name: lab, kind: devices}\ndevices:\n"
                    "  good: {host: 127.0.0.1, snmp: {port: %d, community: public}}\n"
                    % agent.port)
        # A column the agent's ifTable does not have.
        write_sources(copy, JOINED.replace("index: 1.3.6.1.2.1.2.2.1.1",
                                           "index: 1.3.6.1.2.1.2.2.1.99"))
        result = subprocess.run(
            [ZENDOR, "-c", os.path.join(copy, "config.yml"), "-d", os.path.join(copy, "config"),
             "--nodelay", "-r", "1"], capture_output=True, text=True, timeout=DEADLINE, cwd=copy)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertIn("device good report interfaces produced no record: poll of "
                      "1.3.6.1.2.1.2.2 failed: the index column 1.3.6.1.2.1.2.2.1.99 gave no "
                      "rows", result.stderr, result.stderr[-3000:])
        self.assertNotIn("device good produced no record", result.stderr)
        self.assertTrue(any(l.startswith("system,") for l in result.stdout.splitlines()),
                        result.stdout)


class SampleWithoutInterval(unittest.TestCase):
    """router1 on snmpd and on a gNMI target (python3-grpcio) with the
    example's reports and a gNMI report whose SAMPLE source has no
    sample_interval: the source is warned of at load with its place, its
    report alone does not start, and -r 1 prints the SNMP reports' records."""

    PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gnmi", "testdata",
                        "gnmi_peer.py")
    PROTO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "proto")

    def start_target(self, copy):
        """A gNMI target on loopback until the test ends; its port."""
        stubs = os.path.join(copy, "stubs")
        os.mkdir(stubs)
        subprocess.run(["protoc", "-I" + self.PROTO, "--python_out=" + stubs,
                        "--grpc_python_out=" + stubs,
                        "--plugin=protoc-gen-grpc_python=/usr/bin/grpc_python_plugin",
                        "gnmi/gnmi.proto", "gnmi/gnmi_ext.proto"], check=True)
        target = subprocess.Popen(["/usr/bin/python3", self.PEER, "server"],
                                  env=dict(os.environ, PYTHONPATH=stubs), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)

        def stop():
            target.stdin.close()
            target.wait(timeout=DEADLINE)
            target.stdout.close()
        self.addCleanup(stop)
        port = target.stdout.readline().strip()
        self.assertTrue(port, "the gNMI target did not start")
        return port

    def test_only_the_report_of_the_source_stays_out(self):
        if not os.path.exists("/usr/sbin/snmpd"):
            self.skipTest("no snmpd")
        copy = example_copy(self, "zendor-sample-")
        agent = Snmpd(copy)
        self.addCleanup(agent.stop)
        gnmi_port = self.start_target(copy)
        config = os.path.join(copy, "config")
        with open(os.path.join(config, "devices", "lab.yml"), "w") as f:
            f.write("version: 1\nmetadata: {name: lab, kind: devices}\ndevices:\n"
                    "  router1: {host: 127.0.0.1, snmp: {port: %d, timeout: 1s}, "
                    "gnmi: {enabled: true, port: '%s', insecure: true, timeout: 5s}}\n"
                    % (agent.port, gnmi_port))
        os.makedirs(os.path.join(config, "sources"))
        with open(os.path.join(config, "sources", "telemetry.yml"), "w") as f:
            f.write("version: 1\nmetadata: {name: telemetry, kind: sources}\nsources:\n"
                    "  state: !gnmi\n    path: /interfaces/interface[name=eth0]/state\n"
                    "    mode: SAMPLE\n")
        with open(os.path.join(config, "reports", "telemetry.yml"), "w") as f:
            f.write("version: 1\nmetadata: {name: telemetry, kind: reports}\nreports:\n"
                    "  telemetry:\n    interval: 10s\n    sources: [state]\n"
                    "    script: !starlark |\n"
                    "      load('zendor', 'source')\n"
                    "      def execute(report):\n"
                    "          report.append().append('counter', "
                    "source.select('interfaces/interface[name=eth0]/state/counter'), metric=True)\n")
        profile = os.path.join(config, "profiles", "lab.yml")
        with open(profile) as f:
            text = f.read()
        with open(profile, "w") as f:
            f.write(text.replace("reports: [lab]", "reports: [lab, telemetry]\n  sources: [telemetry]"))
        result = subprocess.run(
            [ZENDOR, "-c", os.path.join(copy, "config.yml"), "-d", config, "--nodelay", "-r", "1"],
            capture_output=True, text=True, timeout=DEADLINE, cwd=copy)
        self.assertIn("gNMI source state at sources/telemetry.yml:4:10 is in mode SAMPLE without "
                      "extra.sample_interval: its subscription fails, and the reports that read it "
                      "do not start", result.stderr, result.stderr[-3000:])
        measurements = {l.split(",", 1)[0] for l in result.stdout.splitlines()}
        self.assertEqual(measurements, {"interfaces", "system"}, result.stderr[-3000:])
        # The report that reads the source is named as not started, and the run fails for it.
        self.assertEqual(result.returncode, 1, result.stderr[-3000:])
        self.assertIn("report telemetry at reports/telemetry.yml:5:5 could not start: gNMI "
                      "source state: can't have sample interval of zero for subscription to "
                      "/interfaces/interface[name=eth0]/state", result.stderr)


class FilteredInterfaces(unittest.TestCase):
    """A filter of router1's override on row 2 of the joined ifTable: the
    example's interfaces report, which pairs ifTable and ifXTable by ifIndex,
    exports eth1 with eth1's counters; paired by position, the filter is
    warned of with its place."""

    FILTER = ('router1: {host: 127.0.0.1, id: "1001", override: {reports: {interfaces: '
              '{change: {filter: {1.3.6.1.2.1.2.2.1.1: ["2"]}}}}}}')

    def run_filtered(self, combine=None):
        """The records of router1's interfaces report; combine replaces the
        example's second combine entry."""
        copy = example_copy(self, "zendor-filter-")
        edits = [("devices", 'router1: {host: 127.0.0.1, id: "1001"}', self.FILTER),
                 ("profiles", "reports: [lab]", "reports: [lab]\n  sources: [joins]")]
        if combine:
            edits.append(("reports", ",\n              if: !snmp {table: 1.3.6.1.2.1.2.2, "
                          "index: ifIndex}}", combine))
        for kind, old, new in edits:
            path = os.path.join(copy, "config", kind, "lab.yml")
            with open(path) as f:
                text = f.read()
            self.assertIn(old, text, "the example changed: " + path)
            with open(path, "w") as f:
                f.write(text.replace(old, new, 1))
        write_sources(copy, JOINED)
        result = subprocess.run(
            [ZENDOR, "-c", os.path.join(copy, "config.yml"), "-d", os.path.join(copy, "config"),
             "--nodelay", "--simulated-datadirs", os.path.join(copy, "data"), "-r", "1"],
            capture_output=True, text=True, timeout=DEADLINE, cwd=copy)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        lines = [l.rsplit(" ", 1)[0] for l in result.stdout.splitlines() if "device=router1" in l]
        return [l for l in lines if l.startswith("interfaces,")], result.stderr

    def test_the_filtered_row_keeps_its_own_name(self):
        records, stderr = self.run_filtered()
        self.assertEqual(records, ["interfaces,name=eth1,status=up,device=router1 "
                                   "in_octets=98765u,out_octets=56789u"], stderr[-3000:])
        self.assertNotIn("pairs by position", stderr)

    def test_a_filter_on_a_table_paired_by_position_is_warned_of(self):
        # The example's pairing as it once was: ifTable under no index name.
        _, stderr = self.run_filtered("}")
        self.assertIn("device router1: override filter '1.3.6.1.2.1.2.2.1.1' of report "
                      "interfaces at devices/lab.yml:4:94 narrows the rows of table "
                      "1.3.6.1.2.1.2.2, which the report pairs by position with table "
                      "1.3.6.1.2.1.31.1.1 (index names '' and 'ifIndex')", stderr,
                      stderr[-3000:])


class DuplicateDevice(unittest.TestCase):
    def test_a_device_named_in_two_documents_is_named_with_both_places(self):
        copy = example_copy(self, "zendor-duplicate-")
        with open(os.path.join(copy, "config", "devices", "other.yml"), "w") as f:
            f.write("version: 1\nmetadata: {name: other, kind: devices}\ndevices:\n"
                    "  router1: {host: 127.0.0.2}\n")
        result = subprocess.run(
            [ZENDOR, "-c", os.path.join(copy, "config.yml"), "-d", os.path.join(copy, "config"),
             "--nodelay", "-r", "1", "--simulated-datadirs", os.path.join(copy, "data")],
            capture_output=True, text=True, timeout=DEADLINE, cwd=copy)
        self.assertIn("device router1 at devices/other.yml:4:19 is also at devices/lab.yml:4:19: "
                      "the one at devices/lab.yml:4:19 runs", result.stderr, result.stderr[-1500:])
        # The copy that runs is the first: its records carry its address's recording.
        self.assertIn("device=router1", result.stdout)


class UnreachableInflux(unittest.TestCase):
    def test_daemon_warns_once_per_cause_not_per_batch(self):
        copy = example_copy(self, "zendor-influx-")
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))  # bound, never listening
            url = "http://127.0.0.1:%d" % closed.getsockname()[1]
            main = os.path.join(copy, "config.yml")
            with open(main) as f:
                text = f.read()
            with open(main, "w") as f:
                f.write(text.replace("  stdout: {format: influx}",
                                     "  stdout: {format: influx}\n  influx: {endpoint: %s}" % url))
            log_path = os.path.join(copy, "stderr.log")
            with open(log_path, "w") as log:
                process = subprocess.Popen(
                    [ZENDOR, "-c", main, "-d", os.path.join(copy, "config"), "--nodelay",
                     "--simulated-datadirs", os.path.join(copy, "data")],
                    stdout=subprocess.DEVNULL, stderr=log, cwd=copy)
                try:
                    def failed_batches():
                        with open(log_path) as f:
                            return f.read().count('"m":"batch retried"')
                    wait_until(lambda: failed_batches() >= 2, "two failed batches")
                finally:
                    process.send_signal(signal.SIGINT)
                    process.wait(timeout=DEADLINE)
        with open(log_path) as f:
            stderr = f.read()
        self.assertEqual(stderr.count("export to %s failed: Couldn't connect to server" % url), 1,
                         stderr[-1500:])


class NotTls:
    """A TCP listener on loopback that answers whatever it is sent with a line
    of plain text and hangs up: a TLS handshake with it fails."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def serve(self):
        while not self.stopped.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            with connection:
                connection.settimeout(1)
                try:
                    connection.recv(4096)
                    connection.sendall(b"no tls here\r\n")
                except OSError:
                    pass

    def stop(self):
        self.stopped.set()
        self.thread.join(timeout=DEADLINE)
        self.listener.close()


class GrpcLogLines(unittest.TestCase):
    """gRPC's own log lines (a failed TLS handshake) reach standard error as
    the program's JSON entries, beside the gNMI warning."""

    def test_a_failed_handshake_leaves_only_json_on_standard_error(self):
        copy = example_copy(self, "zendor-grpc-log-")
        target = NotTls()
        self.addCleanup(target.stop)
        with open(os.path.join(copy, "config", "devices", "lab.yml"), "w") as f:
            f.write("version: 1\nmetadata: {name: lab, kind: devices}\ndevices:\n"
                    "  router1: {host: 127.0.0.1, snmp: {port: %d, timeout: 1s}, "
                    "gnmi: {enabled: true, port: '%d', timeout: 2s}}\n"
                    % (free_port(socket.SOCK_DGRAM), target.port))
        log_path = os.path.join(copy, "stderr.log")
        with open(log_path, "w") as log:
            process = subprocess.Popen(
                [ZENDOR, "-c", os.path.join(copy, "config.yml"), "-d",
                 os.path.join(copy, "config"), "--nodelay"],
                stdout=subprocess.DEVNULL, stderr=log, cwd=copy)
            try:
                def warned():
                    with open(log_path) as f:
                        return "failed to get gNMI client" in f.read()
                wait_until(warned, "the gNMI connection to fail")
            finally:
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=DEADLINE)
        with open(log_path) as f:
            lines = [line for line in f.read().splitlines() if line.strip()]
        entries = []
        for line in lines:
            try:
                entries.append(json.loads(line))
            except ValueError:
                self.fail("not a JSON entry on standard error: " + line)
        handshakes = [e for e in entries
                      if e.get("library") == "grpc" and "Handshake failed" in e.get("m", "")]
        self.assertTrue(handshakes, "\n".join(lines[-30:]))
        self.assertEqual(handshakes[0]["l"], "error")
        self.assertIn("caller", handshakes[0])


class Answering(PostServer):
    """Answers every write with one status and keeps the lines it was sent."""

    def __init__(self, status):
        self.lines = []

        def answer(body):
            self.lines.extend(gzip.decompress(body).decode().splitlines())
            return status, b""

        super().__init__(answer)
        self.url = "http://127.0.0.1:%d" % self.port


class RefusedExport(unittest.TestCase):
    """A run whose records a destination refused for good (a wrong token) ends
    non-zero and says so; one whose records went out ends with 0."""

    def test_exit_status_tells_whether_the_records_went_out(self):
        copy = example_copy(self, "zendor-influx-")
        main = os.path.join(copy, "config.yml")
        with open(main) as f:
            text = f.read()
        for status, code in ((204, 0), (401, 1)):
            with self.subTest(status=status):
                server = Answering(status)
                self.addCleanup(server.stop)
                with open(main, "w") as f:
                    f.write(text.replace("  stdout: {format: influx}",
                                         "  influx: {endpoint: %s}" % server.url))
                result = subprocess.run(
                    [ZENDOR, "-c", main, "-d", os.path.join(copy, "config"), "--nodelay",
                     "--simulated-datadirs", os.path.join(copy, "data"), "-r", "1"],
                    capture_output=True, text=True, timeout=DEADLINE, cwd=copy)
                self.assertEqual(result.returncode, code, result.stderr[-3000:])
                self.assertEqual(len(server.lines), 7, result.stderr[-3000:])
                refused = '"m":"records were not exported"' in result.stderr
                self.assertEqual(refused, status == 401, result.stderr[-3000:])
                if refused:
                    self.assertIn("the export destinations gave up on 7 records", result.stderr)

    def test_records_standard_output_could_not_take_count_too(self):
        # The reader is gone before the first record: every write fails.
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = subprocess.run(
                [ZENDOR, "-c", os.path.join(EXAMPLES, "config.yml"),
                 "-d", os.path.join(EXAMPLES, "config"), "--nodelay",
                 "--simulated-datadirs", os.path.join(EXAMPLES, "data"), "-r", "1"],
                stdout=write_end, stderr=subprocess.PIPE, text=True, timeout=DEADLINE)
        finally:
            os.close(write_end)
        self.assertEqual(result.returncode, 1, result.stderr[-3000:])
        self.assertIn('"m":"records were not exported"', result.stderr)
        self.assertIn("the export destinations gave up on 7 records", result.stderr)


if __name__ == "__main__":
    ZENDOR = os.path.abspath(sys.argv.pop(1))
    unittest.main()
