#!/usr/bin/env python3
"""Many simulated devices, each replaying a recording of its own (168 lines, its own values):
the time from the process start to the first record and until every device has exported, and
the resident memory then. Run by hand:

    python3 bench/program/many_devices.py build/src/zendor [devices]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from ifmib import MAIN, recording, write_replayed_devices

INTERFACES = 41  # 4 system lines + 41 x 4 interface lines = 168


def main():
    zendor = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    work = tempfile.mkdtemp(prefix="zendor-bench-")
    try:
        names = [f"dev{i:05d}" for i in range(count)]
        data = write_replayed_devices(work, names, INTERFACES)
        main_file = os.path.join(work, "config.yml")
        with open(main_file, "w") as f:
            f.write(MAIN)

        start = time.monotonic()
        proc = subprocess.Popen([zendor, "-c", main_file, "-d", os.path.join(work, "conf"),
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
        with open(f"/proc/{proc.pid}/stat") as f:
            ticks = f.read().rsplit(")", 1)[1].split()
        cpu = (int(ticks[11]) + int(ticks[12])) / os.sysconf("SC_CLK_TCK")
        proc.terminate()
        proc.communicate(timeout=120)
        print(f"devices: {count}, each with its own {len(recording(INTERFACES).splitlines())}-line recording")
        print(f"first record after: {first:.2f} s")
        print(f"every device's first records after: {every:.2f} s")
        print(f"resident memory then: {int(rss) / 1024:.0f} MiB")
        # On a shared machine the wall times follow the load; the CPU time does not.
        print(f"CPU time until then: {cpu:.1f} s")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
