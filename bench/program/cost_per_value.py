#!/usr/bin/env python3
"""What the running program pays per polled value, beside net-snmp's walker in the same run.

Two IF-MIB devices that differ only in their number of interfaces are polled once (`-r 1`) with
the same profile; the difference of the two runs, divided by the difference of their values,
is the cost of one more value, free of start-up: CPU, and page faults for the memory it first
touches. The collector runs live (through snmpsim) and replayed (from the same recordings);
`snmpbulkwalk -Cr25` walks the same tables from the same snmpsim. Each figure is the median of
the runs; a ratio is the median of the ratios of runs made one after the other, printed
beside the ratio of the medians. Needs snmpsimd, snmpbulkwalk and strace. Run by hand:

    python3 bench/program/cost_per_value.py build/src/zendor [runs] [interfaces]

The big device has 2,000 interfaces unless told otherwise; its extra values then cost some 20-40
ms per run, no more than the spread of a loaded machine, so a larger device reads steadier.
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from ifmib import MAIN, polled_values, recording, write_config

BIG, SMALL = 2000, 10


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_measured(argv, strace=False):
    """CPU seconds, context switches, page faults and, under strace, syscall counts of one run
    of argv."""
    counts = {}
    if strace:
        out = tempfile.mktemp(prefix="strace-")
        argv = ["strace", "-f", "-c", "-o", out, "-e",
                "trace=futex,epoll_wait,epoll_pwait,sendto,sendmsg,sendmmsg"] + argv
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        raise SystemExit(f"{argv[0]} exited with status {status}")
    if strace:
        with open(out) as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 5 and parts[-1].isidentifier() and parts[3].isdigit():
                    counts[parts[-1]] = int(parts[3])
        os.remove(out)
    return (usage.ru_utime + usage.ru_stime, usage.ru_nvcsw + usage.ru_nivcsw, counts,
            usage.ru_minflt + usage.ru_majflt)


class Setup:
    def __init__(self, work, zendor, big):
        self.work, self.zendor = work, zendor
        self.data = os.path.join(work, "data")
        os.makedirs(self.data)
        os.chmod(work, 0o755)
        os.chmod(self.data, 0o755)
        for n in (big, SMALL):
            path = os.path.join(self.data, f"if{n}.snmprec")
            with open(path, "w") as f:
                f.write(recording(n))
            os.chmod(path, 0o644)
        self.port = free_udp_port()
        self.main = os.path.join(work, "config.yml")
        with open(self.main, "w") as f:
            f.write(MAIN)

    def config_dir(self, interfaces):
        conf = os.path.join(self.work, f"conf{interfaces}")
        if not os.path.isdir(conf):
            write_config(conf, f"  if{interfaces}: {{host: 127.0.0.1, snmp: {{port: {self.port}, "
                               f"community: if{interfaces}}}}}\n")
        return conf

    def collector(self, interfaces, replayed):
        argv = [self.zendor, "-c", self.main, "-d", self.config_dir(interfaces), "--nodelay",
                "-r", "1"]
        return argv + (["--simulated-datadirs", self.data] if replayed else [])

    def walker(self, interfaces):
        return ["snmpbulkwalk", "-v2c", "-c", f"if{interfaces}", "-Cr25", "-t", "5", "-r", "1",
                f"127.0.0.1:{self.port}", "1.3.6.1.2.1.2.2"], \
               ["snmpbulkwalk", "-v2c", "-c", f"if{interfaces}", "-Cr25", "-t", "5", "-r", "1",
                f"127.0.0.1:{self.port}", "1.3.6.1.2.1.31.1.1"]


def walk_both(commands, strace):
    cpu = switches = faults = 0.0
    counts = {}
    for argv in commands:
        c, s, k, f = run_measured(argv, strace)
        cpu, switches, faults = cpu + c, switches + s, faults + f
        for name, n in k.items():
            counts[name] = counts.get(name, 0) + n
    return cpu, switches, counts, faults


def one_round(measure, big_interfaces):
    """(big - small) / extra values for CPU and page faults, and per extra PDU for the rest, of
    one pair of runs; no per-PDU figures where no PDU crosses a socket (replayed)."""
    extra_values = polled_values(big_interfaces) - polled_values(SMALL)
    big, small = measure(big_interfaces, False), measure(SMALL, False)
    figures = {"cpu_us_per_value": (big[0] - small[0]) / extra_values * 1e6,
               "faults_per_value": (big[3] - small[3]) / extra_values}
    big_s, small_s = measure(big_interfaces, True), measure(SMALL, True)
    sends = lambda k: sum(v for n, v in k.items() if n.startswith("send"))
    extra_pdus = sends(big_s[2]) - sends(small_s[2])
    if extra_pdus > 0:
        figures.update({
            "switches_per_pdu": (big[1] - small[1]) / extra_pdus,
            "futex_per_pdu": (big_s[2].get("futex", 0) - small_s[2].get("futex", 0)) / extra_pdus,
            "epoll_wait_per_pdu": sum(big_s[2].get(n, 0) - small_s[2].get(n, 0)
                                      for n in ("epoll_wait", "epoll_pwait")) / extra_pdus,
        })
    return figures


def per_value(measures, runs, big):
    """Medians over runs of each measure's figures, and of its CPU ratio to the last measure's.
    A run takes every measure in turn, so that a ratio compares runs made under the same load."""
    rounds = {name: [] for name in measures}
    for _ in range(runs):
        for name, measure in measures.items():
            rounds[name].append(one_round(measure, big))
    base = list(measures)[-1]
    figures = {}
    for name, taken in rounds.items():
        figures[name] = {key: statistics.median(r[key] for r in taken) for key in taken[0]}
        figures[name]["ratio"] = statistics.median(
            r["cpu_us_per_value"] / b["cpu_us_per_value"] for r, b in zip(taken, rounds[base]))
    # Each round's ratio divides two small differences, each as noisy as the load; when the
    # two readings disagree, the noise is larger than the difference they measure.
    for name in rounds:
        figures[name]["ratio_of_medians"] = (figures[name]["cpu_us_per_value"] /
                                             figures[base]["cpu_us_per_value"])
    return figures


def main():
    zendor = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    big = int(sys.argv[3]) if len(sys.argv) > 3 else BIG
    work = tempfile.mkdtemp(prefix="zendor-cost-")
    setup = Setup(work, zendor, big)
    cache = os.path.join(work, "cache")
    os.makedirs(cache)
    os.chmod(cache, 0o777)
    agent = subprocess.Popen(["snmpsimd", f"--data-dir={setup.data}",
                              f"--agent-udpv4-endpoint=127.0.0.1:{setup.port}",
                              f"--cache-dir={cache}", "--process-user=nobody",
                              "--process-group=nogroup", "--logging-method=null"])
    try:
        deadline = time.monotonic() + 60
        while subprocess.run(setup.walker(SMALL)[0], capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                raise SystemExit("snmpsimd did not answer within 60 s")
        figures = per_value({
            "collector, live": lambda n, s: run_measured(setup.collector(n, False), s),
            "collector, replayed": lambda n, s: run_measured(setup.collector(n, True), s),
            "snmpbulkwalk -Cr25": lambda n, s: walk_both(setup.walker(n), s),
        }, runs, big)
    finally:
        agent.terminate()
        agent.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)
    print(f"values: {polled_values(big)} vs {polled_values(SMALL)}; medians of {runs} runs")
    print(f"{'':22} {'us/value':>9} {'ratio':>6} {'of medians':>10} {'faults/value':>12} "
          f"{'futex/PDU':>10} {'epoll/PDU':>10} {'cs/PDU':>7}")
    for name, f in figures.items():
        per_pdu = (f"{f['futex_per_pdu']:10.2f} {f['epoll_wait_per_pdu']:10.2f} "
                   f"{f['switches_per_pdu']:7.2f}" if "futex_per_pdu" in f else f"{'-':>10} {'-':>10} {'-':>7}")
        print(f"{name:22} {f['cpu_us_per_value']:9.2f} {f['ratio']:6.2f} "
              f"{f['ratio_of_medians']:10.2f} {f['faults_per_value']:12.3f} {per_pdu}")


if __name__ == "__main__":
    main()
