"""IF-MIB recordings of any size for the program benchmarks, with the profile that polls them and
the program run over them."""
import os
import signal
import subprocess
import threading

IF_COLUMNS = {8: lambda i, base: f"2|{1 + i % 2}", 10: lambda i, base: f"65|{base + i * 1000}",
              16: lambda i, base: f"65|{base + i * 2000}"}
IFX_COLUMNS = {1: lambda i, base: f"4|eth{i}"}

PROFILE = """version: 1
metadata: {name: bench, kind: profile}
profile:
  version: 1
  match:
    sysobjectid: ["1.3.6.1.4.1.8072.*"]
  reports: [bench]
"""

# Polls start at once and then every interval: an interval far longer than the slowest run keeps
# a second poll from starting before a run of 20,000 interfaces through snmpsim (about 12 s) ends.
REPORTS = """version: 1
metadata: {name: bench, kind: reports}
reports:
  interfaces:
    interval: 5m
    combine:
      ifx: !snmp {table: 1.3.6.1.2.1.31.1.1, index: ifIndex}
    fields:
      name: !snmp {table: 1.3.6.1.2.1.31.1.1, value: 1.3.6.1.2.1.31.1.1.1.1}
      status: !snmp {table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.8}
      in_octets: !snmp {table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.10, metric: true}
      out_octets: !snmp {table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.16, metric: true}
      device: !config {group: device, value: name}
  system:
    interval: 5m
    fields:
      sysname: !snmp {group: 1.3.6.1.2.1.1, value: 1.3.6.1.2.1.1.5.0}
      uptime: !snmp {group: 1.3.6.1.2.1.1, value: 1.3.6.1.2.1.1.3.0, metric: true}
      device: !config {group: device, value: name}
"""

# 25 repetitions per request, as the walker is run with -Cr25, so both read the same values in
# the same number of PDUs.
DEFAULTS = """default:
  snmp: {version: v2c, timeout: 5s, retries: 1, maxRepetitions: 25}
  legacy_metadata: {enabled: false}
"""
MAIN = "export:\n  stdout: {format: influx}\n" + DEFAULTS


def recording(interfaces, name="bench", base=0):
    """An snmprec of the system group and the polled columns, in OID order; base shifts the
    counters so that devices can differ."""
    lines = [f"1.3.6.1.2.1.1.1.0|4|{name} bench device", "1.3.6.1.2.1.1.2.0|6|1.3.6.1.4.1.8072.3.2.10",
             f"1.3.6.1.2.1.1.3.0|67|{1000 + base}", f"1.3.6.1.2.1.1.5.0|4|{name}"]
    for column, value in sorted(IF_COLUMNS.items()):
        lines += [f"1.3.6.1.2.1.2.2.1.{column}.{i}|{value(i, base)}" for i in range(1, interfaces + 1)]
    for column, value in sorted(IFX_COLUMNS.items()):
        lines += [f"1.3.6.1.2.1.31.1.1.1.{column}.{i}|{value(i, base)}" for i in range(1, interfaces + 1)]
    return "\n".join(lines) + "\n"


def polled_values(interfaces):
    return interfaces * (len(IF_COLUMNS) + len(IFX_COLUMNS))


def write_config(conf, devices_yaml):
    """A configuration directory with the bench profile and reports and the given devices."""
    for kind, text in (("profiles", PROFILE), ("reports", REPORTS)):
        os.makedirs(os.path.join(conf, kind))
        with open(os.path.join(conf, kind, "bench.yml"), "w") as f:
            f.write(text)
    os.makedirs(os.path.join(conf, "devices"))
    with open(os.path.join(conf, "devices", "bench.yml"), "w") as f:
        f.write("version: 1\nmetadata: {name: bench, kind: devices}\ndevices:\n" + devices_yaml)


def write_unjoined_reports(conf, counters, interval="10s"):
    """Replaces the bench reports of conf with ones that poll every interval without a join: each
    interface's status and the given counters ({ifTable column: field name}), and the uptime."""
    counter_fields = "".join(
        f"      {name}: !snmp {{table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.{column}, metric: true}}\n"
        for column, name in counters.items())
    with open(os.path.join(conf, "reports", "bench.yml"), "w") as f:
        f.write(f"""version: 1
metadata: {{name: bench, kind: reports}}
reports:
  interfaces:
    interval: {interval}
    fields:
      status: !snmp {{table: 1.3.6.1.2.1.2.2, value: 1.3.6.1.2.1.2.2.1.8}}
{counter_fields}      device: !config {{group: device, value: name}}
  system:
    interval: {interval}
    fields:
      uptime: !snmp {{group: 1.3.6.1.2.1.1, value: 1.3.6.1.2.1.1.3.0, metric: true}}
      device: !config {{group: device, value: name}}
""")


def write_replayed_devices(work, names, interfaces):
    """Recordings under work/data (returned), one per named device, and work/conf polling them by
    replay."""
    data = os.path.join(work, "data")
    os.makedirs(data)
    for i, name in enumerate(names):
        with open(os.path.join(data, name + ".snmprec"), "w") as f:
            f.write(recording(interfaces, name, base=i))
    write_config(os.path.join(work, "conf"), "".join(f"  {n}: {{host: 127.0.0.1}}\n" for n in names))
    return data


def influx_export(port):
    """The export.influx entry of a main file, to an endpoint on a loopback port."""
    return (f"  influx:\n    endpoint: http://127.0.0.1:{port}\n"
            "    organization: bench\n    bucket: bench\n")


def start(zendor, work, main_file, prefix=(), **kwargs):
    """The program polling the devices that write_replayed_devices laid out in work, run under
    the command prefix (taskset, say) when given."""
    return subprocess.Popen([*prefix, zendor, "-c", main_file, "-d", os.path.join(work, "conf"),
                             "--simulated-datadirs", os.path.join(work, "data")], **kwargs)


class LineCount:
    """Counts the lines of a stream, its standard output say, on a thread of its own until it
    ends."""

    def __init__(self, stream):
        self.lines = 0
        self.thread = threading.Thread(target=self.count, args=(stream,), daemon=True)
        self.thread.start()

    def count(self, stream):
        for _ in stream:
            self.lines += 1


def stop(proc, seconds=120):
    """Stops the program, killing it if it has not ended within seconds of SIGTERM."""
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        print(f"did not stop within {seconds} s of SIGTERM; killed")
        proc.kill()
        proc.wait()
