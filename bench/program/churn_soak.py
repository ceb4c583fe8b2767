#!/usr/bin/env python3
"""Device churn soak: a thousand simulated devices replay recordings of their own, polled every
10 s, while the local HTTP API creates and deletes a further tenth of that many, updates devices
(some between SNMP v2c and v3), and suspends and resumes their reports; the collector polls the
devices the API creates over the network, so an snmpd on loopback answers them. Every 30 s it
samples the resident memory, open descriptors, threads and labelled tasks, and the availability
gauges against the devices the inspect document lists. Whether those stay flat is the result; it
always exits 0. Run by hand:

    python3 bench/program/churn_soak.py build/src/zendor [minutes=30] [devices=1000] [sample_s=30]
"""
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from collections import Counter, deque

from ifmib import LineCount, write_replayed_devices, write_unjoined_reports

INTERFACES = 4
OPS_PER_SECOND = 5
MAIN = """export:
  stdout: {format: influx}
default:
  snmp: {version: v2c, community: public, timeout: 2s, retries: 1}
  legacy_metadata: {enabled: false}
"""
GAUGES = ("global_device_count", "global_available_snmp_count", "global_suspended_snmp_count")
COLUMNS = ("time_s", "rss_mib", "fds", "threads", "tasks", "inspect_devs", "expected",
           "device_gauge", "avail_snmp", "susp_snmp", "lines_s")


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_snmpd(work):
    """An agent on loopback for the devices the API creates: the collector polls those over the
    network even when it replays recordings. Community "public", SNMPv3 user "soak"."""
    port = free_port(socket.SOCK_DGRAM)
    conf = os.path.join(work, "snmpd.conf")
    with open(conf, "w") as f:
        f.write(f"agentAddress udp:127.0.0.1:{port},tcp:127.0.0.1:{port}\nrocommunity public 127.0.0.1\n"
                'createUser soak SHA "soakauth1" AES "soakpriv1"\nrouser soak priv\n')
    env = dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(work, "persist"), MIBS="")
    agent = subprocess.Popen(["/usr/sbin/snmpd", "-f", "-Lf", os.path.join(work, "snmpd.log"), "-C", "-c", conf,
                              "-p", os.path.join(work, "snmpd.pid")], env=env)
    deadline = time.monotonic() + 20
    while agent.poll() is None and time.monotonic() < deadline:
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return agent, port
        time.sleep(0.1)
    stop(agent, "snmpd")
    sys.exit(f"snmpd did not start on 127.0.0.1:{port}")


def stop(process, name):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            print(f"{name} did not stop within 30 s of SIGTERM; killed")
            process.kill()
            process.wait()


class Api:
    """The local HTTP API; every request's answer (or its absence) is counted."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}/zendor"
        self.answers = Counter()
        self.failures = []

    def post(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data)
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                self.answers[response.status] += 1
                return response.read().decode()
        except urllib.error.HTTPError as e:
            self.answers[e.code] += 1
            self.failures.append(f"{path} {(body or {}).get('Action', '')} {e.code}: {e.read().decode()[:200]}")
        except OSError as e:
            self.answers["no answer"] += 1
            self.failures.append(f"{path} {(body or {}).get('Action', '')}: no answer: {e}")
        return None


def device_config(name, port, v3=False, interval="10s"):
    snmp = {"Version": "v2c", "Community": "public"}
    if v3:
        snmp = {"Version": "v3", "Username": "soak", "Authentication": {"Protocol": "sha", "Password": "soakauth1"},
                "Privacy": {"Protocol": "aes", "Password": "soakpriv1"}}
    snmp.update(Port=port, Timeout=2_000_000_000, Retries=1)
    # An update applies the report overrides; its other changes are only logged.
    override = {"Reports": {"system": {"Change": {"Interval": {"Snmp": interval}}}}}
    return {"Name": name, "Host": "127.0.0.1", "Config": {"Snmp": snmp}, "Override": override}


class Churn:
    """The devices the script believes exist, and one API operation at a time on them. The
    configured devices stay (they replay their recordings); those the API creates come and go
    around a steady number, so that what they hold is freed as fast as it is taken."""

    def __init__(self, api, configured, pool, agent_port):
        self.api, self.configured, self.port = api, configured, agent_port
        self.target = len(pool) // 2
        self.live = deque()  # oldest first: deletes never race a fresh create
        self.spare = deque(pool)
        self.v3 = set()
        self.disabled = set()
        self.ops = Counter()

    def count(self):
        return len(self.configured) + len(self.live)

    def step(self):
        low, high = self.target * 0.8, self.target * 1.2
        choices = ["create", "delete", "update", "version", "disable", "enable"]
        op = "create" if len(self.live) < low else "delete" if len(self.live) > high else random.choice(choices)
        if op == "enable" and not self.disabled:
            op = "disable"
        self.ops[op] += 1
        if op == "create":
            name = self.spare.popleft()
            if random.random() < 0.5:
                self.v3.add(name)
            config = device_config(name, self.port, name in self.v3)
            self.api.post("/control/device", {"Action": "create", "Device": name, "Config": config})
            self.live.append(name)
        elif op == "delete":
            name = self.live.popleft()
            self.api.post("/control/device", {"Action": "delete", "Device": name})
            self.v3.discard(name)
            self.disabled -= {(name, r) for r in ("interfaces", "system")}
            self.spare.append(name)
        elif op in ("update", "version"):
            name = random.choice(random.choice((self.configured, self.live)) or self.configured)
            if op == "version":
                self.v3 ^= {name}
            config = device_config(name, self.port, name in self.v3, random.choice(("10s", "20s")))
            self.api.post("/control/device", {"Action": "update", "Device": name, "Config": config})
        elif op == "disable":
            key = (random.choice(self.configured + list(self.live)), random.choice(("interfaces", "system")))
            self.api.post("/control/report", {"Action": "disable", "Device": key[0], "Report": key[1]})
            self.disabled.add(key)
        else:
            key = random.choice(sorted(self.disabled))
            self.api.post("/control/report", {"Action": "enable", "Device": key[0], "Report": key[1]})
            self.disabled.discard(key)


def proc_figures(pid):
    with open(f"/proc/{pid}/status") as f:
        status = dict(line.split(":", 1) for line in f)
    return int(status["VmRSS"].split()[0]) / 1024, len(os.listdir(f"/proc/{pid}/fd")), int(status["Threads"])


def sample(api, pid, elapsed, expected, lines_per_s):
    rss, fds, threads = proc_figures(pid)
    inspect = json.loads(api.post("/inspect", {"system_only": True}) or "{}")
    metrics = api.post("/metrics/") or ""
    gauges = {}
    for name in GAUGES:
        found = re.search(rf"^{name}(?:{{[^}}]*}})? (\S+)$", metrics, re.M)
        gauges[name] = int(float(found.group(1))) if found else -1
    return (round(elapsed), round(rss, 1), fds, threads, inspect.get("runtime", {}).get("labelled_tasks", -1),
            len(inspect.get("devices", {})), expected, *gauges.values(), round(lines_per_s))


def summary(samples):
    quarter = max(1, len(samples) // 4)
    print(f"\nfirst vs last quarter medians ({quarter} samples each):")
    for column in ("rss_mib", "fds", "threads", "tasks"):
        i = COLUMNS.index(column)
        first = statistics.median(s[i] for s in samples[:quarter])
        last = statistics.median(s[i] for s in samples[-quarter:])
        growth = (last - first) / first * 100 if first else 0.0
        flag = "  <-- GROWTH over 10%" if growth > 10 else ""
        print(f"  {column:8} {first:10.1f} -> {last:10.1f}  {growth:+6.1f}%{flag}")


def main():
    zendor = os.path.abspath(sys.argv[1])
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 30
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    every = float(sys.argv[4]) if len(sys.argv) > 4 else 30
    work = tempfile.mkdtemp(prefix="zendor-soak-")
    proc = agent = None
    try:
        agent, agent_port = start_snmpd(work)
        names = [f"dev{i:05d}" for i in range(count)]
        data = write_replayed_devices(work, names, INTERFACES)
        conf = os.path.join(work, "conf")
        write_unjoined_reports(conf, {10: "in_octets"})
        with open(os.path.join(work, "config.yml"), "w") as f:
            f.write(MAIN)

        port = free_port()
        with open(os.path.join(work, "stderr.log"), "w") as log:
            proc = subprocess.Popen([zendor, "-c", os.path.join(work, "config.yml"), "-d", conf,
                                     "--simulated-datadirs", data, "--socket", f"127.0.0.1:{port}"],
                                    stdout=subprocess.PIPE, stderr=log)
        printed = LineCount(proc.stdout)

        api = Api(port)
        deadline = time.monotonic() + 60
        while api.post("") is None:
            if proc.poll() is not None or time.monotonic() > deadline:
                sys.exit(f"the collector did not answer: {open(os.path.join(work, 'stderr.log')).read()[-2000:]}")
            time.sleep(0.2)
        api.answers.clear()
        api.failures.clear()

        churn = Churn(api, names, [f"api{i:05d}" for i in range(count // 5)], agent_port)
        samples = []
        start = time.monotonic()
        end = start + minutes * 60
        next_sample, last_lines, last_time = start + every, 0, start
        print("  ".join(f"{c:>12}" for c in COLUMNS))
        while proc.poll() is None:
            now = time.monotonic()
            if now >= next_sample or now >= end:  # and a last sample at the end
                rate = (printed.lines - last_lines) / (now - last_time) if now > last_time else 0
                last_lines, last_time = printed.lines, now
                samples.append(sample(api, proc.pid, now - start, churn.count(), rate))
                print("  ".join(f"{v:>12}" for v in samples[-1]), flush=True)
                next_sample += every
            if now >= end:
                break
            churn.step()
            time.sleep(max(0.0, 1 / OPS_PER_SECOND - (time.monotonic() - now)))

        if proc.poll() is not None:
            print(f"\nthe collector stopped with {proc.returncode}:")
            print(open(os.path.join(work, "stderr.log")).read()[-3000:])
        print(f"\noperations: {dict(churn.ops)}")
        print(f"answers: {dict(api.answers)}")
        for failure in api.failures[:20]:
            print(f"  {failure}")
        if len(api.failures) > 20:
            print(f"  ... and {len(api.failures) - 20} more")
        if samples:
            summary(samples)
    finally:
        for process, name in ((proc, "the collector"), (agent, "snmpd")):
            if process is not None:
                stop(process, name)
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
