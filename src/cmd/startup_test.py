#!/usr/bin/env python3
"""The program started as a user starts it: exit statuses, fatal start-up
entries, the optional-directory fallback and the records of a run."""
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "src/logger/testing"))
sys.path.insert(0, os.path.join(ROOT, "src/cmd/testing"))
from log_entries import entries_in  # noqa: E402
from snmpsim_agent import start_snmpsim  # noqa: E402
from waits import wait_for  # noqa: E402

ZENDOR = None
EXAMPLES = os.path.join(ROOT, "examples")
DEADLINE = 60  # seconds any one run may take

DEVICES = """version: 1
metadata: {name: lab, kind: devices}
devices:
  router1: {host: 127.0.0.1, id: "1001"}
"""


def messages(stderr):
    return [e.get("m") for e in entries_in(stderr)]


class Dir:
    """A directory of files made for one test."""

    def __init__(self, files):
        self.path = tempfile.mkdtemp(prefix="zendor-startup-")
        for name, content in files.items():
            full = os.path.join(self.path, name)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(content)

    def __call__(self, name=""):
        return os.path.join(self.path, name)

    def close(self):
        shutil.rmtree(self.path)


def run(*args, env=None):
    merged = dict(os.environ, **(env or {}))
    return subprocess.run([ZENDOR, *args], capture_output=True, text=True, timeout=DEADLINE,
                          env=merged)


class FatalStartUp(unittest.TestCase):
    def setUp(self):
        self.dir = Dir({
            "good/devices/lab.yml": DEVICES,
            "bad-yaml/devices/lab.yml": "version: 1\nmetadata: {name: x, kind: devices\n",
            "bad-main.yml": "export: [1, 2\n",
            "env.yml": "[not, a, mapping]\n",
            "data/other.snmprec": "1.3.6.1.2.1.1.5.0|4|other\n",
            "unreadable/router1.snmprec": "1.3.6.1.2.1.1.5.0|4|r1\n1.3.6.1.2.1.1.7.0|2|x\n",
            "bad-script/profiles/p.yml":
                "version: 1\nmetadata: {name: p, kind: profile}\n"
                "profile: {version: 1, match: {sysobjectid: ['1.*']}, reports: [r]}\n",
            "bad-script/reports/r.yml":
                "version: 1\nmetadata: {name: r, kind: reports}\nreports:\n"
                "  r:\n    interval: 10s\n    fields:\n"
                "      n: !config {group: device, value: name}\n"
                "    script: !starlark |\n      def process(r, i):\n          undefined_name()\n",
        })

    def tearDown(self):
        self.dir.close()

    def test_each_fatal_path_exits_1_with_its_message(self):
        d = self.dir
        cases = [
            (["--env", d("env.yml")], "invalid environment file"),
            (["-c", d("bad-main.yml")], "invalid config"),
            (["-d", d("bad-yaml")], "could not load config"),
            (["-d", d("bad-yaml"), "-D", d("missing")], "could not load config even discarding optionals"),
            (["-d", d("good"), "-r", "x"], "invalid run-n-times argument"),
            (["-d", d("good"), "-r", "0"], "invalid run-n-times argument"),
            (["-d", d("good"), "--simulated-datadirs", d("data"), "-r", "1"], "missing simulated data"),
            (["-d", d("bad-script")], "startup error"),
            (["--simulated-datadirs", d("nowhere")], "invalid command line"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 1, result.stderr[-2000:])
                fatal = [e for e in entries_in(result.stderr) if e.get("l") == "fatal"]
                self.assertEqual([e["m"] for e in fatal], [message], result.stderr[-2000:])

    def test_a_recording_that_cannot_be_read_names_file_and_line(self):
        result = run("-d", self.dir("good"), "--simulated-datadirs", self.dir("unreadable"), "-r", "1")
        # Not polled over the network instead: the run stops with the error.
        self.assertEqual(result.returncode, 1, result.stderr[-2000:])
        fatal = [e for e in entries_in(result.stderr) if e.get("l") == "fatal"]
        self.assertEqual([e["m"] for e in fatal], ["could not read simulated data"], result.stderr[-2000:])
        self.assertIn(self.dir("unreadable/router1.snmprec") + " line 2: ", fatal[0]["error"])

    def test_the_environment_file_is_applied_before_the_host_map_reads_it(self):
        env = Dir({"env.yml": "TARVIX_RELIABLE_DNS_EXTRA_HOSTS: 'backend.example: 192.0.2.10'\n"})
        try:
            result = run("--env", env("env.yml"), "-d", self.dir("good"), "-r", "1",
                         "--simulated-datadirs", os.path.join(EXAMPLES, "data"))
        finally:
            env.close()
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertIn("Added 1 extra hosts from config", messages(result.stderr))

    def test_devices_discovered_before_a_restart_are_monitored(self):
        found = Dir({
            "config.yml": "export: {stdout: {format: influx}}\n"
                          "default: {snmp: {version: v2c, community: public}}\n"
                          "discovery:\n  cluster:\n    lab: {range: [192.0.2.200/32]}\n"
                          "  workers: 1\n  timeout: 1s\n  persist: PERSIST\n",
            "persist/lab.yml": "version: 1\nmetadata: {name: lab, kind: devices}\n"
                               "devices:\n  router1: {host: 127.0.0.1}\n",
        })
        try:
            with open(found("config.yml")) as f:
                text = f.read().replace("PERSIST", found("persist"))
            with open(found("config.yml"), "w") as f:
                f.write(text)
            result = run("-c", found("config.yml"), "-d", os.path.join(EXAMPLES, "config", "profiles"),
                         "-d", os.path.join(EXAMPLES, "config", "reports"), "-r", "1",
                         "--simulated-datadirs", os.path.join(EXAMPLES, "data"))
        finally:
            found.close()
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertIn("system,sysname=router1,device=router1", result.stdout)

    def test_a_discovery_file_named_like_a_devices_document_does_not_stop_the_start(self):
        # What a scan of cluster "lab" wrote beside a devices document "lab" of the configuration.
        d = Dir({
            "config.yml": "export: {stdout: {format: influx}}\n"
                          "default: {snmp: {version: v2c, community: public}}\n"
                          "discovery:\n  cluster:\n    lab: {range: [192.0.2.200/32]}\n"
                          "  workers: 1\n  timeout: 1s\n  persist: PERSIST\n",
            "config/devices/lab.yml": "version: 1\nmetadata: {name: lab, kind: devices}\n"
                                      "devices:\n  switch1: {host: 127.0.0.1}\n",
            "persist/lab.yml": "version: 1\nmetadata: {name: lab, kind: devices}\n"
                               "devices:\n  router1: {host: 127.0.0.1, group: nogroup,"
                               " override: {}, id: \"\"}\n",
        })
        try:
            with open(d("config.yml")) as f:
                text = f.read().replace("PERSIST", d("persist"))
            with open(d("config.yml"), "w") as f:
                f.write(text)
            result = run("-c", d("config.yml"), "-d", d("config"),
                         "-d", os.path.join(EXAMPLES, "config", "profiles"),
                         "-d", os.path.join(EXAMPLES, "config", "reports"), "-r", "1",
                         "--simulated-datadirs", os.path.join(EXAMPLES, "data"))
        finally:
            d.close()
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertIn("system,sysname=router1,device=router1", result.stdout)
        self.assertIn("system,sysname=switch1,device=switch1", result.stdout)
        warned = [e for e in entries_in(result.stderr)
                  if e.get("m") == "discovery file has the name of a devices document, loading both"]
        self.assertEqual(len(warned), 1, result.stderr[-3000:])
        self.assertEqual(warned[0]["document"], "devices/lab.yml")
        self.assertTrue(warned[0]["discovery_file"].endswith("persist/lab.yml"), warned[0])

    def test_an_unreadable_document_is_logged_before_the_fatal_entry(self):
        result = run("-d", self.dir("bad-yaml"))
        self.assertEqual(messages(result.stderr)[-2:], ["config error", "could not load config"])

    def test_optional_directory_that_fails_is_dropped(self):
        result = run("-d", self.dir("good"), "-D", self.dir("bad-yaml"), "-r", "1",
                     "--simulated-datadirs", os.path.join(EXAMPLES, "data"))
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        logged = messages(result.stderr)
        self.assertIn("optional/override config directory exists, using", logged)
        self.assertIn("could not load with optional configs, trying without", logged)

    def test_without_a_bundle_every_later_entry_carries_the_version(self):
        result = run("-d", self.dir("good"), "-r", "1",
                     "--simulated-datadirs", os.path.join(EXAMPLES, "data"))
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        logged = entries_in(result.stderr)
        after = [e for e in logged[[e.get("m") for e in logged].index("Metrics manager initialized") + 1:]
                 if e.get("m") not in ("not using optional/override config directory, not present",
                                       "empty region for control endpoint, using default",
                                       # its own task, started before the load
                                       "debug listener could not start")]
        self.assertTrue(after)
        for e in after:
            self.assertEqual(e.get("bundle_version"), "unknown-no-bundle", e)


def example_args(*extra):
    return ["-c", os.path.join(EXAMPLES, "config.yml"), "-d", os.path.join(EXAMPLES, "config"),
            "--simulated-datadirs", os.path.join(EXAMPLES, "data"), *extra]


def without_time(lines):
    """Line protocol without the trailing timestamp."""
    return sorted(line.rsplit(" ", 1)[0] for line in lines)


EXPECTED_RUN = [
    "interfaces,name=eth0,status=up,device=router1 in_octets=123456u,out_octets=654321u",
    "interfaces,name=eth1,status=up,device=router1 in_octets=98765u,out_octets=56789u",
    "interfaces,name=port1,status=up,device=switch1 in_octets=1000u,out_octets=2000u",
    "interfaces,name=port2,status=down,device=switch1 in_octets=0u,out_octets=0u",
    "interfaces,name=port3,status=up,device=switch1 in_octets=5000u,out_octets=6000u",
    "system,sysname=router1,device=router1 uptime=8640000u,uptime_seconds=86400u",
    "system,sysname=switch1,device=switch1 uptime=4320000u,uptime_seconds=43200u",
]


class Runs(unittest.TestCase):
    def test_run_n_times_prints_exactly_the_records(self):
        result = run(*example_args("-r", "2"))
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        lines = result.stdout.splitlines()
        self.assertEqual(without_time(lines), sorted(EXPECTED_RUN * 2), result.stdout)
        self.assertFalse([l for l in lines if l.startswith("{")], "a log line on standard output")

    def test_a_report_that_cannot_start_leaves_the_others_running_and_fails_the_run(self):
        report = ("    interval: 10s\n    fields:\n"
                  "      sysname: !snmp {group: 1.3.6.1.2.1.1, value: 1.3.6.1.2.1.1.5.0}\n"
                  "      uptime: !snmp {group: 1.3.6.1.2.1.1, value: 1.3.6.1.2.1.1.3.0, metric: true}\n")
        d = Dir({
            "profiles/lab.yml": "version: 1\nmetadata: {name: lab, kind: profile}\n"
                                "profile: {version: 1, match: {sysobjectid: ['1.3.6.1.4.1.8072.*']},"
                                " reports: [three]}\n",
            "reports/three.yml": "version: 1\nmetadata: {name: three, kind: reports}\nreports:\n"
                                 "  first:\n" + report +
                                 "  broken:\n" + report +
                                 "    script: !starlark |\n"
                                 "      load(\"zendor\", \"source\")\n"
                                 "      def process(record, row):\n"
                                 "          record.append(\"x\", source.lookup(\"1.3.6.1.2.1.99.1.0\"))\n"
                                 "  last:\n" + report,
        })
        try:
            result = run("-c", os.path.join(EXAMPLES, "config.yml"), "-d", d(),
                         "-d", os.path.join(EXAMPLES, "config", "devices"),
                         "--simulated-datadirs", os.path.join(EXAMPLES, "data"), "-r", "1")
        finally:
            d.close()
        self.assertEqual(result.returncode, 1, result.stderr[-3000:])
        self.assertEqual(without_time(result.stdout.splitlines()), sorted(
            "%s,sysname=%s uptime=%s" % (name, device, uptime) for name in ("first", "last")
            for device, uptime in (("router1", "8640000u"), ("switch1", "4320000u"))))
        cause = "unknown object 1.3.6.1.2.1.99.1.0"
        logged = entries_in(result.stderr)
        failed = [e for e in logged if e.get("m") == "report could not start"]
        self.assertEqual(sorted((e["device"], e["report"], e["place"], e["error"]) for e in failed),
                         [(device, "broken", "reports/three.yml:10:5", cause)
                          for device in ("router1", "switch1")], result.stderr[-3000:])
        closing = [e for e in logged
                   if e.get("l") == "error" and e.get("m", "").endswith("could start")]
        self.assertEqual(sorted(e["m"] for e in closing),
                         ["device router1: not every report could start",
                          "device switch1: not every report could start"])
        for e in closing:
            self.assertEqual(e["error"], "report broken at reports/three.yml:10:5 could not start: "
                             + cause)

    def test_a_device_whose_settings_are_out_of_range_stops_the_load_with_its_place(self):
        # Such a device once reached the factory, failed there and was left out of the run;
        # its value is now refused where it is read.
        d = Dir({"devices/lab.yml": "version: 1\nmetadata: {name: lab, kind: devices}\ndevices:\n"
                                    "  router1: {host: 127.0.0.1}\n"
                                    "  switch1: {host: 127.0.0.1, snmp: {workers: -1}}\n"})
        try:
            result = run("-c", os.path.join(EXAMPLES, "config.yml"), "-d", d(),
                         "-d", os.path.join(EXAMPLES, "config", "profiles"),
                         "-d", os.path.join(EXAMPLES, "config", "reports"),
                         "--simulated-datadirs", os.path.join(EXAMPLES, "data"), "-r", "1")
        finally:
            d.close()
        self.assertEqual(result.returncode, 1, result.stderr[-3000:])
        self.assertIn("devices/lab.yml: invalid list item: 'switch1': snmp at 5:36: "
                      "workers: -1 is out of range [1, 64] at 5:46", result.stderr)
        self.assertEqual(result.stdout, "")

    def test_sigterm_stops_in_order_with_the_records_written(self):
        proc = subprocess.Popen([ZENDOR, *example_args("--nodelay")], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + DEADLINE
            first = proc.stdout.readline()
            self.assertTrue(first, "no record before the deadline")
            self.assertLess(time.monotonic(), deadline)
            vars_page = http_get("http://127.0.0.1:60156/debug/vars")
            tasks_page = http_get("http://127.0.0.1:60156/debug/pprof/tasks")
            proc.send_signal(signal.SIGTERM)
            out, err = proc.communicate(timeout=DEADLINE)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 0, err[-3000:])
        lines = [first.rstrip("\n")] + out.splitlines()
        # Every record is whole: a run's batch is written out, not cut.
        for line in lines:
            self.assertIn(line.rsplit(" ", 1)[0], EXPECTED_RUN)
        self.assertIn("shutting down", messages(err))
        # The listener's port is the machine's: another program may hold it.
        if "debug listener could not start" not in messages(err):
            self.assertGreater(json.loads(vars_page or "{}").get("labelled_tasks", 0), 0)
            self.assertIn("role=zendor", tasks_page)


SPIN_REPORT = """version: 1
metadata: {name: spin, kind: reports}
reports:
  spin:
    interval: 2s
    fields:
      device: !config {group: device, value: name}
    script: !starlark |
      def execute(report):
          for i in range(1 << 36):
              pass
"""


class ScriptsApartFromIo(unittest.TestCase):
    """Scripts that never end, on more devices than there are threads, leave the
    other reports exporting and the stop prompt."""

    DEVICES = [f"dev{i:02}" for i in range(1, 13)]
    INTERVAL = 2  # seconds, in place of the example's 10 s

    def setUp(self):
        example = os.path.join(EXAMPLES, "config")
        with open(os.path.join(example, "reports", "lab.yml")) as f:
            reports = f.read().replace("interval: 10s", f"interval: {self.INTERVAL}s")
        with open(os.path.join(example, "profiles", "lab.yml")) as f:
            profile = f.read().replace("reports: [lab]", "reports: [lab, spin]")
        with open(os.path.join(EXAMPLES, "data", "router1.snmprec")) as f:
            recording = f.read()
        files = {"conf/reports/lab.yml": reports, "conf/reports/spin.yml": SPIN_REPORT,
                 "conf/profiles/lab.yml": profile,
                 "conf/devices/lab.yml": "version: 1\nmetadata: {name: lab, kind: devices}\ndevices:\n" +
                 "".join(f"  {d}: {{host: 127.0.0.1, id: \"{2000 + i}\"}}\n"
                         for i, d in enumerate(self.DEVICES))}
        files.update({f"data/{d}.snmprec": recording for d in self.DEVICES})
        self.dir = Dir(files)

    def tearDown(self):
        self.dir.close()

    def test_reports_keep_exporting_and_sigterm_ends_the_run(self):
        proc = subprocess.Popen([ZENDOR, "-c", os.path.join(EXAMPLES, "config.yml"),
                                 "-d", self.dir("conf"), "--simulated-datadirs", self.dir("data"),
                                 "--nodelay"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = queue.Queue()
        logged = []  # drained as it comes, so that the log never blocks the program
        readers = [threading.Thread(target=lambda: [lines.put(l) for l in proc.stdout], daemon=True),
                   threading.Thread(target=lambda: logged.extend(proc.stderr), daemon=True)]
        for reader in readers:
            reader.start()
        # (report, device) -> the record times seen, in whole seconds
        times = {(r, d): set() for r in ("interfaces", "system") for d in self.DEVICES}

        def exported_twice():
            return all(len(t) >= 2 for t in times.values())

        try:
            deadline = time.monotonic() + DEADLINE
            while not exported_twice() and time.monotonic() < deadline:
                try:
                    line = lines.get(timeout=1)
                except queue.Empty:
                    continue
                key, _, stamp = line.rstrip("\n").rpartition(" ")
                tags = dict(t.split("=", 1) for t in key.split(" ")[0].split(",")[1:])
                report = key.split(",", 1)[0]
                if (report, tags.get("device")) in times:
                    times[(report, tags["device"])].add(int(stamp) // 1000)  # milliseconds
            missing = sorted(k for k, t in times.items() if len(t) < 2)
            self.assertFalse(missing, "reports without records of two runs")
            proc.send_signal(signal.SIGTERM)
            stopped = time.monotonic()
            proc.wait(timeout=60)
            self.assertLess(time.monotonic() - stopped, 15, "the stop took too long")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            readers[1].join(timeout=DEADLINE)
        err = "".join(logged)
        self.assertEqual(proc.returncode, 0, err[-3000:])
        cancelled = [e for e in entries_in(err) if e.get("m") == "report execution failed"]
        self.assertTrue(cancelled, "the spinning scripts never ended")


class ScriptsShareCompute(unittest.TestCase):
    """With more never-ending scripts than compute threads, every scripted report
    still runs every interval, reads whole polled values, and a late run is not
    followed by a second one at once."""

    DEVICES = [f"dev{i:02}" for i in range(1, 17)]
    SYSTEM = 1  # seconds: the system report's interval, in place of the example's 10 s
    WATCH = 9  # intervals of the system report watched

    def start(self, spin_interval):
        example = os.path.join(EXAMPLES, "config")
        with open(os.path.join(example, "reports", "lab.yml")) as f:
            reports = f.read().replace("interval: 10s", f"interval: {self.SYSTEM}s")
        with open(os.path.join(example, "profiles", "lab.yml")) as f:
            profile = f.read().replace("reports: [lab]", "reports: [lab, spin]")
        with open(os.path.join(EXAMPLES, "data", "router1.snmprec")) as f:
            recording = f.read()
        files = {"conf/reports/lab.yml": reports,
                 "conf/reports/spin.yml": SPIN_REPORT.replace("interval: 2s",
                                                              f"interval: {spin_interval}s"),
                 "conf/profiles/lab.yml": profile,
                 "conf/devices/lab.yml": "version: 1\nmetadata: {name: lab, kind: devices}\ndevices:\n" +
                 "".join(f"  {d}: {{host: 127.0.0.1, id: \"{3000 + i}\"}}\n"
                         for i, d in enumerate(self.DEVICES))}
        files.update({f"data/{d}.snmprec": recording for d in self.DEVICES})
        self.dir = Dir(files)
        self.addCleanup(self.dir.close)
        proc = subprocess.Popen([ZENDOR, "-c", os.path.join(EXAMPLES, "config.yml"),
                                 "-d", self.dir("conf"), "--simulated-datadirs", self.dir("data"),
                                 "--nodelay"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.logged = []  # drained as it comes, so that the log never blocks the program
        self.readers = [
            threading.Thread(target=lambda: [self.lines.put((time.monotonic(), l))
                                             for l in proc.stdout], daemon=True),
            threading.Thread(target=lambda: self.logged.extend(proc.stderr), daemon=True)]
        for reader in self.readers:
            reader.start()
        return proc

    def system_records(self, proc):
        """Each device's system record times (seconds) and when each was read
        here, from the first system record of every device for WATCH intervals."""
        stamps = {d: [] for d in self.DEVICES}
        arrivals = {d: [] for d in self.DEVICES}
        deadline = time.monotonic() + DEADLINE
        watch_end = None
        while time.monotonic() < deadline:
            if watch_end is None and all(stamps.values()):
                watch_end = time.monotonic() + self.WATCH * self.SYSTEM
            if watch_end is not None and time.monotonic() >= watch_end:
                break
            try:
                arrived, line = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            key, _, stamp = line.rstrip("\n").rpartition(" ")
            tags = dict(t.split("=", 1) for t in key.split(" ")[0].split(",")[1:])
            if key.split(",", 1)[0] == "system" and tags.get("device") in stamps:
                stamps[tags["device"]].append(int(stamp) / 1e3)  # milliseconds
                arrivals[tags["device"]].append(arrived)
        self.assertIsNotNone(watch_end, "a device never exported its system report")
        # The watch starts at the last device's first record: count from it.
        start = max(a[0] for a in arrivals.values())
        counts = {d: sum(1 for a in arrivals[d] if a > start) for d in self.DEVICES}
        return stamps, counts

    def stop(self, proc):
        """The failed runs before the stop, which cancels the running ones."""
        stopped = time.time() * 1e3
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            self.readers[1].join(timeout=DEADLINE)
        err = "".join(self.logged)
        self.assertEqual(proc.returncode, 0, err[-3000:])
        return [e for e in entries_in(err) if e.get("t", 0) < stopped and
                e.get("m") in ("report execution failed", "report failed")]

    def test_every_system_run_exports_beside_endless_scripts(self):
        # The endless script runs for six system intervals, as a 1-minute one beside a 10 s one.
        proc = self.start(spin_interval=6 * self.SYSTEM)
        try:
            _, counts = self.system_records(proc)
        finally:
            failed = self.stop(proc)
        # At least 8 of every 9 intervals; the first and last may fall either side of the watch.
        short = {d: n for d, n in counts.items() if n < self.WATCH - 2}
        self.assertFalse(short, "devices whose system report missed intervals")
        late = [e for e in failed if e.get("report") == "system"]
        self.assertFalse(late, "system runs failed")
        self.assertTrue([e for e in failed if e.get("report") == "spin"],
                        "the endless scripts never ended")

    def test_late_runs_read_whole_values_and_never_double(self):
        # The endless script on the system report's own interval.
        proc = self.start(spin_interval=self.SYSTEM)
        try:
            stamps, _ = self.system_records(proc)
        finally:
            failed = self.stop(proc)
        missing = [e for e in failed if "not in Record" in e.get("error", "")]
        self.assertFalse(missing, "a script read a record without its polled field")
        crowded = {d: t for d, t in stamps.items()
                   if any(b - a < self.SYSTEM / 2 for a, b in zip(t, t[1:]))}
        self.assertFalse(crowded, "two system records within half an interval")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Peer:
    """A program started on loopback for one test and stopped after it."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def live_config(port, export):
    devices = "".join(
        f"  {name}:\n    host: 127.0.0.1\n    snmp: {{community: {name}, port: {port}}}\n"
        for name in ("router1", "switch1"))
    example = os.path.join(EXAMPLES, "config")
    # The example's profile and reports, without its devices.
    files = {}
    for kind in ("profiles", "reports"):
        with open(os.path.join(example, kind, "lab.yml")) as f:
            files[os.path.join("profiles", kind, "lab.yml")] = f.read()
    return {
        **files,
        "config.yml": "default:\n  snmp: {version: v2c, timeout: 2s, retries: 2}\n" + export,
        "conf/devices/lab.yml": "version: 1\nmetadata: {name: lab, kind: devices}\ndevices:\n" + devices,
    }


@unittest.skipUnless(os.path.exists("/usr/bin/snmpsimd"), "snmpsim is not installed")
class LivePeers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zendor-snmpsim-")
        os.chmod(self.dir, 0o755)
        self.agent, self.port = start_snmpsim(self.dir, ("router1", "switch1"))

    def tearDown(self):
        self.agent.terminate()
        self.agent.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_records_from_a_live_agent(self):
        d = Dir(live_config(self.port, "export:\n  stdout: {format: influx}\n"))
        try:
            result = run("-c", d("config.yml"), "-d", d("conf"), "-d", d("profiles"), "-r", "2")
        finally:
            d.close()
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertEqual(without_time(result.stdout.splitlines()), sorted(EXPECTED_RUN * 2))

    @unittest.skipUnless(os.path.exists("/usr/bin/victoria-metrics"), "victoria-metrics is not installed")
    def test_records_reach_victoria_metrics(self):
        storage = tempfile.mkdtemp(prefix="zendor-vm-")
        http_port = free_port()
        vm = Peer(["/usr/bin/victoria-metrics", f"-httpListenAddr=127.0.0.1:{http_port}",
                   "-storageDataPath=" + storage, "-loggerLevel=ERROR"])
        base = f"http://127.0.0.1:{http_port}"
        export = ("export:\n  influx: {endpoint: " + base +
                  ", token: t, organization: o, bucket: b, workers: 1}\n")
        d = Dir(live_config(self.port, export))
        try:
            wait_for("victoria-metrics to answer", lambda: http_get(base + "/health") == "OK")
            result = run("-c", d("config.yml"), "-d", d("conf"), "-d", d("profiles"), "-r", "1")
            self.assertEqual(result.returncode, 0, result.stderr[-3000:])
            # The host map the export dials through ends with the stop.
            self.assertNotIn("task still running at stop", messages(result.stderr))
            http_get(base + "/internal/force_flush")
            series = []
            def exported():
                series[:] = [json.loads(l) for l in http_get(
                    base + "/api/v1/export?match[]=%7B__name__%3D~%22interfaces_.*%22%7D").splitlines() if l]
                return len(series) == 10
            wait_for("the interface series", exported)
            got = sorted((s["metric"]["__name__"], s["metric"]["device"], s["metric"]["name"], s["values"][0])
                         for s in series)
            self.assertIn(("interfaces_in_octets", "router1", "eth0", 123456), got)
            self.assertIn(("interfaces_out_octets", "switch1", "port3", 6000), got)
        finally:
            d.close()
            vm.stop()
            shutil.rmtree(storage)


def http_get(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as r:
            return r.read().decode()
    except OSError:
        return ""


if __name__ == "__main__":
    ZENDOR = sys.argv.pop(1)
    unittest.main()
