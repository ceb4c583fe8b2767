"""snmpsimd on loopback serving the example's recordings, for the program tests."""
import os
import shutil
import socket
import subprocess

from waits import wait_for

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "examples")


def start_snmpsim(directory, devices=("router1",)):
    """snmpsimd serving the example's recordings of devices (each under its own name as community)
    from folders made in directory, which its unprivileged user can read; returns the process and
    its UDP port once the first device answers. The caller stops the process."""
    data = os.path.join(directory, "data")
    os.mkdir(data)
    os.chmod(data, 0o755)
    for device in devices:
        shutil.copy(os.path.join(EXAMPLES, "data", device + ".snmprec"), data)
        os.chmod(os.path.join(data, device + ".snmprec"), 0o644)
    cache = os.path.join(directory, "cache")
    os.mkdir(cache)
    os.chmod(cache, 0o777)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    agent = subprocess.Popen(
        ["/usr/bin/snmpsimd", "--data-dir=" + data, "--cache-dir=" + cache,
         "--agent-udpv4-endpoint=127.0.0.1:%d" % port, "--process-user=nobody",
         "--process-group=nogroup"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("snmpsim to answer", lambda: subprocess.run(
        ["snmpget", "-v2c", "-c", devices[0], "-t", "1", "-r", "0", "127.0.0.1:%d" % port,
         "1.3.6.1.2.1.1.5.0"], capture_output=True).returncode == 0, agent)
    return agent, port
