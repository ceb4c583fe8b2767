#!/usr/bin/env python3
"""A short load on the ThreadSanitizer build of the collector, run by `make check-thread`: the
races that only a whole program under traffic shows (gRPC's threads handing our gNMI calls back,
the local API beside the device engine) do not show in the unit tests.

The collector polls devices of snmpd and subscribes to two gNMI targets of
src/gnmi/testdata/gnmi_peer.py on python3-grpcio (one answers, one takes every call and answers
none), all on loopback on ports the system gave, while the local HTTP API creates, updates and
deletes such devices, disables and enables their reports, reads the inspect document and the
metrics and takes CPU profiles. It exports to standard output, to an InfluxDB endpoint (two
workers) and to a backend endpoint, both of src/influx/testing/endpoints.py, so the records go
through the fan-out, the writers and their pools: while the load runs, the InfluxDB endpoint turns
slow and refuses a share of the posts by turns (the writer retries, joins and pauses) and the
backend turns slow; for the stop both answer at once. Then the collector gets SIGTERM. It passes
when the collector stopped with status 0, its standard error holds no ThreadSanitizer report (the
reports are printed), it exported gNMI values, both endpoints took lines, and the API did what it
was asked: every kind of request succeeded at least once and at most a small share of all
requests failed. A load whose requests fail misses the paths it is for.

    python3 scripts/thread_load.py build-thread/src/zendor [seconds=45]

TSAN_OPTIONS is taken from the environment (the Makefile sets it).
"""
import collections
import io
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEER = os.path.join(ROOT, "src", "gnmi", "testdata", "gnmi_peer.py")
sys.path.insert(0, os.path.join(ROOT, "src", "influx", "testing"))
from endpoints import PhasedEndpoint  # noqa: E402

DEADLINE = 120  # seconds any one start, answer or stop may take under TSan
OPS_PER_SECOND = 4
DEVICES = 4  # configured; the API keeps about as many more
# Each round sends these in a random order, so every kind is sent however short the run.
ROUND = ("create", "create", "delete", "update", "report", "inspect", "metrics", "profile")
KINDS = ("create", "update", "delete", "disable", "enable", "inspect", "metrics", "profile")
# A device being replaced or deleted may refuse a request now and then; more is a broken load.
MAX_FAILED_SHARE = 0.05

TURN_S = 3  # seconds of each turn of the InfluxDB endpoint while the load runs
MAIN = """export:
  stdout: {{format: influx}}
  influx:
    endpoint: http://127.0.0.1:{influx_port}
    organization: load
    bucket: load
    workers: 2
  tarvix: {{url: 'http://127.0.0.1:{backend_port}/metrics', email: e@example.com, token: t}}
default:
  snmp: {{version: v2c, community: public, port: {snmp_port}, timeout: 2s, retries: 1}}
  legacy_metadata: {{enabled: false}}
"""
PROFILE = """version: 1
metadata: {name: load, kind: profile}
profile:
  match:
    sysobjectid: ["1.3.6.1.4.1.8072.*"]
  reports: [load]
  sources: [load-sources]
"""
SOURCES = """version: 1
metadata: {name: load-sources, kind: sources}
sources:
  state: !gnmi
    path: /interfaces/interface[name=eth0]/state
    mode: ON_CHANGE
    interval: 1s
"""
REPORTS = """version: 1
metadata: {name: load, kind: reports}
reports:
  system:
    interval: {period: 1s, delay: false}
    fields:
      uptime: !snmp {value: 1.3.6.1.2.1.1.3.0, metric: true}
      device: !config {group: device, value: name}
  telemetry:
    interval: {period: 1s, delay: false}
    sources: [state]
    script: !starlark |
      load('zendor', 'source')
      def execute(report):
          counter = source.select('interfaces/interface[name=eth0]/state/counter')
          if counter != None:
              report.append().append('counter', counter, metric=True)
"""


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition):
    deadline = time.monotonic() + DEADLINE
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"timed out waiting for {what}")
        time.sleep(0.1)


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_snmpd(work):
    port = free_port(socket.SOCK_DGRAM)
    conf = os.path.join(work, "snmpd.conf")
    with open(conf, "w") as f:
        f.write(f"agentAddress udp:127.0.0.1:{port}\nrocommunity public 127.0.0.1\n")
    env = dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(work, "persist"), MIBS="")
    agent = subprocess.Popen(["/usr/sbin/snmpd", "-f", "-Lf", os.path.join(work, "snmpd.log"), "-C",
                              "-c", conf, "-p", os.path.join(work, "snmpd.pid")], env=env)
    return agent, port


def start_target(work, *args):
    """A gNMI target on loopback; its port."""
    env = dict(os.environ, PYTHONPATH=work)
    target = subprocess.Popen(["/usr/bin/python3", PEER, "server", *args], env=env,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = target.stdout.readline().strip()
    if not port:
        stop(target)
        sys.exit("a gNMI target did not start")
    return target, port


class Api:
    """The local API; counts, by kind, the requests sent and those that succeeded."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}/zendor"
        self.sent = collections.Counter()
        self.succeeded = collections.Counter()
        self.failures = []

    def answer(self, path, body=None):
        """The body of a 2xx answer, or the reason there was none."""
        data = None if body is None else json.dumps(body).encode()
        try:
            with urllib.request.urlopen(urllib.request.Request(self.base + path, data=data),
                                        timeout=DEADLINE) as response:
                return response.read(), None
        except urllib.error.HTTPError as e:
            return None, f"{e.code} {e.read().decode(errors='replace').strip()[:200]}"
        except OSError as e:
            return None, f"no answer: {e}"

    def post(self, kind, path, body=None, check=None):
        """Sends a request of a kind; check, given the answer's body, says what is wrong with it."""
        self.sent[kind] += 1
        answer, fault = self.answer(path, body)
        if answer is not None and check is not None:
            fault = check(answer)
        if fault:
            self.failures.append(f"{kind} {path}: {fault}")
            return None
        self.succeeded[kind] += 1
        return answer

    def faults(self):
        """What the requests' answers say is wrong with the load."""
        faults = [f"no {kind} request succeeded ({self.sent[kind]} sent)"
                  for kind in KINDS if self.succeeded[kind] == 0]
        sent = sum(self.sent.values())
        if len(self.failures) > MAX_FAILED_SHARE * sent:
            faults.append(f"{len(self.failures)} of {sent} API requests failed, "
                          f"more than {MAX_FAILED_SHARE:.0%}")
        return faults


def inspect_fault(answer):
    try:
        document = json.loads(answer)
    except ValueError as e:
        return f"not a JSON document: {e}"
    return None if isinstance(document, dict) and document else "an empty document"


def profile_fault(answer):
    try:
        with zipfile.ZipFile(io.BytesIO(answer)) as archive:
            if archive.getinfo("profile.pprof").file_size > 0:
                return None
    except (zipfile.BadZipFile, KeyError) as e:
        return f"no CPU profile in the archive: {e}"
    return "an empty CPU profile"


def endpoints(seconds):
    """The InfluxDB and backend endpoints: slow or refusing by turns while the load runs, then
    healthy for good, so the stop's drain is whole."""
    turns = []
    while len(turns) * TURN_S < seconds:
        turns.append((TURN_S, ("healthy", "slow", "flaky")[len(turns) % 3]))
    influx = PhasedEndpoint(turns + [(0, "healthy")], delay_s=1, refused=0.2)
    backend = PhasedEndpoint([(seconds / 2, "slow"), (0, "healthy")], delay_s=0.5)
    return influx, backend


def device_config(name, snmp_port, gnmi_port, interval):
    return {"Name": name, "Host": "127.0.0.1",
            "Config": {"Snmp": {"Version": "v2c", "Community": "public", "Port": snmp_port,
                                "Timeout": 2_000_000_000, "Retries": 1},
                       "Gnmi": {"Enabled": True, "Port": gnmi_port, "Insecure": True,
                                "Timeout": 1_000_000_000}},
            "Override": {"Reports": {"system": {"Change": {"Interval": {"Snmp": interval}}}}}}


def churn(api, seconds, configured, snmp_port, gnmi_ports):
    live = []
    end = time.monotonic() + seconds
    n = 0
    ops = []
    while time.monotonic() < end:
        started = time.monotonic()
        if not ops:
            ops = random.sample(ROUND, len(ROUND))
        op = ops.pop()
        if op == "create" or (op in ("delete", "update") and not live):
            n += 1
            name = f"api{n}"
            if api.post("create", "/control/device",
                        {"Action": "create", "Device": name,
                         "Config": device_config(name, snmp_port, random.choice(gnmi_ports),
                                                 "1s")}) is not None:
                live.append(name)
        elif op == "delete":
            api.post("delete", "/control/device", {"Action": "delete", "Device": live.pop(0)})
        elif op == "update":
            name = random.choice(live)
            api.post("update", "/control/device",
                     {"Action": "update", "Device": name,
                      "Config": device_config(name, snmp_port, random.choice(gnmi_ports),
                                              random.choice(("1s", "2s")))})
        elif op == "report":
            name = random.choice(configured + live)
            for action in ("disable", "enable"):
                api.post(action, "/control/report", {"Action": action, "Device": name,
                                                     "Report": random.choice(("system", "telemetry"))})
        elif op == "inspect":
            api.post("inspect", "/inspect", {"system_only": False}, inspect_fault)
        elif op == "metrics":
            api.post("metrics", "/metrics/")
        elif op == "profile":
            api.post("profile", "/diagnose?profile=1s", check=profile_fault)
        time.sleep(max(0.0, 1 / OPS_PER_SECOND - (time.monotonic() - started)))


def main():
    zendor = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 45
    work = tempfile.mkdtemp(prefix="zendor-thread-load-")
    peers = []
    proc = None
    influx = backend = None
    try:
        subprocess.run(["protoc", "-I" + os.path.join(ROOT, "proto"), "--python_out=" + work,
                        "--grpc_python_out=" + work,
                        "--plugin=protoc-gen-grpc_python=/usr/bin/grpc_python_plugin",
                        "gnmi/gnmi.proto", "gnmi/gnmi_ext.proto"], check=True)
        agent, snmp_port = start_snmpd(work)
        peers.append(agent)
        answering, answering_port = start_target(work)
        silent, silent_port = start_target(work, "--silent")
        peers += [answering, silent]

        conf = os.path.join(work, "conf")
        for kind, text in (("profiles", PROFILE), ("sources", SOURCES), ("reports", REPORTS)):
            os.makedirs(os.path.join(conf, kind))
            with open(os.path.join(conf, kind, "load.yml"), "w") as f:
                f.write(text)
        names = [f"dev{i}" for i in range(DEVICES)]
        os.makedirs(os.path.join(conf, "devices"))
        with open(os.path.join(conf, "devices", "load.yml"), "w") as f:
            f.write("version: 1\nmetadata: {name: load, kind: devices}\ndevices:\n")
            for i, name in enumerate(names):
                port = silent_port if i == 0 else answering_port
                f.write(f"  {name}: {{host: 127.0.0.1, gnmi: {{enabled: true, port: \"{port}\", "
                        f"insecure: true, timeout: 1s}}}}\n")
        influx, backend = endpoints(seconds)
        with open(os.path.join(work, "config.yml"), "w") as f:
            f.write(MAIN.format(snmp_port=snmp_port, influx_port=influx.port,
                                backend_port=backend.port))

        api_port = free_port()
        # The reports apart from the log lines.
        reports_path = os.path.join(work, "tsan")
        env = dict(os.environ, TSAN_OPTIONS=f"{os.environ.get('TSAN_OPTIONS', '')} log_path={reports_path}")
        log_path = os.path.join(work, "stderr.log")
        with open(log_path, "w") as log:
            proc = subprocess.Popen([zendor, "-c", os.path.join(work, "config.yml"), "-d", conf,
                                     "--socket", f"127.0.0.1:{api_port}"],
                                    stdout=subprocess.PIPE, stderr=log, env=env)
        lines = [0, 0]  # all, and those of gNMI values

        def drain():
            for line in proc.stdout:
                lines[0] += 1
                lines[1] += line.startswith(b"telemetry")
        threading.Thread(target=drain, daemon=True).start()

        api = Api(api_port)
        wait_for("the local API", lambda: proc.poll() is not None or api.answer("")[0] is not None)
        churn(api, seconds, names, snmp_port, [answering_port, silent_port])
        stop(proc)
        races = []
        for name in os.listdir(work):
            if name.startswith("tsan."):
                with open(os.path.join(work, name)) as f:
                    races += [r for r in f.read().split("==================\n") if "ThreadSanitizer" in r]
        for race in races:
            print(race)
        print(f"{seconds:.0f} s of load: {lines[0]} lines exported ({lines[1]} of gNMI values), "
              f"InfluxDB took {influx.lines} in {influx.posts} posts ({influx.refusals} refused), "
              f"the backend {backend.lines}, {len(api.failures)} API requests failed, "
              f"{len(races)} ThreadSanitizer reports, exit status {proc.returncode}")
        print("API requests succeeded/sent: " +
              ", ".join(f"{kind} {api.succeeded[kind]}/{api.sent[kind]}" for kind in KINDS))
        for failure in api.failures[:10]:
            print(f"  {failure}")
        faults = api.faults()
        faults += [f"the {name} endpoint took no line" for name, endpoint in
                   (("InfluxDB", influx), ("backend", backend)) if endpoint.lines == 0]
        for fault in faults:
            print(f"the load failed: {fault}")
        if proc.returncode != 0:
            with open(log_path) as f:
                print("the end of the collector's log:\n" + "".join(f.readlines()[-20:]))
        # Without gNMI values, with an endpoint that took nothing, or with the API's requests
        # failing, the load missed what it is for.
        sys.exit(0 if proc.returncode == 0 and not races and lines[1] > 0 and not faults else 1)
    finally:
        if proc is not None:
            stop(proc)
        for peer in peers:
            stop(peer)
        for endpoint in (influx, backend):
            if endpoint is not None:
                endpoint.stop()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
