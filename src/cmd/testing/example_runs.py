"""The program replaying the example devices, exporting to standard output beside an InfluxDB
endpoint: what the program's tests of its exports share."""
import os
import shutil

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
EXAMPLES = os.path.join(ROOT, "examples")


def write_main(directory, url):
    """A main file in directory exporting to standard output and to the InfluxDB endpoint at url;
    its path."""
    main = os.path.join(directory, "config.yml")
    with open(main, "w") as f:
        f.write("export:\n  stdout: {format: influx}\n"
                f"  influx: {{endpoint: '{url}', token: t, organization: o, bucket: b}}\n"
                "default:\n  snmp: {version: v2c, community: public}\n"
                "  legacy_metadata: {enabled: false}\n")
    return main


def example_command(zendor, main, passes):
    """The program under main replaying the example devices for passes report runs (-r)."""
    return [zendor, "-c", main, "-d", os.path.join(EXAMPLES, "config"), "--nodelay",
            "--simulated-datadirs", os.path.join(EXAMPLES, "data"), "-r", str(passes)]


def write_fleet(directory, count):
    """count replayed devices of the example, router1's and switch1's recordings in turn, under
    directory: the configuration directory and the recordings' directory."""
    conf = os.path.join(directory, "conf")
    data = os.path.join(directory, "data")
    for kind in ("profiles", "reports"):
        shutil.copytree(os.path.join(EXAMPLES, "config", kind), os.path.join(conf, kind))
    os.makedirs(os.path.join(conf, "devices"))
    os.makedirs(data)
    names = [f"dev{i:04d}" for i in range(count)]
    with open(os.path.join(conf, "devices", "fleet.yml"), "w") as f:
        f.write("version: 1\nmetadata: {name: fleet, kind: devices}\ndevices:\n")
        for i, name in enumerate(names):
            f.write(f"  {name}: {{host: 127.0.0.1, id: '{2000 + i}'}}\n")
            recording = ("router1", "switch1")[i % 2]
            shutil.copy(os.path.join(EXAMPLES, "data", recording + ".snmprec"),
                        os.path.join(data, name + ".snmprec"))
    return conf, data


def fleet_command(zendor, main, conf, data, passes):
    """The program under main replaying the fleet write_fleet laid out for passes report runs."""
    return [zendor, "-c", main, "-d", conf, "--nodelay", "--simulated-datadirs", data,
            "-r", str(passes)]
