"""The program's log as its tests and benchmarks read it."""
import json


def log_entries(path):
    """The JSON entries of a log file, skipping the lines that are not one."""
    entries = []
    with open(path, errors="replace") as f:
        for line in f:
            try:
                entries.append(json.loads(line))
            except ValueError:
                pass
    return entries
