#!/usr/bin/env python3
"""What waits beside peers that take each call and never answer.

Part one, beside an interface-metadata API host that hangs: 1,000 simulated devices (each
replaying a recording of its own, its reports every 10 s; with the defaults 19 interfaces, about
2,000 lines a second) export to standard output and an InfluxDB endpoint that keeps every post,
while 32 more devices with interface metadata send their calls to the hung host (through
HTTPS_PROXY, so nothing leaves loopback). For the given minutes: the share of standard output's
lines that the endpoint kept, the posts and the longest gap between two of them, the connections
the hung host held, and the waits for a thread logged by kind.

Part two, beside writers that hang: a discovery of 16 snmpsim agents on 127.0.3.0/28 reporting to
a healthy control endpoint (the backend's PVXService over TLS, pvx_backend.py), once with the
InfluxDB and backend writers (`workers: 2` each) posting to an endpoint that answers and once to
one that never does: the time from the request to the complete report, the agents reported, and
the reports that failed. Needs snmpsimd, protoc and python3-grpcio.

Give a second program (an older build, say) to run the same beside it. Always exits 0. Run by
hand:

    python3 bench/program/hung_neighbours.py build/src/zendor [minutes=3 (0: part two alone)] \
        [devices=1000] [interfaces=19] [metadata_devices=32] [other_zendor]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from ifmib import DEFAULTS, LineCount, influx_export, recording, stop, write_config, \
    write_unjoined_reports

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(ROOT, folder) for folder in ("src/influx/testing", "src/logger/testing")]
from endpoints import HungServer, PostServer  # noqa: E402
from log_entries import log_entries  # noqa: E402

import gzip  # noqa: E402


class KeepingEndpoint(PostServer):
    """Answers every post 204 and keeps its lines and the moment it came."""

    def __init__(self):
        lock = threading.Lock()
        self.lines = 0
        self.times = []

        def answer(body):
            try:
                lines = gzip.decompress(body).count(b"\n")
            except OSError:  # the backend writer's posts
                lines = 0
            with lock:
                self.times.append(time.monotonic())
                self.lines += lines
            return 204, b""

        super().__init__(answer)

    def longest_gap(self, since):
        times = [t for t in self.times if t >= since]
        return max((b - a for a, b in zip(times, times[1:])), default=float("nan"))


def lay_out(work, devices, interfaces, metadata_devices):
    """Recordings under work/data and their configuration under work/conf; the metadata devices
    are named meta*."""
    data = os.path.join(work, "data")
    os.makedirs(data)
    names = [f"dev{i:04d}" for i in range(devices)]
    meta = [f"meta{i:02d}" for i in range(metadata_devices)]
    for i, name in enumerate(names + meta):
        with open(os.path.join(data, name + ".snmprec"), "w") as f:
            f.write(recording(interfaces, name, base=i))
    listed = "".join(f"  {n}: {{host: 127.0.0.1}}\n" for n in names)
    listed += "".join(f"  {n}: {{host: 127.0.0.1, id: '{100 + i}', group: meta}}\n"
                      for i, n in enumerate(meta))
    write_config(os.path.join(work, "conf"), listed)
    write_unjoined_reports(os.path.join(work, "conf"), {10: "in_octets", 16: "out_octets"})


def run(zendor, work, minutes, api_port):
    endpoint = KeepingEndpoint()
    main_file = os.path.join(work, "main.yml")
    with open(main_file, "w") as f:
        f.write("export:\n  stdout: {format: influx}\n" + influx_export(endpoint.port) + DEFAULTS +
                "shared:\n  meta:\n    legacy_metadata: {enabled: true, polling-interval: 10s}\n")
    log_path = os.path.join(work, "zendor.log")
    env = dict(os.environ, TARVIX_COMPANY_ID="1", HTTPS_PROXY=f"http://127.0.0.1:{api_port}")
    for name in ("HTTP_PROXY", "http_proxy", "https_proxy", "NO_PROXY", "no_proxy"):
        env.pop(name, None)
    try:
        with open(log_path, "w") as log:
            proc = subprocess.Popen([zendor, "-c", main_file, "-d", os.path.join(work, "conf"),
                                     "--simulated-datadirs", os.path.join(work, "data"), "--nodelay"],
                                    stdout=subprocess.PIPE, stderr=log, env=env)
            printed = LineCount(proc.stdout)
            begin = time.monotonic()
            time.sleep(minutes * 60)
            stdout_lines, endpoint_lines, posts = printed.lines, endpoint.lines, len(endpoint.times)
            # The first 30 s are start-up: the first polls of every device.
            gap = endpoint.longest_gap(begin + 30)
            stop(proc)
            printed.thread.join(60)
        waits = {}
        for entry in log_entries(log_path):
            if entry.get("m") == "outgoing call waited for a thread":
                kind = entry.get("kind", "?")
                count, longest = waits.get(kind, (0, 0))
                waits[kind] = (count + 1, max(longest, float(entry.get("waited", 0)) / 1e6))
        return stdout_lines, endpoint_lines, posts, gap, waits
    finally:
        endpoint.stop()


AGENTS = "127.0.3.0/28"
SNMP_PORT_BASE = 16100


class Discovery:
    """Protobuf stubs, a TLS control endpoint and 16 snmpsim agents under work."""

    def __init__(self, work):
        self.work = work
        self.stubs = os.path.join(work, "stubs")
        os.makedirs(self.stubs)
        subprocess.run(["protoc", "--proto_path=" + os.path.join(ROOT, "proto"),
                        "--python_out=" + self.stubs, "--grpc_python_out=" + self.stubs,
                        "--plugin=protoc-gen-grpc_python=/usr/bin/grpc_python_plugin",
                        "tarvix/dravin/proxy/v202312/zendor.proto",
                        "tarvix/pvx/v202312/pvx.proto"], check=True)
        self.certs = os.path.join(work, "certs")
        os.makedirs(self.certs)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        os.path.join(self.certs, "key.pem"), "-out", os.path.join(self.certs, "ca.crt"),
                        "-days", "1", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                       check=True, capture_output=True)
        self.calls = os.path.join(work, "calls.jsonl")
        self.backend = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(ROOT, "src/socket/testing/pvx_backend.py"), self.stubs,
             os.path.join(self.certs, "ca.crt"), os.path.join(self.certs, "key.pem"), self.calls],
            stdout=subprocess.PIPE, text=True)
        self.backend_port = int(self.backend.stdout.readline().split()[1])
        # One simulator an agent: each has a name of its own, as a discovery counts names.
        self.snmp_port = SNMP_PORT_BASE + os.getpid() % 1000
        self.agents = []
        for i in range(16):
            data = os.path.join(work, f"agent{i}")
            cache = os.path.join(data, "cache")
            os.makedirs(cache)
            os.chmod(cache, 0o777)
            with open(os.path.join(data, "public.snmprec"), "w") as f:
                f.write("1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.8072.3.2.10\n"
                        f"1.3.6.1.2.1.1.5.0|4|agent-{i}\n")
            self.agents.append(subprocess.Popen(
                ["snmpsimd", f"--data-dir={data}", f"--cache-dir={cache}", "--process-user=nobody",
                 "--process-group=nogroup", "--logging-method=null",
                 f"--agent-udpv4-endpoint=127.0.3.{i}:{self.snmp_port}"]))
        deadline = time.monotonic() + 60
        for i in range(16):
            while subprocess.run(["snmpget", "-v2c", "-c", "public", "-r0", "-t1",
                                  f"127.0.3.{i}:{self.snmp_port}", "1.3.6.1.2.1.1.5.0"],
                                 capture_output=True).returncode != 0:
                if time.monotonic() > deadline:
                    raise SystemExit("snmpsimd did not answer within 60 s")

    def reports(self, id):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            calls = [json.loads(line) for line in f if line.strip()]
        return [c["request"] for c in calls if c["request"].get("id") == id]

    def run(self, zendor, writes_to, posting, id, timeout_s=120):
        """Seconds from the request to the complete report, agents reported, failed reports; the
        discovery starts once posting() says the writers' posts are out."""
        main_file = os.path.join(self.work, id + ".yml")
        agent_socket = os.path.join(self.work, id + ".sock")
        with open(main_file, "w") as f:
            f.write("export:\n" + influx_export(writes_to) + "    workers: 2\n"
                    f"  tarvix: {{url: 'http://127.0.0.1:{writes_to}/x', email: e@example.com, "
                    "token: t, workers: 2}\n" + DEFAULTS +
                    f"control_endpoint: {{address: 'localhost:{self.backend_port}', "
                    "email: ops@example.com, token: t}\n")
        conf = os.path.join(self.work, "conf")
        data = os.path.join(self.work, "data")
        if not os.path.exists(conf):
            lay_out(self.work, 20, 19, 0)
        log_path = os.path.join(self.work, id + ".log")
        env = dict(os.environ, TARVIX_SERVER_SOCKET_PATH=agent_socket,
                   TARVIX_AGENT_SHARED_CONFIG_PATH=self.certs)
        with open(log_path, "w") as log:
            proc = subprocess.Popen([zendor, "-c", main_file, "-d", conf, "--simulated-datadirs", data,
                                     "--nodelay"], stdout=subprocess.DEVNULL, stderr=log, env=env)
        try:
            deadline = time.monotonic() + 60
            while not (os.path.exists(agent_socket) and posting()) and time.monotonic() < deadline:
                time.sleep(0.2)
            request = {"id": id, "address_ranges": [AGENTS],
                       "snmp_opts": {"timeout": "1s", "retries": 0, "workers": 4, "snmp_options": [
                           {"version": "v2c", "community": "public", "port": self.snmp_port}]}}
            begin = time.monotonic()
            asked = subprocess.run(["/usr/bin/python3",
                                    os.path.join(ROOT, "src/socket/testing/remote_ops_client.py"),
                                    self.stubs, agent_socket, "StartDiscovery=" + json.dumps(request)],
                                   capture_output=True, text=True, timeout=60)
            if '"OK"' not in asked.stdout:
                raise SystemExit(f"StartDiscovery failed: {asked.stdout} {asked.stderr}")
            took = float("nan")
            while time.monotonic() < begin + timeout_s:
                reports = self.reports(id)
                if reports and reports[-1].get("complete"):
                    took = time.monotonic() - begin
                    break
                time.sleep(0.1)
        finally:
            stop(proc)
        reports = self.reports(id)
        # The final report's count: the agents share one recording, and so one name.
        found = int(reports[-1].get("num_discovered", 0)) if reports else 0
        failed = sum(1 for e in log_entries(log_path)
                     if e.get("m") == "can't send DiscoveryResultRequest")
        return took, found, failed

    def close(self):
        for agent in self.agents:
            agent.terminate()
            agent.wait(timeout=30)
        self.backend.terminate()
        self.backend.wait(timeout=30)


def part_two(programs, work):
    work = os.path.join(work, "discovery")
    os.makedirs(work)
    print()
    print(f"discovery of 16 agents ({AGENTS}) beside InfluxDB and backend writers, `workers: 2` each")
    print("| program | writers post to | complete report after | agents reported | reports failed |")
    print("|---|---|---|---|---|")
    discovery = Discovery(work)
    try:
        for program in programs:
            for hung in (False, True):
                id = f"{programs.index(program)}-{'hung' if hung else 'ok'}"
                if hung:
                    endpoint = HungServer()
                    posting = lambda: len(endpoint.accepted) >= 4  # noqa: E731
                else:
                    endpoint = KeepingEndpoint()
                    posting = lambda: len(endpoint.times) >= 2  # noqa: E731
                try:
                    took, found, failed = discovery.run(program, endpoint.port, posting, id)
                finally:
                    endpoint.close() if hung else endpoint.stop()
                kind = "an endpoint that never answers" if hung else "an endpoint that answers"
                print(f"| {program} | {kind} | {took:.1f} s | {found} of 16 | {failed} |", flush=True)
    finally:
        discovery.close()


def main():
    zendor = os.path.abspath(sys.argv[1])
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 3
    devices = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    interfaces = int(sys.argv[4]) if len(sys.argv) > 4 else 19
    metadata_devices = int(sys.argv[5]) if len(sys.argv) > 5 else 32
    programs = [zendor] + [os.path.abspath(p) for p in sys.argv[6:7]]
    work = tempfile.mkdtemp(prefix="zendor-bench-")
    os.chmod(work, 0o755)  # snmpsimd reads its recordings as nobody
    try:
        lay_out(work, devices, interfaces, metadata_devices)
        print(f"devices: {devices} of {interfaces + 1} lines every 10 s, {metadata_devices} with "
              f"interface metadata to a host that never answers; {minutes:g} min each")
        print(f"| program | stdout lines | InfluxDB kept | posts | longest gap between posts | "
              f"hung host connections | waits for a thread (kind: count, longest) |")
        print("|---|---|---|---|---|---|---|")
        # minutes=0: part two alone.
        for program in programs if minutes > 0 else []:
            api = HungServer()
            try:
                printed, kept, posts, gap, waits = run(program, work, minutes, api.port)
            finally:
                api.close()
            shown = "; ".join(f"{k}: {n}, {w:.1f} s" for k, (n, w) in sorted(waits.items())) or "none"
            print(f"| {program} | {printed} | {kept} ({kept / max(1, printed):.1%}) | {posts} | "
                  f"{gap:.1f} s | {len(api.accepted)} | {shown} |", flush=True)
        part_two(programs, work)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
