#!/usr/bin/env python3
"""Start-up to first records with many simulated devices: the time from the
process start until every device has written its first records, and the
resident memory then. Run by hand:

    python3 bench/startup/startup_bench.py build/src/zendor [devices]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


def main():
    zendor = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    work = tempfile.mkdtemp(prefix="zendor-bench-")
    try:
        data = os.path.join(work, "data")
        os.makedirs(data)
        with open(os.path.join(EXAMPLES, "data", "router1.snmprec")) as f:
            recording = f.read()
        names = [f"dev{i:05d}" for i in range(count)]
        for name in names:
            with open(os.path.join(data, name + ".snmprec"), "w") as f:
                f.write(recording)
        conf = os.path.join(work, "conf")
        for kind in ("profiles", "reports"):
            os.makedirs(os.path.join(conf, kind))
            shutil.copy(os.path.join(EXAMPLES, "config", kind, "lab.yml"), os.path.join(conf, kind))
        os.makedirs(os.path.join(conf, "devices"))
        with open(os.path.join(conf, "devices", "bench.yml"), "w") as f:
            f.write("version: 1\nmetadata: {name: bench, kind: devices}\ndevices:\n")
            for name in names:
                f.write(f"  {name}: {{host: 127.0.0.1}}\n")

        start = time.monotonic()
        proc = subprocess.Popen([zendor, "-c", os.path.join(EXAMPLES, "config.yml"), "-d", conf,
                                 "--simulated-datadirs", data, "--nodelay"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        seen = set()
        first = None
        for line in proc.stdout:
            if first is None:
                first = time.monotonic() - start
            if line.startswith("system,"):
                seen.add(line.split("device=", 1)[1].split(" ", 1)[0].split(",", 1)[0])
                if len(seen) == count:
                    break
        every = time.monotonic() - start
        with open(f"/proc/{proc.pid}/status") as f:
            rss = next(l for l in f if l.startswith("VmRSS:")).split()[1]
        proc.terminate()
        proc.communicate(timeout=120)
        print(f"devices: {count}")
        print(f"first record after: {first:.2f} s")
        print(f"every device's first records after: {every:.2f} s")
        print(f"resident memory then: {int(rss) / 1024:.0f} MiB")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
