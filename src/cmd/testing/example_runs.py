"""The program replaying the example devices, exporting to standard output beside an InfluxDB
endpoint: what the program's tests of its exports share."""
import os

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
